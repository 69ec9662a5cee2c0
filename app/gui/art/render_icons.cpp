// Writes the application icon as PNG files into an icon theme folder
// (DIR/hicolor/NxN/apps/mendal.png), from the same drawing the window uses.
//
//   mendal_icons DIR
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "app/gui/art/artwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: mendal_icons DIR\n", stderr);
        return 2;
    }
    // Drawing needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(side);
        if (!QDir().mkpath(dir) ||
            !mendal::art::MakeIconPixmap(side).save(dir + QStringLiteral("/mendal.png"), "PNG")) {
            std::fprintf(stderr, "mendal_icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
