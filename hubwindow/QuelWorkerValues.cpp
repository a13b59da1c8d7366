// The polled values: one method per value, each reading the hub (or making
// up its demo value), comparing with what was reported last and reporting
// a change, or any value the window is not known to show. Port voltages and
// currents are reported on every poll.
#include <cstdlib>

#include "QuelWorker.h"
#include "QuelWorkerTexts.h"

namespace {

constexpr uint32_t kNewFirmware = 0x25000000;  // 2.5.0
// In micro-degrees, so 200 degrees Celsius; updateTemperature caps both the reading and the
// maximum to it before storing them.
constexpr int32_t kTemperatureLimit = 200000000;

// Options whose queued replies are dropped before reading them again.
constexpr uint8_t kOptPortCurrent = 0x07;
constexpr uint8_t kOptPortVoltage = 0x08;
constexpr uint8_t kOptHubMode = 0x09;
constexpr uint8_t kOptCurrentLimit = 0x11;
constexpr uint8_t kOptPortMode = 0x14;
constexpr uint8_t kOptPortState = 0x22;
constexpr uint8_t kOptPortError = 0x23;

// std::rand() is never negative, so the cast keeps its value and the demo ranges, such as draw() %
// 2, start at 0.
uint32_t draw() { return static_cast<uint32_t>(std::rand()); }

// Stores `value` in `member` and says whether it changed.
template <typename T>
bool changed(T& member, T value) {
  // When this returns true the member already holds the new value, so a signal sent afterwards can
  // take its argument from the member.
  if (member == value) return false;
  member = value;
  return true;
}

// Whether to report one port's word: a word not read (old firmware) only
// when it changed.
bool reportWord(ReportedValues& reported, ReportedValues::Value first, int port, bool read, bool changed) {
  // A word that was not read skips reported.read(), so it never marks the port's value as known.
  // If the value was not known, the first real read is still reported, even when it equals the
  // stored word.
  return read ? reported.read(ReportedValues::port(first, port), changed) : changed;
}

}  // namespace

// Relies on the version stored by updateQuelInfo. The demo's 0xABCD1234 passes this test too, so
// the demo counts as new firmware where updateTemperature picks its text and updateUptime decides
// on support.
bool QuelWorker::_newFirmware() const { return firmwareVersion >= kNewFirmware; }

void QuelWorker::updateQuelInfo() {
  firmwareVersion = 0xFFFFFFFF;
  // The demo reports these starting values as they are; with a connected hub each one is
  // overwritten by its read.
  uint32_t serial = 0xDEAD0123;
  uint8_t infoModelRead = 255;
  uint32_t version = 0xABCD1234;
  uint8_t address = 0;
  if (module.isConnected()) {
    aErr err = system.getSerialNumber(&serial);
    // Names the read in progress and is set before each call. The first failure stops the chain,
    // so the error line below names the read that failed.
    const char* what = "serial number";
    if (err == aErrNone) {
      what = "model";
      err = system.getModel(&infoModelRead);
    }
    if (err == aErrNone) {
      what = "firmware version";
      err = system.getVersion(&version);
    }
    if (err == aErrNone) {
      what = "system address";
      err = system.getModule(&address);
    }
    if (err != aErrNone) {
      _log(QString("Error updating Korvane info: %1 %2").arg(what).arg(err));
      // Leaves before reported.read(), so an identity that was not known stays so and is read
      // again at the next poll. The serial number, model and address members keep their earlier
      // values.
      return;
    }
  } else if (!_isDemo()) {
    return;
  }
  const bool same =
      serial == serialNumber && infoModelRead == infoModel && version == firmwareVersion && address == moduleAddress;
  if (!reported.read(ReportedValues::Identity, !same)) return;
  serialNumber = serial;
  // Sets infoModel only. The checks for the large hub in the methods below use model, a separate
  // member that this method leaves alone.
  infoModel = infoModelRead;
  firmwareVersion = version;
  moduleAddress = address;
  emit quelInfoChanged(serialNumber, hubtext::modelName(infoModel), firmwareVersion);
}

