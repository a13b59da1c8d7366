// Mouse-wheel turns in widget tests, delivered as the window system delivers
// them: to the widget's window, which hands them to the widget under the
// pointer (a spin box's line edit, say), from where Qt offers an unwanted
// turn to the parents. Shared by the forms' and the hub window's tests.
#pragma once

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace korvtest {

// One turn of `delta` (120 is one notch up, -120 one down) over the middle
// of `w`; its window must be shown. Marked as coming from the window system:
// only such a turn goes on to the parents, and gives the focus to a widget
// whose policy takes it from the wheel.
inline void wheelOver(QWidget* w, int delta) {
  QWidget* top = w->window();
  const QPoint centre = w->rect().center();
  QWheelEvent event(QPointF(w->mapTo(top, centre)), QPointF(w->mapToGlobal(centre)), QPoint(), QPoint(0, delta),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  // Straight to the window: sending it would clear the mark.
  static_cast<QObject*>(top->windowHandle())->event(&event);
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

}  // namespace korvtest
