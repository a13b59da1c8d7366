// The user's commands: one entity call each, a failure logged with its code.
// A change the hub did not take, or asked while a connected hub is away,
// goes back: the window is told the hub's own value. The demo drops
// commands without a word.
#include <QDebug>

#include "QuelWorker.h"

namespace {
// The window's data-speed codes.
constexpr int kHighSpeedOnly = 1;
constexpr int kSuperSpeedOnly = 2;

constexpr uint32_t kUnread32 = 0xFFFFFFFF;
constexpr uint8_t kUnread8 = 0xFF;

uint8_t port(int channel) { return static_cast<uint8_t>(channel); }
}  // namespace

bool QuelWorker::_commandReady(const char* name, const QString& errorLine, Setting setting, int channel) {
  qDebug() << "QuelWorker:" << name;
  if (module.isConnected()) return true;
  if (!_isDemo()) _reportCommand(aErrConnection, errorLine, setting, channel);
  return false;
}

void QuelWorker::_reportCommand(aErr err, const QString& line, Setting setting, int channel) {
  if (err == aErrNone) return;
  _log(err == aErrConnection && !module.isConnected() ? line.arg(err) + " (hub not connected)" : line.arg(err));
  _showHubSetting(setting, channel);
}

// The value a setting's change would have set, -1 for none.
int QuelWorker::_reportedValue(Setting setting, int channel) {
  const bool onePort = channel >= 0 && channel < kMaxPorts;
  switch (setting) {
    case Setting::HubMode:
      return ReportedValues::HubMode;
    case Setting::CurrentLimit:
      return onePort ? ReportedValues::port(ReportedValues::CurrentLimits, channel) : -1;
    case Setting::PortMode:
      return onePort ? ReportedValues::port(ReportedValues::PortModes, channel) : -1;
    case Setting::UpstreamMode:
      return ReportedValues::UpstreamMode;
    case Setting::UpstreamBoost:
      return ReportedValues::UpstreamBoost;
    case Setting::DownstreamBoost:
      return ReportedValues::DownstreamBoost;
    case Setting::EnumerationDelay:
      return ReportedValues::EnumerationDelay;
    case Setting::Led:
      return ReportedValues::Led;
    case Setting::None:
      break;
  }
  return -1;
}

// The window may now show what the hub does not hold: the value is not
// known until a read of it succeeds, which then reports it whether or not
// it changed. Connected, it is read now; a read that fails leaves it to the
// polls. While the hub is away, the last value read is reported, and the
// reconnection reads every value again.
void QuelWorker::_showHubSetting(Setting setting, int channel) {
  if (setting == Setting::None) return;
  const int value = _reportedValue(setting, channel);
  if (value >= 0) reported.forget(value);
  if (module.isConnected()) {
    switch (setting) {
      case Setting::HubMode:
        updateHubMode();
        break;
      case Setting::CurrentLimit:
        updateCurrentLimit();
        break;
      case Setting::PortMode:
        updatePortMode();
        break;
      case Setting::UpstreamMode:
        updateUpstreamMode();
        break;
      case Setting::UpstreamBoost:
        updateUpstreamBoost();
        break;
      case Setting::DownstreamBoost:
        updateDownstreamBoost();
        break;
      case Setting::EnumerationDelay:
        updateEnumerationDelay();
        break;
      case Setting::Led:
        updateUserLed();
        break;
      case Setting::None:
        break;
    }
    return;
  }
  const bool onePort = channel >= 0 && channel < kMaxPorts;
  switch (setting) {
    case Setting::HubMode:
      if (hubMode != kUnread32) emit hubModeChanged(hubMode);
      break;
    case Setting::CurrentLimit:
      if (onePort && portCurrentLimits[channel] != kUnread32)
        emit portCurrentLimitChanged(channel, portCurrentLimits[channel]);
      break;
    case Setting::PortMode:
      if (onePort && portModes[channel] != kUnread8) emit portModeChanged(channel, portModes[channel]);
      break;
    case Setting::UpstreamMode:
      if (upstreamMode != kUnread8) emit upstreamModeChanged(upstreamMode);
      break;
    case Setting::UpstreamBoost:
      if (upstreamBoost != kUnread8) emit upstreamBoostChanged(upstreamBoost);
      break;
    case Setting::DownstreamBoost:
      if (downstreamBoost != kUnread8) emit downstreamBoostChanged(downstreamBoost);
      break;
    case Setting::EnumerationDelay:
      if (enumerationDelay != kUnread32) emit enumerationDelayChanged(enumerationDelay);
      break;
    case Setting::Led:
      if (led != kUnread8) emit userLedChanged(led);
      break;
    case Setting::None:
      break;
  }
}

void QuelWorker::changeUSBPortDataState(int channel, bool enabled) {
  const QString line = QString("Error changing port %1 data: %2").arg(channel);
  if (!_commandReady("changeUSBPortDataState", line, Setting::HubMode)) return;
  const aErr err = enabled ? usb.setDataEnable(port(channel)) : usb.setDataDisable(port(channel));
  _reportCommand(err, line, Setting::HubMode);
}

// The 8-port model switches each speed on its own; the echo tells the
// window at once, but only once the hub has taken the switch. It states one
// speed only: the next read of the hub mode reports the hub's combination,
// changed or not.
void QuelWorker::_echoDataSpeed(int channel, int mode) {
  emit Sig_HandleDataSpeed(channel, mode);
  reported.forget(ReportedValues::HubMode);
}

