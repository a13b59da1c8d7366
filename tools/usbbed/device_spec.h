// What the test bed is told about a device, and what it reports back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "sim/device.h"

namespace korvusb {

// The function of a HID device: its report descriptor, the output reports
// the host sends and the input reports it answers with. Reports start with
// their report ID. Called on the bus's threads, one call at a time.
class HidFunction {
 public:
  virtual ~HidFunction() = default;
  virtual korvsim::Bytes reportDescriptor() const = 0;
  // An output report from the host (SET_REPORT); false when the device no
  // longer answers (the request stalls).
  virtual bool output(const uint8_t* report, size_t length) = 0;
  // The next input report waiting, without blocking; empty when none.
  // The bus asks after every output report and whenever the host reads.
  virtual korvsim::Bytes input() = 0;
};

// A device to put on the bus: the simulated device, plus overrides of its
// USB identity (for devices that a host must skip).
struct DeviceSpec {
  korvsim::DeviceConfig device;
  std::optional<uint16_t> vendor;         // default: the build's vendor ID
  std::optional<uint16_t> product;        // default: the model number
  std::optional<std::string> serialText;  // default: "%08X" of the serial number
  // Set: a HID device (interface class 3, one interrupt IN endpoint, output
  // reports by SET_REPORT); `device` then only names the product.
  std::shared_ptr<HidFunction> hid;
};

enum class Endpoint { In, Out };

// What the hosts did with the device so far.
struct UsbStats {
  unsigned opens = 0;          // opens of the device node that reached the device
  unsigned claims = 0;         // successful interface claims
  unsigned refusedClaims = 0;  // claims answered with EBUSY
  unsigned releases = 0;
  unsigned restarts = 0;       // the device restarted under the host that held it (it opens it again)
  unsigned clearHalts = 0;
  unsigned discards = 0;             // URBs the host cancelled (its transfer timed out)
  unsigned stalls = 0;               // bulk transfers ended with a stall
  unsigned outputReports = 0;        // SET_REPORT requests the HID function took
  std::vector<size_t> outTransfers;  // lengths of the completed bulk OUT transfers, in order (the latest 100000)
  size_t inBytes = 0;                // bytes delivered on bulk IN
};

}  // namespace korvusb
