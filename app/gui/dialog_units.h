// Dialog units: positions and sizes given the way dialog templates give them,
// turned into pixels with the dialog font's average character width and height.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QWidget>

namespace mendal {

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics fm(font);
        // The average width of the 52 Latin letters, rounded the same way.
        const int w52 = fm.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        cx_ = (w52 / 26 + 1) / 2;
        cy_ = fm.height();
    }
    int X(int x) const { return (x * cx_ + 2) / 4; }
    int Y(int y) const { return (y * cy_ + 4) / 8; }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
    QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }
    // Places a control at (x, y) with its own size.
    void Place(QWidget* w, int x, int y) const {
        w->adjustSize();
        w->move(X(x), Y(y));
    }
    int baseX() const { return cx_; }
    int baseY() const { return cy_; }

  private:
    int cx_ = 1;
    int cy_ = 1;
};

// The dialog font at a point size (the templates ask for a shell dialog font;
// the platform's own face stands in for it).
inline QFont DialogFont(int pointSize) {
    QFont f;
    f.setPointSize(pointSize);
    return f;
}

}  // namespace mendal
