#pragma once
// The simulated i.MX boot ROM as a HID device on the emulated USB bus.

#include <stdint.h>

#include <memory>

#include "imx_sdp_sim.h"
#include "usbbed/test_bed.h"

// The ROM's report front end as the bus's HID function.
class RomHid : public korvusb::HidFunction {
 public:
  explicit RomHid(bootsim::ImxSdpSim& rom) : rom_(rom) {}
  korvsim::Bytes reportDescriptor() const override { return bootsim::ImxSdpSim::HidReportDescriptor(); }
  bool output(const uint8_t* report, size_t length) override { return rom_.HidOutput(report, length); }
  korvsim::Bytes input() override { return rom_.HidInput(0); }

 private:
  bootsim::ImxSdpSim& rom_;
};

// NXP's vendor ID and, by default, the ROM's product ID.
inline korvusb::DeviceSpec RomDevice(bootsim::ImxSdpSim& rom, uint16_t product = 0x0130) {
  korvusb::DeviceSpec device;
  device.device.model = 4;
  device.vendor = 0x1FC9;
  device.product = product;
  device.hid = std::make_shared<RomHid>(rom);
  return device;
}
