/*
 * Keeps a bounded queue of logged frames behind one mutex and lets threads copy, count or wait for
 * them. Each append wakes the waiters, which search the queue again under the lock. Predicates run
 * with the mutex held, so one that calls back into the same log would deadlock.
 */
#include "sim/frame_log.h"

#include <algorithm>
#include <utility>

namespace korvsim {

FramePredicate frameEquals(Bytes bytes) {
  return [bytes = std::move(bytes)](const LoggedFrame& f) { return f.bytes == bytes; };
}

FramePredicate frameStartsWith(Bytes prefix) {
  return [prefix = std::move(prefix)](const LoggedFrame& f) {
    // The size test must come first, as equal reads as many bytes as the prefix has. An empty
    // prefix matches every frame.
    return f.bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), f.bytes.begin());
  };
}

void FrameLog::add(LoggedFrame frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At capacity the oldest frame goes, so a count can fall as new frames arrive.
    if (frames_.size() >= capacity_) frames_.pop_front();
    frames_.push_back(std::move(frame));
  }
  // Notified after unlocking, so a woken thread need not wait for this one to release the mutex.
  changed_.notify_all();
}

void FrameLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.clear();
}

std::vector<LoggedFrame> FrameLog::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {frames_.begin(), frames_.end()};
}

std::vector<LoggedFrame> FrameLog::frames(Direction direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LoggedFrame> out;
  for (const auto& f : frames_)
    if (f.direction == direction) out.push_back(f);
  return out;
}

size_t FrameLog::countLocked(Direction direction, const FramePredicate& match) const {
  return static_cast<size_t>(std::count_if(frames_.begin(), frames_.end(), [&](const LoggedFrame& f) {
    return f.direction == direction && match(f);
  }));
}

size_t FrameLog::count(Direction direction, const FramePredicate& match) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return countLocked(direction, match);
}

std::optional<LoggedFrame> FrameLog::waitFor(Direction direction, const FramePredicate& match,
                                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<LoggedFrame> found;
  // The condition is tested before sleeping and once more at the timeout. The frame is copied
  // under the lock, since the queue may drop it later.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& f : frames_) {
      if (f.direction == direction && match(f)) {
        found = f;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool FrameLog::waitForCount(Direction direction, const FramePredicate& match, size_t n,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return countLocked(direction, match) >= n; });
}

}  // namespace korvsim
