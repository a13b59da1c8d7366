#pragma once
// A transport of the boot ROM's serial download protocol: opens the link,
// sends one packet, collects what the device sent and takes words out of it.

#include <stdint.h>
#include <sys/types.h>

#include <vector>

class SDPLoader_Interface {
 public:
  virtual ~SDPLoader_Interface() {}
  virtual bool init() = 0;
  virtual ssize_t writeData(const std::vector<uint8_t>& packet) = 0;
  virtual ssize_t readData(std::vector<uint8_t>& response, unsigned timeoutMs) = 0;
  // ORs the little-endian word at the index into value; false when the
  // response does not hold it.
  virtual bool getDataFromBuffer(const std::vector<uint8_t>& response, unsigned index, unsigned& value) = 0;

 protected:
  static unsigned LittleEndianWord(const uint8_t* p) {
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8) | (static_cast<unsigned>(p[2]) << 16) |
           (static_cast<unsigned>(p[3]) << 24);
  }
};