void QuelWorker::updateTemperature() {
  int32_t value = 0;
  int32_t maximum = 0;
  if (!module.isConnected()) {
    if (!_isDemo()) return;
    value = static_cast<int32_t>(draw() % 150000000);
    maximum = 150000000;
  } else if (!_newFirmware()) {
    // Logged once while the flag is set, so that polling does not repeat the line. No read is made
    // on this path: both values go on to the comparison as 0.
    if (temperatureNoticePending) _log("getSystemTemperature is deprecated. Firmware update available.");
    temperatureNoticePending = false;
  } else {
    aErr err = temperatureEntity.getTemperature(&value);
    if (err != aErrNone) {
      _log(QString("Error updating temperature %1").arg(err));
      return;
    }
    // Other models leave maximum at 0, and the text chosen at the end then omits it. A failure
    // here also discards the temperature just read, so the pair is stored together or not at all.
    if (model == kLargeHub) {
      err = system.getMaximumTemperature(&maximum);
      if (err != aErrNone) {
        _log(QString("Error updating max temperature %1").arg(err));
        return;
      }
    }
  }
  // The raw readings are compared with members that were capped when stored. A reading above the
  // limit therefore counts as changed on every poll: 210000000 differs from the stored 200000000,
  // and 200.0 degrees is sent again.
  if (!reported.read(ReportedValues::Temperature, value != temperature || maximum != maxTemperature)) return;
  temperature = std::min(value, kTemperatureLimit);
  maxTemperature = std::min(maximum, kTemperatureLimit);
  if (_newFirmware() && model == kLargeHub)
    emit temperatureChanged(hubtext::temperature(temperature, maxTemperature));
  else
    emit temperatureChanged(hubtext::temperature(temperature));
}

// Shares the Input key and the inputVoltage member with updateInputVoltageCurrent. A voltage
// change taken in here is no longer a change for that method, which then reports only if the
// current changed or the value was not known.
void QuelWorker::updateInputVoltage() {
  uint32_t value = 0;
  if (module.isConnected()) {
    const aErr err = system.getInputVoltage(&value);
    if (err != aErrNone) {
      _log(QString("Error updating system input voltage %1").arg(err));
      return;
    }
  } else if (_isDemo()) {
    value = draw() % 24000000;
  } else {
    return;
  }
  if (reported.read(ReportedValues::Input, changed(inputVoltage, value))) emit inputVoltageChanged(inputVoltage);
}

void QuelWorker::updateInputVoltageCurrent() {
  uint32_t current = 0;
  uint32_t voltage = 0;
  if (module.isConnected()) {
    aErr err = system.getInputCurrent(&current);
    if (err != aErrNone) {
      _log(QString("Error updating system input current %1").arg(err));
      return;
    }
    // Both reads must succeed before either member is touched, so a failure here leaves the last
    // reported pair whole.
    err = system.getInputVoltage(&voltage);
    if (err != aErrNone) {
      _log(QString("Error updating system input voltage %1").arg(err));
      return;
    }
  } else if (_isDemo()) {
    current = draw() % 10000000;
    voltage = draw() % 24000000;
  } else {
    return;
  }
  // Each comparison gets its own variable because changed() also stores. Written directly into the
  // ||, a changed voltage would skip the second call, and the signal would carry the old current.
  const bool voltageChanged = changed(inputVoltage, voltage);
  const bool currentChanged = changed(inputCurrent, current);
  if (reported.read(ReportedValues::Input, voltageChanged || currentChanged))
    emit inputVoltageCurrentChanged(inputVoltage, inputCurrent);
}

// The single values share one rule: read (or make up), compare, report.
#define HUB_SINGLE_VALUE(method, key, Type, member, demo, readCall, errorText, report) \
  void QuelWorker::method() {                                                          \
    Type value = 0;                                                                    \
    if (module.isConnected()) {                                                        \
      const aErr err = readCall;                                                       \
      if (err != aErrNone) {                                                           \
        _log(QString(errorText).arg(err));                                             \
        return;                                                                        \
      }                                                                                \
    } else if (_isDemo()) {                                                            \
      value = static_cast<Type>(demo);                                                 \
    } else {                                                                           \
      return;                                                                          \
    }                                                                                  \
    if (reported.read(ReportedValues::key, changed(member, value))) emit report;       \
  }

// The macro arguments are pasted as text: readCall fills the local `value` that the expansion
// declares, and report runs after changed() has stored it, so the signal carries the new member. A
// failed read returns before storing, leaving both the member and its known state as they were.
// The hub mode entry joins two calls with a comma: the first drops queued replies, the second
// supplies the error code. Its parentheses keep the preprocessor from splitting it into two
// arguments.
HUB_SINGLE_VALUE(updateUserLed, Led, uint8_t, led, draw() % 2, system.getLED(&value),
                 "Error updating user LED state %1", userLedChanged(led))
