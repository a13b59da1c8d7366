// The wheel rule of the device pages and the hub window on a page inside a scroll area, for each
// kind of control a form can hold, built before the rule was applied or
// added to the page after: a turn over a control without the focus scrolls
// the page and leaves the value alone; after a click into the control the
// turn changes it as before, and the page stays where it is. A sparkline
// passes the turn on; a plot that zooms keeps it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "QuelWheelFocus.h"
#include "qcustomplot.h"
#include "support/wheel_events.h"

namespace {

// One application from the first test to the last, with Qt's user files in
// a private folder; deleting it frees what Qt keeps for the program's life.
class Application : public ::testing::Environment {
 public:
  void TearDown() override { delete QApplication::instance(); }
};
const auto* const application = ::testing::AddGlobalTestEnvironment(new Application);

void ensureApplication() {
  if (QApplication::instance()) return;
  QStandardPaths::setTestModeEnabled(true);
  static int argc = 1;
  static char name[] = "controls_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

using korvtest::controlValue;
using korvtest::wheelOver;

struct Kind {
  const char* what;
  std::function<QWidget*()> make;  // with a value in the middle of its range
  const char* changed;             // the signal a change emits
  bool takesTheWheel;              // when focused
};

const Kind kKinds[] = {
    {"combo box",
     [] {
       auto* w = new QComboBox;
       w->addItems({"a", "b", "c", "d", "e"});
       w->setCurrentIndex(2);
       return w;
     },
     SIGNAL(currentIndexChanged(int)), true},
    {"spin box",
     [] {
       auto* w = new QSpinBox;
       w->setRange(0, 100);
       w->setValue(50);
       return w;
     },
     SIGNAL(valueChanged(int)), true},
    {"double spin box, focus by click only",
     [] {
       auto* w = new QDoubleSpinBox;
       w->setRange(0, 10);
       w->setValue(5);
       w->setFocusPolicy(Qt::ClickFocus);  // as the forms' spin boxes
       return w;
     },
     SIGNAL(valueChanged(double)), true},
    {"slider",
     [] {
       auto* w = new QSlider(Qt::Horizontal);
       w->setRange(0, 100);
       w->setValue(50);
       return w;
     },
     SIGNAL(valueChanged(int)), true},
    {"dial",
     [] {
       auto* w = new QDial;
       w->setRange(0, 100);
       w->setValue(50);
       return w;
     },
     SIGNAL(valueChanged(int)), true},
    {"check box (never takes the wheel)",
     [] {
       auto* w = new QCheckBox("x");
       w->setChecked(true);
       return w;
     },
     SIGNAL(toggled(bool)), false},
};

// A page much taller than its scroll area, the control in its middle.
class Page {
 public:
  Page(const Kind& kind, bool addedLater) {
    page = new QWidget;
    layout = new QVBoxLayout(page);
    layout->addSpacing(700);
    if (!addedLater) add(kind);
    layout->addSpacing(700);
    area.setWidget(page);
    area.setWidgetResizable(true);
    area.resize(240, 160);
    quelwheel::guard(page);
    if (addedLater) add(kind);
    EXPECT_TRUE(korvtest::activateWithoutFocus(&area));
  }
  int scrolled() const { return area.verticalScrollBar()->value(); }

  QScrollArea area;
  QWidget* page;
  QVBoxLayout* layout;
  QWidget* control = nullptr;

 private:
  void add(const Kind& kind) {
    control = kind.make();
    layout->insertWidget(1, control);
  }
};

TEST(WheelRule, AControlTakesTheWheelOnlyWithTheFocus) {
  ensureApplication();
  for (const Kind& kind : kKinds) {
    for (bool addedLater : {false, true}) {
      SCOPED_TRACE(std::string(kind.what) + (addedLater ? ", added later" : ""));
      Page p(kind, addedLater);
      QWidget* control = p.control;
      QSignalSpy changes(control, kind.changed);
      EXPECT_NE(control->focusPolicy(), Qt::WheelFocus);

      // Without the focus: the page scrolls, the value stays.
      const int turn = korvtest::scrollableTurn(&p.area, control);
      const QString before = controlValue(control);
      const int top = p.scrolled();
      wheelOver(control, turn);
      EXPECT_NE(p.scrolled(), top);
      EXPECT_EQ(controlValue(control), before);
      EXPECT_EQ(changes.count(), 0);
      EXPECT_FALSE(control->hasFocus());

      // After a click into it (a combo box's list closed again), the turn
      // is the control's own.
      korvtest::scrollableTurn(&p.area, control);
      // A dial is clicked at its top, which keeps it in the middle of its range.
      const QPoint at = qobject_cast<QDial*>(control) ? QPoint(control->width() / 2, 4) : control->rect().center();
      QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at);
      if (auto* combo = qobject_cast<QComboBox*>(control)) combo->hidePopup();
      ASSERT_TRUE(control->hasFocus());
      changes.clear();
      const QString clicked = controlValue(control);
      const bool checked = control->property("checked").toBool();
      const int still = p.scrolled();
      wheelOver(control, turn);
      if (kind.takesTheWheel) {
        EXPECT_NE(controlValue(control), clicked);
        EXPECT_EQ(changes.count(), 1);
        EXPECT_EQ(p.scrolled(), still);
      } else {
        EXPECT_EQ(control->property("checked").toBool(), checked);
        EXPECT_EQ(changes.count(), 0);
      }
    }
  }
}

// A gesture of the wheel belongs to what it started over, for each kind of
// control: the page it scrolls carries the focused control under the
// resting pointer and goes on scrolling; a rest, a move of the pointer or a
// click on the control ends the gesture, and the next turn changes the
// control. A turn without a time stamp stands alone.
TEST(WheelRule, AGestureThatScrollsThePageGoesOnOverAFocusedControl) {
  ensureApplication();
  for (const Kind& kind : kKinds) {
    if (!kind.takesTheWheel) continue;
    for (bool addedLater : {false, true}) {
      SCOPED_TRACE(std::string(kind.what) + (addedLater ? ", added later" : ""));
      Page p(kind, addedLater);
      QWidget* control = p.control;
      QSignalSpy changes(control, kind.changed);
      EXPECT_TRUE(korvtest::checkTheWheelGestures(&p.area, control, quelwheel::kWheelRestMs,
                                                  [&] { EXPECT_EQ(changes.count(), 0); }));

      const auto takesTheTurn = [&](const korvtest::RestingPointer& at, unsigned long time) {
        const QString before = controlValue(control);
        const int still = p.scrolled();
        korvtest::wheelAt(at.top, at.at, korvtest::changingTurn(control), time);
        EXPECT_NE(controlValue(control), before);
        EXPECT_EQ(p.scrolled(), still);
      };
      {
        SCOPED_TRACE("a click on it");
        control->setFocus(Qt::MouseFocusReason);
        korvtest::RestingPointer at = korvtest::carryUnderPointer(&p.area, control);
        ASSERT_NE(at.turn, 0);
        QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->mapFrom(at.top, at.at));
        if (auto* combo = qobject_cast<QComboBox*>(control)) combo->hidePopup();
        takesTheTurn(at, at.time += 100);
      }
      {
        SCOPED_TRACE("no time stamp");
        control->setFocus(Qt::MouseFocusReason);
        korvtest::RestingPointer at = korvtest::carryUnderPointer(&p.area, control);
        ASSERT_NE(at.turn, 0);
        takesTheTurn(at, 0);
      }
    }
  }
}

