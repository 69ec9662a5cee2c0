/*
 * Paints the window background and the application icon with QPainter, so no image files are
 * loaded. Shapes are placed mostly as fractions of the requested size, which lets the same code
 * serve a 16-pixel icon and a full window. Both drawings hand a rectangle and two colours to
 * DrawDrive, which leaves the painter's pen and brush changed, so callers set their own
 * afterwards. Each pixmap is allocated at the logical size times dpr and then tagged with that
 * ratio, so the painting code works in logical pixels throughout.
 */
#include "app/gui/art/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "frontend/texts.h"

namespace mendal::art {
namespace {

const QColor kInk(0x16, 0x2a, 0x43);
const QColor kTeal(0x1f, 0x8a, 0x8a);
const QColor kMint(0x7f, 0xd6, 0xc2);
const QColor kPaper(0xf3, 0xf6, 0xf8);

// A flash drive lying on its side: body, connector and a mending arc.
void DrawDrive(QPainter& p, const QRectF& r, const QColor& body, const QColor& mark) {
    const qreal plugW = r.width() * 0.24;
    const QRectF plug(r.right() - plugW, r.top() + r.height() * 0.28, plugW, r.height() * 0.44);
    // The shell reaches over the plug's left end by 8 percent of plugW. It is painted after the
    // plug, so it hides the joint and the plug's rounded left corners.
    const QRectF shell(r.left(), r.top(), r.width() - plugW * 0.92, r.height());

    p.setPen(Qt::NoPen);
    QLinearGradient metal(plug.topLeft(), plug.bottomLeft());
    metal.setColorAt(0, QColor(0xe4, 0xe8, 0xec));
    metal.setColorAt(1, QColor(0x9a, 0xa4, 0xae));
    p.setBrush(metal);
    p.drawRoundedRect(plug, plug.height() * 0.08, plug.height() * 0.08);
    p.setBrush(QColor(0x5b, 0x66, 0x70));
    const qreal slot = plug.height() * 0.18;
    p.drawRect(QRectF(plug.left() + plugW * 0.3, plug.top() + slot, plugW * 0.22, slot));
    // Mirrors the first slot: both sit 0.18 of the plug's height from their nearer edge.
    p.drawRect(QRectF(plug.left() + plugW * 0.3, plug.bottom() - 2 * slot, plugW * 0.22, slot));

    QLinearGradient shade(shell.topLeft(), shell.bottomLeft());
    shade.setColorAt(0, body.lighter(125));
    shade.setColorAt(1, body.darker(130));
    p.setBrush(shade);
    p.drawRoundedRect(shell, shell.height() * 0.22, shell.height() * 0.22);

    // A circular arrow: the drive being brought back.
    const qreal d = shell.height() * 0.56;
    const QRectF ring(shell.center().x() - d / 2, shell.center().y() - d / 2, d, d);
    // The floor of 1.5 keeps the arc visible in small icons: at side 16, d is about 3, and 16
    // percent of it would be only 0.5.
    QPen pen(mark, qMax<qreal>(1.5, d * 0.16), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree. From 40 degrees the sweep of 280 ends at 320,
    // leaving an 80-degree gap that faces the plug. The tip's factors are cos 40 (0.766) and sin
    // 40 (0.643), the latter subtracted because y grows downwards. A new start angle needs new
    // factors.
    p.drawArc(ring, 40 * 16, 280 * 16);
    // Arrow head at the arc's start (40 degrees, counter-clockwise from 3 o'clock).
    const QPointF tip(ring.center().x() + d / 2 * 0.766, ring.center().y() - d / 2 * 0.643);
    QPainterPath head;
    const qreal h = d * 0.32;
    head.moveTo(tip + QPointF(h * 0.55, h * 0.35));
    head.lineTo(tip + QPointF(-h * 0.05, -h * 0.55));
    head.lineTo(tip + QPointF(-h * 0.6, h * 0.25));
    head.closeSubpath();
    // Without this the head would also be outlined with the arc's thick pen.
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    p.drawPath(head);
}

}  // namespace

QPixmap MakeBackground(QSize size, qreal dpr) {
    QPixmap pix(size * dpr);
    pix.setDevicePixelRatio(dpr);
    const qreal w = size.width();
    const qreal h = size.height();
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);

    // Body: pale paper with a soft light from the upper left.
    QLinearGradient body(0, 0, 0, h);
    body.setColorAt(0, kPaper);
    body.setColorAt(1, QColor(0xdc, 0xe6, 0xec));
    // A new pixmap's contents are undefined, so this fill covers the whole area before anything
    // else is drawn.
    p.fillRect(QRectF(0, 0, w, h), body);

