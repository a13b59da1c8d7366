// Quelbench: splash screen, then the main window with its engine and logger.

#include <QApplication>
#include <QIcon>
#include <QString>

#include "MainWindow.h"
#include "QuelSplash.h"
#include "aVersion.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/Quelbench.png")));
  handleSplashScreen();

  QString title = QStringLiteral("Tessivar Quelbench: v");
  if (const char* version = aVersion_GetString()) title += QString::fromLatin1(version);

  MainWindow window;
  window.setWindowTitle(title);
  window.show();
  return app.exec();
}
