// The wheel rule of the device pages: one event filter for every guarded widget.
#include "QuelWheelFocus.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include "QuelSpinBox.h"
#include "qcustomplot.h"

namespace quelwheel {

namespace {

// One filter for every guarded widget. Containers pass the rule on to the
// children they receive; controls drop the wheel while they lack the focus.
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
      case QEvent::Wheel: {
        auto* w = static_cast<QWidget*>(watched);
        const bool plot = passesTheWheel(w);
        if (plot || (isValueControl(w) && !w->hasFocus())) {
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
  void apply(QWidget* w) {
    w->installEventFilter(this);  // once: installing again only moves it first
    setPolicy(w);
  }

  static void setPolicy(QWidget* w) {
    if (isValueControl(w) && (w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
      w->setFocusPolicy(Qt::StrongFocus);
  }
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
