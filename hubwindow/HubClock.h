#pragma once
// Milliseconds since the epoch that never step back: the wall clock read
// once, then advanced by a monotonic timer. The plot time keys of the hub
// window and its plot dialogs count from it, so clock changes do not tear
// the plots.

#include <QtGlobal>

namespace hubclock {

qint64 nowMs();

}  // namespace hubclock
