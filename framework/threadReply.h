#pragma once
// Completion of one synchronous send, shared by the message and its sender so
// that either may go first.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "aKorvane2/vqnThread.h"

struct vqnMessageReply {
  enum State { kPending, kProcessed, kDiscarded };

  // Records the first outcome and wakes the sender.
  void complete(State outcome) {
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kPending) state = outcome;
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
};