HUB_SINGLE_VALUE(updateUpstreamPort, UpstreamState, uint8_t, upstreamState, draw() % 2, usb.getUpstreamState(&value),
                 "Error updating upstream state %1", upstreamPortChanged(hubtext::upstreamPort(upstreamState)))
HUB_SINGLE_VALUE(updateUpstreamMode, UpstreamMode, uint8_t, upstreamMode, draw() % 2, usb.getUpstreamMode(&value),
                 "Error updating upstream mode %1", upstreamModeChanged(upstreamMode))
HUB_SINGLE_VALUE(updateUpstreamBoost, UpstreamBoost, uint8_t, upstreamBoost, draw() % 3,
                 usb.getUpstreamBoostMode(&value), "Error updating upstream boost %1",
                 upstreamBoostChanged(upstreamBoost))
HUB_SINGLE_VALUE(updateEnumerationDelay, EnumerationDelay, uint32_t, enumerationDelay, (draw() % 10) * 100,
                 usb.getEnumerationDelay(&value), "Error updating enumeration delay %1",
                 enumerationDelayChanged(enumerationDelay))
HUB_SINGLE_VALUE(updateDownstreamBoost, DownstreamBoost, uint8_t, downstreamBoost, draw() % 3,
                 usb.getDownstreamBoostMode(&value), "Error updating downstream boost %1",
                 downstreamBoostChanged(downstreamBoost))
HUB_SINGLE_VALUE(updateHubMode, HubMode, uint32_t, hubMode, draw(), (usb.drainUEI(kOptHubMode), usb.getHubMode(&value)),
                 "Error updating hub mode %1", hubModeChanged(hubMode))
#undef HUB_SINGLE_VALUE

void QuelWorker::updatePortVoltageAndCurrent() {
  // Taken once, so all ports of one pass use the same source, hub or demo. No last value is kept
  // for these readings, hence no comparison and no ReportedValues key.
  const bool connected = module.isConnected();
  if (!connected && !_isDemo()) return;
  for (int port = 0; port < portCount; ++port) {
    int32_t voltage = 0;
    int32_t current = 0;
    if (!connected) {
      // Demo voltages run from 4500000 to 5499999, currents from 0 to 2899999.
      voltage = static_cast<int32_t>(4500000 + draw() % 1000000);
      current = static_cast<int32_t>(draw() % 2900000);
    } else {
      usb.drainUEI(kOptPortVoltage);
      aErr err = usb.getPortVoltage(static_cast<uint8_t>(port), &voltage);
      if (err != aErrNone) {
        _log(QString("Error updating port voltage %1. Err: %2").arg(port).arg(err));
        // Ends the whole pass: ports before this one have already been reported, later ones get no
        // signal until the next poll. updateCurrentLimit and updatePortMode skip only the failing
        // port instead.
        return;
      }
      usb.drainUEI(kOptPortCurrent);
      err = usb.getPortCurrent(static_cast<uint8_t>(port), &current);
      if (err != aErrNone) {
        _log(QString("Error updating port current %1. Err: %2").arg(port).arg(err));
        return;
      }
    }
    emit portVoltageCurrentChanged(port, voltage, current);
  }
}

// Fills words[0] to words[portCount - 1] through the given USBClass getter, so the caller's array
// needs at least portCount entries. errorLine takes the port as %1 and the error as %2. On false
// the array may be partly filled; both callers then return without reporting, so a poll reports
// from a complete set of words or from none.
bool QuelWorker::_readPortWords(uint8_t option, aErr (Tessivar::Korvane::USBClass::*read)(uint8_t, uint32_t*),
                                const char* errorLine, uint32_t* words) {
  // Drained once for the option, before the loop, where the other per-port methods drain before
  // each port's read.
  usb.drainUEI(option);
  for (int port = 0; port < portCount; ++port) {
    const aErr err = (usb.*read)(static_cast<uint8_t>(port), &words[port]);
    if (err != aErrNone) {
      _log(QString(errorLine).arg(port).arg(err));
      return false;
    }
  }
  return true;
}

