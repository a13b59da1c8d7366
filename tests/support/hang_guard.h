#pragma once
// Runs a call that a broken build could leave hanging for a very long time
// (a wait without a time limit that nothing wakes) and ends the test program
// with a message when it has not returned within a generous limit, so that
// the fault shows as a failure instead of a stalled run.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace korvtest {

template <typename F>
void finishOrAbort(const char* what, F f, std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, limit, [&] { return finished; })) {
      std::fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(3);
    }
  });
  f();
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  done.notify_one();
  guard.join();
}

}  // namespace korvtest
