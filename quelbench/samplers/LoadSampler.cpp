// Sampler of the electronic load: four digital pins and one load rail whose
// mode's high four bits select the live set-point.

#include <QDebug>

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "QuelTables.h"

namespace {

// Writes the changed settings of the load rail, then reads the rail's settings and measurements
// back into the current record. The operational mode steers the read phase: it is fetched early,
// and its high four bits decide which one of the four set-points is asked from the device while
// the others are zeroed in the record. Limits and measurements are read in any mode. The reads are
// split into groups with an error check after each, and the sample is emitted once all of them are
// through.
constexpr int kPins = 4;

// The high four bits of the mode: 0 constant current, 1 voltage, 2 power,
// 3 resistance.
enum LoadFamily { kCurrent = 0, kVoltage = 1, kPower = 2, kResistance = 3 };

}  // namespace

void QuelEngine::_sampleDevice(aZorbel1* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  KorvaneError err(current->serialNumber, getString_deviceType(current->model, QString()), this, 0);
  // A reference to the device object, so all calls below act on rail 0 of the model itself.
  auto& rail = model->rail[0];

  if (requested) {
    _applyDigital(model->digital, kPins, requested, base, current, err, false, false);
    if (!requested->sameRails(*base, 1)) {
      const RailData_t& want = requested->rail[0];
      const RailData_t& was = base->rail[0];
      // Set-points and limits go out before the mode, fault clearing last.
      if (want.enable != was.enable) {
        // The enable is the first of the rail writes: a request that changes it along with a limit
        // or set-point reaches the device enable first.
        err.e(rail.setEnable(want.enable), __LINE__,
              _callText("quel.rail[%d].setEnableExternal(enableExternal)", 0));
      }
      if (want.currentLimit != was.currentLimit) {
        err.e(rail.setCurrentLimit(want.currentLimit), __LINE__,
              _callText("quel.rail[%d].setCurrentLimit(currentLimit)", 0));
      }
      if (want.currentSetpoint != was.currentSetpoint) {
        qDebug().noquote().nospace() << "quel.rail[0].setCurrent(current) Val: " << want.currentSetpoint;
        err.e(rail.setCurrentSetpoint(want.currentSetpoint), __LINE__,
              _callText("quel.rail[%d].setCurrent(current)", 0));
      }
      // Each setting is compared on its own, so a request that moves one limit sends a single call
      // and leaves the others untouched.
      if (want.voltageMaxLimit != was.voltageMaxLimit) {
        err.e(rail.setVoltageMaxLimit(want.voltageMaxLimit), __LINE__,
              _callText("quel.rail[%d].setVoltageMaxLimit(voltageMaxLimit)", 0));
      }
      if (want.voltageMinLimit != was.voltageMinLimit) {
        err.e(rail.setVoltageMinLimit(want.voltageMinLimit), __LINE__,
              _callText("quel.rail[%d].setVoltageMinLimit(voltageMinLimit)", 0));
      }
      if (want.voltageSetpoint != was.voltageSetpoint) {
        err.e(rail.setVoltageSetpoint(want.voltageSetpoint), __LINE__,
              _callText("quel.rail[%d].setVoltage(voltage)", 0));
      }
      if (want.powerLimit != was.powerLimit) {
        err.e(rail.setPowerLimit(want.powerLimit), __LINE__,
              _callText("quel.rail[%d].setPowerLimit(powerLimit)", 0));
      }
      if (want.powerSetpoint != was.powerSetpoint) {
        err.e(rail.setPowerSetpoint(want.powerSetpoint), __LINE__, _callText("quel.rail[%d].setPower(power)", 0));
      }
      if (want.resistanceSetpoint != was.resistanceSetpoint) {
        err.e(rail.setResistanceSetpoint(want.resistanceSetpoint), __LINE__,
              _callText("quel.rail[%d].setResistance(resistance)", 0));
      }
      // Sent after the set-points so that the new mode finds its value in place. A request going
      // from mode 0x00 to 0x20 with a new power set-point sends setPowerSetpoint first and then
      // switches to constant power.
      if (want.operationalMode != was.operationalMode) {
        err.e(rail.setOperationalMode(want.operationalMode), __LINE__,
              _callText("quel.rail[%d].setOperationalMode(mode)", 0));
      }
      // A one-time command, not a setting: the flag itself triggers the call and base's flag is
      // not consulted. It still sits behind the sameRails gate, so it takes effect only if that
      // comparison reports a difference.
      if (want.clearFaultsRequest) {
        err.e(rail.clearFaults(), __LINE__, _callText("quel.rail[%d].clearFaults()", 0));
      }
    }
    // Runs after the rail writes; a false return skips the read phase and the sample.
    if (!_applySystem(model->system, requested, base, err)) return;
  }

  if (!_readDigitalAlways(model->digital, kPins, current, err, nullptr, nullptr)) return;

  RailData_t& c = current->rail[0];
  // Must come before the family is worked out below, which takes its bits from this field. After a
  // mode change in the same pass, this read makes the set-point choice follow the mode the device
  // reports, not the requested one.
  err.e(rail.getOperationalMode(&c.operationalMode), __LINE__, "quel.rail[0].getOperationalMode(&mode)");
  err.e(rail.getCurrentLimit(&c.currentLimit), __LINE__, "quel.rail[0].getCurrentLimit(&current)");
  err.e(rail.getVoltageMaxLimit(&c.voltageMaxLimit), __LINE__, "quel.rail[0].getVoltageMaxLimit(&voltage)");
  err.e(rail.getVoltageMinLimit(&c.voltageMinLimit), __LINE__, "quel.rail[0].getVoltageMinLimit(&voltage)");
  err.e(rail.getEnable(&c.enable), __LINE__, "quel.rail[0].getEnableExternal(&externalEnable)");
  if (err.atErrorLimit()) return;

  // A set-point outside the live family shows as 0.
  const int family = c.operationalMode >> 4;
  err.e(rail.getOperationalState(&c.operationalState), __LINE__, "quel.rail[0].getOperationalState(&state)");
  err.e(rail.getVoltage(&c.voltage), __LINE__, "quel.rail[0].getVoltage(&voltage)");
  // Mode 0x13 is 19, and 19 >> 4 is 1, so the voltage set-point is read and the other three become
  // 0. A mode of 0x40 gives 4, which matches no family, and all four become 0.
  if (family == kVoltage) {
    err.e(rail.getVoltageSetpoint(&c.voltageSetpoint), __LINE__, "quel.rail[0].getVoltageSetpoint(&voltage)");
  } else {
    // Clears the field in the record; nothing is sent to the device.
    c.voltageSetpoint = 0;
  }
  // The measured current is read in every family, since a load in voltage, power or resistance
  // mode draws current too.
  err.e(rail.getCurrent(&c.current), __LINE__, "quel.rail[0].getCurrent(&current)");
  if (family == kCurrent) {
    err.e(rail.getCurrentSetpoint(&c.currentSetpoint), __LINE__, "quel.rail[0].getCurrentSetpoint(&current)");
  } else {
    c.currentSetpoint = 0;
  }
  // Splits the measurements in two, so a failing device is given up before the power and
  // resistance calls.
  if (err.atErrorLimit()) return;

  err.e(rail.getPower(&c.power), __LINE__, "quel.rail[0].getPower(&power)");
  if (family == kPower) {
    err.e(rail.getPowerSetpoint(&c.powerSetpoint), __LINE__, "quel.rail[0].getPowerSetpoint(&power)");
  } else {
    c.powerSetpoint = 0;
  }
  // A limit, not a set-point, so it is read whatever the family is.
  err.e(rail.getPowerLimit(&c.powerLimit), __LINE__, "quel.rail[0].getPowerLimit(&power)");
  err.e(rail.getResistance(&c.resistance), __LINE__, "quel.rail[0].getResistance(&resistance)");
  if (family == kResistance) {
    err.e(rail.getResistanceSetpoint(&c.resistanceSetpoint), __LINE__,
          "quel.rail[0].getResistanceSetpoint(&resistance)");
  } else {
    // Without this, the record would go on showing the resistance from an earlier mode.
    c.resistanceSetpoint = 0;
  }
  err.e(rail.getTemperature(&c.temperature), __LINE__, "quel.rail[0].getTemperature(&temp)");
  if (err.atErrorLimit()) return;

  if (!_readSystemTail(model->system, current, true, err)) return;
  // The record sent out holds values read after the writes, so a setting the device refused shows
  // up here with the device's own value once its read succeeds.
  _emitSample(current);
}
