#pragma once
// Simulated devices the updater reaches over TCP/IP: each served on its own
// loopback address and announced by a discovery responder, inside a private
// network namespace so that no multicast leaves the test. Needs root; tests
// skip without it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/discovery_responder.h"
#include "sim/simulated_device.h"
#include "support/private_network.h"

class SimRig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net_.ready()) {
      if (net_.unavailable()) GTEST_SKIP() << net_.reason();
      FAIL() << net_.reason();
    }
    responder_ = std::make_unique<korvsim::DiscoveryResponder>();
  }

  korvsim::Device& AddDevice(const korvsim::DeviceConfig& config) {
    korvsim::TcpConfig tcp;
    tcp.address = "127.0.0." + std::to_string(5 + devices_.size());
    devices_.push_back(std::make_unique<korvsim::SimulatedDevice>(config, tcp));
    responder_->add(*devices_.back());
    return devices_.back()->device();
  }

  // Takes every device off the network (the responder forgets it first).
  void ClearDevices() {
    for (const auto& device : devices_) responder_->remove(*device);
    devices_.clear();
  }

  // A Wirrel with the modules behind it, not routing to the host: requests
  // reach its modules all the same.
  korvsim::Device& AddRouter(uint32_t serial, uint32_t version, const std::vector<korvsim::RoutedModule>& routed) {
    korvsim::DeviceConfig config = Config(serial, 5, version);
    config.routed = routed;
    return AddDevice(config);
  }

  // Whether the router routes to the host (system option 0x14).
  static bool RoutesToHost(korvsim::Device& router) { return router.value(0x03, 0x14).value_or(0) != 0; }

  // How many resets the router passed on to the module at `module`.
  static size_t ResetsOfModule(korvsim::Device& router, uint8_t module) {
    return router.log().count(korvsim::Direction::Received, korvsim::frameStartsWith({module, 3, 0x03, 0x8B, 0x20}));
  }

  static korvsim::DeviceConfig Config(uint32_t serial, uint8_t model, uint32_t version) {
    korvsim::DeviceConfig config;
    config.serial = serial;
    config.model = model;
    config.version = version;
    return config;
  }

  korvtest::PrivateNetwork net_{{"127.0.0.2"}};
  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> devices_;
  std::unique_ptr<korvsim::DiscoveryResponder> responder_;  // goes before the devices it serves
};
