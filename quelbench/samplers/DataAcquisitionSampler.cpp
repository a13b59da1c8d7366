// Samplers of the two data-acquisition modules: eighteen analog channels, of
// which 16 and 17 are outputs, and two digital pins. The two models behave
// the same.

#include <QDateTime>
#include <QDebug>

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "QuelTables.h"

namespace {

// Writes a pending request to the module and then reads all channels, the digital pins and the
// system values into the current record. Ranges and output enables are read when a flag in the
// record asks for it; the write phase raises that flag and a successful read clears it. Voltages
// are read each time and stamped with the host's clock. The record is emitted at the very end, so
// any early return on errors drops the whole sample.
constexpr int kChannels = 18;
constexpr int kPins = 2;
// Marker for a range that must not be sent to the module.
constexpr uint8_t kInvalidRange = 255;

// Voltage and enable requests are honoured for these two channels alone; on channels 0 to 15 such
// a change is skipped without a message.
bool isOutput(int k) { return k == 16 || k == 17; }

}  // namespace

template <typename M>
void QuelEngine::_sampleDataAcquisition(M* model, Quel_DataStore* current, Quel_DataStore* requested,
                                        const Quel_DataStore* base) {
  KorvaneError err(current->serialNumber, getString_deviceType(current->model, QString()), this, 0);

  if (requested) {
    qDebug() << "There is a change";
    if (!requested->sameAnalog(*base, kChannels)) {
      qDebug() << "An Analog change";
      for (int k = 0; k < kChannels; ++k) {
        const ChannelData_t& want = requested->analog[k];
        const ChannelData_t& was = base->analog[k];
        if (isOutput(k) && want.voltage != was.voltage) {
          err.e(model->analog[k].setVoltage(want.voltage), __LINE__,
                _callText("quel.analog[%d].setVoltage(%d);", k, want.voltage));
        }
        if (isOutput(k) && want.enable != was.enable) {
          err.e(model->analog[k].setEnable(want.enable), __LINE__,
                _callText("quel.analog[%d].setEnable(%d);", k, want.enable));
          // Raised even when setEnable failed, so the record ends up with the state the module
          // reports rather than the one requested.
          current->analog[k].enableReread = 1;
        }
        // Unlike voltage and enable, the range applies to all 18 channels. If base holds 3 and the
        // request 255, no setRange goes out, but the flag is still raised and the read phase
        // fetches the module's own range again.
        if (want.range != was.range) {
          if (want.range != kInvalidRange) {
            err.e(model->analog[k].setRange(want.range), __LINE__,
                  _callText("quel.analog[%d].setRange(%d);", k, want.range));
          } else {
            qDebug() << "invalid range";
          }
          current->analog[k].rangeReread = 1;
        }
      }
    }
    _applyDigital(model->digital, kPins, requested, base, current, err, true, true);
    if (!_applySystem(model->system, requested, base, err, "quel.system.setLED(state);")) return;
  }

  for (int k = 0; k < kChannels; ++k) {
    ChannelData_t& ch = current->analog[k];
    const aErr result = model->analog[k].getVoltage(&ch.voltage);
    err.e(result, __LINE__, _callText("quel.analog[%d].getVoltage(&voltage);", k));
    // Seconds since the epoch with the milliseconds as fraction: 1234567 ms gives 1234.567, which
    // is why the divisor is a double. A time of 0.0 marks a voltage whose read failed.
    ch.voltageTime = result != aErrNone ? 0.0 : QDateTime::currentMSecsSinceEpoch() / 1000.0;
    if (ch.rangeReread) {
      const aErr r = model->analog[k].getRange(&ch.range);
      err.e(r, __LINE__, _callText("quel.analog[%d].getRange(&range);", k));
      if (r == aErrNone) ch.rangeReread = 0;
    }
    if (isOutput(k) && ch.enableReread) {
      const aErr r = model->analog[k].getEnable(&ch.enable);
      err.e(r, __LINE__, _callText("quel.analog[%d].getEnable(&enableState);", k));
      // Stays set after a failed read, so the request for a fresh value is not lost.
      if (r == aErrNone) ch.enableReread = 0;
    }
    // Tested after each channel, so a module that stops answering does not cost the calls for all
    // 18.
    if (err.atErrorLimit()) return;
  }

  if (!_readDigitalConfigFirst(model->digital, kPins, current, err)) return;
  if (!_readSystemTail(model->system, current, true, err, "quel.system.getLED(&state);")) return;
  _emitSample(current);
}

void QuelEngine::_sampleDevice(aZordi1* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  _sampleDataAcquisition(model, current, requested, base);
}

void QuelEngine::_sampleDevice(aZordi2* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  _sampleDataAcquisition(model, current, requested, base);
}
