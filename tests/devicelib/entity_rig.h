// A rig of simulated devices, one per model whose entities the entity class
// tests reach, each connected through its model class over TCP.
#pragma once

#include <memory>
#include <vector>

#include "Korvane-models.h"
#include "api_fixture.h"

namespace apitest {

// The order is a contract: start() fills its models and modules arrays by these positions. A new
// device needs its entry at the same place in all three, before kRigSims, which serves as the
// count.
enum RigSim { kWirrel, kZorlan, kZorkal, kTravo, kOvra9, kRigSims };

inline linkSpec modelSpec(uint16_t port, uint32_t serial, uint8_t model) {
  linkSpec spec = tcpSpec(port, serial);
  spec.model = model;
  return spec;
}

inline Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
// Most significant byte first, as values travel in packets. The casts keep the low eight bits, so
// be32(7) is {0, 0, 0, 7}.
inline Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Rig {
  std::unique_ptr<korvsim::SimulatedDevice> sims[kRigSims];
  std::unique_ptr<aWirrel> wirrel;
  std::unique_ptr<aZorlan> zorlan;
  std::unique_ptr<aZorkal> zorkal;
  std::unique_ptr<aTravo> travo;
  std::unique_ptr<aOvra9> ovra9;

  // Every model connected; false when one could not be.
  bool start() {
    const uint8_t models[kRigSims] = {5, 13, 18, 21, 24};
    for (int i = 0; i < kRigSims; ++i) {
      korvsim::DeviceConfig config;
      config.serial = 0x10000000u + models[i];
      config.model = models[i];
      // Every simulator must exist before the connect loop, which asks each for its port. Serials
      // derive from the model, so model 18 gets 0x10000012.
      sims[i] = std::make_unique<korvsim::SimulatedDevice>(config);
    }
    wirrel = std::make_unique<aWirrel>();
    zorlan = std::make_unique<aZorlan>();
    zorkal = std::make_unique<aZorkal>();
    travo = std::make_unique<aTravo>();
    ovra9 = std::make_unique<aOvra9>();
    Module* modules[kRigSims] = {wirrel.get(), zorlan.get(), zorkal.get(), travo.get(), ovra9.get()};
    for (int i = 0; i < kRigSims; ++i) {
      if (modules[i]->connectFromSpec(modelSpec(sims[i]->port(), 0x10000000u + models[i], models[i])) != aErrNone)
        return false;
      // Connecting also sends a frame {1} to address 0xAF. Waiting for it here keeps it from
      // arriving after a test has cleared the log and being counted as that test's traffic.
      if (!waitReceived(sims[i]->device(), 0xAF, {1})) return false;
    }
    return true;
  }

  // Models go before their devices.
  ~Rig() {
    // reset() on an empty pointer does nothing, so a rig that was not started can be destroyed
    // too.
    wirrel.reset();
    zorlan.reset();
    zorkal.reset();
    travo.reset();
    ovra9.reset();
  }

  // Valid only after start() has created the simulators; before that sims[sim] is null.
  korvsim::Device& device(int sim) { return sims[sim]->device(); }
  uint8_t address(int sim) { return device(sim).moduleAddress(); }
};

}  // namespace apitest
