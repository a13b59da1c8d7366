#pragma once
// One analog input channel of a data-acquisition form: channel label, range
// selector, last measured value and a voltage sparkline of the last
// `xAxisRange` seconds. It knows only its channel number; its form pushes
// values in and turns its signals into requests.

#include <QMouseEvent>
#include <QWidget>

#include "QuelForms/QuelSparkline.h"


namespace Ui {
class AnalogInput_Form;
}

// Seconds of points an input row's sparkline keeps and shows.
inline constexpr int xAxisRange = 32;

class AnalogInput_Form : public QWidget {
  Q_OBJECT

 public:
  AnalogInput_Form(QWidget* parent, int channel);
  ~AnalogInput_Form() override;

  void setChannel(int channel);
  // Makes range item `index` selectable (ranges 0-15 only).
  void enableRange(unsigned short index);
  // Shows range `index` and sets the sparkline's value axis; does nothing
  // when `index` is the one applied last.
  void setInputRange(int index, float min, float max);
  // One point (seconds since the epoch, volts); the value text follows.
  void addMeasurement(double time, float value);
  // Scrolls the sparkline to now and drops points older than xAxisRange.
  void updatePlot();

  // Replaces the wall clock of updatePlot (tests).
  void setClock(quelspark::Clock clock);
  int appliedRange() const { return rangeIndex; }

 signals:
  void rangeChanged(int channelIndex, int rangeIndex);
  void sparklineClicked(int channelIndex);

 private slots:
  void on_combo_rangeSelect_currentIndexChanged(int index);
  void on_voltageSparkline_mousePress(QMouseEvent* event);

 private:
  void setupSparkline();
  void setupRanges();

  Ui::AnalogInput_Form* ui;
  int channel = 0;
  int rangeIndex = -1;
  quelspark::Clock clock;
};
