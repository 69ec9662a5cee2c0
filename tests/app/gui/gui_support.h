// Headless window tests: one application object per process, and a way to
// answer the modal dialogs a click opens.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/gui/mendal_dlg.h"

// Fontconfig keeps a few allocations for the life of the process; the leak
// checker of the sanitizer build is told so. Used once in each test program.
#define MENDAL_LSAN_SUPPRESSIONS()                                                                \
    extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { \
        return "leak:libfontconfig\n";                                                            \
    }

namespace mendal::testing {

inline QApplication& App() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "mendal-tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Once a modal dialog of type T is up, runs `answer` on it (from the event loop).
template <typename T>
void WhenModal(std::function<void(T*)> answer) {
    auto* timer = new QTimer(&App());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget()); d && d->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(d);
        }
    });
    timer->start();
}

// The window's message lines, top first.
inline QStringList Lines(const CMendalDlg& dlg) {
    QStringList lines;
    for (int i = 0; i < dlg.Messages()->count(); ++i) lines << dlg.Messages()->item(i)->text();
    return lines;
}

inline std::string SourceDir() {
    const char* dir = std::getenv("TRENNIC_SOURCE_DIR");
    return dir ? dir : ".";
}

// Saves a picture under the build tree, and into docs/screenshots when
// MENDAL_SCREENSHOTS_TO_DOCS is set (to refresh the committed pictures).
inline bool SavePicture(const QPixmap& picture, const QString& name) {
    QDir().mkpath(QStringLiteral(MENDAL_SCREENSHOT_DIR));
    if (!picture.save(QStringLiteral(MENDAL_SCREENSHOT_DIR) + "/" + name + ".png")) return false;
    if (qEnvironmentVariableIsEmpty("MENDAL_SCREENSHOTS_TO_DOCS")) return true;
    const QString docs = QString::fromStdString(SourceDir()) + "/docs/screenshots";
    return QDir().mkpath(docs) && picture.save(docs + "/" + name + ".png");
}

// Saves a picture of the widget (see SavePicture).
inline bool SaveScreenshot(QWidget* w, const QString& name) {
    return SavePicture(w->grab(), name);
}

}  // namespace mendal::testing
