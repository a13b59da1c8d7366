// Record of what a simulated device received and sent, for tests to assert
// on. Thread-safe: the serving thread appends, test threads read and wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/bytes.h"

namespace korvsim {

enum class Direction {
  Received,  // a frame from the host, as parsed (address, length, data)
  Sent,      // a frame or injected raw bytes written to the host
};

struct LoggedFrame {
  Direction direction = Direction::Received;
  Bytes bytes;  // the whole frame: address, length, data (raw bytes when `raw`)
  std::chrono::steady_clock::time_point time;
  bool raw = false;  // injected bytes that are not a frame of this device

  uint8_t address() const { return bytes.empty() ? 0 : bytes[0]; }
  // Data byte i (after address and length), or -1 when absent.
  int data(size_t i) const { return i + 2 < bytes.size() ? bytes[i + 2] : -1; }
  size_t dataLength() const { return bytes.size() < 2 ? 0 : bytes.size() - 2; }
};

using FramePredicate = std::function<bool(const LoggedFrame&)>;

// Predicates for the common cases.
FramePredicate frameEquals(Bytes bytes);
FramePredicate frameStartsWith(Bytes prefix);

class FrameLog {
 public:
  explicit FrameLog(size_t capacity = 100000) : capacity_(capacity) {}

  void add(LoggedFrame frame);
  void clear();

  std::vector<LoggedFrame> snapshot() const;
  std::vector<LoggedFrame> frames(Direction direction) const;
  size_t count(Direction direction, const FramePredicate& match) const;

  // First logged frame of that direction that matches, waiting up to
  // `timeout` for one to arrive. Frames logged before the call count too
  // (call clear() first to look only at new ones).
  std::optional<LoggedFrame> waitFor(Direction direction, const FramePredicate& match,
                                     std::chrono::milliseconds timeout) const;

  // Waits until at least n matching frames are logged; true when they are.
  bool waitForCount(Direction direction, const FramePredicate& match, size_t n,
                    std::chrono::milliseconds timeout) const;

 private:
  size_t countLocked(Direction direction, const FramePredicate& match) const;

  const size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<LoggedFrame> frames_;
};

}  // namespace korvsim
