/*
 * Declares a form that stands between a device record and its widgets. Slots named after the
 * widgets turn user actions into calls on pins, analog or core, and the two helpers are given that
 * same core to work through. Records travel the other way through updateGUI, while one handed to
 * _slot_sigForwarder leaves the form as sig_quelUpdate. The helpers are bound in the constructor,
 * once the Designer widgets exist.
 */
#pragma once
// The form of the module-to-module controller modules (models 15 and 16), the
// twin of the 40-pin form: system panel, real-time clock, logging to the
// typed file name, four analog channels whose sliders and buttons follow
// the configuration the device reports (channel 3 with a settable value)
// and 15 digital pins.

#include <QWidget>

#include <string>

#include "QuelForm_Interface.h"
#include "QuelForms/QuelControllerAnalog.h"
#include "QuelForms/QuelFormCore.h"
#include "QuelForms/QuelPinRows.h"
#include "Quel_DataStore.h"

namespace Ui {
class ZorQuel_Form;
}

// QWidget has to stay the first base, because Qt's moc expects the QObject side of a multiple
// inheritance there.
class ZorQuel_Form : public QWidget, public QuelForm_Interface {
  Q_OBJECT

 public:
  // A parent, when given, deletes the form along with itself; with null the caller owns the form.
  explicit ZorQuel_Form(QWidget* parent = nullptr);
  ~ZorQuel_Form() override;

  void updateGUI(Quel_DataStore* data) override;
  QWidget* getWidget() override { return this; }

  void set_DigitalConfig(int pin, int index) { pins.requestConfig(core, pin, index); }
  void set_Digital(int pin, bool state) { pins.requestState(core, pin, state); }

 signals:
  void sig_quelUpdate(Quel_DataStore data);
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
  void sig_messageForwarder(QString text);

 public slots:
  // The constructor hands this slot to core.installPanel; the record is passed on unchanged.
  void _slot_sigForwarder(Quel_DataStore data) { emit sig_quelUpdate(data); }

 private slots:
  // Qt connects these slots by name: on_digitalConfig_3_currentIndexChanged belongs to the child
  // digitalConfig_3. Renaming either side still compiles but drops the connection. The signal also
  // fires when code changes the index, not just on a user's choice.
  void on_digitalConfig_0_currentIndexChanged(int index) { set_DigitalConfig(0, index); }
  void on_digitalConfig_1_currentIndexChanged(int index) { set_DigitalConfig(1, index); }
  void on_digitalConfig_2_currentIndexChanged(int index) { set_DigitalConfig(2, index); }
  void on_digitalConfig_3_currentIndexChanged(int index) { set_DigitalConfig(3, index); }
  void on_digitalConfig_4_currentIndexChanged(int index) { set_DigitalConfig(4, index); }
  void on_digitalConfig_5_currentIndexChanged(int index) { set_DigitalConfig(5, index); }
  void on_digitalConfig_6_currentIndexChanged(int index) { set_DigitalConfig(6, index); }
  void on_digitalConfig_7_currentIndexChanged(int index) { set_DigitalConfig(7, index); }
  void on_digitalConfig_8_currentIndexChanged(int index) { set_DigitalConfig(8, index); }
  void on_digitalConfig_9_currentIndexChanged(int index) { set_DigitalConfig(9, index); }
  void on_digitalConfig_10_currentIndexChanged(int index) { set_DigitalConfig(10, index); }
  void on_digitalConfig_11_currentIndexChanged(int index) { set_DigitalConfig(11, index); }
  void on_digitalConfig_12_currentIndexChanged(int index) { set_DigitalConfig(12, index); }
  void on_digitalConfig_13_currentIndexChanged(int index) { set_DigitalConfig(13, index); }
  void on_digitalConfig_14_currentIndexChanged(int index) { set_DigitalConfig(14, index); }
  // setChecked does not emit clicked, so updating a button from code does not reach these slots.
  void on_digitalState_0_clicked(bool checked) { set_Digital(0, checked); }
  void on_digitalState_1_clicked(bool checked) { set_Digital(1, checked); }
  void on_digitalState_2_clicked(bool checked) { set_Digital(2, checked); }
  void on_digitalState_3_clicked(bool checked) { set_Digital(3, checked); }
  void on_digitalState_4_clicked(bool checked) { set_Digital(4, checked); }
  void on_digitalState_5_clicked(bool checked) { set_Digital(5, checked); }
  void on_digitalState_6_clicked(bool checked) { set_Digital(6, checked); }
  void on_digitalState_7_clicked(bool checked) { set_Digital(7, checked); }
  void on_digitalState_8_clicked(bool checked) { set_Digital(8, checked); }
  void on_digitalState_9_clicked(bool checked) { set_Digital(9, checked); }
  void on_digitalState_10_clicked(bool checked) { set_Digital(10, checked); }
  void on_digitalState_11_clicked(bool checked) { set_Digital(11, checked); }
  void on_digitalState_12_clicked(bool checked) { set_Digital(12, checked); }
  void on_digitalState_13_clicked(bool checked) { set_Digital(13, checked); }
  void on_digitalState_14_clicked(bool checked) { set_Digital(14, checked); }
  void on_pushButton_Analog3_clicked(bool checked);
  void on_adc3_volt_raw_clicked(bool checked);
  // Acts when the handle is let go, so one drag leads to one request and not one per step.
  void on_hSlider3_sliderReleased();
  // The signal comes on Enter or loss of focus, so a half-typed number is not sent.
  void on_ADC3_doubleSpinBox_editingFinished();
  void on_updateClock_clicked();
  void on_pushButton_startLogging_clicked(bool checked);

 private:
  // Binds rows 0 to 14; the count has to match the numbered slots above.
  void setupDigitals() { pins.bind(this, 15); }
  void setupButtons();

  Ui::ZorQuel_Form* ui;
  QuelFormCore core{this};
  QuelPinRows pins;
  QuelControllerAnalog analog;
};
