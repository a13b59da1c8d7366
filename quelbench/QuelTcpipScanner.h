#pragma once
// TCP/IP discovery off the engine thread. A TCP/IP enumeration listens for
// replies for two seconds; run on the engine thread it would hold up every
// sampling pass behind it. While enabled, the scanner's own thread enumerates
// again and again, starting an enumeration at most once per discovery period
// (an enumeration that asked no interface returns at once); each discovery
// pass takes the newest finished result.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "aDiscover.h"

class QuelTcpipScanner {
 public:
  QuelTcpipScanner();
  // Waits for an enumeration in progress to end.
  ~QuelTcpipScanner();
  QuelTcpipScanner(const QuelTcpipScanner&) = delete;
  QuelTcpipScanner& operator=(const QuelTcpipScanner&) = delete;

  // Starts or stops enumerating; stopping drops every result not yet taken.
  void setEnabled(bool enabled);
  // The newest result finished since the last call, into *found; false when
  // there is none.
  bool takeResult(std::vector<linkSpec>* found);

  // The shortest time from the start of one enumeration to the next: the
  // engine's discovery period.
  static constexpr std::chrono::milliseconds kPeriod{2000};

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool enabled_ = false;
  bool stopping_ = false;
  unsigned generation_ = 0;  // bumped by setEnabled(false): results of older runs are dropped
  bool hasResult_ = false;
  std::vector<linkSpec> result_;
  std::thread thread_;
};
