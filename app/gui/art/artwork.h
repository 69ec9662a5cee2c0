// The window's background and the application icon, drawn by code so that
// the artwork lives in the repository as source.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace mendal::art {

// The background of the main window, `size` in logical pixels, drawn at
// `dpr` device pixels per logical pixel.
QPixmap MakeBackground(QSize size, qreal dpr = 1.0);
// The application icon (16 to 256 pixels).
QIcon MakeAppIcon();
// One rendering of the icon, `side` logical pixels at `dpr`.
QPixmap MakeIconPixmap(int side, qreal dpr = 1.0);

}  // namespace mendal::art
