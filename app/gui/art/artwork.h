// The window's background and the application icon, drawn by code so that
// the artwork lives in the repository as source.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace mendal::art {

// The background of the main window, at `size` pixels.
QPixmap MakeBackground(QSize size);
// The application icon (16 to 256 pixels).
QIcon MakeAppIcon();
// One rendering of the icon at `side` pixels.
QPixmap MakeIconPixmap(int side);

}  // namespace mendal::art
