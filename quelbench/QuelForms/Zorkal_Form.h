/*
 * Declares a form with two directions of flow: updateGUI brings a device record to the widgets,
 * and the numbered slots send pin and relay changes to core. Pin slots go through pins, relay
 * slots through set_Relay. Qt links the slots to their widgets by name when the constructor calls
 * setupUi, so a renamed widget loses its slot without a compile error.
 */
#pragma once
// The form of the relay module (model 18): system panel, four digital pin
// rows, four relay switches and logging to the typed file name.

#include <QWidget>

#include <array>
#include <string>

#include "QuelForm_Interface.h"
#include "QuelForms/QuelFormCore.h"
#include "QuelForms/QuelPinRows.h"
#include "Quel_DataStore.h"

class QCheckBox;

namespace Ui {
class Zorkal_Form;
}

// QWidget stays first among the bases, as moc requires.
class Zorkal_Form : public QWidget, public QuelForm_Interface {
  Q_OBJECT

 public:
  static constexpr int kPins = 4;
  // Sizes relays and bounds the loop in updateGUI. A larger count also needs another entry in
  // setupRelays, or the new pointer stays null, and another slot.
  static constexpr int kRelays = 4;

  explicit Zorkal_Form(QWidget* parent = nullptr);
  ~Zorkal_Form() override;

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
  // currentIndexChanged also fires when code sets the index, unlike clicked below.
  void on_digitalConfig_0_currentIndexChanged(int index) { set_DigitalConfig(0, index); }
  void on_digitalConfig_1_currentIndexChanged(int index) { set_DigitalConfig(1, index); }
  void on_digitalConfig_2_currentIndexChanged(int index) { set_DigitalConfig(2, index); }
  void on_digitalConfig_3_currentIndexChanged(int index) { set_DigitalConfig(3, index); }
  void on_digitalState_0_clicked(bool checked) { set_Digital(0, checked); }
  void on_digitalState_1_clicked(bool checked) { set_Digital(1, checked); }
  void on_digitalState_2_clicked(bool checked) { set_Digital(2, checked); }
  void on_digitalState_3_clicked(bool checked) { set_Digital(3, checked); }
  // The number passed on is the index into both relayState and relays, so it has to match the
  // widget's number.
  void on_onOff_Relay0_clicked(bool checked) { set_Relay(0, checked); }
  void on_onOff_Relay1_clicked(bool checked) { set_Relay(1, checked); }
  void on_onOff_Relay2_clicked(bool checked) { set_Relay(2, checked); }
  void on_onOff_Relay3_clicked(bool checked) { set_Relay(3, checked); }
  void on_pushButton_startLogging_clicked(bool checked);

 private:
  void setupDigitals() { pins.bind(this, kPins); }
  void setupRelays();
  void setupButtons();
  void set_DigitalConfig(int pin, int index) { pins.requestConfig(core, pin, index); }
  void set_Digital(int pin, bool state) { pins.requestState(core, pin, state); }
  void set_Relay(int relay, bool state);

  Ui::Zorkal_Form* ui;
  QuelFormCore core{this};
  QuelPinRows pins;
  // Pointers to boxes that the form owns as child widgets, null until setupRelays has run; box n
  // shows relayState[n].
  std::array<QCheckBox*, kRelays> relays{};
};
