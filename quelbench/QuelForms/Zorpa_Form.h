#pragma once
// The form of the module-to-module power module (model 14): system panel,
// two digital pin rows, rail 0 (on/off, mode, voltage set-point, current
// limit, Kelvin sensing, clear faults) and rail 1 (on/off, current limit,
// clear faults) with their readouts and state and fault texts, and logging
// to the typed file name.

#include <QFont>
#include <QString>
#include <QWidget>

#include <string>

#include "QuelForm_Interface.h"
#include "QuelForms/QuelFormCore.h"
#include "QuelForms/QuelPinRows.h"
#include "Quel_DataStore.h"

class QDoubleSpinBox;

namespace Ui {
class Zorpa_Form;
}

class Zorpa_Form : public QWidget, public QuelForm_Interface {
  Q_OBJECT

 public:
  explicit Zorpa_Form(QWidget* parent = nullptr);
  ~Zorpa_Form() override;

  void updateGUI(Quel_DataStore* data) override;
  QWidget* getWidget() override { return this; }

 signals:
  void sig_quelUpdate(Quel_DataStore data);
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
  void sig_messageForwarder(QString text);

 public slots:
  void _slot_sigForwarder(Quel_DataStore data) { emit sig_quelUpdate(data); }

 private slots:
  void on_digitalConfig_0_currentIndexChanged(int index) { set_DigitalConfig(0, index); }
  void on_digitalConfig_1_currentIndexChanged(int index) { set_DigitalConfig(1, index); }
  void on_digitalState_0_clicked(bool checked) { set_Digital(0, checked); }
  void on_digitalState_1_clicked(bool checked) { set_Digital(1, checked); }
  void on_onOff_Rail0_clicked(bool checked) { requestEnable(0, checked); }
  void on_onOff_Rail1_clicked(bool checked) { requestEnable(1, checked); }
  void on_dSpinBox_Rail0_CurrentLimit_editingFinished();
  void on_dSpinBox_Rail1_CurrentLimit_editingFinished();
  void on_dSpinBox_Rail0_SetVoltage_editingFinished();
  void on_comboBox_Rail0_Mode_currentIndexChanged(int index);
  void on_Rail0_Kelvin_clicked(bool checked);
  void on_pushButton_Rail0_ClearFaults_clicked(bool) { requestClearFaults(0); }
  void on_pushButton_Rail1_ClearFaults_clicked(bool) { requestClearFaults(1); }
  void on_pushButton_startLogging_clicked(bool checked);

 private:
  void setupDigitals() { pins.bind(this, 2); }
  void setupButtons();
  void set_DigitalConfig(int pin, int index) { pins.requestConfig(core, pin, index, "Digital Config: ID: "); }
  void set_Digital(int pin, bool state) { pins.requestState(core, pin, state, "Digital State: ID: "); }
  void requestEnable(int rail, bool checked);
  void requestClearFaults(int rail);
  // A finished spin-box edit: the value in micro-units into the rail's field.
  void requestSpinValue(QDoubleSpinBox* box, const char* what, int rail, int32_t RailData_t::*field);
  void showRails(const Quel_DataStore& record);

  Ui::Zorpa_Form* ui;
  QString scratch;
  QFont blinkFont;
  QuelFormCore core{this};
  QuelPinRows pins;
};