void QuelWorker::Slot_userChangedUSBDataState_SS(int channel, bool checked) {
  if (model != kLargeHub) return;
  const QString line = QString("Error changing port %1 Super Speed data : %2").arg(channel);
  if (!_commandReady("Slot_userChangedUSBDataState_SS", line, Setting::HubMode)) return;
  const aErr err = checked ? usb.setSuperSpeedDataEnable(port(channel)) : usb.setSuperSpeedDataDisable(port(channel));
  if (err == aErrNone) _echoDataSpeed(channel, checked ? kSuperSpeedOnly : kHighSpeedOnly);
  _reportCommand(err, line, Setting::HubMode);
}

void QuelWorker::Slot_userChangedUSBDataState_HS(int channel, bool checked) {
  if (model != kLargeHub) return;
  const QString line = QString("Error changing port %1 High Speed data : %2").arg(channel);
  if (!_commandReady("Slot_userChangedUSBDataState_HS", line, Setting::HubMode)) return;
  const aErr err = checked ? usb.setHiSpeedDataEnable(port(channel)) : usb.setHiSpeedDataDisable(port(channel));
  if (err == aErrNone) _echoDataSpeed(channel, checked ? kHighSpeedOnly : kSuperSpeedOnly);
  _reportCommand(err, line, Setting::HubMode);
}

void QuelWorker::changeUSBPortPowerState(int channel, bool enabled) {
  const QString line = QString("Error changing port %1 power: %2").arg(channel);
  if (!_commandReady("changeUSBPortPowerState", line, Setting::HubMode)) return;
  const aErr err = enabled ? usb.setPowerEnable(port(channel)) : usb.setPowerDisable(port(channel));
  _reportCommand(err, line, Setting::HubMode);
}

void QuelWorker::changeUSBPortEnableState(int channel, bool enabled) {
  const QString line = QString("Error changing port %1 port state: %2").arg(channel);
  if (!_commandReady("changeUSBPortEnableState", line, Setting::HubMode)) return;
  const aErr err = enabled ? usb.setPortEnable(port(channel)) : usb.setPortDisable(port(channel));
  _reportCommand(err, line, Setting::HubMode);
}

void QuelWorker::changeUSBPortMode(int channel, bool enabled) {
  const QString line = QString("Error changing port %1 port mode: %2").arg(channel);
  if (!_commandReady("changeUSBPortMode", line, Setting::PortMode, channel)) return;
  _reportCommand(usb.setPortMode(port(channel), enabled ? 1 : 0), line, Setting::PortMode, channel);
}

void QuelWorker::changeUSBPortCurrentLimit(int channel, uint32_t limit) {
  const QString line = QString("Error changing port %1 current limit: %2").arg(channel);
  if (!_commandReady("changeUSBPortCurrentLimit", line, Setting::CurrentLimit, channel)) return;
  _reportCommand(usb.setPortCurrentLimit(port(channel), limit), line, Setting::CurrentLimit, channel);
}

void QuelWorker::clearPortError(int channel) {
  const QString line = QString("Error clearing port %1 errors: %2").arg(channel);
  if (!_commandReady("clearPortError", line)) return;
  _reportCommand(usb.clearPortErrorStatus(port(channel)), line);
}

void QuelWorker::changeUpstreamMode(int mode) {
  const QString line = "Error changing upstream mode: %1";
  if (!_commandReady("changeUpstreamMode", line, Setting::UpstreamMode)) return;
  _reportCommand(usb.setUpstreamMode(static_cast<uint8_t>(mode)), line, Setting::UpstreamMode);
}

void QuelWorker::changeUpstreamBoost(uint8_t boost) {
  const QString line = "Error changing upstream boost: %1";
  if (!_commandReady("changeUpstreamBoost", line, Setting::UpstreamBoost)) return;
  _reportCommand(usb.setUpstreamBoostMode(boost), line, Setting::UpstreamBoost);
}

void QuelWorker::changeDownstreamBoost(uint8_t boost) {
  const QString line = "Error changing downstream boost: %1";
  if (!_commandReady("changeDownstreamBoost", line, Setting::DownstreamBoost)) return;
  _reportCommand(usb.setDownstreamBoostMode(boost), line, Setting::DownstreamBoost);
}

void QuelWorker::changeEnumerationDelay(uint32_t ms_delay) {
  const QString line = "Error changing enumeration delay: %1";
  if (!_commandReady("changeEnumerationDelay", line, Setting::EnumerationDelay)) return;
  _reportCommand(usb.setEnumerationDelay(ms_delay), line, Setting::EnumerationDelay);
}

void QuelWorker::changeUserLed(bool enabled) {
  const QString line = "Error changing user LED state: %1";
  if (!_commandReady("changeUserLed", line, Setting::Led)) return;
  _reportCommand(system.setLED(enabled ? 1 : 0), line, Setting::Led);
}

void QuelWorker::saveState() {
  const QString line = "Error saving system state: %1";
  if (!_commandReady("saveState", line)) return;
  _reportCommand(system.save(), line);
}

// A hub that resets drops its link before it answers: a time-out is success.
void QuelWorker::resetDevice() {
  const QString line = "Error resetting hub: %1";
  if (!_commandReady("resetDevice", line)) return;
  const aErr err = system.reset();
  if (err == aErrTimeout)
    _log("Successful reset (timeout received)");
  else
    _reportCommand(err, line);
}
