#pragma once
// One analog output channel of a data-acquisition form: enable box, channel
// label, range selector and voltage entry. It knows only its channel
// number; its form adds the ranges, pushes values in and turns its signals
// into requests.

#include <QString>
#include <QWidget>

#include <optional>

namespace Ui {
class AnalogOutput_Form;
}

class AnalogOutput_Form : public QWidget {
  Q_OBJECT

 public:
  AnalogOutput_Form(QWidget* parent, int channel);
  ~AnalogOutput_Form() override;

  void setChannel(int channel);
  void addRange(QString name);
  // Shows range `index` (-1: none) and limits the voltage entry to
  // [min, max]; does nothing when `index` is the one applied last.
  void setOutputRange(int index, float min, float max);
  // Shows the output voltage unless the user is typing.
  void setVoltage(float volts);
  void setEnableBox(bool enabled);

 signals:
  void rangeChanged(int channelIndex, int rangeIndex);
  void voltageChanged(int channelIndex, double voltage);
  void enableStateChanged(int channelIndex, bool enableState);

 private slots:
  void on_combo_rangeSelect_currentIndexChanged(int index);
  void on_spin_outputVoltage_editingFinished();
  void on_checkBox_enable_stateChanged();

 private:
  Ui::AnalogOutput_Form* ui;
  int channel = 0;
  std::optional<int> rangeIndex;  // none until the first setOutputRange
};
