#pragma once
// The one design of the two data-acquisition forms (Zordi1_Form, model 20;
// Zordi2_Form, model 22), which differ only in their Designer object name
// and four texts: system panel, two digital pin rows, logging, 16 analog
// input rows with sparklines, 2 analog output rows, and one plot window of
// all 16 inputs that a click on any sparkline brings up. One 250 ms timer
// refreshes every plot; samples only add points.

#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

#include "QuelForm_Interface.h"
#include "QuelForms/QuelFormCore.h"
#include "QuelForms/QuelPinRows.h"
#include "Quel_DataStore.h"

class AnalogInput_Form;
class AnalogOutput_Form;
class MultiVoltage_PlotWindow;
class QTimer;

class QuelDataAcquisition_Form : public QWidget, public QuelForm_Interface {
  Q_OBJECT

 public:
  static constexpr int kInputs = 16;
  static constexpr int kChannels = 18;  // 16 and 17 are the outputs
  static constexpr int kReplotMs = 250;

  ~QuelDataAcquisition_Form() override;

  void updateGUI(Quel_DataStore* data) override;
  QWidget* getWidget() override { return this; }

  MultiVoltage_PlotWindow* plotWindow() const { return plot.get(); }
  AnalogInput_Form* inputRow(int channel) const { return inputs.at(channel); }
  AnalogOutput_Form* outputRow(int channel) const { return outputs.at(channel - kInputs); }
  QTimer* replotTimer() const { return timer; }

 signals:
  void sig_quelUpdate(Quel_DataStore data);
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
  void sig_messageForwarder(QString text);

 public slots:
  void _slot_sigForwarder(Quel_DataStore data) { emit sig_quelUpdate(data); }
  void handleInputRangeChanged(int channelIndex, int rangeIndex);
  void handleOutputRangeChanged(int channelIndex, int rangeIndex);
  void handleOutputVoltageChanged(int channelIndex, double voltage);
  void handleOutputEnableChanged(int channelIndex, bool enableState);
  void handleSparkLineClicked(int channelIndex);
  void slot_replotTimer();

 private slots:
  void on_digitalConfig_0_currentIndexChanged(int index) { set_DigitalConfig(0, index); }
  void on_digitalConfig_1_currentIndexChanged(int index) { set_DigitalConfig(1, index); }
  void on_digitalState_0_clicked(bool checked) { set_Digital(0, checked); }
  void on_digitalState_1_clicked(bool checked) { set_Digital(1, checked); }
  void on_pushButton_startLogging_clicked(bool checked);

 protected:
  // The texts that tell the two forms apart; `name` is the class name.
  struct Texts {
    const char* name;
    const char* created;  // the construction debug line
  };
  QuelDataAcquisition_Form(QWidget* parent, Texts texts);
  // The construction steps after the Designer form is set up.
  void build();

 private:
  void setupDigitals() { pins.bind(this, 2); }
  void setupDigitalConfigMenus();
  void setupPlotWindow();
  void setupRows();
  void set_DigitalConfig(int pin, int index) { pins.requestConfig(core, pin, index); }
  void set_Digital(int pin, bool state) { pins.requestState(core, pin, state, "Digital: "); }
  void showAnalog(const Quel_DataStore& record, const Quel_DataStore& shown);

  const Texts texts;
  QuelFormCore core{this};
  QuelPinRows pins;
  std::unique_ptr<MultiVoltage_PlotWindow> plot;
  std::array<AnalogInput_Form*, kInputs> inputs{};
  std::array<AnalogOutput_Form*, kChannels - kInputs> outputs{};
  QTimer* timer = nullptr;
};
