/*
 * Moves data both ways between the widgets and a device record. An edit runs a slot that hands
 * core.request a small function changing one field; a new record enters through updateGUI, which
 * redraws just the groups that differ from what is shown. The constructor has an order to keep:
 * setupUi makes the widgets, then the panel, the pin rows and the box arrays are tied to them, and
 * setupButtons comes last because it uses the pin rows and the arrays.
 */
#include "Zorlan_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "QuelForms/QuelRails.h"
#include "QuelSpinBox.h"
#include "ui_Zorlan_form.h"

namespace {
// "Switcher->Linear" is shown when reported but cannot be picked.
constexpr int kHiddenMode = 3;
}  // namespace

Zorlan_form::Zorlan_form(QWidget* parent) : QWidget(parent), ui(new Ui::Zorlan_form) {
  ui->setupUi(this);
  qDebug() << "Zorlan Form Created";
  core.installPanel(this, &Zorlan_form::_slot_sigForwarder);
  pins.bind(this, kPins, QuelPinRows::InputOutput);
  portBoxes = {ui->onOff_PortEnable0, ui->onOff_PortEnable1, ui->onOff_PortEnable2, ui->onOff_PortEnable3};
  dataBoxes = {ui->onOff_DataEnable0, ui->onOff_DataEnable1, ui->onOff_DataEnable2, ui->onOff_DataEnable3};
  powerBoxes = {ui->onOff_PowerEnable0, ui->onOff_PowerEnable1, ui->onOff_PowerEnable2, ui->onOff_PowerEnable3};
  uartBoxes = {ui->onOff_UART0, ui->onOff_UART1, ui->onOff_UART2, ui->onOff_UART3};
  setupButtons();
}

Zorlan_form::~Zorlan_form() { delete ui; }

void Zorlan_form::setupButtons() {
  // Silences what the form itself emits, such as sig_quelUpdate; the child widgets' signals still
  // run their slots while the lists are filled.
  const QSignalBlocker blocker(this);
  pins.setupItems();
  QComboBox* mode = ui->comboBox_Rail0_Mode;
  mode->clear();
  mode->addItems(RAIL_MODE_NAMES);
  quelrail::hideRow(mode, kHiddenMode);
  for (QCheckBox* box : {ui->onOff_Rail0, ui->onOff_Rail1, ui->onOff_Rail2}) box->setChecked(false);
  ui->text_Rail0_GetTemp->setText(QStringLiteral("0 C"));
  mode->setCurrentIndex(0);
  for (const auto* boxes : {&portBoxes, &dataBoxes, &powerBoxes, &uartBoxes})
    for (QCheckBox* box : *boxes) box->setChecked(false);
  for (QDoubleSpinBox* box : {ui->dSpinBox_Rail1_SetVoltage, ui->dSpinBox_Rail2_SetVoltage}) {
    box->setRange(1.8, 5.0);
    quelspin::takeFocusOnClick(box);
    box->setDecimals(3);
    box->setValue(1.8);
  }
}

void Zorlan_form::updateGUI(Quel_DataStore* data) {
  const Quel_DataStore& record = *data;
  core.show(record, [&](const Quel_DataStore& shown) {
    if (!record.sameDigital(shown)) pins.show(record);
    if (!record.sameRails(shown, 3)) showRails(record);
    if (!record.sameUSB(shown)) showUSB(record.hubMode);
    if (!record.sameUART(shown)) showUARTs(record);
  });
}

