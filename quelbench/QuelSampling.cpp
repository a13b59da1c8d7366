// The periodic side of the engine: the sampling pass, the forms' requests and
// the parts of the sampler pattern every model shares.

#include <QDebug>

#include <algorithm>
#include <limits>

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "QuelModelTable.h"

using Tessivar::Korvane::ClockClass;
using Tessivar::Korvane::DigitalClass;
using Tessivar::Korvane::SystemClass;

void QuelEngine::slot_startSamplingDevice(uint32_t serialNumber) {
  KV_Struct_t* entry = _find(serialNumber);
  if (!entry) return;
  // elapsedMs keeps its old count, so the first sample may come before a full period has passed.
  entry->sampling = true;
  qDebug().noquote().nospace() << "Sampling Enabled: " << serialNumber;
}

void QuelEngine::slot_stopSamplingDevice(uint32_t serialNumber) {
  KV_Struct_t* entry = _find(serialNumber);
  if (!entry) return;
  entry->sampling = false;
  qDebug().noquote().nospace() << "Sampling Disabled: " << serialNumber;
}

// Despite its name, sampleRate is a period in milliseconds: a larger value samples less often, and
// 0 samples on every pass.
void QuelEngine::slot_changeSampleRate(uint32_t serialNumber, uint32_t sampleRate) {
  KV_Struct_t* entry = _find(serialNumber);
  if (!entry) return;
  // Longer periods than elapsedMs can count to would never come round.
  entry->samplePeriodMs = std::min<uint16_t>(static_cast<uint16_t>(sampleRate), kMaxSamplePeriodMs);
}

void QuelEngine::_slot_sampleQuels() {
  const uint16_t step = static_cast<uint16_t>(samplingTimer->interval());
  for (const auto& [sn, device] : devices) {
    if (!device->sampling) continue;
    // Counts the timer's nominal interval, not the time really spent. At 100 ms steps and a period
    // of 250, the count reaches 300 on the third pass, which samples and starts again from 0.
    device->elapsedMs = static_cast<uint16_t>(device->elapsedMs + step);
    if (device->elapsedMs < device->samplePeriodMs) continue;
    device->elapsedMs = 0;
    // Without a request this is a pure reading pass.
    _sampleDeviceCoordinator(device, nullptr);
    // A reset removes entries from the engine, so the loop must not step on from its iterator. The
    // flag may also have been set by a request between passes; then this pass ends after its first
    // sampled device. The devices left over wait for the next pass.
    if (resetRequested) {
      qDebug() << "Requested Reset";
      resetRequested = false;
      break;
    }
  }
  // Restarted after the work is done, so a slow pass delays the next one instead of overlapping
  // it.
  samplingTimer->start(100);
}

// A request is handled at once, even for a device whose sampling is off, and leaves elapsedMs
// alone. `requested` is this slot's own copy, so its address stays valid throughout the call.
void QuelEngine::slot_deviceUpdate(Quel_DataStore requested) {
  qDebug().noquote().nospace() << "Set Quel: " << requested.serialNumber;
  KV_Struct_t* device = _find(requested.serialNumber);
  if (!device) return;
  _sampleDeviceCoordinator(device, &requested);
}

// Finds the record the form was showing when the user made the edit, known by its sample time.
// Comparing the request with that record leaves just the user's change. If the form showed router
// 2 and the device has since reported 4, an LED edit still carries router 2; compared with the
// newest record, that old 2 would be written to the device.
const Quel_DataStore* QuelEngine::_requestBase(const KV_Struct_t* device,
                                               const Quel_DataStore& requested) {
  // Made before any sample: every field the form holds is a default.
  static const Quel_DataStore defaults;
  if (requested.sampleTime.isNull()) return &defaults;
  for (auto it = device->recentSamples.rbegin(); it != device->recentSamples.rend(); ++it) {
    if (it->sampleTime == requested.sampleTime) return &*it;
  }
  return &device->data;  // no longer kept: the newest record
}

void QuelEngine::_sampleDeviceCoordinator(KV_Struct_t* device, Quel_DataStore* requested) {
  // The base is copied: the reset path frees the entry that holds it.
  Quel_DataStore base;
  // Stays null when nothing is requested, just as `requested` does.
  const Quel_DataStore* basePtr = nullptr;
  if (requested) {
    base = *_requestBase(device, *requested);
    basePtr = &base;
  }
  Quel_DataStore* current = &device->data;
  Module* module = device->module;
  if (!module) return;
  // Hubs and unknown models have no entry here and are not sampled.
  if (const QuelModelInfo* info = quelModelInfo(device->data.model))
    info->sample(*this, module, current, requested, basePtr);
}

CallText QuelEngine::_callText(const char* format, int index) { return CallText(format, index); }

CallText QuelEngine::_callText(const char* format, int index, int value) { return CallText(format, index, value); }

CallText QuelEngine::_callText(const char* format, int index, const char* text) {
  return CallText(format, index, text);
}

