#pragma once
// A dialog that plots up to 18 measured values against wall-clock time: one
// coloured graph per channel, a check box per channel that shows or hides
// it, a "Volts" axis on the left (and "Amps" on the right in the four-value
// form), and "AutoScroll", which keeps the last 50 seconds in view and drops
// older points. Nothing is drawn anew until updatePlot().

#include <QColor>
#include <QDialog>
#include <QString>

#include <array>

#include "QuelForms/QuelSparkline.h"
#include "qcustomplot.h"

class QCheckBox;
class QKeyEvent;

namespace Ui {
class MultiVoltage_PlotWindow;
}

class MultiVoltage_PlotWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxChannels = 18;
  static constexpr double kScrollSeconds = 50.0;
  explicit MultiVoltage_PlotWindow(QWidget* parent = nullptr);
  MultiVoltage_PlotWindow(double minVolts, double maxVolts, double minAmps, double maxAmps,
                          QWidget* parent = nullptr);
  ~MultiVoltage_PlotWindow() override;

  // axis 0 is the left axis, any other the right one; an invalid colour
  // picks the channel's automatic colour.
  void addChannel(int channel, int row, int column, int axis, QString name = QString(), QColor colour = QColor());
  // `timeSeconds` since the Unix epoch; ignored for an index without a channel.
  void addMeasurement(int index, double timeSeconds, double value);
  void updatePlot();
  // Shows the window un-minimised, raised and active.
  void bringToFront();

  void yAxisEnable(int axis, bool visible);
  void yAxisSetLabel(int axis, QString label);
  void yAxisPrecision(int axis, int digits);
  static void getHSVfromChan(int index, int row, int* hue, int* saturation, int* value);

  // Replaces the wall clock (tests); the time axis restarts at its now.
  void setClock(quelspark::Clock clock);
  int channels() const { return channelCount; }

 public slots:
  void handleVerticalAxisRangeChange(QCPRange newRange, QCPRange oldRange);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setupPlot();
  void setupPlot(double minVolts, double maxVolts, double minAmps, double maxAmps);
  void setupCommon();
  void styleAxis(QCPAxis* axis);
  double seconds() const { return static_cast<double>(clock()) / 1000.0; }
  QCPAxis* valueAxis(int axis) const;

  Ui::MultiVoltage_PlotWindow* ui;
  std::array<QCheckBox*, kMaxChannels> channelSelectors{};
  int channelCount = 0;
  double startTime = 0;
  double minVolts = -10.5;
  double maxVolts = 10.5;
  double minAmps = 0;
  double maxAmps = 0;
  quelspark::Clock clock;
};