void QuelWorker::updatedHubState() {
  // Zeroed because old firmware fills nothing in: its ports are then compared as word 0, with no
  // attachment and speed -1. The loops run to portCount, which must not exceed kMaxPorts.
  uint32_t words[kMaxPorts] = {};
  bool read = true;  // words read or made up: old firmware has none
  if (!module.isConnected()) {
    if (!_isDemo()) return;
    for (int port = 0; port < portCount; ++port) words[port] = draw();
  } else if (!_newFirmware()) {
    if (portStateNoticePending) _log("getPortState is deprecated. Firmware update available.");
    portStateNoticePending = false;
    read = false;
  } else if (!_readPortWords(kOptPortState, &Tessivar::Korvane::USBClass::getPortState,
                             "Error updating port status port %1 %2", words)) {
    return;
  }
  // The whole word is compared, not the text made from it. Going from 0x800800 to 0x801800 keeps
  // the text " ATT " but raises the speed from 1 to 2, and a change in a bit that neither shows is
  // reported as well.
  for (int port = 0; port < portCount; ++port)
    if (reportWord(reported, ReportedValues::PortStates, port, read, changed(portStates[port], words[port])))
      emit hubStateChanged(port, hubtext::portState(words[port]), hubtext::portSpeed(words[port]));
}

void QuelWorker::updateHubErrorStatus() {
  uint32_t words[kMaxPorts] = {};
  bool read = module.isConnected();  // words read: the demo and old firmware have none
  if (!module.isConnected()) {
    // The demo goes on with all words 0, so it shows no port errors; a signal is sent only for a
    // port whose stored word was not 0.
    if (!_isDemo()) return;
  } else if (!_newFirmware()) {
    if (portErrorNoticePending) _log("getPortError is deprecated. Firmware update available.");
    portErrorNoticePending = false;
    read = false;
  } else if (!_readPortWords(kOptPortError, &Tessivar::Korvane::USBClass::getPortError,
                             "Error updating port errors for port %1 %2", words)) {
    return;
  }
  for (int port = 0; port < portCount; ++port)
    if (reportWord(reported, ReportedValues::PortErrors, port, read, changed(portErrors[port], words[port])))
      emit hubErrorStatusChanged(port, hubtext::portError(words[port]));
}

void QuelWorker::updateCurrentLimit() {
  const bool connected = module.isConnected();
  if (!connected && !_isDemo()) return;
  for (int port = 0; port < portCount; ++port) {
    uint32_t limit = 0;
    if (!connected) {
      limit = draw() % 2500000;
    } else {
      usb.drainUEI(kOptCurrentLimit);
      const aErr err = usb.getPortCurrentLimit(static_cast<uint8_t>(port), &limit);
      if (err != aErrNone) {
        _log(QString("Error getting ch%1 port current limit %2").arg(port).arg(err));
        // The failing port keeps its stored limit and its known state, and the remaining ports are
        // still read.
        continue;
      }
    }
    // changed() runs as an argument, before read() decides, so the member is up to date whether or
    // not a signal follows. Each port has its own key: port 3 uses CurrentLimits + 3.
    if (reported.read(ReportedValues::port(ReportedValues::CurrentLimits, port),
                      changed(portCurrentLimits[port], limit)))
      emit portCurrentLimitChanged(port, limit);
  }
}

void QuelWorker::updatePortMode() {
  const bool connected = module.isConnected();
  if (!connected && !_isDemo()) return;
  for (int port = 0; port < portCount; ++port) {
    uint32_t word = 0;
    if (!connected) {
      word = draw() % 2;
    } else {
      usb.drainUEI(kOptPortMode);
      const aErr err = usb.getPortMode(static_cast<uint8_t>(port), &word);
      if (err != aErrNone) {
        _log(QString("Error getting port Mode %1").arg(err));
        continue;
      }
    }
    // The member keeps 8 bits: a word above 255 differs on every poll.
    if (reported.read(ReportedValues::port(ReportedValues::PortModes, port), word != portModes[port])) {
      // Stored here rather than through changed(), whose two parameters must have the same type. A
      // word of 0x101 is kept and sent as 1.
      portModes[port] = static_cast<uint8_t>(word);
      emit portModeChanged(port, portModes[port]);
    }
  }
}

void QuelWorker::updateUptime() {
  // Checked before the connection, and sent on every call without a comparison. The Uptime key is
  // left untouched, so a value that was not known remains so.
  if (!_newFirmware() || model != kLargeHub) {
    emit uptimeChanged("Not Supported");
    return;
  }
  uint32_t minutes = 0;
  if (module.isConnected()) {
    const aErr err = system.getUptime(&minutes);
    if (err != aErrNone) {
      _log(QString("Error updating uptime %1").arg(err));
      return;
    }
  } else if (_isDemo()) {
    minutes = draw() % 60;
  } else {
    return;
  }
  // The text is built from the member, which changed() has updated by then. Minutes are the finest
  // unit read, so polls within the same minute send nothing once the value is known.
  if (reported.read(ReportedValues::Uptime, changed(uptime, minutes))) emit uptimeChanged(hubtext::uptime(uptime));
}
