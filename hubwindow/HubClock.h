#pragma once
// The hub window's clocks. Poll intervals are read on a monotonic clock;
// plot times are milliseconds since the epoch that never step back: the
// wall clock read once, then advanced by the monotonic clock, so clock
// changes do not tear the plots. Tests replace the monotonic source to
// drive both.

#include <QtGlobal>

namespace hubclock {

// Milliseconds on the monotonic clock (any origin).
qint64 monotonicMs();

// Wall-clock milliseconds since the epoch, advanced monotonically.
qint64 nowMs();

// Replaces the monotonic source (GUI thread; nullptr puts the steady clock
// back). nowMs() carries on from where it stood, without a jump.
using Source = qint64 (*)();
void setMonotonicSource(Source source);

}  // namespace hubclock
