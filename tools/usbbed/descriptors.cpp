/*
 * Builds USB descriptors as byte vectors, each starting with its own length and its type, with
 * 16-bit fields low byte first. makeIdentity() settles the IDs and strings, which the device
 * descriptor refers to by index and stringDescriptor() returns as text. The optional HID report
 * length selects the interface: with it the configuration describes a HID device, without it the
 * vendor-specific one. A host matches these bytes against the lengths they state, so a field added
 * or removed means changing the length byte too.
 */
#include "usbbed/descriptors.h"

#include <cstdio>

#include "sim/models.h"

namespace korvusb {
namespace {

// 0x0200 becomes 00 02.
void appendLittleEndian16(korvsim::Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

uint16_t vendorId() { return KORVANE_USB_VENDOR_ID; }

UsbIdentity makeIdentity(uint8_t model, uint32_t serial, std::optional<uint16_t> vendor,
                         std::optional<uint16_t> product, std::optional<std::string> serialText) {
  UsbIdentity id;
  id.vendor = vendor ? *vendor : vendorId();
  id.product = product ? *product : model;
  id.manufacturer = "Korvane";
  // Null for an unknown model, which then gets the generic name.
  const korvsim::ModelInfo* info = korvsim::findModel(model);
  id.productName = info ? info->name : "Korvane device";
  if (serialText) {
    id.serial = *serialText;
  } else {
    // Eight hex digits and the terminating null: serial 0x1A2B gives "00001A2B".
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(serial));
    id.serial = text;
  }
  return id;
}

korvsim::Bytes deviceDescriptor(const UsbIdentity& id) {
  korvsim::Bytes d = {18, 1};
  appendLittleEndian16(d, 0x0200);   // USB 2.0
  d.insert(d.end(), {0, 0, 0, 64});  // class per interface, control endpoint packet size
  appendLittleEndian16(d, id.vendor);
  appendLittleEndian16(d, id.product);
  appendLittleEndian16(d, id.bcdDevice);
  // The string indexes must be those stringDescriptor() answers to; the last 1 is the number of
  // configurations. With these four bytes the total is 2 + 2 + 4 + 6 + 4 = 18, as stated in the
  // first.
  d.insert(d.end(), {kManufacturerString, kProductString, kSerialString, 1});
  return d;
}

korvsim::Bytes hidDescriptor(uint16_t reportLength) {
  korvsim::Bytes d = {9, kHidDescriptor};
  appendLittleEndian16(d, 0x0111);             // HID 1.11
  d.insert(d.end(), {0, 1, kReportDescriptor});  // no country, one report descriptor
  appendLittleEndian16(d, reportLength);
  return d;
}

korvsim::Bytes configurationDescriptor(std::optional<uint16_t> hidReportLength) {
  korvsim::Bytes d = {9, 2, 0, 0};  // total length filled in below
  d.insert(d.end(), {1, 1, 0, 0x80, 50});  // one interface, value 1, bus powered, 100 mA
  if (hidReportLength) {
    d.insert(d.end(), {9, 4, 0, 0, 1, kHidClass, 0, 0, 0});
    const korvsim::Bytes hid = hidDescriptor(*hidReportLength);
    d.insert(d.end(), hid.begin(), hid.end());
    d.insert(d.end(), {7, 5, kInEndpoint, 0x03});  // interrupt
    appendLittleEndian16(d, kHidMaxPacket);
    d.push_back(1);
  } else {
    d.insert(d.end(), {9, 4, 0, 0, 2, kInterfaceClass, kInterfaceSubclass, kInterfaceProtocol, 0});
    for (uint8_t address : {kInEndpoint, kOutEndpoint}) {
      d.insert(d.end(), {7, 5, address, 0x02});  // bulk
      appendLittleEndian16(d, kMaxPacket);
      d.push_back(0);
    }
  }
  // The total covers the interface, HID and endpoint descriptors as well, so it is known only now:
  // 9 + 9 + 7 + 7 = 32 for the vendor-specific interface, 9 + 9 + 9 + 7 = 34 for HID.
  d[2] = static_cast<uint8_t>(d.size());
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

korvsim::Bytes sysfsDescriptors(const UsbIdentity& id, std::optional<uint16_t> hidReportLength) {
  korvsim::Bytes d = deviceDescriptor(id);
  const korvsim::Bytes config = configurationDescriptor(hidReportLength);
  d.insert(d.end(), config.begin(), config.end());
  return d;
}

std::optional<korvsim::Bytes> stringDescriptor(const UsbIdentity& id, uint8_t index) {
  if (index == 0) return korvsim::Bytes{4, 3, 0x09, 0x04};  // English (US)
  const std::string* text = nullptr;
  if (index == kManufacturerString) text = &id.manufacturer;
  if (index == kProductString) text = &id.productName;
  if (index == kSerialString) text = &id.serial;
  if (!text) return std::nullopt;
  korvsim::Bytes d = {0, 3};
  // UTF-16LE of ASCII; a descriptor holds at most 126 characters.
  for (char c : text->substr(0, 126)) appendLittleEndian16(d, static_cast<uint8_t>(c));
  // Two header bytes plus two per character: "Korvane" gives 16. The cut at 126 characters gives
  // at most 254, which still fits the one-byte length.
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

}  // namespace korvusb
