// Mouse-wheel turns in widget tests, delivered as the window system delivers
// them: to the widget's window, which hands them to the widget under the
// pointer (a spin box's line edit, say), from where Qt offers an unwanted
// turn to the parents. Shared by the forms' and the hub window's tests.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <vector>

namespace korvtest {

// The window system's clock for the turns a test stamps, in milliseconds.
// It only moves on, so that no turn of a test joins a gesture of another.
inline unsigned long& wheelClock() {
  static unsigned long ms = 1000000;
  return ms;
}

// One turn of `delta` (120 is one notch up, -120 one down) at `at` in the
// coordinates of `top`, a shown window, stamped `time` by the window
// system's clock (0: no stamp). Marked as coming from the window system:
// only such a turn goes on to the parents, and gives the focus to a widget
// whose policy takes it from the wheel.
inline void wheelAt(QWidget* top, const QPoint& at, int delta, unsigned long time = 0) {
  QWheelEvent event(QPointF(at), QPointF(top->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  event.setTimestamp(time);
  QSpontaneKeyEvent::setSpontaneous(&event);
  // Straight to the window: sending it would clear the mark.
  static_cast<QObject*>(top->windowHandle())->event(&event);
}

// One turn over the middle of `w`, without a time stamp.
inline void wheelOver(QWidget* w, int delta) {
  wheelAt(w->window(), w->mapTo(w->window(), w->rect().center()), delta);
}

// Shows `top` as the active window with the focus on none of its widgets
// (activation gives it to the first one that takes the focus by tabbing).
inline bool activateWithoutFocus(QWidget* top) {
  top->show();
  top->activateWindow();
  QApplication::setActiveWindow(top);
  if (!QTest::qWaitForWindowActive(top)) return false;
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  return QApplication::focusWidget() == nullptr;
}

// The value a combo box, spin box or slider shows, as text.
inline QString controlValue(const QWidget* w) {
  if (auto* combo = qobject_cast<const QComboBox*>(w)) return QString::number(combo->currentIndex());
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return spin->text();
  if (auto* slider = qobject_cast<const QAbstractSlider*>(w)) return QString::number(slider->value());
  return QString();
}

// Scrolls `area` so that `w` is in view and returns the direction of a turn
// that can still scroll the page from there (down unless at the end).
inline int scrollableTurn(QScrollArea* area, QWidget* w) {
  area->ensureWidgetVisible(w, 0, 0);
  QScrollBar* bar = area->verticalScrollBar();
  return bar->value() < bar->maximum() ? -120 : 120;
}

// Whether the pointer at `at` in `top` is over `w` or a widget inside it.
inline bool pointerOver(QWidget* top, const QPoint& at, const QWidget* w) {
  const QWidget* under = top->childAt(at);
  return under && (under == w || w->isAncestorOf(under));
}

// A turn that can change `w` (up unless it is at its top), and whether any
// turn can: a spin box stepping by 0 cannot, nor a combo box with no other
// item to pick.
inline int changingTurn(const QWidget* w) {
  if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->currentIndex() + 1 < combo->count() ? -120 : 120;
  return w->property("value").toDouble() < w->property("maximum").toDouble() ? 120 : -120;
}
inline bool canChange(const QWidget* w) {
  if (auto* combo = qobject_cast<const QComboBox*>(w)) {
    auto* list = qobject_cast<const QListView*>(combo->view());
    int pickable = 0;
    for (int row = 0; row < combo->count(); ++row) {
      const bool enabled = combo->model()->flags(combo->model()->index(row, 0)) & Qt::ItemIsEnabled;
      if (enabled && !(list && list->isRowHidden(row))) ++pickable;
    }
    return pickable > 1;
  }
  return w->property("singleStep").toDouble() > 0;
}

// The pointer resting at one place of a window while the wheel turns.
struct RestingPointer {
  QWidget* top = nullptr;
  QPoint at;
  int turn = 0;  // each turn's delta; 0: the page cannot carry the control there
  unsigned long time = 0;

  // Turns once more, `after` ms after the last turn.
  void turnAgain(unsigned long after, int delta = 0) { wheelAt(top, at, delta ? delta : turn, time += after); }
};

// Where every scroll bar of `top` stands.
inline std::vector<int> scrollState(QWidget* top) {
  std::vector<int> state;
  for (QScrollBar* bar : top->findChildren<QScrollBar*>()) state.push_back(bar->value());
  return state;
}

// Rests the pointer beside `control`, a widget of the page in `area`, and
// turns the wheel there, 100 ms a turn, until the scrolling page has carried
// the control under the pointer: the gesture started over the page. The
// pointer rests where the page, scrolling down (or else up), brings the
// control's middle in one turn and leaves room to go on scrolling. The turn
// is 0 when the page cannot carry it so.
inline RestingPointer carryUnderPointer(QScrollArea* area, QWidget* control) {
  RestingPointer p;
  p.top = control->window();
  p.time = (wheelClock() += 60000);
  QWidget* view = area->viewport();
  QScrollBar* bar = area->verticalScrollBar();
  area->ensureWidgetVisible(control, 0, 0);  // its column in view
  const int step = std::min(bar->singleStep() * QApplication::wheelScrollLines(), bar->pageStep());
  const int margin = 3;
  const int height = view->height();
  const int middle = control->mapTo(area->widget(), QPoint(0, control->height() / 2)).y();
  const int x = control->mapTo(view, control->rect().center()).x();
  // y: the pointer's height in the view; the control's middle is under it
  // when the page stands at middle - y.
  const int down = std::max(margin, middle - bar->maximum() + 1);
  const int up = std::min(height - margin, middle - 1);
  int y = 0;
  if (down <= std::min(height - margin, middle - step)) {
    p.turn = -120;
    y = down;
    bar->setValue(middle - y - step);
  } else if (up >= std::max(margin, middle + step - bar->maximum())) {
    p.turn = 120;
    y = up;
    bar->setValue(middle - y + step);
  } else {
    return p;
  }
  p.at = view->mapTo(p.top, QPoint(x, y));
  if (pointerOver(p.top, p.at, control)) p.turn = 0;
  for (int i = 0; p.turn && i < 100 && !pointerOver(p.top, p.at, control); ++i) {
    const std::vector<int> before = scrollState(p.top);
    p.turnAgain(100);
    if (scrollState(p.top) == before) p.turn = 0;  // the page went no further
  }
  if (!pointerOver(p.top, p.at, control)) p.turn = 0;
  return p;
}

// The wheel's gestures over `control`, a value control of the page in
// `area` that takes the focus:
// 1. one that starts beside it and goes on as the page carries it, focused,
//    under the resting pointer: the page scrolls on, the value stays; then
//    the focus leaves it and `afterCarry` runs (the test checks that
//    nothing was sent);
// 2. with the focus back, a turn after the pointer moved onto it changes
//    it, and the page stays;
// 3. the page carries it under the resting pointer again; after the wheel
//    has rested `restMs` and more, a turn there changes it.
// The value ends changed, the focus is left on it. False, with nothing
// checked, where the page cannot carry the control under a resting pointer.
inline bool checkTheWheelGestures(QScrollArea* area, QWidget* control, unsigned long restMs,
                                  const std::function<void()>& afterCarry) {
  QScrollBar* bar = area->verticalScrollBar();
  control->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(control->hasFocus());
  const QString before = controlValue(control);
  RestingPointer p = carryUnderPointer(area, control);
  if (!p.turn) return false;
  int still = bar->value();
  p.turnAgain(100);
  EXPECT_NE(bar->value(), still) << "1: the page scrolls on over the focused control";
  EXPECT_EQ(controlValue(control), before) << "1: the value stays";
  EXPECT_TRUE(control->hasFocus());
  control->clearFocus();
  afterCarry();

  control->setFocus(Qt::MouseFocusReason);
  area->ensureWidgetVisible(control, 0, 0);
  QPoint onIt = control->mapTo(p.top, control->rect().center());
  if (onIt == p.at) onIt.rx() += 1;
  still = bar->value();
  const QString unchanged = controlValue(control);
  wheelAt(p.top, onIt, changingTurn(control), p.time += 100);
  EXPECT_EQ(bar->value(), still) << "2: after the pointer moved, the control takes the turn";
  if (canChange(control)) {
    EXPECT_NE(controlValue(control), unchanged) << "2: after the pointer moved, the turn changes the control";
  }

  p = carryUnderPointer(area, control);
  EXPECT_NE(p.turn, 0) << "3: carried again";
  if (!p.turn) return true;
  still = bar->value();
  const QString carried = controlValue(control);
  p.turnAgain(restMs + 100, changingTurn(control));
  EXPECT_EQ(bar->value(), still) << "3: after a rest, the control takes the turn";
  if (canChange(control)) {
    EXPECT_NE(controlValue(control), carried) << "3: after a rest, the turn changes the control";
  }
  return true;
}

}  // namespace korvtest
