// Modules over USB: simulated devices served on pseudo-terminals and shown as
// device nodes in the test build's node directory, reached by a USB link
// specifier.

#include <memory>

#include "api_fixture.h"
#include "sim/pty_front_end.h"
#include "usb_nodes.h"

namespace {

using namespace apitest;

class SystemEntity : public EntityClass {};

// The spec starts value-initialised, so fields not set here stay zero. The same number goes into
// both serial_num and usb_id.
linkSpec usbSpec(uint32_t serial) {
  linkSpec spec{};
  spec.type = USB;
  spec.serial_num = serial;
  spec.model = kModel;
  spec.t.usb.usb_id = serial;
  return spec;
}

class ModuleUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    korvsim::DeviceConfig config = deviceConfig(6);
    config.serial = serial_;
    sim_ = std::make_unique<korvsim::PtySimulatedDevice>(config, korvsim::PtyConfig{usbtest::nodeDirectory()});
  }

  // Declared before sim_ and set when the fixture object is built, so SetUp can already give it to
  // the simulated device. GoogleTest builds a new fixture object for each test, so uniqueSerial is
  // asked again each time.
  const uint32_t serial_ = usbtest::uniqueSerial(0x6A);
  std::unique_ptr<korvsim::PtySimulatedDevice> sim_;
};

TEST_F(ModuleUsb, ConnectsBySpecifierAdoptsTheAddressAndTransfers) {
  Module module(2, kModel);
  ASSERT_EQ(module.connectFromSpec(usbSpec(serial_)), aErrNone);
  // The module was built with address 2, so reading 6 here shows that connecting replaced the
  // address.
  EXPECT_EQ(module.getModuleAddress(), 6);
  SystemEntity system;
  system.init(&module, kSys, 0);
  uint32_t serial = 0;
  EXPECT_EQ(system.getUEI32(0x09, &serial), aErrNone);
  EXPECT_EQ(serial, serial_);

  Bytes data(60);
  // The last value is 59 * 3 = 177, so nothing wraps and all 60 bytes differ. A lost or swapped
  // byte would show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  EXPECT_EQ(module.getLink()->loadStoreSlot(6, 0, 4, data.data(), data.size()), aErrNone);
  EXPECT_EQ(sim_->device().slotContents(0, 4), data);
  uint8_t echo[3] = {7, 8, 9};
  EXPECT_EQ(module.debug(echo, sizeof echo), aErrNone);

  // A second module through the first one's link shares the connection.
  Module routed(6, false, kModel);
  EXPECT_EQ(routed.connectThroughLinkModule(&module), aErrNone);
  SystemEntity other;
  other.init(&routed, kSys, 0);
  uint8_t model = 0;
  EXPECT_EQ(other.getUEI8(0x08, &model), aErrNone);
  EXPECT_EQ(model, kModel);
}

TEST_F(ModuleUsb, AbsentDeviceGivesAConnectionError) {
  Module module(2, kModel);
  // Flipping one bit yields a serial that differs from the one the simulated device was given.
  EXPECT_EQ(module.connectFromSpec(usbSpec(serial_ ^ 0x00800000)), aErrConnection);
  EXPECT_FALSE(module.isConnected());
  // A failed connection must leave the constructor's address in place.
  EXPECT_EQ(module.getModuleAddress(), 2);
}

}  // namespace
