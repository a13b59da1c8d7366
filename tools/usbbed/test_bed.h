// The emulated USB bus: simulated devices that the real, unmodified libusb
// of a program under test enumerates, opens, claims and talks to. The bus is
// a umockdev test bed (a fake sysfs and device nodes); the program runs as a
// child with umockdev's preload library, which forwards its usbdevfs ioctls
// to this process.
//
//   korvusb::DeviceSpec spec;
//   spec.device.model = 4;
//   spec.device.serial = 0x1234ABCD;
//   korvusb::TestBed bed({spec});
//   auto child = bed.spawn({"/path/to/program", "arg"});
//   bed.device(0).log().waitFor(korvsim::Direction::Received, pred, timeout);
//   bed.stall(0, korvusb::Endpoint::In);
//   EXPECT_EQ(child->wait(std::chrono::seconds(10)), 0);
//
// A device with a HidFunction makes a HID device instead (see device_spec.h).
//
// Devices sit on bus 1 as device numbers 2, 3, ... in the order given.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim/device.h"
#include "usbbed/child_process.h"
#include "usbbed/descriptors.h"
#include "usbbed/device_spec.h"

namespace korvusb {

class TestBed {
 public:
  // Throws std::invalid_argument for a device the simulator refuses and
  // std::runtime_error when the bus cannot be set up.
  explicit TestBed(const std::vector<DeviceSpec>& devices);
  ~TestBed();
  TestBed(const TestBed&) = delete;
  TestBed& operator=(const TestBed&) = delete;

  size_t size() const;
  korvsim::Device& device(size_t index);
  const UsbIdentity& identity(size_t index) const;
  std::string devnode(size_t index) const;  // "/dev/bus/usb/001/002" as the program under test sees it
  const std::string& rootDir() const;

  // What a child needs in its environment to see the bus (LD_PRELOAD,
  // UMOCKDEV_DIR, and for sanitizer builds their runtime options).
  std::vector<std::string> childEnvironment() const;
  // Runs a program under the bus; options.environment adds to childEnvironment().
  std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, SpawnOptions options = {}) const;

  // --- Faults ---
  void stall(size_t index, Endpoint endpoint);  // transfers stall until the host clears the halt
  bool halted(size_t index, Endpoint endpoint) const;
  void refuseClaim(size_t index, bool on = true);  // EBUSY, as if another program held the interface
  // Opening the node fails with EACCES. As root this needs a file that
  // even root may not open for writing; false when this machine has none.
  static bool canRefuseOpen();
  void refuseOpen(size_t index, bool on = true);  // throws std::runtime_error when !canRefuseOpen()
  void unplug(size_t index);                      // the device leaves the bus (uevent, sysfs and node removed)
  bool plugged(size_t index) const;
  UsbStats stats(size_t index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvusb
