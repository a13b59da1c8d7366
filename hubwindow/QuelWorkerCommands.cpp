// The user's commands: one entity call each, dropped without a word while no
// hub is connected, a failure logged with its code.
#include <QDebug>

#include "QuelWorker.h"

namespace {
// The window's data-speed codes.
constexpr int kHighSpeedOnly = 1;
constexpr int kSuperSpeedOnly = 2;

uint8_t port(int channel) { return static_cast<uint8_t>(channel); }
}  // namespace

bool QuelWorker::_commandReady(const char* name) {
  qDebug() << "QuelWorker:" << name;
  return module.isConnected();
}

void QuelWorker::_reportCommand(aErr err, const QString& line) {
  if (err != aErrNone) _log(line.arg(err));
}

void QuelWorker::changeUSBPortDataState(int channel, bool enabled) {
  if (!_commandReady("changeUSBPortDataState")) return;
  const aErr err = enabled ? usb.setDataEnable(port(channel)) : usb.setDataDisable(port(channel));
  _reportCommand(err, QString("Error changing port %1 data: %2").arg(channel));
}

void QuelWorker::Slot_userChangedUSBDataState_SS(int channel, bool checked) {
  if (!_commandReady("Slot_userChangedUSBDataState_SS") || model != kLargeHub) return;
  const aErr err = checked ? usb.setSuperSpeedDataEnable(port(channel)) : usb.setSuperSpeedDataDisable(port(channel));
  emit Sig_HandleDataSpeed(channel, checked ? kSuperSpeedOnly : kHighSpeedOnly);
  _reportCommand(err, QString("Error changing port %1 Super Speed data : %2").arg(channel));
}

void QuelWorker::Slot_userChangedUSBDataState_HS(int channel, bool checked) {
  if (!_commandReady("Slot_userChangedUSBDataState_HS") || model != kLargeHub) return;
  const aErr err = checked ? usb.setHiSpeedDataEnable(port(channel)) : usb.setHiSpeedDataDisable(port(channel));
  emit Sig_HandleDataSpeed(channel, checked ? kHighSpeedOnly : kSuperSpeedOnly);
  _reportCommand(err, QString("Error changing port %1 High Speed data : %2").arg(channel));
}

void QuelWorker::changeUSBPortPowerState(int channel, bool enabled) {
  if (!_commandReady("changeUSBPortPowerState")) return;
  const aErr err = enabled ? usb.setPowerEnable(port(channel)) : usb.setPowerDisable(port(channel));
  _reportCommand(err, QString("Error changing port %1 power: %2").arg(channel));
}

void QuelWorker::changeUSBPortEnableState(int channel, bool enabled) {
  if (!_commandReady("changeUSBPortEnableState")) return;
  const aErr err = enabled ? usb.setPortEnable(port(channel)) : usb.setPortDisable(port(channel));
  _reportCommand(err, QString("Error changing port %1 port state: %2").arg(channel));
}

void QuelWorker::changeUSBPortMode(int channel, bool enabled) {
  if (!_commandReady("changeUSBPortMode")) return;
  _reportCommand(usb.setPortMode(port(channel), enabled ? 1 : 0),
                 QString("Error changing port %1 port mode: %2").arg(channel));
}

void QuelWorker::changeUSBPortCurrentLimit(int channel, uint32_t limit) {
  if (!_commandReady("changeUSBPortCurrentLimit")) return;
  _reportCommand(usb.setPortCurrentLimit(port(channel), limit),
                 QString("Error changing port %1 current limit: %2").arg(channel));
}

void QuelWorker::clearPortError(int channel) {
  if (!_commandReady("clearPortError")) return;
  _reportCommand(usb.clearPortErrorStatus(port(channel)), QString("Error clearing port %1 errors: %2").arg(channel));
}

void QuelWorker::changeUpstreamMode(int mode) {
  if (!_commandReady("changeUpstreamMode")) return;
  _reportCommand(usb.setUpstreamMode(static_cast<uint8_t>(mode)), "Error changing upstream mode: %1");
}

void QuelWorker::changeUpstreamBoost(uint8_t boost) {
  if (!_commandReady("changeUpstreamBoost")) return;
  _reportCommand(usb.setUpstreamBoostMode(boost), "Error changing upstream boost: %1");
}

void QuelWorker::changeDownstreamBoost(uint8_t boost) {
  if (!_commandReady("changeDownstreamBoost")) return;
  _reportCommand(usb.setDownstreamBoostMode(boost), "Error changing downstream boost: %1");
}

void QuelWorker::changeEnumerationDelay(uint32_t ms_delay) {
  if (!_commandReady("changeEnumerationDelay")) return;
  _reportCommand(usb.setEnumerationDelay(ms_delay), "Error changing enumeration delay: %1");
}

void QuelWorker::changeUserLed(bool enabled) {
  if (!_commandReady("changeUserLed")) return;
  _reportCommand(system.setLED(enabled ? 1 : 0), "Error changing user LED state: %1");
}

void QuelWorker::saveState() {
  if (!_commandReady("saveState")) return;
  _reportCommand(system.save(), "Error saving system state: %1");
}

// A hub that resets drops its link before it answers: a time-out is success.
void QuelWorker::resetDevice() {
  if (!_commandReady("resetDevice")) return;
  const aErr err = system.reset();
  if (err == aErrTimeout)
    _log("Successful reset (timeout received)");
  else
    _reportCommand(err, "Error resetting hub: %1");
}
