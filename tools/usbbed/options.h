// Command line of with-simulated-devices: the simulator's --device options
// (as korvane-sim takes them, without the TCP ones), then "--" and the
// command to run with the devices on an emulated USB bus:
//   with-simulated-devices --device model=4,serial=0x1234ABCD [--device ...]
//                          [--heartbeat MS] [--verbose] -- COMMAND [ARGS...]
#pragma once

#include <string>
#include <vector>

#include "usbbed/device_spec.h"

namespace korvusb {

struct BedCommandLine {
  std::vector<DeviceSpec> devices;
  std::vector<std::string> command;
  bool verbose = false;  // list the bus on standard error before running the command
  bool help = false;
};

// Throws korvsim::UsageError.
BedCommandLine parseBedCommandLine(const std::vector<std::string>& args);  // args without the program name
const char* bedUsageText();

}  // namespace korvusb
