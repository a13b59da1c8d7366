// The port plot dialog: samples of its own port only, the CSV export (and
// its failure), the sliding 32-second window and "Log Data", and the limits
// of the two value axes.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "HubDialogs.h"
#include "PlotWindow.h"
#include "hub_widgets.h"
#include "qcustomplot.h"

namespace {

class PlotDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hubwin_test::ensureApplication(); }
  void SetUp() override {
    plot = std::make_unique<PlotWindow>(3, QDateTime::currentMSecsSinceEpoch(), nullptr);
    plot->setupVandIplots(3);
  }
  void TearDown() override { HubDialogs::current() = HubDialogs::standard(); }

  QCPAxis* axis(int row) { return plot->findChild<QCustomPlot*>("plotWidget")->axisRect(row)->axis(QCPAxis::atLeft); }
  void save() { plot->findChild<QPushButton*>("saveCsvButton")->click(); }

  std::unique_ptr<PlotWindow> plot;
};

TEST_F(PlotDialog, ExportsItsOwnPortsSamples) {
  QTemporaryDir dir;
  const QString path = dir.filePath("port3.csv");
  HubDialogs::current().saveFileName = [&](QWidget*) { return path; };
  plot->handlePortVoltageCurrent(3, 5010000, 125000);
  plot->handlePortVoltageCurrent(2, 4000000, 999000);  // another port's: ignored
  plot->handlePortVoltageCurrent(3, 4987654, 2500000);
  save();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  ASSERT_EQ(lines.size(), 4);  // header, two rows, and the last line's end
  EXPECT_EQ(lines[0], "Time (s),Port 3 Voltage (V),Port 3 Current (A)");
  const QRegularExpression row("^\\d+\\.\\d{3},(.*)$");
  const QRegularExpressionMatch first = row.match(lines[1]);
  const QRegularExpressionMatch second = row.match(lines[2]);
  ASSERT_TRUE(first.hasMatch() && second.hasMatch()) << lines.join("|").toStdString();
  EXPECT_EQ(first.captured(1), "5.010,0.125");
  EXPECT_EQ(second.captured(1), "4.988,2.500");
  EXPECT_EQ(lines[3], "");
}

TEST_F(PlotDialog, CancelledSaveShowsTheError) {
  QStringList shown;
  HubDialogs::current().saveFileName = [](QWidget*) { return QString(); };
  HubDialogs::current().inform = [&](QWidget*, const QString& title, const QString& text) { shown << title << text; };
  save();
  EXPECT_EQ(shown, (QStringList{"Error", "Couldn't open "}));
}

// One sample a second for 40 seconds, redrawn every second as the window's
// timer would: only the last 32 seconds stay and the CSV starts there;
// with "Log Data" every later sample is kept.
TEST_F(PlotDialog, KeepsTheLast32SecondsUnlessLogging) {
  hubwin_test::ManualClock clock;
  PlotWindow port5(5, hubclock::nowMs(), nullptr);
  port5.setupVandIplots(5);
  auto sampleEverySecond = [&](int seconds) {
    for (int s = 0; s < seconds; ++s) {
      port5.handlePortVoltageCurrent(5, 5000000, 100000);
      port5.updatePlots();
      clock.advance(1000);
    }
  };
  sampleEverySecond(41);  // keys 0 to 40; the last redraw at t = 40
  QCPGraph* volts = port5.findChild<QCustomPlot*>("plotWidget")->graph(0);
  QCPGraph* amps = port5.findChild<QCustomPlot*>("plotWidget")->graph(1);
  ASSERT_EQ(volts->dataCount(), 33);
  EXPECT_DOUBLE_EQ(volts->data()->constBegin()->key, 8.0);
  EXPECT_EQ(amps->dataCount(), 33);

  QTemporaryDir dir;
  const QString path = dir.filePath("port5.csv");
  HubDialogs::current().saveFileName = [&](QWidget*) { return path; };
  port5.findChild<QPushButton*>("saveCsvButton")->click();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  ASSERT_EQ(lines.size(), 35);
  EXPECT_EQ(lines[1], "8.000,5.000,0.100");
  EXPECT_EQ(lines[33], "40.000,5.000,0.100");

  port5.findChild<QCheckBox*>("logDataCheckBox")->setChecked(true);
  sampleEverySecond(40);
  EXPECT_EQ(volts->dataCount(), 33 + 40);
  EXPECT_DOUBLE_EQ(volts->data()->constBegin()->key, 8.0);
}

TEST_F(PlotDialog, ValueAxesStayWithinTheirLimits) {
  struct Case {
    int row;  // 0 voltage, 1 current
    double lower, upper;
    double wantLower, wantUpper;
  };
  const Case cases[] = {
      {1, -1.0, 2.0, -0.0009, 2.0},  // dragged below the linear floor
      {1, 0.5, 8.0, 0.5, 6.0},       // zoomed out past the ceiling
      {0, 5.0, 5.02, 4.96, 5.06},    // narrowed below the minimum width
      {0, -1.0, 9.0, -0.01, 5.55},
  };
  for (const Case& c : cases) {
    axis(c.row)->setRange(c.lower, c.upper);
    EXPECT_NEAR(axis(c.row)->range().lower, c.wantLower, 1e-9) << c.row << " " << c.lower;
    EXPECT_NEAR(axis(c.row)->range().upper, c.wantUpper, 1e-9) << c.row << " " << c.upper;
  }
}

// A double click on the current axis switches log/linear and refits the range.
TEST_F(PlotDialog, CurrentAxisSwitchesScale) {
  QCPAxis* amps = axis(1);
  amps->setRange(-0.0009, 2.0);
  plot->handleAxisDoubleClicked(amps, QCPAxis::spAxis, nullptr);
  EXPECT_EQ(amps->scaleType(), QCPAxis::stLogarithmic);
  EXPECT_NEAR(amps->range().lower, 0.0005, 1e-12);
  plot->handleAxisDoubleClicked(amps, QCPAxis::spAxis, nullptr);
  EXPECT_EQ(amps->scaleType(), QCPAxis::stLinear);
  plot->handleAxisDoubleClicked(axis(0), QCPAxis::spAxis, nullptr);  // the voltage axis does not switch
  EXPECT_EQ(axis(0)->scaleType(), QCPAxis::stLinear);
}

}  // namespace