    // Banner across the top third.
    const qreal bannerH = h * 0.31;
    QLinearGradient banner(0, 0, w, bannerH);
    banner.setColorAt(0, kInk);
    banner.setColorAt(1, kTeal.darker(115));
    QPainterPath wave;
    wave.moveTo(0, 0);
    wave.lineTo(w, 0);
    wave.lineTo(w, bannerH * 0.82);
    // Runs right to left, from 0.82 to 1.02 of the banner height; control points on opposite sides
    // of that line give the S shape.
    wave.cubicTo(w * 0.70, bannerH * 1.12, w * 0.35, bannerH * 0.78, 0, bannerH * 1.02);
    wave.closeSubpath();
    p.fillPath(wave, banner);

    // A thin mint line along the banner's edge.
    QPainterPath edge;
    edge.moveTo(w, bannerH * 0.82 + 3);
    // The same curve as the wave, 3 logical pixels lower; change both together or the line leaves
    // the edge.
    edge.cubicTo(w * 0.70, bannerH * 1.12 + 3, w * 0.35, bannerH * 0.78 + 3, 0, bannerH * 1.02 + 3);
    p.setPen(QPen(kMint, qMax<qreal>(1.0, h / 240)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(edge);

    // Faint circuit traces in the banner.
    p.setPen(QPen(QColor(255, 255, 255, 28), qMax<qreal>(1.0, h / 300)));
    for (int i = 0; i < 6; ++i) {
        const qreal y = bannerH * (0.18 + 0.11 * i);
        // Starts cycle through 0.52, 0.56 and 0.60 of the width, so neighbouring traces are
        // staggered. The brush is still off from the edge line, which makes the end circles
        // hollow.
        const qreal x0 = w * (0.52 + 0.04 * (i % 3));
        p.drawLine(QPointF(x0, y), QPointF(w * 0.80, y));
        p.drawLine(QPointF(w * 0.80, y), QPointF(w * 0.86, y - bannerH * 0.06));
        p.drawEllipse(QPointF(w * 0.86, y - bannerH * 0.06), h / 160, h / 160);
    }

    // The drive, on the banner's left.
    const qreal driveH = bannerH * 0.38;
    DrawDrive(p, QRectF(w * 0.07, bannerH * 0.26, driveH * 2.6, driveH), kTeal.lighter(120),
              QColor(255, 255, 255));

    // Product name.
    QFont title(p.font());
    title.setPixelSize(qMax(10, int(bannerH * 0.22)));
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(255, 255, 255, 235));
    // The drive is 2.6 driveH wide, so starting at 2.9 leaves a gap of 0.3 driveH before the text.
    const QRectF titleBox(w * 0.07 + driveH * 2.9, bannerH * 0.22, w * 0.6, bannerH * 0.3);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8(mendal::texts::kProductName));
    // Copies the painter's current font, which is now the bold title, so the weight has to be
    // reset.
    QFont sub(p.font());
    sub.setPixelSize(qMax(8, int(bannerH * 0.11)));
    sub.setBold(false);
    sub.setLetterSpacing(QFont::PercentageSpacing, 120);
    p.setFont(sub);
    p.setPen(kMint);
    p.drawText(QRectF(titleBox.left(), titleBox.bottom(), titleBox.width(), bannerH * 0.18),
               Qt::AlignLeft | Qt::AlignTop, QStringLiteral("MENDAL  ·  VELMORA"));

    // A quiet footer band.
    p.setPen(Qt::NoPen);
    // The same colour as kInk at alpha 18 of 255, about 7 percent, so the paper shows through.
    p.setBrush(QColor(0x16, 0x2a, 0x43, 18));
    p.drawRect(QRectF(0, h * 0.86, w, h * 0.14));
    p.setBrush(kTeal);
    p.drawRect(QRectF(0, h * 0.86, w, qMax<qreal>(1.0, h / 300)));
    return pix;
}

QPixmap MakeIconPixmap(int side, qreal dpr) {
    QPixmap pix(QSize(side, side) * dpr);
    pix.setDevicePixelRatio(dpr);
    // The margin and the rounded corners are never painted, so they must be cleared first.
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    QRadialGradient disc(QPointF(s * 0.4, s * 0.35), s * 0.7);
    disc.setColorAt(0, kTeal.lighter(115));
    disc.setColorAt(1, kInk);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawRoundedRect(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94), s * 0.22, s * 0.22);
    DrawDrive(p, QRectF(s * 0.12, s * 0.33, s * 0.78, s * 0.34), kMint.darker(105),
              QColor(255, 255, 255));
    return pix;
}

QIcon MakeAppIcon() {
    QIcon icon;
    // Each size is drawn afresh rather than scaled, so the minimum pen width applies to the small
    // ones.
    for (int side : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(MakeIconPixmap(side));
    return icon;
}

}  // namespace mendal::art
