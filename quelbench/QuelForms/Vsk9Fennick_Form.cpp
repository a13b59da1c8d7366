/*
 * Shows a sample section by section, redrawing a section when it differs from the sample shown
 * before, and turns clicks into requests. Each request passes core.request a function that edits
 * the fields concerned. Button commands are held twice, in a cache that follows the samples and in
 * the edits that belong to the user. The setup methods must run before the first updateGUI, which
 * uses the widget arrays they fill.
 */
#include "Vsk9Fennick_Form.h"

#include <QCheckBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

#include "QuelSpinBox.h"
#include "ui_Vsk9Fennick_Form.h"

namespace {
constexpr int kCommandLength = 256;  // characters a command edit takes
constexpr int kDipOn = 100;          // a DIP scroll bar's value for "on"
}  // namespace

Vsk9Fennick_Form::Vsk9Fennick_Form(QWidget* parent, uint32_t /*serialNumber*/)
    : QWidget(parent), ui(new Ui::Vsk9Fennick_Form) {
  ui->setupUi(this);
  qDebug() << "VoskelFennick form created";
  core.installPanel(this, &Vsk9Fennick_Form::_slot_sigForwarder);
  setupDigitals();
  setupDUT();
  setupLEDs();
  setupButtons();
  setupDigitalConfigMenus();
}

Vsk9Fennick_Form::~Vsk9Fennick_Form() { delete ui; }

// The array position is the switch number, matching dipSwitchState in the record.
void Vsk9Fennick_Form::setupDUT() {
  dipSwitches = {ui->DIP0, ui->DIP1, ui->DIP2, ui->DIP3};
  idVoltage = ui->ID_voltage;
  inputVoltage = ui->input_voltage;
  applyIdVoltage = ui->apply_IDVoltage;
  setIdVoltage = ui->set_IDVoltage;
}

void Vsk9Fennick_Form::setupLEDs() { leds = {ui->LED0, ui->LED1}; }

void Vsk9Fennick_Form::setupButtons() {
  setButtons = {ui->set_Button0, ui->set_Button1, ui->set_Button2, ui->set_Button3};
  getButtons = {ui->get_Button0, ui->get_Button1, ui->get_Button2, ui->get_Button3};
  sendButtons = {ui->send_Button0, ui->send_Button1, ui->send_Button2, ui->send_Button3};
  commandEdits = {ui->input_Button0, ui->input_Button1, ui->input_Button2, ui->input_Button3};
  // The limit also cuts text set by the program, so a longer cached command appears shortened.
  for (QLineEdit* edit : commandEdits) edit->setMaxLength(kCommandLength);
}

void Vsk9Fennick_Form::setupDigitalConfigMenus() {
  // Blocks signals of the form itself, not of its child widgets, so the form emits nothing while
  // the menus are filled.
  const QSignalBlocker blocker(this);
  pins.setupItems();
}

void Vsk9Fennick_Form::updateGUI(Quel_DataStore* data) {
  const Quel_DataStore& record = *data;
  core.show(record, [&](const Quel_DataStore& shown) {
    if (!record.sameDigital(shown)) pins.show(record);
    if (!firstUpdateDone || !record.sameCustomDevice(shown)) _showDUT(record);
    if (!record.sameButtons(shown)) {
      // Updates the cache and leaves the edits alone, so a new sample cannot overwrite what the
      // user is typing.
      for (int n = 0; n < kButtons; ++n) commands[n] = record.button[n].command;
    }
    // The edits are filled once, after the cache above has taken the first sample's commands;
    // later _getCommand copies them on demand.
    if (!firstUpdateDone) {
      for (int n = 0; n < kButtons; ++n) commandEdits[n]->setText(QString::fromStdString(commands[n]));
    }
    if (!record.sameLedState(shown)) {
      for (int k = 0; k < 2; ++k) leds[k]->setChecked(record.ledState[k] != 0);
    }
  });
  // Set after core.show, because the callback reads the flag to force the first drawing.
  firstUpdateDone = true;
}

// Example: states 0, 1, 0, 0 put the second scroll bar at 100 and disable both ID voltage
// controls.
void Vsk9Fennick_Form::_showDUT(const Quel_DataStore& record) {
  bool anyOn = false;
  for (int k = 0; k < kDipSwitches; ++k) {
    // A state above 1 shows as on: the scroll bar clamps it.
    dipSwitches[k]->setValue(std::min(record.dipSwitchState[k] * kDipOn, dipSwitches[k]->maximum()));
    anyOn = anyOn || record.dipSwitchState[k] != 0;
  }
  idVoltage->setText(quelspin::microText(record.dutIdVoltage, 3));
  // The ID voltage is settable only while every DIP switch is off.
  applyIdVoltage->setEnabled(!anyOn);
  setIdVoltage->setEnabled(!anyOn);
  inputVoltage->setText(quelspin::microText(record.dutInputVoltage, 3));
}

void Vsk9Fennick_Form::set_LED(int led, bool state) {
  qDebug() << "LED: " << led << " state: " << (state ? "true" : "false");
  core.request([=](Quel_DataStore& r) { r.ledState.at(led) = state ? 1 : 0; });
}

void Vsk9Fennick_Form::on_apply_IDVoltage_clicked() {
  quelspin::noteShownValue(setIdVoltage);  // sent
  const int32_t micro = quelspin::toMicro(setIdVoltage->value());
  // Value and change flag travel in the same request.
  core.request([=](Quel_DataStore& r) {
    r.dutIdVoltage = micro;
    r.idVoltageChanged = 1;
  });
}

// Qt emits editingFinished on Enter and also on loss of focus, so the test keeps merely leaving
// the box from sending a request.
void Vsk9Fennick_Form::on_set_IDVoltage_editingFinished() {
  if (quelspin::takeUserChange(setIdVoltage)) on_apply_IDVoltage_clicked();
}

void Vsk9Fennick_Form::set_UARTCommand(int button, std::string command) {
  // Captures by reference, so the function must have run before this method returns.
  core.request([&](Quel_DataStore& r) {
    r.button.at(button).setRequest = 1;
    r.button.at(button).command = command;
  });
}

// Sets the send flag without reading the edit; text typed there enters a request through
// _setCommand.
void Vsk9Fennick_Form::send_UARTCommand(int button) {
  core.request([=](Quel_DataStore& r) { r.button.at(button).sendRequest = 1; });
}

void Vsk9Fennick_Form::_setCommand(int button) {
  set_UARTCommand(button, commandEdits[button]->text().toStdString());
}

// Reads the cache and makes no request; unsent text in the edit is replaced.
void Vsk9Fennick_Form::_getCommand(int button) {
  commandEdits[button]->setText(QString::fromStdString(commands[button]));
}
