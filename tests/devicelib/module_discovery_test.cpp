// Connecting modules by discovery: simulated devices answer the UDP
// discovery query inside a private network namespace, so the multicast never
// leaves the test, and are then reached over TCP.

#include <memory>
#include <vector>

#include "api_fixture.h"
#include "sim/discovery_responder.h"
#include "support/private_network.h"

namespace {

using namespace apitest;

class SystemEntity : public EntityClass {};

class ModuleDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net_.ready()) {
      if (net_.unavailable()) GTEST_SKIP() << net_.reason();
      FAIL() << net_.reason();
    }
    responder_ = std::make_unique<korvsim::DiscoveryResponder>();
  }

  void addDevice(uint32_t serial, uint8_t model, const char* address) {
    korvsim::DeviceConfig config;
    config.serial = serial;
    config.model = model;
    korvsim::TcpConfig tcp;
    tcp.address = address;
    devices_.push_back(std::make_unique<korvsim::SimulatedDevice>(config, tcp));
    responder_->add(*devices_.back());
  }

  // The serial number the connected module reports through its system entity.
  static uint32_t serialOf(Module& module) {
    SystemEntity system;
    system.init(&module, kSys, 0);
    uint32_t serial = 0;
    EXPECT_EQ(system.getUEI32(0x09, &serial), aErrNone);
    return serial;
  }

  korvtest::PrivateNetwork net_;
  std::vector<std::unique_ptr<korvsim::SimulatedDevice>> devices_;
  std::unique_ptr<korvsim::DiscoveryResponder> responder_;  // goes before the devices it serves
};

TEST_F(ModuleDiscovery, ConnectsBySerialNumberAndAdoptsTheModulesAddress) {
  addDevice(0x11112222, 13, "127.0.0.5");  // model 13 sits at address 8
  addDevice(0x33334444, 5, "127.0.0.6");
  Module module(2, 13);
  ASSERT_EQ(module.connect(TCPIP, 0x11112222), aErrNone);
  EXPECT_TRUE(module.isConnected());
  EXPECT_EQ(module.getModuleAddress(), 8);
  linkSpec spec;
  ASSERT_EQ(module.getLinkSpecifier(&spec), aErrNone);
  EXPECT_EQ(spec.serial_num, 0x11112222u);
  EXPECT_EQ(serialOf(module), 0x11112222u);
  EXPECT_EQ(module.connect(TCPIP, 0x33334444), aErrBusy);
}

TEST_F(ModuleDiscovery, SerialNumberZeroTakesTheFirstModuleOfTheModel) {
  addDevice(0x11112222, 13, "127.0.0.5");
  addDevice(0x33334444, 5, "127.0.0.6");
  Module wirrel(8, 5);
  ASSERT_EQ(wirrel.discoverAndConnect(TCPIP, 0), aErrNone);
  EXPECT_EQ(wirrel.getModuleAddress(), 2);
  EXPECT_EQ(serialOf(wirrel), 0x33334444u);

  Module any(2, 0);  // model 0: whichever answers first
  ASSERT_EQ(any.discoverAndConnect(TCPIP, 0), aErrNone);
  const uint32_t serial = serialOf(any);
  EXPECT_TRUE(serial == 0x11112222u || serial == 0x33334444u) << serial;
}

TEST_F(ModuleDiscovery, AbsentDeviceOrModelIsNotFound) {
  addDevice(0x11112222, 13, "127.0.0.5");
  Module module(2, 5);
  EXPECT_EQ(module.connect(TCPIP, 0x0BAD0BAD), aErrNotFound);
  EXPECT_EQ(module.discoverAndConnect(TCPIP, 0), aErrNotFound) << "no module of model 5";
  EXPECT_FALSE(module.isConnected());
  EXPECT_EQ(module.getModuleAddress(), 2);
  linkSpec spec;
  EXPECT_EQ(module.getLinkSpecifier(&spec), aErrNotFound);
}

}  // namespace
