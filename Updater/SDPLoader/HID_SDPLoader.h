#pragma once
// The serial download protocol over USB HID (hidapi): command and data
// packets go out as reports 1 and 2; the device answers with report 3 (its
// security word) and report 4 (status or data).

#include <stdint.h>

#include "SDPLoader_Interface.h"

struct hid_device_;

class HID_SDPLoader : public SDPLoader_Interface {
 public:
  // The boot ROM's USB identity as the updater looks for it.
  static const uint16_t NXP_VENDOR_ID = 0x1FC9;
  static const uint16_t ROM_PRODUCT_ID = 0x0130;
  // Report 3 kept with its identifier, report 4 in full.
  static const size_t RESPONSE_LENGTH = 70;

  HID_SDPLoader(uint16_t vendorId, uint16_t productId);
  ~HID_SDPLoader() override;
  HID_SDPLoader(const HID_SDPLoader&) = delete;
  HID_SDPLoader& operator=(const HID_SDPLoader&) = delete;

  bool init() override;
  ssize_t writeData(const std::vector<uint8_t>& packet) override;
  ssize_t readData(std::vector<uint8_t>& response, unsigned timeoutMs) override;
  bool getDataFromBuffer(const std::vector<uint8_t>& response, unsigned index, unsigned& value) override;

 private:
  hid_device_* handle;
  uint16_t vendorId;
  uint16_t productId;
};
