/*
 * Shows a power module's two rails and two digital pins and turns edits into requests. Records
 * come in through updateGUI and are compared with what is shown, so unchanged groups are not
 * redrawn. Edits leave through core.request, each as a function that changes one field of the
 * record it is given. Voltages, currents and temperatures are integers in millionths of a unit in
 * the record and decimals in the widgets, so showRails divides by a million and requestSpinValue
 * converts back.
 */
#include "Zorpa_Form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "QuelForms/QuelRails.h"
#include "QuelSpinBox.h"
#include "QuelTables.h"
#include "ui_Zorpa_Form.h"

namespace {
// The blink phases, one per rail, shared by every power-module form.
bool blinkFlag[2] = {false, false};
}  // namespace

Zorpa_Form::Zorpa_Form(QWidget* parent) : QWidget(parent), ui(new Ui::Zorpa_Form) {
  ui->setupUi(this);
  qDebug() << "Zorpa1 Form Created";
  core.installPanel(this, &Zorpa_Form::_slot_sigForwarder);
  // The pin rows are bound before setupButtons, which fills their lists.
  setupDigitals();
  setupButtons();
}

Zorpa_Form::~Zorpa_Form() { delete ui; }

void Zorpa_Form::setupButtons() {
  // Blocks the form's signals, not those of its children: the mode slot still runs when the list
  // gets its items, but a sig_quelUpdate emitted meanwhile reaches nobody.
  const QSignalBlocker blocker(this);
  pins.setupItems();
  ui->comboBox_Rail0_Mode->clear();
  ui->comboBox_Rail0_Mode->addItems(RAIL_MODE_NAMES);
  quelrail::hideRow(ui->comboBox_Rail0_Mode, 2);  // "Switcher"
  ui->onOff_Rail0->setChecked(false);
  ui->onOff_Rail1->setChecked(false);
  for (QLabel* l : {ui->text_Rail0_GetVoltage, ui->text_Rail1_GetVoltage}) l->setText(QStringLiteral("0.0 VDC"));
  for (QLabel* l : {ui->text_Rail0_GetCurrent, ui->text_Rail1_GetCurrent}) l->setText(QStringLiteral("0.0 Amps"));
  for (QDoubleSpinBox* box : {ui->dSpinBox_Rail0_CurrentLimit, ui->dSpinBox_Rail1_CurrentLimit}) {
    quelspin::takeFocusOnClick(box);
    box->setDecimals(3);
    // In amps; the starting value is the top of the range.
    box->setRange(0.0, 3.0);
    box->setValue(3.0);
  }
  ui->dSpinBox_Rail0_SetVoltage->setRange(1.8, 5.0);
  quelspin::takeFocusOnClick(ui->dSpinBox_Rail0_SetVoltage);
  // Five decimals, as in the rail 0 voltage readout, and set before the value because the box
  // rounds a value to the decimals it has at that time.
  ui->dSpinBox_Rail0_SetVoltage->setDecimals(5);
  ui->dSpinBox_Rail0_SetVoltage->setValue(1.8);
  ui->comboBox_Rail0_Mode->setCurrentIndex(0);
}

// `data` must not be null. The limit labels are handled inside showRails too, so they are also
// updated only when the rails differ.
void Zorpa_Form::updateGUI(Quel_DataStore* data) {
  const Quel_DataStore& record = *data;
  core.show(record, [&](const Quel_DataStore& shown) {
    if (!record.sameDigital(shown)) pins.show(record);
    if (!record.sameRails(shown, 2)) showRails(record);
  });
}

