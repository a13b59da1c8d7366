// Sampler of the relay module: four digital pins and four relays.

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "QuelTables.h"

namespace {

constexpr int kPins = 4;
constexpr int kRelays = 4;

}  // namespace

// Relays that differ between requested and base are written first, then all four are read back
// into current, so the emitted sample holds what the device reports and not what was asked for.
// base must be valid whenever requested is.
void QuelEngine::_sampleDevice(aZorkal* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  KorvaneError err(current->serialNumber, getString_deviceType(current->model, QString()), this, 0);

  if (requested) {
    _applyDigital(model->digital, kPins, requested, base, current, err, false, false);
    // The relay voltages are part of the gate only.
    if (!requested->sameRelay(*base)) {
      for (int j = 0; j < kRelays; ++j) {
        // The gate can open for a relay voltage alone; this test then finds equal states and
        // nothing is written.
        if (requested->relayState[j] != base->relayState[j]) {
          err.e(model->relay[j].setEnable(requested->relayState[j]), __LINE__,
                _callText("quel.relay[%d].setState(state);", j));
        }
      }
    }
    if (!_applySystem(model->system, requested, base, err)) return;
  }

  if (!_readDigitalAlways(model->digital, kPins, current, err, "quel.digital[%d].getState(config);",
                          "quel.digital[%d].getConfiguration(state);")) {
    return;
  }
  for (int j = 0; j < kRelays; ++j) {
    err.e(model->relay[j].getEnable(&current->relayState[j]), __LINE__,
          _callText("quel.relay[%d].getState(&state);", j));
    // Tested after each relay, so the remaining ones are not tried once the limit is reached.
    if (err.atErrorLimit()) return;
  }
  if (!_readSystemTail(model->system, current, true, err)) return;
  _emitSample(current);
}
