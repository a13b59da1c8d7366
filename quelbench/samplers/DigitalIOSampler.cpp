// Sampler of the digital I/O and serial module: eight digital pins, three
// rails, four UARTs and the USB hub mode.

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "QuelTables.h"

namespace {

// Sends the changed parts of a request to the module in the order pins, rails, hub mode, UARTs and
// system, then reads the same groups back into the current record. Each group has a coarse
// comparison with the base record in front of the per-field ones, so an unchanged group costs no
// device calls. Rails, hub mode and UARTs are read back in full in each sample and need no reread
// flags here. Reaching the error limit ends the sample before it is emitted.
constexpr int kPins = 8;
constexpr int kRails = 3;
constexpr int kUarts = 4;

}  // namespace

// Without a request, base is not used by this function's own code and the module is only read;
// with one, base must be a valid record.
void QuelEngine::_sampleDevice(aZorlan* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  KorvaneError err(current->serialNumber, getString_deviceType(current->model, QString()), this, 0);

  if (requested) {
    _applyDigital(model->digital, kPins, requested, base, current, err, false, true);
    if (!requested->sameRails(*base)) {
      for (int j = 0; j < kRails; ++j) {
        const RailData_t& want = requested->rail[j];
        const RailData_t& was = base->rail[j];
        // The enable is compared for all three rails and goes out before the mode or voltage of
        // the same rail.
        if (want.enable != was.enable) {
          err.e(model->rail[j].setEnable(want.enable), __LINE__,
                _callText("quel.rail[%d].setEnableExternal(enableExternal);", j));
        }
        // Rail 0 has a mode; rails 1 and 2 a voltage set-point.
        if (j == 0 && want.operationalMode != was.operationalMode) {
          err.e(model->rail[j].setOperationalMode(want.operationalMode), __LINE__,
                _callText("quel.rail[%d].setOperationalMode(operationMode);", j));
        }
        if (j != 0 && want.voltageSetpoint != was.voltageSetpoint) {
          err.e(model->rail[j].setVoltage(want.voltageSetpoint), __LINE__,
                _callText("quel.rail[%d].setVoltage(voltage);", j));
        }
      }
    }
    // The group comparison alone does not tell that the hub mode is what changed, so the field is
    // compared as well.
    if (!requested->sameUSB(*base) && requested->hubMode != base->hubMode) {
      err.e(model->usb.setHubMode(requested->hubMode), __LINE__, "quel.usb.setHubMode(mode);");
    }
    if (!requested->sameUART(*base)) {
      for (int j = 0; j < kUarts; ++j) {
        // Compares the raw numbers, not on and off: going from 1 to 5 counts as a change and sends
        // setEnable(1) once more.
        if (requested->uartEnable[j] == base->uartEnable[j]) continue;
        // Any nonzero request is sent as 1, so the module is given 0 or 1 and the logged call text
        // matches what was sent.
        const bool on = requested->uartEnable[j] != 0;
        err.e(model->uart[j].setEnable(on ? 1 : 0), __LINE__,
              _callText(on ? "quel.uart[%d].setEnable(1);" : "quel.uart[%d].setEnable(0);", j));
      }
    }
    if (!_applySystem(model->system, requested, base, err)) return;
  }

  if (!_readDigital(model->digital, kPins, current, err)) return;

  // Points into the current record, so the reads below fill it directly.
  RailData_t* r = current->rail.data();
  // The rails are read one by one because they offer different values: rail 0 also has mode, state
  // and temperature. The voltage read goes to the voltage field; the set-point field of the record
  // is not filled here.
  err.e(model->rail[0].getEnable(&r[0].enable), __LINE__, "quel.rail[0].getEnableExternal(&externalState);");
  err.e(model->rail[0].getOperationalMode(&r[0].operationalMode), __LINE__,
        "quel.rail[0].getOperationalMode(&mode);");
  err.e(model->rail[0].getOperationalState(&r[0].operationalState), __LINE__,
        "quel.rail[0].getOperationalState(&state);");
  err.e(model->rail[0].getVoltage(&r[0].voltage), __LINE__, "quel.rail[0].getVoltage(&voltage);");
  err.e(model->rail[0].getTemperature(&r[0].temperature), __LINE__, "quel.rail[0].getTemperature(&temp);");
  // One check per rail, so up to five failing calls can pass before the sample is given up.
  if (err.atErrorLimit()) return;
  err.e(model->rail[1].getEnable(&r[1].enable), __LINE__, "quel.rail[1].getEnableExternal(&externalState);");
  err.e(model->rail[1].getVoltage(&r[1].voltage), __LINE__, "quel.rail[1].getVoltage(&voltage);");
  if (err.atErrorLimit()) return;
  err.e(model->rail[2].getEnable(&r[2].enable), __LINE__, "quel.rail[2].enableExternal(&externalState);");
  err.e(model->rail[2].getVoltage(&r[2].voltage), __LINE__, "quel.rail[2].getVoltage(&voltage);");
  if (err.atErrorLimit()) return;
  err.e(model->usb.getHubMode(&current->hubMode), __LINE__, "quel.usb.getHubMode(&hubMode);");
  if (err.atErrorLimit()) return;
  for (int j = 0; j < kUarts; ++j) {
    err.e(model->uart[j].getEnable(&current->uartEnable[j]), __LINE__,
          _callText("quel.uart[%d].getEnable(&enable);", j));
    if (err.atErrorLimit()) return;
  }

  if (!_readSystemTail(model->system, current, true, err)) return;
  // Reached when no check above returned; the record then holds this pass's readings for all
  // groups.
  _emitSample(current);
}
