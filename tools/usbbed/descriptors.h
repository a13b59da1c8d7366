// USB identity and descriptors of one simulated device: the device and
// configuration descriptors that the emulated sysfs carries, and the string
// descriptors the host reads by control transfer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/bytes.h"

namespace korvusb {

// Endpoints of the vendor-specific interface.
constexpr uint8_t kInEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x01;
constexpr uint16_t kMaxPacket = 64;
constexpr uint8_t kInterfaceClass = 0xFF;
constexpr uint8_t kInterfaceSubclass = 0x88;
constexpr uint8_t kInterfaceProtocol = 0x10;

// A HID device has one interrupt IN endpoint at the same address; it runs at
// high speed, so that a report of more than 64 bytes fits one packet.
constexpr uint8_t kHidClass = 0x03;
constexpr uint16_t kHidMaxPacket = 1024;
constexpr uint8_t kHidDescriptor = 0x21;
constexpr uint8_t kReportDescriptor = 0x22;

// String descriptor indexes.
constexpr uint8_t kManufacturerString = 1;
constexpr uint8_t kProductString = 2;
constexpr uint8_t kSerialString = 3;

// The maker's vendor ID of this build.
uint16_t vendorId();

struct UsbIdentity {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t bcdDevice = 0x0100;
  std::string manufacturer;
  std::string productName;
  std::string serial;
};

// The identity a device of this model and serial number shows: the build's
// vendor ID, the model as product ID, the serial number as "%08X". Each
// override replaces one of these (for devices the host must skip).
UsbIdentity makeIdentity(uint8_t model, uint32_t serial, std::optional<uint16_t> vendor = std::nullopt,
                         std::optional<uint16_t> product = std::nullopt,
                         std::optional<std::string> serialText = std::nullopt);

korvsim::Bytes deviceDescriptor(const UsbIdentity& id);
// With its interface and endpoint descriptors: the vendor-specific interface
// with two bulk endpoints, or with `hidReportLength` a HID interface.
korvsim::Bytes configurationDescriptor(std::optional<uint16_t> hidReportLength = std::nullopt);
// The HID class descriptor of a report descriptor of this length.
korvsim::Bytes hidDescriptor(uint16_t reportLength);
// What sysfs shows in "descriptors": device then configuration descriptor.
korvsim::Bytes sysfsDescriptors(const UsbIdentity& id, std::optional<uint16_t> hidReportLength = std::nullopt);
// String descriptor `index` (0: the language list); none for an unknown index.
std::optional<korvsim::Bytes> stringDescriptor(const UsbIdentity& id, uint8_t index);

}  // namespace korvusb
