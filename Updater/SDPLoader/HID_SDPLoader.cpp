#include "HID_SDPLoader.h"

#include <hidapi/hidapi.h>
#include <stdio.h>

#include "Log.h"
#include "aTime.h"

HID_SDPLoader::HID_SDPLoader(uint16_t vendor, uint16_t product)
    : handle(nullptr), vendorId(vendor), productId(product) {}

HID_SDPLoader::~HID_SDPLoader() {
  if (handle != nullptr) hid_close(handle);
  hid_exit();
}

bool HID_SDPLoader::init() {
  if (handle != nullptr) return true;
  hid_init();
  handle = hid_open(vendorId, productId, nullptr);
  Log::FPrintf(stdout, Log::DEBUG_iMXSerial, "handle: %p\n", static_cast<void*>(handle));
  return handle != nullptr;
}

ssize_t HID_SDPLoader::writeData(const std::vector<uint8_t>& packet) {
  if (handle == nullptr || packet.empty()) return -1;
  return hid_write(handle, packet.data(), packet.size());
}

ssize_t HID_SDPLoader::readData(std::vector<uint8_t>& response, unsigned timeoutMs) {
  if (handle == nullptr) return -1;
  // Takes the reports that have arrived, and waits within the limit until a
  // whole answer is there: a slow device's answer is not left to answer the
  // next request.
  const uint64_t end = aTime_GetMSTicks() + timeoutMs;
  ssize_t total = 0;
  for (;;) {
    const uint64_t now = aTime_GetMSTicks();
    const bool whole = total >= static_cast<ssize_t>(RESPONSE_LENGTH);
    const int wait = whole || now >= end ? 0 : static_cast<int>(end - now);
    unsigned char report[65] = {0};
    int n = hid_read_timeout(handle, report, sizeof(report), wait);
    if (n < 0) break;
    if (n == 0) {
      if (wait == 0 || aTime_GetMSTicks() >= end) break;
      continue;  // woken before its time
    }
    // Report 3 carries one word behind its identifier.
    size_t take = report[0] == 3 && n > 5 ? 5 : static_cast<size_t>(n);
    response.insert(response.end(), report, report + take);
    total += static_cast<ssize_t>(take);
  }
  return total;
}

bool HID_SDPLoader::getDataFromBuffer(const std::vector<uint8_t>& response, unsigned index, unsigned& value) {
  if (index > 15 || response.size() != RESPONSE_LENGTH) return false;
  value |= LittleEndianWord(response.data() + index + 6);
  return true;
}