// Sends only the pins that differ from `base`. On each pin the configuration goes before the
// state, so that the state meets the pin in its new mode. A failed call is reported to `err` and
// the loop goes on. `withValues` changes the reported text only.
void QuelEngine::_applyDigital(DigitalClass* digital, int count, const Quel_DataStore* requested,
                               const Quel_DataStore* base, Quel_DataStore* current, KorvaneError& err,
                               bool withValues, bool marksReread) {
  if (requested->sameDigital(*base)) return;
  for (int j = 0; j < count; ++j) {
    const uint8_t config = requested->digitalConfig[j];
    if (config != base->digitalConfig[j]) {
      err.e(digital[j].setConfiguration(config), __LINE__,
            withValues ? _callText("quel.digital[%d].setConfiguration(%d);", j, config)
                       : _callText("quel.digital[%d].setConfiguration(config);", j));
      // Set even if the call failed, so that _readDigital fetches what the device really has.
      if (marksReread) current->digitalConfigReread = 1;
    }
    const uint8_t state = requested->digitalState[j];
    if (state != base->digitalState[j]) {
      err.e(digital[j].setState(state), __LINE__,
            withValues ? _callText("quel.digital[%d].setState(%d);", j, state)
                       : _callText("quel.digital[%d].setState(state);", j));
    }
  }
}

// Returns false after a reset: `current`, `system` and the module are then gone, and the caller
// must return without touching them.
bool QuelEngine::_applySystem(SystemClass& system, const Quel_DataStore* requested, const Quel_DataStore* base,
                              KorvaneError& err, const char* ledText) {
  if (requested->sameSystem(*base)) return true;
  if (requested->userLed != base->userLed) {
    err.e(system.setLED(requested->userLed), __LINE__, ledText);
  }
  // The request fields work by difference, not by value: going from 0 to 1 triggers the action,
  // and so does going from 1 to 0.
  if (requested->saveRequest != base->saveRequest) {
    err.e(system.save(), __LINE__, "quel.system.save();");
  }
  // The LED and save come before the reset and still take effect with it; a router or offset
  // change in the same request is not sent.
  if (requested->resetRequest != base->resetRequest) {
    const uint32_t sn = requested->serialNumber;
    resetRequested = true;
    _removeChildren(sn);
    // Sent before _removeSelf, because `system` belongs to the module freed there.
    err.e(system.reset(), __LINE__, "quel.system.reset();");
    _removeSelf(sn);  // frees current and the model object
    return false;
  }
  if (requested->router != base->router) {
    err.e(system.setRouter(requested->router), __LINE__, "quel.system.setRouter(router);");
  }
  if (requested->softwareOffset != base->softwareOffset) {
    err.e(system.setModuleSoftwareOffset(requested->softwareOffset), __LINE__,
          "quel.system.setModuleSoftwareOffset(softOffset);");
  }
  return true;
}

// Reads the states on every call but the configurations only while digitalConfigReread is set,
// which saves one call per pin. False means the error limit was reached; the flag then stays as it
// was.
bool QuelEngine::_readDigital(DigitalClass* digital, int count, Quel_DataStore* current,
                              KorvaneError& err) {
  bool configsRead = true;
  for (int i = 0; i < count; ++i) {
    err.e(digital[i].getState(&current->digitalState[i]), __LINE__,
          _callText("quel.digital[%d].getState(config);", i));
    if (current->digitalConfigReread) {
      const aErr result = digital[i].getConfiguration(&current->digitalConfig[i]);
      err.e(result, __LINE__, _callText("quel.digital[%d].getConfiguration(state);", i));
      configsRead = configsRead && result == aErrNone;
    }
    if (err.atErrorLimit()) return false;
  }
  // A configuration that could not be read is read again next time.
  if (configsRead) current->digitalConfigReread = 0;
  return true;
}

// Reads both values of every pin regardless of digitalConfigReread, and leaves that flag alone.
bool QuelEngine::_readDigitalAlways(DigitalClass* digital, int count, Quel_DataStore* current,
                                    KorvaneError& err, const char* stateText, const char* configText) {
  for (int i = 0; i < count; ++i) {
    // Without a text the error is still counted, under an empty one.
    err.e(digital[i].getState(&current->digitalState[i]), __LINE__,
          stateText ? _callText(stateText, i) : QString());
    err.e(digital[i].getConfiguration(&current->digitalConfig[i]), __LINE__,
          configText ? _callText(configText, i) : QString());
    if (err.atErrorLimit()) return false;
  }
  return true;
}

