/*
 * Displays the system values of each sample and turns the panel's buttons into request records.
 * updateGUI compares a sample with the cached record, rewrites the labels if the system block
 * differs, and then caches the sample. The button slots each describe a change to one field and
 * hand it to _request, which builds the outgoing record from that same cache.
 */
#include "ModuleInfo_Form.h"

#include <QDebug>

#include "QuelTables.h"
#include "ui_ModuleInfo_Form.h"

ModuleInfo_Form::ModuleInfo_Form(QWidget* parent) : QWidget(parent), ui(new Ui::moduleInfo_form) {
  ui->setupUi(this);
  _setupButtons();
  qDebug() << "Module Info Form Created";
}

ModuleInfo_Form::~ModuleInfo_Form() { delete ui; }

// The leading :: picks the free function; without it the call would find this member and recurse
// without end.
QString ModuleInfo_Form::unpackVersion(uint32_t version) { return ::unpackVersion(version); }

void ModuleInfo_Form::_setupButtons() {
  // Both ranges end at 254, so the casts to uint8_t in the apply slots lose nothing.
  ui->spinBox_SoftOffset->setRange(0, 254);
  ui->spinBox_SoftOffset->setSingleStep(2);
  ui->spinBox_Router->setRange(2, 254);
  ui->spinBox_Router->setSingleStep(2);
  ui->spinBox_Router->hide();
  ui->apply_Router->hide();
}

void ModuleInfo_Form::updateGUI(const Quel_DataStore& record) {
  // Silences this panel's own signals, not those of its child widgets, until the function returns.
  const QSignalBlocker blocker(this);
  serialNumberText = QString::asprintf("%08X", record.serialNumber);
  // After a request, also where the record lacks its edit.
  if (!record.sameSystem(cached.compareWith(record))) {
    ui->label_SerialNumber->setText(serialNumberText);
    ui->label_Model->setText(QString::number(record.modelByte));
    ui->label_Firmware->setText(unpackVersion(record.firmwareVersion));
    ui->label_Module->setText(QString::number(record.moduleAddress));
    ui->label_HardwareOffset->setText(QString::number(record.hardwareOffset));
    // Scales by a million and keeps three decimals: 5012345 shows as 5.012.
    ui->label_Voltage->setText(QString::number(static_cast<float>(record.inputVoltage) / 1000000.0f, 'f', 3));
    ui->label_Router->setText(QString::number(record.router));
    ui->label_SoftwareOffset->setText(QString::number(record.softwareOffset));
    ui->LED->setChecked(record.userLed != 0);
  }
  // Must follow the comparison above, which needs the previous record; it runs for unchanged
  // samples too, so requests start from the newest one.
  cached.replace(record);
}

// A template because every lambda passed in has a type of its own.
template <class Edit>
void ModuleInfo_Form::_request(Edit edit) {
  emit sig_quelUpdate(cached.request(edit));
}

void ModuleInfo_Form::on_Save_clicked() {
  _request([](Quel_DataStore& r) { r.saveRequest = 1; });
}

void ModuleInfo_Form::on_Reset_clicked() {
  _request([](Quel_DataStore& r) { r.resetRequest = 1; });
}

void ModuleInfo_Form::on_LED_clicked(bool checked) {
  _request([checked](Quel_DataStore& r) { r.userLed = checked ? 1 : 0; });
}

void ModuleInfo_Form::on_apply_Router_clicked() {
  const auto router = static_cast<uint8_t>(ui->spinBox_Router->value());
  _request([router](Quel_DataStore& r) { r.router = router; });
}

void ModuleInfo_Form::on_apply_SoftwareOffset_clicked() {
  const auto offset = static_cast<uint8_t>(ui->spinBox_SoftOffset->value());
  _request([offset](Quel_DataStore& r) { r.softwareOffset = offset; });
}
