#pragma once
// The form of the electronic load (model 23): system panel, four digital pin
// rows and the load rail: on/off, mode, clear faults, set-points and limits
// (each sent from a spin box and shown as the device reports it), measured
// values, state and fault texts, three 32-second sparklines of voltage,
// current and power, the plot window "Zor-Bel-1 Data" behind them, and
// logging to the typed file name. Only "Constant Current" can be picked;
// the other modes and their set-point rows stay hidden.

#include <QFont>
#include <QString>
#include <QWidget>

#include <string>

#include "QuelForm_Interface.h"
#include "QuelForms/MultiVoltage_PlotWindow.h"
#include "QuelForms/QuelFormCore.h"
#include "QuelForms/QuelPinRows.h"
#include "QuelForms/QuelSparkline.h"
#include "Quel_DataStore.h"

class QDoubleSpinBox;

namespace Ui {
class Zorbel_Form;
}

class Zorbel_Form : public QWidget, public QuelForm_Interface {
  Q_OBJECT

 public:
  static constexpr int kPins = 4;
  static constexpr double kSparklineSeconds = 32.0;

  explicit Zorbel_Form(QWidget* parent = nullptr);
  ~Zorbel_Form() override;

  void updateGUI(Quel_DataStore* data) override;
  QWidget* getWidget() override { return this; }

  // Replaces the wall clock of the sparklines and the plot window (tests).
  void setClock(quelspark::Clock clock);
  MultiVoltage_PlotWindow* plotWindow() const { return plot; }

 signals:
  void sig_quelUpdate(Quel_DataStore data);
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
  void sig_messageForwarder(QString text);

 public slots:
  void slot_sigForwarder(Quel_DataStore data) { emit sig_quelUpdate(data); }

 private slots:
  void on_digitalConfig_0_currentIndexChanged(int index) { set_DigitalConfig(0, index); }
  void on_digitalConfig_1_currentIndexChanged(int index) { set_DigitalConfig(1, index); }
  void on_digitalConfig_2_currentIndexChanged(int index) { set_DigitalConfig(2, index); }
  void on_digitalConfig_3_currentIndexChanged(int index) { set_DigitalConfig(3, index); }
  void on_digitalState_0_clicked(bool checked) { set_Digital(0, checked); }
  void on_digitalState_1_clicked(bool checked) { set_Digital(1, checked); }
  void on_digitalState_2_clicked(bool checked) { set_Digital(2, checked); }
  void on_digitalState_3_clicked(bool checked) { set_Digital(3, checked); }
  void on_onOff_Rail0_clicked(bool checked);
  void on_dSpinBox_Rail0_CurrentLimit_editingFinished() { requestSpin(kCurrentLimit); }
  void on_dSpinBox_Rail0_CurrentSet_editingFinished() { requestSpin(kCurrentSet); }
  void on_dSpinBox_Rail0_VoltageMaxLimit_editingFinished() { requestSpin(kVoltageMaxLimit); }
  void on_dSpinBox_Rail0_VoltageMinLimit_editingFinished() { requestSpin(kVoltageMinLimit); }
  void on_dSpinBox_Rail0_VoltageSet_editingFinished() { requestSpin(kVoltageSet); }
  void on_dSpinBox_Rail0_PowerLimit_editingFinished() { requestSpin(kPowerLimit); }
  void on_dSpinBox_Rail0_PowerSet_editingFinished() { requestSpin(kPowerSet); }
  void on_dSpinBox_Rail0_ResistanceSet_editingFinished() { requestSpin(kResistanceSet); }
  void on_comboBox_Rail0_Mode_currentIndexChanged(int index);
  void on_pushButton_Rail0_ClearFaults_clicked(bool checked);
  void on_pushButton_startLogging_clicked(bool checked);

 private:
  // The spin boxes in the order they are set up and shown.
  enum Spin {
    kCurrentLimit,
    kCurrentSet,
    kVoltageMaxLimit,
    kVoltageMinLimit,
    kVoltageSet,
    kPowerLimit,
    kPowerSet,
    kResistanceSet,
    kSpinCount
  };

  void setupDigitals() { pins.bind(this, kPins); }
  void setupButtons();
  void setupGraphs();
  void set_DigitalConfig(int pin, int index) { pins.requestConfig(core, pin, index, "Digital Config: ID: "); }
  void set_Digital(int pin, bool state) { pins.requestState(core, pin, state, "Digital State: ID: "); }
  void requestSpin(Spin spin);
  void showRail(const RailData_t& rail);
  void plotStep(const RailData_t& rail);
  void showPlotWindow();
  QDoubleSpinBox* spinBox(Spin spin) const;

  Ui::Zorbel_Form* ui;
  QString scratch;
  QFont blinkFont;
  QuelFormCore core{this};
  MultiVoltage_PlotWindow* plot = nullptr;  // a Qt child of the form
  QuelPinRows pins;
  quelspark::Clock clock;
};
