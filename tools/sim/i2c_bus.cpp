/*
 * Answers I2C transactions from maps held in memory. handle() checks a request step by step and
 * sends each failure through refusal(). The low address bit selects read or write and is cleared
 * in the map key, so both directions reach the same target.
 */
#include "sim/i2c_bus.h"

#include <algorithm>

#include "sim/protocol.h"

namespace korvsim {
namespace {

constexpr uint8_t kPullupAddress = 1;
constexpr uint8_t kMaxSpeed = 3;
constexpr uint8_t kStatusError = 0x80;

}  // namespace

Bytes I2CBus::refusal(const Bytes& request, uint8_t code) const {
  // Also serves requests too short to name a bus or address, which are reported as 0.
  const uint8_t bus = request.size() > 1 ? request[1] : 0;
  const uint8_t address = request.size() > 2 ? request[2] : 0;
  return {kCommand, bus, address, 0, static_cast<uint8_t>(kStatusError | code)};
}

Bytes I2CBus::handle(const Bytes& request) {
  if (request.size() < 4) return refusal(request, kErrShortCommand);
  const uint8_t bus = request[1];
  const uint8_t address = request[2];
  if (bus >= buses_) return refusal(request, kErrIndexRange);

  // Must come before the five-byte check, since a pull-up request has only four bytes.
  if (address == kPullupAddress) {
    pullups_[bus] = request[3] != 0;
    return {kCommand, bus, address, 0, 0};
  }
  if (request.size() < 5) return refusal(request, kErrShortCommand);
  const uint8_t length = request[3];
  const uint8_t speed = request[4];
  if (speed > kMaxSpeed) return refusal(request, kErrParam);
  // Stored before the target lookup, so lastSpeed() also reflects transactions that nobody
  // acknowledged.
  speeds_[bus] = speed;
  auto target = targets_.find(key(bus, address));
  if (target == targets_.end()) return refusal(request, kErrIO);

  if (address & 1) {
    const uint8_t count = std::min(length, kMaxData);
    Bytes reply{kCommand, bus, address, count, 0};
    // Reads past the stored bytes give zeros: two stored bytes read with length 4 return those two
    // and 00 00.
    for (uint8_t i = 0; i < count; ++i) reply.push_back(i < target->second.size() ? target->second[i] : 0);
    return reply;
  }
  // A length of 3 needs at least 8 request bytes. A refused write leaves the target's contents as
  // they were.
  if (length > kMaxData || request.size() < 5u + length) return refusal(request, kErrShortCommand);
  target->second.assign(request.begin() + 5, request.begin() + 5 + length);
  return {kCommand, bus, address, 0, 0};
}

void I2CBus::addTarget(uint8_t bus, uint8_t address, Bytes contents) {
  targets_[key(bus, address)] = std::move(contents);
}

bool I2CBus::hasTarget(uint8_t bus, uint8_t address) const { return targets_.count(key(bus, address)) != 0; }

Bytes I2CBus::contents(uint8_t bus, uint8_t address) const {
  auto it = targets_.find(key(bus, address));
  // Empty for a missing target as well as an empty one; hasTarget() tells them apart.
  return it == targets_.end() ? Bytes{} : it->second;
}

bool I2CBus::pullup(uint8_t bus) const {
  auto it = pullups_.find(bus);
  return it != pullups_.end() && it->second;
}

uint8_t I2CBus::lastSpeed(uint8_t bus) const {
  auto it = speeds_.find(bus);
  return it == speeds_.end() ? 0 : it->second;
}

}  // namespace korvsim
