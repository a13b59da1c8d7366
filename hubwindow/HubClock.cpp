/*
 * Both clocks read one shared State, built on first use, which holds the monotonic source and the
 * pair of wall and monotonic readings that nowMs() counts from.
 */
#include "HubClock.h"

#include <QDateTime>

#include <chrono>

namespace hubclock {

namespace {

qint64 steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct State {
  Source source = steadyMs;
  // nowMs() = wall + (monotonic now - mono).
  qint64 wall = QDateTime::currentMSecsSinceEpoch();
  qint64 mono = steadyMs();
};

State& state() {
  static State s;
  return s;
}

}  // namespace

qint64 monotonicMs() { return state().source(); }

qint64 nowMs() {
  const State& s = state();
  return s.wall + (s.source() - s.mono);
}

void setMonotonicSource(Source source) {
  State& s = state();
  // Read from the old source before the swap; it becomes the new base.
  const qint64 now = nowMs();
  s.source = source ? source : steadyMs;
  s.wall = now;
  s.mono = s.source();
}

}  // namespace hubclock
