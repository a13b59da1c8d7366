// Sampler of the power module: two digital pins and two rails. Only rail 0
// has its set-point and Kelvin sensing written and all its readings read.

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "QuelTables.h"

namespace {

constexpr int kPins = 2;
constexpr int kRails = 2;

}  // namespace

// Works in two phases: a non-null requested is first applied as its differences from base, then
// the device is read into current, and _emitSample comes last. A null requested goes straight to
// the reading. base is dereferenced whenever requested is set, so the two must come together. Each
// early return leaves before _emitSample.
void QuelEngine::_sampleDevice(aZorpa1* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  KorvaneError err(current->serialNumber, getString_deviceType(current->model, QString()), this, 0);

  if (requested) {
    _applyDigital(model->digital, kPins, requested, base, current, err, false, false);
    // One comparison over both rails decides whether the loop runs; inside it each field is
    // compared again, so a change of one current limit costs one write and not a rewrite of both
    // rails.
    if (!requested->sameRails(*base, kRails)) {
      for (int j = 0; j < kRails; ++j) {
        const RailData_t& want = requested->rail[j];
        const RailData_t& was = base->rail[j];
        auto& rail = model->rail[j];
        // The set-point goes out before the enable below, so a request that changes both has the
        // new voltage written before the rail is switched. For j == 1 a different set-point is
        // passed over.
        if (j == 0 && want.voltageSetpoint != was.voltageSetpoint) {
          err.e(rail.setVoltage(want.voltageSetpoint), __LINE__,
                _callText("quel.rail[%d].setVoltage(voltage);", j));
        }
        if (j == 0 && want.kelvinSensingEnable != was.kelvinSensingEnable) {
          err.e(rail.setKelvinSensingEnable(want.kelvinSensingEnable), __LINE__,
                _callText("quel.rail[%d].setKelvinSensingMode(kSenseMode)", j));
        }
        if (want.enable != was.enable) {
          err.e(rail.setEnable(want.enable), __LINE__,
                _callText("quel.rail[%d].setEnableExternal(enableExternal)", j));
        }
        if (want.currentLimit != was.currentLimit) {
          err.e(rail.setCurrentLimit(want.currentLimit), __LINE__,
                _callText("quel.rail[%d].setCurrentLimit(currentLimit)", j));
        }
        if (want.operationalMode != was.operationalMode) {
          err.e(rail.setOperationalMode(want.operationalMode), __LINE__,
                _callText("quel.rail[%d].setOperationalMode(mode)", j));
        }
        // This is a one-time command and not a state, so it is not compared with base. It still
        // sits behind the sameRails gate above.
        if (want.clearFaultsRequest) {
          err.e(rail.clearFaults(), __LINE__, _callText("quel.rail[%d].clearFaults()", j));
        }
      }
    }
    if (!_applySystem(model->system, requested, base, err)) return;
  }

  if (!_readDigitalAlways(model->digital, kPins, current, err, nullptr, nullptr)) return;

  auto& r0 = model->rail[0];
  RailData_t& c0 = current->rail[0];
  err.e(r0.getCurrentLimit(&c0.currentLimit), __LINE__, "quel.rail[0].getCurrentLimit(&current)");
  err.e(r0.getEnable(&c0.enable), __LINE__, "quel.rail[0].getEnable(&externalEnable)");
  err.e(r0.getKelvinSensingEnable(&c0.kelvinSensingEnable), __LINE__,
        "quel.rail[0].getKelvinSensingEnable(&kSense)");
  err.e(r0.getKelvinSensingState(&c0.kelvinSensingState), __LINE__,
        "quel.rail[0].getKelvinSensingState(&kSenseState)");
  err.e(r0.getOperationalMode(&c0.operationalMode), __LINE__, "quel.rail[0].getOperationalMode(&mode)");
  // A single failed read does not end the sample; the limit is tested after groups of reads, so a
  // device that stops answering costs a few calls and not the whole list.
  if (err.atErrorLimit()) return;
  err.e(r0.getOperationalState(&c0.operationalState), __LINE__,
        "quel.rail[0].getOperationalState(&state)");
  err.e(r0.getVoltage(&c0.voltage), __LINE__, "quel.rail[0].getVoltage(&voltage)");
  err.e(r0.getCurrent(&c0.current), __LINE__, "quel.rail[0].getCurrent(&current)");
  err.e(r0.getTemperature(&c0.temperature), __LINE__, "quel.rail[0].getTemperature(&temp)");
  err.e(r0.getVoltageSetpoint(&c0.voltageSetpoint), __LINE__,
        "quel.rail[0].getVoltageSetpoint(&voltage)");
  if (err.atErrorLimit()) return;

  // Rail 1 has a shorter list: its Kelvin, mode, temperature and set-point fields in current are
  // not touched here and keep what they held.
  auto& r1 = model->rail[1];
  RailData_t& c1 = current->rail[1];
  err.e(r1.getCurrentLimit(&c1.currentLimit), __LINE__, "quel.rail[1].getCurrentLimit(&currentLimit)");
  err.e(r1.getEnable(&c1.enable), __LINE__, "quel.rail[1].getEnable(&externalEnable)");
  err.e(r1.getOperationalState(&c1.operationalState), __LINE__,
        "quel.rail[1].getOperationalState(&state)");
  err.e(r1.getVoltage(&c1.voltage), __LINE__, "quel.rail[1].getVoltage(&voltage)");
  err.e(r1.getCurrent(&c1.current), __LINE__, "quel.rail[1].getCurrent(&current)");
  if (err.atErrorLimit()) return;

  if (!_readSystemTail(model->system, current, true, err)) return;
  _emitSample(current);
}
