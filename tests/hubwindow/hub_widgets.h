#pragma once
// The hub window's tests run widgets offscreen with Qt's user files in a
// private folder, and may drive the window's clock by hand.

#include <QApplication>
#include <QStandardPaths>

#include "HubClock.h"
#include "QuelWorker.h"

namespace hubwin_test {

inline void ensureApplication() {
  if (QApplication::instance()) return;
  QStandardPaths::setTestModeEnabled(true);
  hub_registerMetaTypes();
  static int argc = 1;
  static char name[] = "hub_window_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// The hub window's monotonic clock, stopped and moved by hand while this
// lives (poll intervals and plot times both follow it).
class ManualClock {
 public:
  ManualClock() { hubclock::setMonotonicSource([] { return nowMs; }); }
  ~ManualClock() { hubclock::setMonotonicSource(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(qint64 ms) { nowMs += ms; }

 private:
  static inline qint64 nowMs = 1000000;
};

}  // namespace hubwin_test
