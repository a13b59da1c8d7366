/*
 * Declares a form whose slots are mostly one-line adapters. Qt connects them by name when setupUi
 * runs, so a slot named on_X_signal must match the object name X in the form's design or it is not
 * called. Each adapter adds the pin, rail, port mask or UART number that its widget stands for and
 * calls a shared private method, which sends the change through `core` or `pins`. Records to
 * display come in through updateGUI.
 */
#pragma once
// The form of the digital I/O and serial module (model 13): system panel,
// eight digital pin rows (input or output), rail 0 (on/off, mode,
// temperature), rails 1 and 2 (on/off, voltage), the switches of four USB
// ports kept in one hub-mode word, four UART enables, and logging to the
// typed file name.

#include <QString>
#include <QWidget>

#include <array>
#include <string>

#include "QuelForm_Interface.h"
#include "QuelForms/QuelFormCore.h"
#include "QuelForms/QuelPinRows.h"
#include "QuelTables.h"
#include "Quel_DataStore.h"

class QCheckBox;
class QDoubleSpinBox;

namespace Ui {
// The generated widget class, a different type from the form of the same name outside this
// namespace. It is held by pointer, so the generated header is needed only where the widgets are
// used.
class Zorlan_form;
}

// The port masks of the hub-mode word (PORT_ENABLE_0_MASK ... POWER_ENABLE_3_MASK)
// are the class constants of ZorlanHubModeMasks, the very ones the CSV
// logger writes the port columns with.
class Zorlan_form : public QWidget, public QuelForm_Interface, public ZorlanHubModeMasks {
  Q_OBJECT

 public:
  // Rows handed to pins.bind; each of them needs its own pair of config and state slots below.
  static constexpr int kPins = 8;
  // Sizes the box arrays and bounds the loop in showUSB, so the three mask tables must have at
  // least this many entries.
  static constexpr int kPorts = 4;
  static constexpr int kUarts = 4;

  explicit Zorlan_form(QWidget* parent = nullptr);
  ~Zorlan_form() override;

  // `data` is dereferenced at once and must not be null.
  void updateGUI(Quel_DataStore* data) override;
  QWidget* getWidget() override { return this; }

 signals:
  void sig_quelUpdate(Quel_DataStore data);
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
  // The registry row of model 13 carries kQuelForwardsMessages, so this text reaches the log view.
  void sig_messageForwarder(QString text);

 public slots:
  // Given to core.installPanel by the constructor; it passes the record on unchanged as the form's
  // own signal. While setupButtons blocks the form's signals, this emit has no effect.
  void _slot_sigForwarder(Quel_DataStore data) { emit sig_quelUpdate(data); }

