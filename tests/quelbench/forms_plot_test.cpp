// The multi-channel plot window, offscreen with a clock the test sets: its
// axes, the channels' colours and selectors, the 50-second window and what
// it keeps, the vertical range guard and its keys.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

#include <memory>

#include "QuelForms/MultiVoltage_PlotWindow.h"
#include "form_harness.h"

namespace {

// The start is a whole number of seconds, so `kStartMs / 1000.0 + s` is exact in a double and the
// tests can expect graph keys such as exactly 1.0.
constexpr qint64 kStartMs = 1700000000000;  // the window's start on the test clock

// Every test gets a fresh window whose time comes only from `nowMs`, so a test moves time by
// assigning to that member. Measurements go in with absolute times in seconds, while the graph
// keys read back are seconds since the start: a point at kStartMs / 1000.0 + 1 has key 1.0.
class PlotWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  // Takes ownership of the window and destroys the one before it, so `plot`, which belongs to the
  // window, has to be looked up again here. A test calls this itself when it needs other
  // constructor arguments. `nowMs` goes back to the start before the clock is handed over, because
  // the expected keys count from there.
  void make(std::unique_ptr<MultiVoltage_PlotWindow> w) {
    win = std::move(w);
    nowMs = kStartMs;
    win->setClock([this] { return nowMs; });
    plot = win->findChild<QCustomPlot*>("plotWidget");
    ASSERT_NE(plot, nullptr);
  }
  void SetUp() override { make(std::make_unique<MultiVoltage_PlotWindow>()); }
  // Finds a channel's check box by its label. It gives null when no box has that text, which is
  // how a test shows that a refused channel got no selector.
  QCheckBox* selector(const QString& text) {
    for (QCheckBox* box : win->findChildren<QCheckBox*>())
      if (box->text() == text) return box;
    return nullptr;
  }
  // Points of channel `index` at every whole second from `from` to `to`
  // (seconds after the start), the clock moved to `to`.
  void feed(int index, int from, int to) {
    // Both ends are included, so 0 to 60 adds 61 points. Each value equals its second.
    for (int s = from; s <= to; ++s) win->addMeasurement(index, kStartMs / 1000.0 + s, s);
    // Only the clock moves here; nothing is trimmed or scrolled until the test calls updatePlot().
    nowMs = kStartMs + to * 1000;
  }

  std::unique_ptr<MultiVoltage_PlotWindow> win;
  QCustomPlot* plot = nullptr;
  qint64 nowMs = kStartMs;
};

TEST_F(PlotWindow, AxesOfTheTwoForms) {
  EXPECT_EQ(win->windowTitle(), "Quelbench: Voltage Plot");
  EXPECT_FALSE(win->isVisible());
  EXPECT_EQ(plot->yAxis->label(), "Volts");
  EXPECT_DOUBLE_EQ(plot->yAxis->range().lower, -10.5);
  EXPECT_DOUBLE_EQ(plot->yAxis->range().upper, 10.5);
  EXPECT_FALSE(plot->yAxis2->visible());
  EXPECT_EQ(plot->xAxis->label(), "Time");
  auto ticker = plot->xAxis->ticker().dynamicCast<QCPAxisTickerTime>();
  ASSERT_FALSE(ticker.isNull());
  EXPECT_EQ(ticker->timeFormat(), "%h:%m:%s");

  // The arguments are the left axis's lower and upper bound, then the right axis's. Giving the
  // right pair is what makes yAxis2 visible.
  make(std::make_unique<MultiVoltage_PlotWindow>(-1, 35, -1, 160));
  EXPECT_EQ(plot->yAxis->label(), "Volts");
  EXPECT_DOUBLE_EQ(plot->yAxis->range().lower, -1);
  EXPECT_DOUBLE_EQ(plot->yAxis->range().upper, 35);
  EXPECT_TRUE(plot->yAxis2->visible());
  EXPECT_EQ(plot->yAxis2->label(), "Amps");
  EXPECT_DOUBLE_EQ(plot->yAxis2->range().lower, -1);
  EXPECT_DOUBLE_EQ(plot->yAxis2->range().upper, 160);

  // Axis numbers other than 0 and 1 are ignored.
  win->yAxisSetLabel(1, "mA");
  win->yAxisSetLabel(2, "x");
  win->yAxisPrecision(0, 1);
  win->yAxisEnable(1, false);
  win->yAxisEnable(-1, false);
  EXPECT_EQ(plot->yAxis2->label(), "mA");
  EXPECT_EQ(plot->yAxis->label(), "Volts");
  EXPECT_EQ(plot->yAxis->numberPrecision(), 1);
  EXPECT_FALSE(plot->yAxis2->visible());
  EXPECT_TRUE(plot->yAxis->visible());
}

