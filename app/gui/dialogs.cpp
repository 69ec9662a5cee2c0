/*
 * Builds three small fixed-size dialogs, laid out in dialog units. Each constructor first calls
 * SetUpDialog, which sets the font and returns the converter based on it; labels and buttons are
 * then placed with that converter. The buttons do no work of their own: they end the dialog with
 * accept or reject, and the caller reads the result.
 */
#include "app/gui/dialogs.h"

#include <QLabel>
#include <QPushButton>

#include "app/gui/art/artwork.h"
#include "app/gui/dialog_units.h"

namespace {

// A fixed-size dialog with the template's font, caption and size.
mendal::DialogUnits SetUpDialog(QDialog* d, int pointSize, const QString& caption, int w, int h) {
    d->setFont(mendal::DialogFont(pointSize));
    d->setWindowTitle(caption);
    d->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowCloseButtonHint);
    // Made after setFont, because the units are measured from the dialog's font; the other way
    // round, size and positions would not fit the text.
    mendal::DialogUnits du(d->font());
    d->setFixedSize(du.Size(w, h));
    return du;
}

QLabel* Text(QDialog* d, const mendal::DialogUnits& du, const QString& text, int x, int y) {
    // The dialog is the parent and deletes the label. Its size comes from the text, while Button
    // takes an explicit one.
    auto* label = new QLabel(text, d);
    du.Place(label, x, y);
    return label;
}

QPushButton* Button(QDialog* d, const mendal::DialogUnits& du, const QString& text, int x, int y,
                    int w, int h) {
    auto* b = new QPushButton(text, d);
    b->setGeometry(du.Rect(x, y, w, h));
    return b;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    const auto du = SetUpDialog(this, 9, QStringLiteral("關於 Mendal"), 235, 55);
    auto* icon = new QLabel(this);
    icon->setPixmap(mendal::art::MakeIconPixmap(32, devicePixelRatioF()));
    // The position is in dialog units but the size is in pixels, to match the 32 pixel pixmap at
    // any font.
    icon->setGeometry(du.X(11), du.Y(17), 32, 32);
    Text(this, du, QStringLiteral("Mendal 1.0 版"), 40, 10);
    ok_ = Button(this, du, QStringLiteral("確定"), 178, 7, 50, 16);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

CStartDialog::CStartDialog(QWidget* parent) : QDialog(parent) {
    const auto du = SetUpDialog(this, 8, QStringLiteral("Dialog"), 220, 93);
    Text(this, du, QStringLiteral("將進行修復更新修復隨身碟動作 !!"), 18, 20);
    Text(this, du, QStringLiteral("如尚未備份隨身碟資料,請案下\"取消\",進行檔案備份 !!"), 16, 39);
    ok_ = Button(this, du, QStringLiteral("確定"), 99, 61, 50, 14);
    cancel_ = Button(this, du, QStringLiteral("取消"), 155, 61, 50, 14);
    // Enter therefore confirms, while Escape or the close button rejects, just as Cancel does.
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

CEndDialog::CEndDialog(QWidget* parent) : QDialog(parent) {
    const auto du = SetUpDialog(this, 8, QStringLiteral("Dialog"), 170, 81);
    Text(this, du, QStringLiteral("Zephyl/ZK-42"), 9, 11);
    Text(this, du, QStringLiteral("更新修復程式 執行完畢"), 45, 25);
    Text(this, du, QStringLiteral("請重新插拔隨身碟 !!"), 48, 42);
    ok_ = Button(this, du, QStringLiteral("確定"), 56, 54, 50, 14);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}