// The configuration must come first here, because it decides whether the state is read at all.
bool QuelEngine::_readDigitalConfigFirst(DigitalClass* digital, int count, Quel_DataStore* current,
                                         KorvaneError& err) {
  bool configsRead = true;
  for (int i = 0; i < count; ++i) {
    const aErr result = digital[i].getConfiguration(&current->digitalConfig[i]);
    err.e(result, __LINE__, _callText("quel.digital[%d].getConfiguration(&config);", i));
    configsRead = configsRead && result == aErrNone;
    // A pin configured as 4 has no state to read; it keeps the last one.
    if (current->digitalConfig[i] != 4) {
      err.e(digital[i].getState(&current->digitalState[i]), __LINE__,
            _callText("quel.digital[%d].getState(&state);", i));
    }
    if (err.atErrorLimit()) return false;
  }
  if (configsRead) current->digitalConfigReread = 0;
  return true;
}

// Minutes and seconds are read on every call, the date and hour only when the counter is a
// multiple of ten, so the hour can lag by up to nine calls. The counter wraps from 255 to 0, so
// the reads at 250 and 0 are six calls apart.
bool QuelEngine::_readClock(ClockClass& clock, Quel_DataStore* current, KorvaneError& err) {
  const uint8_t old = current->clockReadCounter;
  current->clockReadCounter = static_cast<uint8_t>(old + 1);
  ClockData_t& c = current->clock;
  if (old % 10 == 0) {
    err.e(clock.getYear(&c.year), __LINE__, "quel.clock.getYear(&year);");
    err.e(clock.getMonth(&c.month), __LINE__, "quel.clock.getMonth(&month);");
    err.e(clock.getDay(&c.day), __LINE__, "quel.clock.getDay(&day);");
    err.e(clock.getHour(&c.hour), __LINE__, "quel.clock.getHour(&hour);");
  }
  err.e(clock.getMinute(&c.minute), __LINE__, "quel.clock.getMinute(&minute);");
  err.e(clock.getSecond(&c.second), __LINE__, "quel.clock.getSecond(&second);");
  return !err.atErrorLimit();
}

bool QuelEngine::_readSystemTail(SystemClass& system, Quel_DataStore* current,
                                 bool readsHardwareOffset, KorvaneError& err, const char* ledText,
                                 bool readsOffsetsAndRouter) {
  err.e(system.getLED(&current->userLed), __LINE__, ledText);
  err.e(system.getInputVoltage(&current->inputVoltage), __LINE__,
        "quel.system.getInputVoltage(&inputVoltage);");
  err.e(system.getModel(&current->modelByte), __LINE__, "quel.system.getModel(&model);");
  err.e(system.getModule(&current->moduleAddress), __LINE__, "quel.system.getModule(&module);");
  // Stops before the optional reads once the error limit is reached, so a device that no longer
  // answers is not asked further.
  if (err.atErrorLimit()) return false;
  if (readsOffsetsAndRouter) {
    err.e(system.getModuleSoftwareOffset(&current->softwareOffset), __LINE__,
          "quel.system.getModuleSoftwareOffset(&softwareOffset);");
    if (readsHardwareOffset) {
      err.e(system.getModuleHardwareOffset(&current->hardwareOffset), __LINE__,
            "quel.system.getModuleHardwareOffset(&hardwareOffset);");
    }
    err.e(system.getRouter(&current->router), __LINE__, "quel.system.getRouter(&router);");
  }
  if (current->versionRequest) {
    const aErr result = system.getVersion(&current->firmwareVersion);
    err.e(result, __LINE__, "quel.system.getVersion(&build);");
    // Cleared only on success, so a failed read is tried again on the next sample and a successful
    // one is not repeated.
    if (result == aErrNone) current->versionRequest = 0;
  }
  return !err.atErrorLimit();
}

// Local time from a cached offset, so the zone is not searched for every sample. The offset holds
// from the moment it was taken up to, but not including, the zone's next transition.
QDateTime QuelEngine::_localNow() {
  if (!localZone.isValid()) return QDateTime::currentDateTime();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // A clock set back before the offset was taken asks the zone again too.
  if (now < localOffsetFromMs || now >= localOffsetUntilMs) {
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
    localOffsetSeconds = localZone.offsetFromUtc(utc);
    const QTimeZone::OffsetData next = localZone.nextTransition(utc);
    localOffsetFromMs = now;
    // A zone without further transitions keeps its offset for good, unless the clock is set back.
    localOffsetUntilMs = next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch()
                                              : std::numeric_limits<qint64>::max();
  }
  return QDateTime::fromMSecsSinceEpoch(now, Qt::OffsetFromUTC, localOffsetSeconds);
}

void QuelEngine::_emitSample(Quel_DataStore* current) {
  // This stamp is the key _requestBase searches for, so it must be set before the record is stored
  // and sent; the form's later request carries it back.
  current->sampleTime = _localNow();
  KV_Struct_t* device = _find(current->serialNumber);
  if (device) {
    device->recentSamples.push_back(*current);
    // Drops the oldest record. A request based on a dropped one is compared with the newest
    // instead.
    if (device->recentSamples.size() > kRecentSamples) device->recentSamples.pop_front();
  }
  emit sig_guiSampleReady(*current);
}
