// Samplers of the four controller modules: fifteen digital pins, four analog
// channels, the real-time clock and the system values. The 40-pin pair and
// the module-to-module pair share one pattern; they differ only in how a
// request's analog values are recognised and whether the hardware offset is
// read.

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "QuelTables.h"

namespace {

// Runs one sample of a controller module in two phases: a pending request is written to the module
// first, then the module is read back into the current record, so a sample already shows the
// effect of its own writes. A write goes out where the request differs from the base record, or
// for two of the models where an analog change flag is set. Each call's result goes through the
// error object, and several points leave the function early once it reports its limit. The sample
// is emitted as the last step, so an early return emits nothing.
constexpr int kPins = 15;
constexpr int kChannels = 4;

}  // namespace

// A null requested means there is nothing to write and the function goes straight to the reads.
// With a request, base must point to a record, since it is dereferenced without a check.
template <typename M>
void QuelEngine::_sampleController(M* model, Quel_DataStore* current, Quel_DataStore* requested,
                                   const Quel_DataStore* base, bool analogByFlags,
                                   bool readsHardwareOffset) {
  KorvaneError err(current->serialNumber, getString_deviceType(current->model, QString()), this, 0);

  if (requested) {
    // Digital pins, configuration before state.
    if (!requested->sameDigital(*base)) {
      for (int j = 0; j < kPins; ++j) {
        if (requested->digitalConfig[j] != base->digitalConfig[j]) {
          err.e(model->digital[j].setConfiguration(requested->digitalConfig[j]), __LINE__,
                _callText("quel.digital[%d].setConfiguration(config);", j));
          // Set whether or not the write succeeded, so that the configuration gets read back from
          // the module instead of being taken from the request. One flag stands for all the pins,
          // while the analog channels below have one each.
          current->digitalConfigReread = 1;
        }
        if (requested->digitalState[j] != base->digitalState[j]) {
          err.e(model->digital[j].setState(requested->digitalState[j]), __LINE__,
                _callText("quel.digital[%d].setState(state);", j));
        }
      }
    }

    // Analog channels: by the request flags, or by value behind a gate on
    // the whole analog array.
    if (analogByFlags || !requested->sameAnalog(*base)) {
      // With flags, a value equal to the old one is still written: rawValue 500 in both records
      // and rawValueChanged set sends setValue(500). By value, the same request sends nothing.
      for (int k = 0; k < kChannels; ++k) {
        const ChannelData_t& want = requested->analog[k];
        const ChannelData_t& was = base->analog[k];
        if (analogByFlags ? want.configurationChanged != 0 : want.configuration != was.configuration) {
          err.e(model->analog[k].setConfiguration(want.configuration), __LINE__,
                _callText("quel.analog[%d].setConfiguration(config);", k));
          current->analog[k].configurationReread = 1;
        }
        if (analogByFlags ? want.rawValueChanged != 0 : want.rawValue != was.rawValue) {
          err.e(model->analog[k].setValue(want.rawValue), __LINE__,
                _callText("quel.analog[%d].setValue(value);", k));
        }
        // Independent of the raw value above: a request that changes both sends both, the voltage
        // second.
        if (analogByFlags ? want.voltageChanged != 0 : want.voltage != was.voltage) {
          err.e(model->analog[k].setVoltage(want.voltage), __LINE__,
                _callText("quel.analog[%d].setVoltage(voltage);", k));
        }
      }
    }

    // The clock is written as a whole, year first.
    if (!requested->sameClock(*base)) {
      // One changed field rewrites all six: moving the minute from 10 to 11 also sends year,
      // month, day, hour and second, so those must hold valid values in the request too.
      const ClockData_t& c = requested->clock;
      err.e(model->clock.setYear(c.year), __LINE__, "quel.clock.setYear(year);");
      err.e(model->clock.setMonth(c.month), __LINE__, "quel.clock.setMonth(month);");
      err.e(model->clock.setDay(c.day), __LINE__, "quel.clock.setDay(day);");
      err.e(model->clock.setHour(c.hour), __LINE__, "quel.clock.setHour(hour);");
      err.e(model->clock.setMinute(c.minute), __LINE__, "quel.clock.setMinute(minute);");
      err.e(model->clock.setSecond(c.second), __LINE__, "quel.clock.setSecond(second);");
    }

    // A false return ends the sample before any read, so nothing is emitted for this request.
    if (!_applySystem(model->system, requested, base, err)) return;
  }

  if (!_readDigital(model->digital, kPins, current, err)) return;

  for (int i = 0; i < kChannels; ++i) {
    ChannelData_t& ch = current->analog[i];
    // The configuration is read on demand, value and voltage on every pass. The flag is cleared
    // after a successful read alone; a failed one leaves it set in the record for another try.
    if (ch.configurationReread) {
      const aErr result = model->analog[i].getConfiguration(&ch.configuration);
      err.e(result, __LINE__, _callText("quel.analog[%d].getConfiguration(&config);", i));
      if (result == aErrNone) ch.configurationReread = 0;
    }
    err.e(model->analog[i].getValue(&ch.rawValue), __LINE__,
          _callText("quel.analog[%d].getValue(&value);", i));
    err.e(model->analog[i].getVoltage(&ch.voltage), __LINE__,
          _callText("quel.analog[%d].getVoltage(&voltage);", i));
    // Checked once per channel, after its two or three reads. A single failure below the limit
    // does not stop the loop.
    if (err.atErrorLimit()) return;
  }

  if (!_readClock(model->clock, current, err)) return;
  if (!_readSystemTail(model->system, current, readsHardwareOffset, err)) return;
  _emitSample(current);
}

void QuelEngine::_sampleDevice(aPirrel* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  // Analog changes by request flags, no hardware offset.
  _sampleController(model, current, requested, base, true, false);
}

void QuelEngine::_sampleDevice(aWirrel* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  _sampleController(model, current, requested, base, false, false);
}

void QuelEngine::_sampleDevice(aZorwe* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  _sampleController(model, current, requested, base, false, true);
}

void QuelEngine::_sampleDevice(aZorvu* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  // Analog changes by request flags, hardware offset read.
  _sampleController(model, current, requested, base, true, true);
}
