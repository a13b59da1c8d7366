/*
 * Runs TCP/IP discovery on a private thread and hands over the latest result under a mutex. The
 * public calls only change shared state and wake the thread, while the enumeration itself runs
 * unlocked. A generation count decides afterwards whether its result is still wanted.
 */
#include "QuelTcpipScanner.h"

#include <list>

#include "Korvane-core.h"

// thread_ is the last member declared, so the mutex, condition variable and flags exist before
// run() starts using them.
QuelTcpipScanner::QuelTcpipScanner() : thread_([this] { run(); }) {}

QuelTcpipScanner::~QuelTcpipScanner() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void QuelTcpipScanner::setEnabled(bool enabled) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (!enabled) {
      ++generation_;
      hasResult_ = false;
      result_.clear();
    }
  }
  changed_.notify_all();
}

bool QuelTcpipScanner::takeResult(std::vector<linkSpec>* found) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasResult_) return false;
  found->swap(result_);
  result_.clear();
  hasResult_ = false;
  return true;
}

void QuelTcpipScanner::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || enabled_; });
    if (stopping_) return;
    const unsigned generation = generation_;
    const auto next = std::chrono::steady_clock::now() + kPeriod;
    lock.unlock();
    std::list<linkSpec> specs;
    aDiscovery_EnumerateModules(TCPIP, Tessivar::Korvane::Link::sFindAll, &specs);
    lock.lock();
    // Checking enabled_ alone is not enough: switching off and on again during an enumeration
    // leaves it true, but the changed generation still drops the outdated result.
    if (generation == generation_ && enabled_) {
      result_.assign(specs.begin(), specs.end());
      hasResult_ = true;
    }
    // An enumeration that sent no query (no interface to ask, or every send
    // failed) returns at once; without this wait the thread would spin.
    changed_.wait_until(lock, next, [this, generation] { return stopping_ || generation != generation_; });
  }
}
