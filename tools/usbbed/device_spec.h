// What the test bed is told about a device, and what it reports back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"

namespace korvusb {

// A device to put on the bus: the simulated device, plus overrides of its
// USB identity (for devices that a host must skip).
struct DeviceSpec {
  korvsim::DeviceConfig device;
  std::optional<uint16_t> vendor;         // default: the build's vendor ID
  std::optional<uint16_t> product;        // default: the model number
  std::optional<std::string> serialText;  // default: "%08X" of the serial number
};

enum class Endpoint { In, Out };

// What the hosts did with the device so far.
struct UsbStats {
  unsigned opens = 0;          // opens of the device node that reached the device
  unsigned claims = 0;         // successful interface claims
  unsigned refusedClaims = 0;  // claims answered with EBUSY
  unsigned releases = 0;
  unsigned clearHalts = 0;
  unsigned discards = 0;             // URBs the host cancelled (its transfer timed out)
  unsigned stalls = 0;               // bulk transfers ended with a stall
  std::vector<size_t> outTransfers;  // lengths of the completed bulk OUT transfers, in order (the latest 100000)
  size_t inBytes = 0;                // bytes delivered on bulk IN
};

}  // namespace korvusb