TEST(WheelRule, APlotScrollsThePageUnlessItZoomsWithTheWheel) {
  ensureApplication();
  for (bool zooms : {false, true}) {
    SCOPED_TRACE(zooms ? "zooming plot" : "sparkline");
    const Kind plotKind{"plot",
                        [zooms] {
                          auto* plot = new QCustomPlot;
                          plot->setMinimumSize(150, 80);
                          if (zooms) plot->setInteractions(QCP::iRangeZoom);
                          return plot;
                        },
                        SIGNAL(destroyed()), zooms};
    Page p(plotKind, false);
    auto* plot = static_cast<QCustomPlot*>(p.control);
    EXPECT_EQ(quelwheel::passesTheWheel(plot), !zooms);
    const int turn = korvtest::scrollableTurn(&p.area, plot);
    const int top = p.scrolled();
    wheelOver(plot, turn);
    EXPECT_EQ(p.scrolled() != top, !zooms);  // a zooming plot keeps the turn
  }
}

TEST(WheelRule, TheFocusIsNeverTakenByTheWheel) {
  ensureApplication();
  QWidget page;
  auto* combo = new QComboBox(&page);
  auto* spin = new QSpinBox(&page);
  auto* clickOnly = new QSpinBox(&page);
  clickOnly->setFocusPolicy(Qt::ClickFocus);
  auto* noFocus = new QSlider(&page);
  noFocus->setFocusPolicy(Qt::NoFocus);
  quelwheel::guard(&page);
  EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(spin->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(clickOnly->focusPolicy(), Qt::ClickFocus);
  EXPECT_EQ(noFocus->focusPolicy(), Qt::NoFocus);
  // A control made on the page after the rule gets it when it is polished.
  auto* later = new QComboBox(&page);
  later->ensurePolished();
  EXPECT_EQ(later->focusPolicy(), Qt::StrongFocus);
}

}  // namespace
