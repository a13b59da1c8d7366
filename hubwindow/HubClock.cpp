#include "HubClock.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace hubclock {

qint64 nowMs() {
  struct Anchor {
    qint64 wall = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer since;
    Anchor() { since.start(); }
  };
  static const Anchor anchor;
  return anchor.wall + anchor.since.elapsed();
}

}  // namespace hubclock
