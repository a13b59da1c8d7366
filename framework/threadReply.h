#pragma once
// Completion of one synchronous send, shared by the message and its sender so
// that either may go first.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "aKorvane2/vqnThread.h"

struct vqnMessageReply {
  enum State { kPending, kProcessed, kDiscarded };

  // Notes that the message was processed; its deletion reports it.
  void markProcessed() {
    std::lock_guard<std::mutex> lock(mutex);
    processed = true;
  }

  // Called by the message's deletion, the last thing that touches it: the
  // outcome is recorded and the sender woken.
  void complete() {
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kPending) state = processed ? kProcessed : kDiscarded;
    done.notify_all();
  }

  // Waits until the deadline at most; true when the message was processed.
  bool wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_until(lock, deadline, [this] { return state != kPending; });
    return state == kProcessed;
  }

  std::mutex mutex;
  std::condition_variable done;
  State state = kPending;
  bool processed = false;
};
