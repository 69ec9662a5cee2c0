/*
 * Builds three small modal-style boxes from fixed layouts given in dialog units. Each constructor
 * first calls SetUpDialog, which sets the font, measures it and returns the converter that the
 * Text and Button helpers use for placement. Child widgets are owned by their dialog, and the
 * buttons end it through accept or reject, so callers read the choice from the dialog's result.
 */
#include "app/gui/dialogs.h"

#include <QLabel>
#include <QPushButton>

#include "app/gui/art/artwork.h"
#include "app/gui/dialog_units.h"
#include "frontend/texts.h"

namespace {

namespace texts = mendal::texts;

// A fixed-size dialog with the template's font, caption and size.
mendal::DialogUnits SetUpDialog(QDialog* d, int pointSize, const char* caption, int w, int h) {
    d->setFont(mendal::DialogFont(pointSize));
    d->setWindowTitle(QString::fromUtf8(caption));
    d->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowCloseButtonHint);
    // Measured after setFont, because the units depend on the dialog's own font; the size and the
    // children's positions follow from it.
    mendal::DialogUnits du(d->font());
    d->setFixedSize(du.Size(w, h));
    return du;
}

// Only the position comes from the layout; the label takes its size from its text, unlike Button,
// whose size is fixed in units.
QLabel* Text(QDialog* d, const mendal::DialogUnits& du, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), d);
    du.Place(label, x, y);
    return label;
}

QPushButton* Button(QDialog* d, const mendal::DialogUnits& du, const char* text, int x, int y,
                    int w, int h) {
    auto* b = new QPushButton(QString::fromUtf8(text), d);
    b->setGeometry(du.Rect(x, y, w, h));
    return b;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    const auto du = SetUpDialog(this, 9, texts::kAboutCaption, 235, 55);
    auto* icon = new QLabel(this);
    icon->setPixmap(mendal::art::MakeIconPixmap(32, devicePixelRatioF()));
    // The position is in dialog units but the size is in pixels, to match the 32-pixel icon.
    icon->setGeometry(du.X(11), du.Y(17), 32, 32);
    Text(this, du, texts::kAboutVersion, 40, 10);
    ok_ = Button(this, du, texts::kOkButton, 178, 7, 50, 16);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

CStartDialog::CStartDialog(QWidget* parent, const QString& drive) : QDialog(parent) {
    // The drive's line takes two rows under the texts; the buttons move down.
    const int extra = drive.isEmpty() ? 0 : 24;
    // With a drive the height is 93 + 24 = 117 units and the buttons start at 85, below the
    // drive's label, which spans 52 to 72.
    const auto du = SetUpDialog(this, 8, texts::kDialogCaption, 220, 93 + extra);
    Text(this, du, texts::kConfirmAction, 18, 20);
    Text(this, du, texts::kConfirmBackup, 16, 39);
    if (!drive.isEmpty()) {
        // Created only for a non-empty line, so DriveLabel() returns null otherwise. Plain text
        // keeps markup characters in the line from being interpreted.
        drive_ = new QLabel(drive, this);
        drive_->setWordWrap(true);
        drive_->setTextFormat(Qt::PlainText);
        drive_->setGeometry(du.Rect(16, 52, 196, 20));
    }
    ok_ = Button(this, du, texts::kOkButton, 99, 61 + extra, 50, 14);
    cancel_ = Button(this, du, texts::kCancelButton, 155, 61 + extra, 50, 14);
    // Enter must not erase a drive: the safe answer is the default one.
    cancel_->setDefault(true);
    // Focus matters too: a focused push button in a QDialog takes over Enter, and OK was created
    // first.
    cancel_->setFocus();
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

CEndDialog::CEndDialog(QWidget* parent) : QDialog(parent) {
    const auto du = SetUpDialog(this, 8, texts::kDialogCaption, 170, 81);
    Text(this, du, texts::kProductName, 9, 11);
    Text(this, du, texts::kNoticeDone, 45, 25);
    Text(this, du, texts::kNoticeReplug, 48, 42);
    ok_ = Button(this, du, texts::kOkButton, 56, 54, 50, 14);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}