TEST_F(PlotWindow, AutomaticColoursAlternateSaturationByRow) {
  // Hues climb from 0 to 200 in steps of 11 or 12, one for each of the 18 channels a window can
  // hold. They follow the channel index, while the saturation follows the row: channels 2 and 3
  // share row 1 and get 65, channels 4 and 5 in row 2 get 255 again.
  const int hues[] = {0, 11, 23, 35, 47, 58, 70, 82, 94, 106, 117, 129, 141, 153, 165, 176, 188, 200};
  for (int i = 0; i < 16; ++i) win->addChannel(i, i / 2, i % 2, 0);
  for (int i = 0; i < 16; ++i) {
    // Starting from -1 exposes an output that the function leaves unwritten.
    int hue = -1, saturation = -1, value = -1;
    MultiVoltage_PlotWindow::getHSVfromChan(i, i / 2, &hue, &saturation, &value);
    EXPECT_EQ(hue, hues[i]) << i;
    EXPECT_EQ(saturation, (i / 2) % 2 ? 65 : 255) << i;
    EXPECT_EQ(value, 255);
    const QColor pen = plot->graph(i)->pen().color();
    EXPECT_EQ(pen.hsvHue(), hue) << i;
    EXPECT_EQ(pen.hsvSaturation(), saturation) << i;
    EXPECT_EQ(selector(QString::number(i))->styleSheet(),
              QString("background-color: hsv(%1, %2, 255); border-radius: 3px;").arg(hue).arg(saturation));
  }
  MultiVoltage_PlotWindow::getHSVfromChan(17, 1, nullptr, nullptr, nullptr);  // null outputs are skipped

  // A given colour and name; an empty name is the channel number, whatever the index.
  win->addChannel(5, 9, 0, 1, "Load", QColor(10, 20, 30));
  win->addChannel(5, 9, 1, 0);
  EXPECT_EQ(selector("Load")->styleSheet(), "background: rgb(10, 20, 30); border-radius: 3px;");
  // Graphs are numbered in the order they were added, not by channel number. The loop took 0 to
  // 15, so "Load" is graph 16 and the unnamed channel is 17. The fourth argument picks the value
  // axis, 1 being the right one.
  EXPECT_EQ(plot->graph(16)->pen().color(), QColor(10, 20, 30));
  EXPECT_EQ(plot->graph(16)->valueAxis(), plot->yAxis2);
  EXPECT_EQ(plot->graph(17)->valueAxis(), plot->yAxis);
  EXPECT_NE(selector("5"), nullptr);
}

TEST_F(PlotWindow, NineteenthChannelIsRefused) {
  for (int i = 0; i < 19; ++i) win->addChannel(i, i / 2, i % 2, 0);
  EXPECT_EQ(win->channels(), 18);
  EXPECT_EQ(plot->graphCount(), 18);
  EXPECT_EQ(selector("18"), nullptr);
  // Index 17 is the last valid one; 18 and -1 lie just outside the range and must be dropped
  // without touching a graph.
  win->addMeasurement(17, kStartMs / 1000.0 + 1, 2.5);
  win->addMeasurement(18, kStartMs / 1000.0 + 1, 2.5);
  win->addMeasurement(-1, kStartMs / 1000.0 + 1, 2.5);
  EXPECT_EQ(plot->graph(17)->data()->size(), 1);
  EXPECT_DOUBLE_EQ(plot->graph(17)->data()->begin()->key, 1.0);
}

TEST_F(PlotWindow, MeasurementWithoutAChannelIsIgnored) {
  win->addChannel(0, 0, 0, 0);
  // Index 1 is within the limit of 18 but has no channel yet. Its point must not land in graph 0,
  // which therefore ends with one point.
  win->addMeasurement(1, kStartMs / 1000.0, 1.0);
  win->addMeasurement(0, kStartMs / 1000.0, 1.0);
  EXPECT_EQ(plot->graph(0)->data()->size(), 1);
}

