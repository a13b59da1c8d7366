// Device-side framing: turns the host's byte stream into frames.
//
// The host sends [address][length][data] to the device's module address and
// to the control addresses 0xAD and 0xAF. There is no start marker or
// checksum, so the parser accepts only plausible frames and skips single
// bytes until one begins. A partial frame that stays incomplete for longer
// than the frame timeout is treated as garbage, so stray bytes never wedge
// the device (the host's sync burst of 0xAD 0x00 pairs is found again).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/protocol.h"

namespace korvsim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class FrameParser {
 public:
  FrameParser(uint8_t moduleAddress, std::chrono::milliseconds frameTimeout);

  // Feeds received bytes; complete frames are appended to `out`.
  void feed(const uint8_t* data, size_t size, TimePoint now, std::vector<Frame>& out);

  // Drops the first byte of a partial frame that has waited past its
  // deadline and parses the rest again.
  void expire(TimePoint now, std::vector<Frame>& out);

  // When a partial frame will be given up, if one is pending.
  std::optional<TimePoint> deadline() const;

  // Accepts frames to another module address too (a module reached through
  // this one).
  void addModuleAddress(uint8_t address) { others_.push_back(address); }

  // Forgets every buffered byte (a new connection).
  void reset();

  size_t pendingBytes() const { return buffer_.size(); }
  uint64_t skippedBytes() const { return skipped_; }

 private:
  bool plausibleHeader(uint8_t address, uint8_t length) const;
  bool plausibleAddress(uint8_t address) const;
  void parse(TimePoint now, std::vector<Frame>& out);

  uint8_t module_;
  std::vector<uint8_t> others_;
  std::chrono::milliseconds timeout_;
  std::vector<uint8_t> buffer_;
  TimePoint pendingSince_{};
  uint64_t skipped_ = 0;
};

}  // namespace korvsim
