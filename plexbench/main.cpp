// Plexbench: the hub window run as a program of its own. The window finds
// the hubs itself (or runs its demo) and suspends App Nap while it lives.

#include <QApplication>
#include <QString>

#include "Plexbench.h"
#include "aVersion.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QString title = "Plexbench: v";
  if (const char* version = aVersion_GetString()) title += QString::fromUtf8(version);
  Plexbench window(nullptr, nullptr);
  window.setWindowTitle(title);
  window.show();
  return app.exec();
}
