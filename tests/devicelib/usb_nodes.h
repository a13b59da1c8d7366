// Device nodes for the USB tests: they link the core's test build, whose node
// directory lies in the build tree, and use serial numbers that no other test
// process of the same build uses at the same time.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "aStreamUSB.h"

namespace usbtest {

// The node directory, created when missing.
inline std::string nodeDirectory() {
  mkdir(kvusb_node_directory(), 0755);
  return kvusb_node_directory();
}

// A serial number of this process: salt (non-zero) in the top byte, the
// process id below.
inline uint32_t uniqueSerial(uint8_t salt) {
  return static_cast<uint32_t>(salt) << 24 | (static_cast<uint32_t>(getpid()) & 0xFFFFFF);
}

inline std::string nodePath(uint32_t serial) {
  char leaf[32];
  snprintf(leaf, sizeof leaf, "/korvane.%08X", static_cast<unsigned>(serial));
  return nodeDirectory() + leaf;
}

}  // namespace usbtest