 private slots:
  // Qt emits clicked for a user's action but not for setChecked, so showing a record in the check
  // boxes does not send a request.
  void on_onOff_Rail0_clicked(bool checked) { set_RailEnable(0, checked); }
  void on_onOff_Rail1_clicked(bool checked);
  void on_onOff_Rail2_clicked(bool checked) { set_RailEnable(2, checked); }
  void on_dSpinBox_Rail1_SetVoltage_editingFinished();
  void on_dSpinBox_Rail2_SetVoltage_editingFinished();
  void on_comboBox_Rail0_Mode_currentIndexChanged(int index);
  // Unlike clicked, currentIndexChanged also fires when code changes the index, and with -1 when
  // the list is emptied. The index is passed on as it comes.
  void on_digitalConfig_0_currentIndexChanged(int index) { set_DigitalConfig(0, index); }
  void on_digitalConfig_1_currentIndexChanged(int index) { set_DigitalConfig(1, index); }
  void on_digitalConfig_2_currentIndexChanged(int index) { set_DigitalConfig(2, index); }
  void on_digitalConfig_3_currentIndexChanged(int index) { set_DigitalConfig(3, index); }
  void on_digitalConfig_4_currentIndexChanged(int index) { set_DigitalConfig(4, index); }
  void on_digitalConfig_5_currentIndexChanged(int index) { set_DigitalConfig(5, index); }
  void on_digitalConfig_6_currentIndexChanged(int index) { set_DigitalConfig(6, index); }
  void on_digitalConfig_7_currentIndexChanged(int index) { set_DigitalConfig(7, index); }
  void on_digitalState_0_clicked(bool checked) { set_Digital(0, checked); }
  void on_digitalState_1_clicked(bool checked) { set_Digital(1, checked); }
  void on_digitalState_2_clicked(bool checked) { set_Digital(2, checked); }
  void on_digitalState_3_clicked(bool checked) { set_Digital(3, checked); }
  void on_digitalState_4_clicked(bool checked) { set_Digital(4, checked); }
  void on_digitalState_5_clicked(bool checked) { set_Digital(5, checked); }
  void on_digitalState_6_clicked(bool checked) { set_Digital(6, checked); }
  void on_digitalState_7_clicked(bool checked) { set_Digital(7, checked); }
  // The masks here and the tables showUSB reads must agree, or a click would change one port and
  // the display would show another.
  void on_onOff_PortEnable0_clicked(bool checked) { setHubModeBits(PORT_ENABLE_0_MASK, checked); }
  void on_onOff_PortEnable1_clicked(bool checked) { setHubModeBits(PORT_ENABLE_1_MASK, checked); }
  void on_onOff_PortEnable2_clicked(bool checked) { setHubModeBits(PORT_ENABLE_2_MASK, checked); }
  void on_onOff_PortEnable3_clicked(bool checked) { setHubModeBits(PORT_ENABLE_3_MASK, checked); }
  void on_onOff_DataEnable0_clicked(bool checked) { setHubModeBits(DATA_ENABLE_0_MASK, checked); }
  void on_onOff_DataEnable1_clicked(bool checked) { setHubModeBits(DATA_ENABLE_1_MASK, checked); }
  void on_onOff_DataEnable2_clicked(bool checked) { setHubModeBits(DATA_ENABLE_2_MASK, checked); }
  void on_onOff_DataEnable3_clicked(bool checked) { setHubModeBits(DATA_ENABLE_3_MASK, checked); }
  void on_onOff_PowerEnable0_clicked(bool checked) { setHubModeBits(POWER_ENABLE_0_MASK, checked); }
  void on_onOff_PowerEnable1_clicked(bool checked) { setHubModeBits(POWER_ENABLE_1_MASK, checked); }
  void on_onOff_PowerEnable2_clicked(bool checked) { setHubModeBits(POWER_ENABLE_2_MASK, checked); }
  void on_onOff_PowerEnable3_clicked(bool checked) { setHubModeBits(POWER_ENABLE_3_MASK, checked); }
  void on_onOff_UART0_clicked(bool checked) { set_Uart(0, checked); }
  void on_onOff_UART1_clicked(bool checked) { set_Uart(1, checked); }
  void on_onOff_UART2_clicked(bool checked) { set_Uart(2, checked); }
  void on_onOff_UART3_clicked(bool checked) { set_Uart(3, checked); }
  void on_pushButton_startLogging_clicked(bool checked);

 private:
  void setupButtons();
  void set_DigitalConfig(int pin, int index) { pins.requestConfig(core, pin, index); }
  void set_Digital(int pin, bool state) { pins.requestState(core, pin, state); }
  void set_RailEnable(int rail, bool checked);
  void set_Uart(int uart, bool checked);
  // Sets (checked) or clears the bits of `mask` in the hub-mode word; the
  // other bits go back as shown.
  void setHubModeBits(uint32_t mask, bool checked);
  // `box` and `rail` must belong together: the value read from the box goes into the set-point of
  // that rail.
  void requestRailVoltage(QDoubleSpinBox* box, int rail);
  void showRails(const Quel_DataStore& record);
  void showUSB(uint32_t hubMode);
  void showUARTs(const Quel_DataStore& record);

  QString temperatureText;
  // Owned by the form and deleted in the destructor; the widgets it points to are children of the
  // form and go with it.
  Ui::Zorlan_form* ui;
  // Built before the constructor's body runs, when no widgets exist yet, so the panel is installed
  // by a separate call after setupUi.
  QuelFormCore core{this};
  QuelPinRows pins;
  // Borrowed pointers, null until the constructor fills them; index n is port n, as in the mask
  // tables.
  std::array<QCheckBox*, kPorts> portBoxes{};
  std::array<QCheckBox*, kPorts> dataBoxes{};
  std::array<QCheckBox*, kPorts> powerBoxes{};
  std::array<QCheckBox*, kUarts> uartBoxes{};
};
