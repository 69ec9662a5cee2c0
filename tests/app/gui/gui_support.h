// Headless window tests: one application object per process, and a way to
// answer the modal dialogs a click opens.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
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

// Whether docs/screenshots/NAME.png, the committed picture, shows exactly
// `picture`: the documentation's pictures are the tests' own, and a change
// of the window fails here until they are made again
// (MENDAL_SCREENSHOTS_TO_DOCS=1 writes them).
inline ::testing::AssertionResult SameAsCommitted(const QPixmap& picture, const QString& name) {
    const QString path = QString::fromStdString(SourceDir()) + "/docs/screenshots/" + name + ".png";
    const QImage committed(path);
    const auto refresh =
        " (run the window tests with MENDAL_SCREENSHOTS_TO_DOCS=1 to make it again)";
    if (committed.isNull()) {
        return ::testing::AssertionFailure() << path.toStdString() << " is missing" << refresh;
    }
    const QImage now = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    if (committed.convertToFormat(QImage::Format_ARGB32) != now) {
        return ::testing::AssertionFailure()
               << path.toStdString() << " no longer shows the window as it is" << refresh;
    }
    return ::testing::AssertionSuccess();
}

// Saves the picture (SavePicture) and compares it with the committed one.
inline ::testing::AssertionResult SaveDocsPicture(const QPixmap& picture, const QString& name) {
    if (!SavePicture(picture, name)) {
        return ::testing::AssertionFailure() << "cannot save " << name.toStdString();
    }
    return SameAsCommitted(picture, name);
}

}  // namespace mendal::testing
