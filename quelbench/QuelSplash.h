#pragma once
// The splash screen shown while Quelbench starts.

#include <QImage>
#include <QPixmap>

// The splash image at half the screen height, keeping its aspect ratio. An
// image that did not load stays as it is (empty): there is no size to scale.
QPixmap splashPixmap(const QImage& image, int screenHeight);

// Shows ":/images/Quelbench_Splash.png" for 2 s (the GUI thread is blocked)
// and returns after the splash is gone.
void handleSplashScreen();