void Zorlan_form::showRails(const Quel_DataStore& record) {
  ui->onOff_Rail0->setChecked(record.rail[0].enable != 0);
  ui->onOff_Rail1->setChecked(record.rail[1].enable != 0);
  ui->onOff_Rail2->setChecked(record.rail[2].enable != 0);
  // Integer division drops the fraction: 42900000 shows as "42 C".
  temperatureText = QString::asprintf("%d C", record.rail[0].temperature / 1000000);
  ui->text_Rail0_GetTemp->setText(temperatureText);
  // The boxes show the rail's voltage field, 3300000 as 3.3, while an edit is written to
  // voltageSetpoint.
  quelspin::showValue(ui->dSpinBox_Rail1_SetVoltage, record.rail[1].voltage / 1000000.0);
  quelspin::showValue(ui->dSpinBox_Rail2_SetVoltage, record.rail[2].voltage / 1000000.0);
  // The device's mode, so that choosing another one always differs from it.
  QComboBox* mode = ui->comboBox_Rail0_Mode;
  // Without the blocker, setCurrentIndex would run the mode slot and the device's own mode would
  // go back to it as a request.
  const QSignalBlocker blocker(mode);
  const int index = record.rail[0].operationalMode;
  // A mode beyond the list selects nothing.
  mode->setCurrentIndex(index < mode->count() ? index : -1);
}

void Zorlan_form::showUSB(uint32_t hubMode) {
  for (int n = 0; n < kPorts; ++n) {
    // A port counts as enabled only when all bits of its mask are set, while one bit is enough for
    // data and power. With a two-bit mask 0b11 and the word 0b01, the port test fails but the
    // other kind of test passes.
    portBoxes[n]->setChecked((hubMode & PORT_ENABLE_MASKS[n]) == PORT_ENABLE_MASKS[n]);
    dataBoxes[n]->setChecked((hubMode & DATA_ENABLE_MASKS[n]) != 0);
    powerBoxes[n]->setChecked((hubMode & POWER_ENABLE_MASKS[n]) != 0);
  }
}

void Zorlan_form::showUARTs(const Quel_DataStore& record) {
  for (int n = 0; n < kUarts; ++n) uartBoxes[n]->setChecked(record.uartEnable[n] != 0);
}

void Zorlan_form::set_RailEnable(int rail, bool checked) {
  core.request([=](Quel_DataStore& r) { r.rail[rail].enable = checked ? 1 : 0; });
}

void Zorlan_form::on_onOff_Rail1_clicked(bool checked) {
  qDebug() << "Before: " << core.cache().rail[1].enable;
  qDebug() << "After: " << (checked ? 1 : 0);
  set_RailEnable(1, checked);
}

void Zorlan_form::requestRailVoltage(QDoubleSpinBox* box, int rail) {
  // editingFinished also comes when the box merely loses focus, so a false result here ends the
  // call without a request.
  if (!quelspin::finishUserEdit(box)) return;
  const int32_t micro = quelspin::toMicro(box->value());
  core.request([=](Quel_DataStore& r) { r.rail[rail].voltageSetpoint = micro; });
}

void Zorlan_form::on_dSpinBox_Rail1_SetVoltage_editingFinished() {
  requestRailVoltage(ui->dSpinBox_Rail1_SetVoltage, 1);
}

void Zorlan_form::on_dSpinBox_Rail2_SetVoltage_editingFinished() {
  requestRailVoltage(ui->dSpinBox_Rail2_SetVoltage, 2);
}

void Zorlan_form::on_comboBox_Rail0_Mode_currentIndexChanged(int index) {
  // Drops -1, which showRails can select, and the hidden row, so 0 to 2 are the modes that can be
  // requested.
  if (index < 0 || index >= kHiddenMode) return;
  core.request([=](Quel_DataStore& r) { r.rail[0].operationalMode = static_cast<uint8_t>(index); });
}

void Zorlan_form::setHubModeBits(uint32_t mask, bool checked) {
  // From 0b0101, checking mask 0b0010 gives 0b0111 and unchecking mask 0b0100 gives 0b0001.
  core.request([=](Quel_DataStore& r) { r.hubMode = checked ? (r.hubMode | mask) : (r.hubMode & ~mask); });
}

void Zorlan_form::set_Uart(int uart, bool checked) {
  core.request([=](Quel_DataStore& r) { r.uartEnable.at(uart) = checked ? 1 : 0; });
}

void Zorlan_form::on_pushButton_startLogging_clicked(bool checked) {
  // An empty name field gives the file name ".csv".
  core.setLogging(ui->pushButton_startLogging, checked, ui->lineEdit_fileName->text() + QStringLiteral(".csv"));
}
