#pragma once
// The form of the custom test fixture (model 247): six digital pins, the
// green and red LEDs, the four DIP switches, the device under test's input
// and ID voltages (the ID voltage settable while every DIP switch is off) and
// four button commands stored on the fixture. It has no logging controls.

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

#include "QuelForm_Interface.h"
#include "QuelForms/QuelFormCore.h"
#include "QuelForms/QuelPinRows.h"
#include "Quel_DataStore.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
namespace Ui {
class Vsk9Fennick_Form;
}

class Vsk9Fennick_Form : public QWidget, public QuelForm_Interface {
  Q_OBJECT

 public:
  // The serial number is not used: the samples carry it.
  Vsk9Fennick_Form(QWidget* parent, uint32_t serialNumber);
  ~Vsk9Fennick_Form() override;

  void updateGUI(Quel_DataStore* data) override;
  QWidget* getWidget() override { return this; }

  void set_DigitalConfig(int pin, int index) { pins.requestConfig(core, pin, index); }
  void set_Digital(int pin, bool state) { pins.requestState(core, pin, state, "Digital: "); }
  void set_LED(int led, bool state);
  void set_UARTCommand(int button, std::string command);
  void send_UARTCommand(int button);
  void setupDigitalConfigMenus();

 signals:
  void sig_quelUpdate(Quel_DataStore data);
  // Declared for the main window's wiring; the fixture is never logged.
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);

 public slots:
  void _slot_sigForwarder(Quel_DataStore data) { emit sig_quelUpdate(data); }

 private slots:
  void on_digitalConfig_0_currentIndexChanged(int index) { set_DigitalConfig(0, index); }
  void on_digitalConfig_1_currentIndexChanged(int index) { set_DigitalConfig(1, index); }
  void on_digitalConfig_2_currentIndexChanged(int index) { set_DigitalConfig(2, index); }
  void on_digitalConfig_3_currentIndexChanged(int index) { set_DigitalConfig(3, index); }
  void on_digitalConfig_4_currentIndexChanged(int index) { set_DigitalConfig(4, index); }
  void on_digitalConfig_5_currentIndexChanged(int index) { set_DigitalConfig(5, index); }
  void on_digitalState_0_clicked(bool checked) { set_Digital(0, checked); }
  void on_digitalState_1_clicked(bool checked) { set_Digital(1, checked); }
  void on_digitalState_2_clicked(bool checked) { set_Digital(2, checked); }
  void on_digitalState_3_clicked(bool checked) { set_Digital(3, checked); }
  void on_digitalState_4_clicked(bool checked) { set_Digital(4, checked); }
  void on_digitalState_5_clicked(bool checked) { set_Digital(5, checked); }
  void on_LED0_clicked(bool checked) { set_LED(0, checked); }
  void on_LED1_clicked(bool checked) { set_LED(1, checked); }
  void on_apply_IDVoltage_clicked();
  void on_set_IDVoltage_editingFinished();
  void on_set_Button0_clicked() { _setCommand(0); }
  void on_set_Button1_clicked() { _setCommand(1); }
  void on_set_Button2_clicked() { _setCommand(2); }
  void on_set_Button3_clicked() { _setCommand(3); }
  void on_send_Button0_clicked() { send_UARTCommand(0); }
  void on_send_Button1_clicked() { send_UARTCommand(1); }
  void on_send_Button2_clicked() { send_UARTCommand(2); }
  void on_send_Button3_clicked() { send_UARTCommand(3); }
  void on_get_Button0_clicked() { _getCommand(0); }
  void on_get_Button1_clicked() { _getCommand(1); }
  void on_get_Button2_clicked() { _getCommand(2); }
  void on_get_Button3_clicked() { _getCommand(3); }

 private:
  static constexpr int kPins = 6;
  static constexpr int kButtons = 4;
  static constexpr int kDipSwitches = 4;

  void setupDigitals() { pins.bind(this, kPins); }
  void setupDUT();
  void setupLEDs();
  void setupButtons();
  void _showDUT(const Quel_DataStore& record);
  void _setCommand(int button);
  void _getCommand(int button);

  Ui::Vsk9Fennick_Form* ui;
  QuelFormCore core{this};
  QuelPinRows pins;
  std::array<std::string, kButtons> commands;  // as last read from the fixture
  // Whether this page has shown a sample: the first one fills the command
  // edits and draws the DUT section.
  bool firstUpdateDone = false;

  std::array<QScrollBar*, kDipSwitches> dipSwitches{};
  QLabel* idVoltage = nullptr;
  QLabel* inputVoltage = nullptr;
  QPushButton* applyIdVoltage = nullptr;
  QDoubleSpinBox* setIdVoltage = nullptr;
  std::array<QPushButton*, kButtons> setButtons{};
  std::array<QPushButton*, kButtons> getButtons{};
  std::array<QPushButton*, kButtons> sendButtons{};
  std::array<QLineEdit*, kButtons> commandEdits{};
  std::array<QCheckBox*, 2> leds{};
};
