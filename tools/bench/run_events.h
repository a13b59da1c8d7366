#pragma once
// Runs the Qt event loop for `ms` milliseconds as the program's own loop
// would: blocking while there is nothing to do, never spinning.

#include <QEventLoop>
#include <QTimer>

inline void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}
