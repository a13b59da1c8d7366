// The wheel rule of the device pages: one event filter for every guarded widget.
#include "QuelWheelFocus.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include "QuelSpinBox.h"
#include "qcustomplot.h"

namespace quelwheel {

namespace {

// The first value control on the way a turn over `w` goes up to its
// window, when it has the focus.
QWidget* focusedControlUnder(QWidget* w) {
  for (QWidget* up = w; up; up = up->isWindow() ? nullptr : up->parentWidget()) {
    if (isValueControl(up)) return up->hasFocus() ? up : nullptr;
  }
  return nullptr;
}

bool isModifierKey(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_AltGr;
}

// One filter for every guarded widget. Containers pass the rule on to the
// children they receive; controls drop the wheel while they lack the focus,
// or while a gesture that did not start over them goes on.
class WheelFilter : public QObject {
 public:
  explicit WheelFilter(QObject* parent) : QObject(parent) {}

  void guardTree(QWidget* root) {
    apply(root);
    for (QWidget* w : root->findChildren<QWidget*>()) apply(w);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded: {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        // A widget under construction is only a QWidget yet: its Polish
        // event, which the filter then sees, sets its policy.
        if (child->isWidgetType()) guardTree(static_cast<QWidget*>(child));
        break;
      }
      case QEvent::Polish:
        setPolicy(static_cast<QWidget*>(watched));
        break;
      case QEvent::FocusIn:
        if (auto* box = qobject_cast<QAbstractSpinBox*>(watched)) quelspin::noteShownValue(box);
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        gesture.live = false;
        break;
      case QEvent::KeyPress:
        // Shift turns the wheel sideways: holding it down goes on with the gesture.
        if (!isModifierKey(static_cast<QKeyEvent*>(event)->key())) gesture.live = false;
        break;
      case QEvent::Wheel: {
        auto* w = static_cast<QWidget*>(watched);
        follow(w, static_cast<QWheelEvent*>(event));
        const bool plot = passesTheWheel(w);
        if (plot || (isValueControl(w) && !(w->hasFocus() && gesture.control == w))) {
          // A plot keeps every mouse event from its parents unless told
          // otherwise; it accepts its clicks and drags itself.
          if (plot) w->setAttribute(Qt::WA_NoMousePropagation, false);
          // Ignored and filtered out: Qt offers it to the parents, up to
          // the scroll area of the page.
          event->ignore();
          return true;
        }
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  // The gesture under way: the window, place and time stamp of its last
  // turn, and the focused control its first turn went to (none: the page
  // took it). Each widget on a turn's way up sees the same turn, which
  // goes on with the gesture it started or joined.
  struct Gesture {
    QPointer<QWidget> window;
    QPointF at;
    unsigned long time = 0;
    QPointer<QWidget> control;
    bool live = false;  // a turn without a time stamp stands alone
  };

  void follow(QWidget* w, const QWheelEvent* turn) {
    const unsigned long time = turn->timestamp();
    const bool goesOn = gesture.live && time != 0 && gesture.window == w->window() &&
                        gesture.at == turn->globalPosition() && time >= gesture.time &&
                        time - gesture.time <= kWheelRestMs && turn->phase() != Qt::ScrollBegin;
    if (!goesOn) gesture.control = focusedControlUnder(w);
    gesture.window = w->window();
    gesture.at = turn->globalPosition();
    gesture.time = time;
    gesture.live = time != 0;
  }

  void apply(QWidget* w) {
    w->installEventFilter(this);  // once: installing again only moves it first
    setPolicy(w);
  }

  static void setPolicy(QWidget* w) {
    if (isValueControl(w) && (w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
      w->setFocusPolicy(Qt::StrongFocus);
  }

  Gesture gesture;
};

WheelFilter* filter() {
  static QPointer<WheelFilter> instance;
  if (!instance) instance = new WheelFilter(QCoreApplication::instance());
  return instance;
}

}  // namespace

bool isValueControl(const QWidget* w) {
  // A scroll bar is the page's own, and takes the wheel as always.
  if (qobject_cast<const QScrollBar*>(w)) return false;
  return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w);
}

bool passesTheWheel(const QWidget* w) {
  // A plot takes every turn, also one it has no use for.
  auto* plot = qobject_cast<const QCustomPlot*>(w);
  return plot && !plot->interactions().testFlag(QCP::iRangeZoom);
}

void guard(QWidget* root) {
  if (root) filter()->guardTree(root);
}

}  // namespace quelwheel
