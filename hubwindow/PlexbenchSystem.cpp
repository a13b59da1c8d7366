// The hub window's system panel: identity and health, the hub's settings
// and the command buttons.

#include <QDebug>

#include "Plexbench.h"
#include "QuelSpinBox.h"
#include "QuelWorker.h"
#include "aVersion.h"
#include "ui_Plexbench.h"

namespace {
// Upstream combo index to the mode sent.
constexpr int kUpstreamModes[] = {2, 0, 1, 255};
}  // namespace

void Plexbench::handleQuelInfo(uint32_t serialNumber, QString model, uint32_t firmwareVersion) {
  char version[40];
  aVersion_ParseString(firmwareVersion, version, sizeof(version));
  ui->labelFirmwareVersion->setText(QString::fromLatin1(version));
  // The number is padded to eight hex digits; toUpper() also raises the prefix, which replace()
  // puts back: 0x1a2b3c becomes 0x001A2B3C.
  ui->labelSerialNumber->setText(QString("0x%1").arg(serialNumber, 8, 16, QChar('0')).toUpper().replace("0X", "0x"));
  ui->labelModel->setText(model);
}

void Plexbench::handleInputVoltage(uint32_t inputVoltage) {
  ui->labelInputVoltage->setText(QString("%1 V").arg(inputVoltage / 1e6, 0, 'f', 1));
}

// Shares its label with handleInputVoltage(), so the later report decides whether the current is
// shown. 12100000 and 1500000 give "12.1 V (1.5 A)".
void Plexbench::handleInputVoltageCurrent(uint32_t inputVoltage, uint32_t inputCurrent) {
  ui->labelInputVoltage->setText(
      QString("%1 V (%2 A)").arg(inputVoltage / 1e6, 0, 'f', 1).arg(inputCurrent / 1e6, 0, 'f', 1));
}

void Plexbench::handleTemperature(QString temperatureString) { ui->labelSystemTemperature->setText(temperatureString); }
void Plexbench::handleUptime(QString uptimeText) { ui->labelUptime->setText(uptimeText); }
void Plexbench::handleUpstreamPort(QString upstreamPortSelection) { ui->labelUpstreamUSB->setText(upstreamPortSelection); }
// setChecked() does not emit clicked, so a state reported by the hub is not sent back as a user's
// change.
void Plexbench::handleUserLed(uint8_t ledOn) { ui->checkBoxLED->setChecked(ledOn != 0); }

void Plexbench::handleUpstreamMode(uint8_t upstreamPortMode) {
  // Looks at the first three entries only: mode 0 selects index 1, while 255 or an unlisted mode
  // leaves the selection as it is.
  for (int index = 0; index < 3; ++index) {
    if (kUpstreamModes[index] == upstreamPortMode) ui->comboBoxUpstreamUSB->setCurrentIndex(index);
  }
}

void Plexbench::handleUpstreamBoost(uint8_t boost) {
  if (boost > 3) {
    // Logged before the reset below, so that the message names the value received.
    handleLogString(QString("Unknown upstream boost setting %1").arg(boost));
    boost = 0;
  }
  ui->comboBoxBoostUpstream->setCurrentIndex(boost);
}

void Plexbench::handleDownstreamBoost(uint8_t boost) {
  qDebug() << "Downstream boost changed to " << boost;
  if (boost > 3) {
    handleLogString(QString("Unknown downstream boost setting %1").arg(boost));
    boost = 0;
  }
  ui->comboBoxBoostDownStream->setCurrentIndex(boost);
}

void Plexbench::handleEnumerationDelay(uint32_t ms_delay) {
  // Compared while still unsigned, because a very large delay could turn negative in the cast and
  // slip under the limit.
  ui->spinBoxDelay->setValue(ms_delay > 3000 ? 3000 : static_cast<int>(ms_delay));
  // Marks the value as reported, so that on_spinBoxDelay_editingFinished() does not take it for
  // the user's.
  quelspin::noteShownValue(ui->spinBoxDelay);
}

void Plexbench::on_checkBoxLED_clicked() { emit userChangedUserLed(ui->checkBoxLED->checkState() != Qt::Unchecked); }

void Plexbench::on_comboBoxUpstreamUSB_activated(int index) {
  // The bound is the length of kUpstreamModes: index 0 sends 2 and index 3 sends 255.
  if (index >= 0 && index < 4) emit userChangedUpstreamMode(kUpstreamModes[index]);
}

void Plexbench::on_comboBoxBoostUpstream_activated(int index) {
  ui->saveResetFlag->show();
  // An index outside 1 to 3, -1 included, is sent as 0 before the narrowing cast could wrap it.
  emit userChangedUpstreamBoost(static_cast<uint8_t>(index >= 1 && index <= 3 ? index : 0));
}

void Plexbench::on_comboBoxBoostDownStream_activated(int index) {
  ui->saveResetFlag->show();
  emit userChangedDownstreamBoost(static_cast<uint8_t>(index >= 1 && index <= 3 ? index : 0));
}

void Plexbench::on_spinBoxDelay_editingFinished() {
  if (!quelspin::takeUserChange(ui->spinBoxDelay)) return;  // the focus left it unchanged
  // Only the large model raises the flag for this setting, whereas the boost settings raise it for
  // every model.
  if (connectedModel() == kLargeHub) {
    ui->saveResetFlag->show();
    qDebug() << "saveResetFlagDownstreamDelay";
  }
  emit userChangedEnumerationDelay(static_cast<uint32_t>(ui->spinBoxDelay->value()));
}

void Plexbench::on_pollingDelaySpinBox_editingFinished() {
  int v = ui->pollingDelaySpinBox->value();
  if (v > 10000 || v < 0) {
    v = v > 10000 ? 10000 : 0;
    // Puts the corrected value in the box too, so that it shows the delay in use.
    ui->pollingDelaySpinBox->setValue(v);
  }
  // Takes effect at the next armPoll(); a poll already armed keeps its old delay.
  pollingDelay = v;
}

void Plexbench::on_pushButtonSaveState_clicked() { emit userSavedState(); }
void Plexbench::on_pushButtonReset_clicked() { emit userResetDevice(); }
void Plexbench::on_pushButtonShowEventLogs_clicked() { emit userShowEventLogs(); }

void Plexbench::on_pushButtonClearPortError_clicked() {
  // A model that is not the large one, an unknown one included, gets four requests.
  const int ports = connectedModel() == kLargeHub ? 8 : 4;
  for (int channel = 0; channel < ports; ++channel) emit userClearedPortError(channel);
}