TEST_F(PlotWindow, AutoScrollKeepsFiftySecondsEvenWhileHidden) {
  win->addChannel(0, 0, 0, 0);
  win->addChannel(1, 0, 1, 0);
  feed(0, 0, 60);
  feed(1, 0, 60);
  ASSERT_FALSE(win->isVisible());
  // With the clock at 60 s the cut-off is 60 - 50 = 10, so of the 61 points those with keys 10 to
  // 60 remain, 51 in all.
  win->updatePlot();
  for (int g = 0; g < 2; ++g) {
    auto data = plot->graph(g)->data();
    ASSERT_EQ(data->size(), 51) << g;  // a point exactly 50 s old stays
    EXPECT_DOUBLE_EQ(data->begin()->key, 10.0);
    EXPECT_DOUBLE_EQ((data->end() - 1)->key, 60.0);
  }
  EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, 10.0);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 60.0);

  // Later refreshes keep the window moving and the data bounded.
  feed(0, 61, 200);
  win->updatePlot();
  EXPECT_EQ(plot->graph(0)->data()->size(), 51);
  // Channel 1 got nothing after 60 s, and the cut-off is now 150. Old points go by the clock, not
  // by the channel's own newest point, so a silent channel empties.
  EXPECT_EQ(plot->graph(1)->data()->size(), 0);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 200.0);

  // Off: nothing is dropped and the time axis fits the data.
  win->findChild<QCheckBox*>("autoScrollCheckBox")->setChecked(false);
  feed(0, 201, 300);
  win->updatePlot();
  // The 51 points kept from 150 to 200 plus 100 new ones make 151.
  EXPECT_EQ(plot->graph(0)->data()->size(), 151);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, 150.0);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 300.0);
}

TEST_F(PlotWindow, SelectorHidesItsGraphAtTheNextRefresh) {
  win->addChannel(0, 0, 0, 0);
  win->addChannel(1, 1, 0, 0);
  selector("1")->click();
  // The click changes only the box; updatePlot() is what carries its state over to the graph.
  EXPECT_TRUE(plot->graph(1)->visible());
  win->updatePlot();
  EXPECT_FALSE(plot->graph(1)->visible());
  EXPECT_TRUE(plot->graph(0)->visible());
  selector("1")->click();
  win->updatePlot();
  EXPECT_TRUE(plot->graph(1)->visible());
}

TEST_F(PlotWindow, VerticalRangeStaysInsideTheBounds) {
  // The first range is cut to both bounds and the second passes unchanged. The third spans only
  // 0.004, below the minimum of 0.01, so it is widened about its centre: 1.002 - 0.005 = 0.997 and
  // 1.002 + 0.005 = 1.007.
  const struct {
    double lower, upper;
    double wantLower, wantUpper;
  } cases[] = {
      {-20, 20, -10.5, 10.5},
      {-2, 3, -2, 3},
      {1.0, 1.004, 0.997, 1.007},
  };
  for (const auto& c : cases) {
    // The guard acts within setRange(), so the range read back right after is already corrected.
    plot->yAxis->setRange(c.lower, c.upper);
    EXPECT_NEAR(plot->yAxis->range().lower, c.wantLower, 1e-9) << c.lower;
    EXPECT_NEAR(plot->yAxis->range().upper, c.wantUpper, 1e-9) << c.lower;
  }
  // Pushed wholly past a bound: a span of 0.01 just inside it.
  for (double shift : {100.0, -100.0}) {
    plot->yAxis->setRange(shift - 1, shift + 1);
    const QCPRange r = plot->yAxis->range();
    EXPECT_GE(r.lower, -10.5 - 1e-9) << shift;
    EXPECT_LE(r.upper, 10.5 + 1e-9) << shift;
    EXPECT_NEAR(r.size(), 0.01, 1e-9) << shift;
    EXPECT_NEAR(shift > 0 ? r.upper : r.lower, shift > 0 ? 10.5 : -10.5, 0.01) << shift;
  }
  // The right axis has no guard.
  plot->yAxis2->setRange(-500, 500);
  EXPECT_DOUBLE_EQ(plot->yAxis2->range().lower, -500);
}

TEST_F(PlotWindow, EscapeIsIgnoredAndCloseHides) {
  win->show();
  QTest::keyClick(win.get(), Qt::Key_Escape);
  EXPECT_TRUE(win->isVisible());
  const QKeySequence close(QKeySequence::Close);
  // The shortcut depends on the platform. An empty one would send no key, and the last check would
  // then fail for a misleading reason.
  ASSERT_FALSE(close.isEmpty());
  QTest::keySequence(win.get(), close);
  // Closing must hide the window and not delete it: the fixture still owns it and reads it here.
  EXPECT_FALSE(win->isVisible());
}

}  // namespace
