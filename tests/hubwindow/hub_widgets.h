#pragma once
// The hub window's tests run widgets offscreen with Qt's user files in a
// private folder.

#include <QApplication>
#include <QStandardPaths>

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

}  // namespace hubwin_test
