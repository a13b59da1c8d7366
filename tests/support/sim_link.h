#pragma once
// Helpers for tests that talk to simulated devices: the TCP link specifier
// of a device served on the loopback address, and frame bytes as text.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "aDiscover.h"

namespace support {

inline linkSpec loopbackSpec(uint32_t serial, uint8_t model, uint16_t port) {
  linkSpec spec{};
  spec.type = TCPIP;
  spec.serial_num = serial;
  spec.model = model;
  spec.t.ip.ip_address = htonl(INADDR_LOOPBACK);
  spec.t.ip.ip_port = port;
  return spec;
}

// "12 83 20 02": upper-case hexadecimal bytes separated by spaces.
inline std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
    s += b;
  }
  return s;
}

}  // namespace support
