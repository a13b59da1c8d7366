// The I2C buses of a module (command 0x08, raw transactions). Targets sit at
// even 8-bit addresses; each keeps the bytes last written to it and hands
// them back on a read. A transaction to an address where nobody answers is
// refused at once with an I/O error, as a bus without acknowledge would be.
//
//   [8, bus, address, length, speed, data...] -> [8, bus, address, 0, status]       write
//   [8, bus, address | 1, length, speed]      -> [8, bus, address | 1, n, status, n bytes]  read
//   [8, bus, 1, enable]                       -> [8, bus, 1, 0, status]              pull-ups
//
// status is 0, or 0x80 | error code.
#pragma once

#include <cstdint>
#include <map>

#include "sim/request_handler.h"

namespace korvsim {

class I2CBus : public RequestHandler {
 public:
  static constexpr uint8_t kCommand = 0x08;
  static constexpr uint8_t kMaxData = 23;  // 28 data bytes less the five-byte header

  explicit I2CBus(uint8_t buses) : buses_(buses) {}

  bool handles(uint8_t command) const override { return buses_ > 0 && command == kCommand; }
  Bytes handle(const Bytes& request) override;
  Bytes refusal(const Bytes& request, uint8_t code) const override;

  // A target that acknowledges at `address` (even) on `bus`.
  void addTarget(uint8_t bus, uint8_t address, Bytes contents = {});
  bool hasTarget(uint8_t bus, uint8_t address) const;
  Bytes contents(uint8_t bus, uint8_t address) const;
  bool pullup(uint8_t bus) const;
  // The speed code of the last transaction on the bus.
  uint8_t lastSpeed(uint8_t bus) const;

 private:
  static uint16_t key(uint8_t bus, uint8_t address) { return static_cast<uint16_t>(bus << 8 | (address & 0xFE)); }

  uint8_t buses_;
  std::map<uint16_t, Bytes> targets_;
  std::map<uint8_t, bool> pullups_;
  std::map<uint8_t, uint8_t> speeds_;
};

}  // namespace korvsim
