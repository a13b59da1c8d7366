// The 8-port hub's event log: the hub writes it into slot 0 of store 1 on
// request; the records become one entry of the window's log view.
#include <QDebug>

#include <algorithm>
#include <vector>

#include "QuelWorker.h"
#include "QuelWorkerTexts.h"

namespace {
constexpr uint8_t kEventSlot = 0;
}  // namespace

void QuelWorker::showEventLogs() {
  qDebug() << "QuelWorker: showEventLogs";
  if (!module.isConnected()) return;
  if (model == kSmallHub) {
    _log("Ovra4 does not support event logs");
    return;
  }
  aErr err = system.logEvents();
  if (err != aErrNone) {
    _log(QString("Error logging events: %1").arg(err));
    return;
  }
  size_t size = 2;
  store1.getSlotSize(kEventSlot, &size);
  _log(QString("Showing hub event logs (log size: %1)").arg(size));
  std::vector<uint8_t> buffer(size, 0);
  size_t count = 0;
  err = store1.unloadSlot(kEventSlot, size, buffer.data(), &count);
  if (err != aErrNone) {
    _log(QString("Error unloading slot: %1").arg(err));
    return;
  }
  _log(hubtext::eventLog(buffer.data(), std::min(count, size)));
}