void Zorpa_Form::showRails(const Quel_DataStore& record) {
  const RailData_t& r0 = record.rail[0];
  const RailData_t& r1 = record.rail[1];
  ui->onOff_Rail0->setChecked(r0.enable != 0);
  ui->onOff_Rail1->setChecked(r1.enable != 0);
  // A rail that is off shows fixed zero texts, whatever readings the record still holds.
  const bool on0 = ui->onOff_Rail0->isChecked();
  const bool on1 = ui->onOff_Rail1->isChecked();
  // 3300000 shows as "3.30000 VDC"; the other three readouts have four decimals.
  ui->text_Rail0_GetVoltage->setText(on0 ? scratch.asprintf("%.5f VDC", r0.voltage / 1000000.0) : QStringLiteral("0.0 VDC"));
  ui->text_Rail0_GetCurrent->setText(on0 ? scratch.asprintf("%.4f Amps", r0.current / 1000000.0) : QStringLiteral("0.0 Amps"));
  ui->text_Rail1_GetVoltage->setText(on1 ? scratch.asprintf("%.4f VDC", r1.voltage / 1000000.0) : QStringLiteral("0.0 VDC"));
  ui->text_Rail1_GetCurrent->setText(on1 ? scratch.asprintf("%.4f Amps", r1.current / 1000000.0) : QStringLiteral("0.0 Amps"));
  // Settings, unlike the readouts above, are shown whether the rail is on or off.
  quelspin::showValue(ui->dSpinBox_Rail0_CurrentLimit, r0.currentLimit / 1000000.0);
  quelspin::showValue(ui->dSpinBox_Rail1_CurrentLimit, r1.currentLimit / 1000000.0);
  quelspin::showValue(ui->dSpinBox_Rail0_SetVoltage, r0.voltageSetpoint / 1000000.0);
  ui->text_Rail0_GetTemp->setText(scratch.asprintf("%.1f C", r0.temperature / 1000000.0));
  // A mode beyond the list gives -1, no selection, which the mode slot does not turn into a
  // request.
  ui->comboBox_Rail0_Mode->setCurrentIndex(r0.operationalMode < ui->comboBox_Rail0_Mode->count() ? r0.operationalMode : -1);
  ui->Rail0_Kelvin->setChecked(r0.kelvinSensingEnable != 0);
  // The state and fault texts are both taken from the one operationalState word.
  ui->text_Rail0_GetState->setText(quelrail::stateText(r0.operationalState));
  ui->text_Rail0_Faults->setText(quelrail::faultText(r0.operationalState));
  ui->text_Rail1_GetState->setText(quelrail::stateText(r1.operationalState));
  ui->text_Rail1_Faults->setText(quelrail::faultText(r1.operationalState));
  // Each rail passes its own phase flag, so the two labels do not share one.
  quelrail::blinkLimit(ui->text_Rail0_CurrentLimit, blinkFont, on0, r0.currentLimit, blinkFlag[0]);
  quelrail::blinkLimit(ui->text_Rail1_CurrentLimit, blinkFont, on1, r1.currentLimit, blinkFlag[1]);
}

void Zorpa_Form::requestEnable(int rail, bool checked) {
  qDebug().noquote() << QStringLiteral("Rail %1: Enable External: ").arg(rail) << (checked ? "true" : "false");
  core.request([=](Quel_DataStore& r) { r.rail[rail].enable = checked ? 1 : 0; });
}

void Zorpa_Form::requestClearFaults(int rail) {
  qDebug().noquote() << QStringLiteral("Rail %1: Clear Faults").arg(rail);
  // The order to clear faults travels as a field of the record, along the same path as a changed
  // setting.
  core.request([=](Quel_DataStore& r) { r.rail[rail].clearFaultsRequest = 1; });
}

// `field` picks the member to write, so one method serves current limits and voltage set-points;
// it fits int32_t members of RailData_t only. `what` is used for the log line alone.
void Zorpa_Form::requestSpinValue(QDoubleSpinBox* box, const char* what, int rail, int32_t RailData_t::*field) {
  // Leaving the box also fires editingFinished; when this returns false, nothing is logged or
  // requested.
  if (!quelspin::finishUserEdit(box)) return;
  // The line shows the product itself; the request carries it truncated.
  qDebug().noquote() << QStringLiteral("Rail %1%2").arg(rail).arg(QLatin1String(what)) << box->value() * 1000000.0;
  // Taken now and captured as a number, so the request does not depend on the box later: 2.5
  // becomes 2500000.
  const int32_t micro = quelspin::toMicro(box->value());
  core.request([=](Quel_DataStore& r) { r.rail[rail].*field = micro; });
}

void Zorpa_Form::on_dSpinBox_Rail0_CurrentLimit_editingFinished() {
  requestSpinValue(ui->dSpinBox_Rail0_CurrentLimit, ": Current Limit: ", 0, &RailData_t::currentLimit);
}

void Zorpa_Form::on_dSpinBox_Rail1_CurrentLimit_editingFinished() {
  requestSpinValue(ui->dSpinBox_Rail1_CurrentLimit, ": Current Limit: ", 1, &RailData_t::currentLimit);
}

void Zorpa_Form::on_dSpinBox_Rail0_SetVoltage_editingFinished() {
  requestSpinValue(ui->dSpinBox_Rail0_SetVoltage, ": Set Voltage: ", 0, &RailData_t::voltageSetpoint);
}

void Zorpa_Form::on_comboBox_Rail0_Mode_currentIndexChanged(int index) {
  // Logged before the check, so a cleared selection appears in the log as -1.
  qDebug() << "Rail 0: Operational Mode: " << index;
  if (index < 0) return;  // no item: nothing to request
  core.request([=](Quel_DataStore& r) { r.rail[0].operationalMode = static_cast<uint8_t>(index); });
}

void Zorpa_Form::on_Rail0_Kelvin_clicked(bool checked) {
  qDebug() << "Rail 0: Kelvin Sensing: " << (checked ? "true" : "false");
  core.request([=](Quel_DataStore& r) { r.rail[0].kelvinSensingEnable = checked ? 1 : 0; });
}

void Zorpa_Form::on_pushButton_startLogging_clicked(bool checked) {
  core.setLogging(ui->pushButton_startLogging, checked, ui->lineEdit_fileName->text() + QStringLiteral(".csv"));
}
