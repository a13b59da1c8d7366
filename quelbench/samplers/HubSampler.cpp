// Sampler of the programmable USB-C hub: the power rules of seven ports
// (source list 0 and sink list 2, seven rules each), written on request and
// read back one rule per sample; and the seven hub ports' mode, data speed,
// power enable and VBUS readings, read every tenth sample (mode and power
// enable also right after a write of them).

#include "Korvane-PreRelease.h"
#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "QuelTables.h"

namespace {

constexpr int kPorts = 7;
constexpr int kRules = 7;
constexpr uint8_t kSource = 0;
constexpr uint8_t kSink = 2;
// One (port, rule) pair is read in each of the first 49 samples of every 100.
constexpr uint32_t kRuleCycle = 100;
constexpr uint32_t kPortCycle = 10;

// Record slot r is the device's rule r + 1.
uint8_t ruleIndex(int r) { return static_cast<uint8_t>(r + 1); }

}  // namespace

void QuelEngine::_sampleDevice(aOvra9* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  KorvaneError err(current->serialNumber, getString_deviceType(current->model, QString()), this, 0);

  if (requested) {
    // Every rule or enable write is read back at once; a stop after each port.
    for (int p = 0; p < kPorts; ++p) {
      auto& pd = model->pd[p];
      for (int r = 0; r < kRules; ++r) {
        for (uint8_t t : {kSink, kSource}) {
          if (requested->pdRuleEnable[p][t][r] == base->pdRuleEnable[p][t][r]) continue;
          err.e(pd.setPowerRuleEnable(t, ruleIndex(r), requested->pdRuleEnable[p][t][r]), __LINE__,
                "quel.pd[x].setPowerRuleEnable");
          err.e(pd.getPowerRuleEnable(t, ruleIndex(r), &current->pdRuleEnable[p][t][r]), __LINE__,
                "quel.pd[x].getPowerRuleEnable");
        }
      }
      if (err.atErrorLimit()) return;
    }
    for (int p = 0; p < kPorts; ++p) {
      auto& pd = model->pd[p];
      for (int r = 0; r < kRules; ++r) {
        for (uint8_t t : {kSink, kSource}) {
          if (requested->pdRules[p][t][r] == base->pdRules[p][t][r]) continue;
          err.e(pd.setPowerRule(t, ruleIndex(r), requested->pdRules[p][t][r]), __LINE__, "quel.pd[x].setPowerRule");
          err.e(pd.getPowerRule(t, ruleIndex(r), &current->pdRules[p][t][r]), __LINE__, "quel.pd[x].getPowerRule");
        }
      }
      if (err.atErrorLimit()) return;
    }
    for (int p = 0; p < kPorts; ++p) {
      auto& pd = model->pd[p];
      for (int r = 0; r < kRules; ++r) {
        for (uint8_t t : {kSource, kSink}) {
          if (requested->pdRuleResetRequest[p][t][r] == base->pdRuleResetRequest[p][t][r]) continue;
          err.e(pd.resetPowerRuleToDefault(t, ruleIndex(r)), __LINE__, "quel.pd[x].resetPowerRuleToDefault");
          err.e(pd.getPowerRule(t, ruleIndex(r), &current->pdRules[p][t][r]), __LINE__, "quel.pd[x].getPowerRule");
        }
      }
    }
    for (int i = 0; i < kPorts; ++i) {
      auto& port = model->hub.port[i];
      const HubPortData_t& want = requested->hubPort[i];
      // Mode and power enable are shown as the device reports them once the
      // write went through, so the sample after a request shows the new
      // value rather than the one before until the next port read.
      if (want.mode != base->hubPort[i].mode) {
        const aErr result = port.setMode(want.mode);
        err.e(result, __LINE__, "quel.hub.port[x].setMode");
        if (result == aErrNone) {
          err.e(port.getMode(&current->hubPort[i].mode), __LINE__, "quel.hub.port[x].getMode");
        }
      }
      if (want.powerEnable != base->hubPort[i].powerEnable) {
        const aErr result = port.setPowerEnable(want.powerEnable);
        err.e(result, __LINE__, "quel.hub.port[x].setPowerEnable");
        if (result == aErrNone) {
          err.e(port.getPowerEnable(&current->hubPort[i].powerEnable), __LINE__, "quel.hub.port[x].getPowerEnable");
        }
      }
    }
    if (!_applySystem(model->system, requested, base, err)) return;
  }

  // Unsigned: past its largest value the count wraps and the remainders stay
  // in range.
  const uint32_t count = static_cast<uint32_t>(current->sampleCount);
  const uint32_t k = count % kRuleCycle;
  if (k < kPorts * kRules) {
    const int p = static_cast<int>(k / kRules);
    const int r = static_cast<int>(k % kRules);
    auto& pd = model->pd[p];
    err.e(pd.getPowerRule(kSink, ruleIndex(r), &current->pdRules[p][kSink][r]), __LINE__, "quel.pd[x].getPowerRule");
    err.e(pd.getPowerRule(kSource, ruleIndex(r), &current->pdRules[p][kSource][r]), __LINE__,
          "quel.pd[x].getPowerRule");
    err.e(pd.getPowerRuleEnable(kSink, ruleIndex(r), &current->pdRuleEnable[p][kSink][r]), __LINE__,
          "quel.pd[x].getPowerRuleEnable");
    err.e(pd.getPowerRuleEnable(kSource, ruleIndex(r), &current->pdRuleEnable[p][kSource][r]), __LINE__,
          "quel.pd[x].getPowerRuleEnable");
    if (err.atErrorLimit()) return;
  }
  if (count % kPortCycle == 0) {
    for (int i = 0; i < kPorts; ++i) {
      auto& port = model->hub.port[i];
      HubPortData_t& h = current->hubPort[i];
      err.e(port.getMode(&h.mode), __LINE__, "quel.hub.port[x].getMode");
      err.e(port.getDataSpeed(&h.dataSpeed), __LINE__, "quel.hub.port[x].getDataSpeed");
      err.e(port.getPowerEnable(&h.powerEnable), __LINE__, "quel.hub.port[x].getPowerEnable");
      // VBUS readings for the form's per-port plots.
      err.e(port.getVBUSVoltage(&current->usbPortVoltage[i]), __LINE__, "quel.hub.port[x].getVBUSVoltage");
      err.e(port.getVBUSCurrent(&current->usbPortCurrent[i]), __LINE__, "quel.hub.port[x].getVBUSCurrent");
    }
  }
  if (err.atErrorLimit()) return;

  if (!_readSystemTail(model->system, current, false, err)) return;
  current->sampleCount = static_cast<int32_t>(count + 1);
  _emitSample(current);
}
