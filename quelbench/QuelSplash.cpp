/*
 * Loads an image from the Qt resources, sizes it against the primary screen's available height and
 * shows it from a stack object, so the window goes away when the function returns.
 */
#include "QuelSplash.h"

#include <QApplication>
#include <QScreen>
#include <QSplashScreen>
#include <QThread>

QPixmap splashPixmap(const QImage& image, int screenHeight) {
  if (image.isNull() || image.height() <= 0) return QPixmap::fromImage(image);
  const int height = screenHeight / 2;
  // Width follows from the target height: a 1000-pixel screen and an 800x400 image give height 500
  // and width 1000 * 0.5 * 2 = 1000.
  const int width = static_cast<int>(static_cast<float>(screenHeight) * 0.5f *
                                     (static_cast<float>(image.width()) / static_cast<float>(image.height())));
  return QPixmap::fromImage(image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void handleSplashScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int screenHeight = screen ? screen->availableGeometry().height() : 0;
  const QImage image(QStringLiteral(":/images/Quelbench_Splash.png"));
  QSplashScreen splash(splashPixmap(image, screenHeight), Qt::WindowStaysOnTopHint);
  splash.show();
  // One pass of events so the window system maps and paints the splash.
  QApplication::processEvents();
  QThread::sleep(2);
}
