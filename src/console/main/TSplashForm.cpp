/*
 * Draws the splash picture once, in the constructor, at the window's device pixel ratio, and
 * paints that kept pixmap on every paint event. Picture is static, so it can also be drawn at any
 * ratio without a window. ShowNow centres the window on the primary screen's free area, shows it,
 * and forces a paint and a pass of the event loop, so the splash is on screen before the caller
 * goes on with long work.
 */
#include "console/main/TSplashForm.h"

#include "console/widgets/ConsoleIcons.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace kestrova {

namespace {

constexpr int SplashWidth = 300;
constexpr int SplashHeight = 200;

} // namespace

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("SplashForm"));
    setFixedSize(SplashWidth, SplashHeight);
    // Closing only hides the window; whoever created it must delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The ratio is read once here; nothing in this file redraws picture_ if the window later moves
    // to a screen with another ratio.
    picture_ = Picture(devicePixelRatioF());
}

QPixmap TSplashForm::Picture(qreal devicePixelRatio) {
    // The pixmap is sized in device pixels (at ratio 2 it is 600 x 400), and setDevicePixelRatio
    // keeps the painter working in the 300 x 200 logical coordinates used below.
    QPixmap pm(QSize(SplashWidth, SplashHeight) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF all(0, 0, SplashWidth, SplashHeight);

    QLinearGradient background(all.topLeft(), all.bottomRight());
    background.setColorAt(0.0, QColor(0x24, 0x5a, 0x98));
    background.setColorAt(1.0, QColor(0x17, 0x2c, 0x47));
    p.fillRect(all, background);

    // A faint band of envelopes' flaps across the picture.
    p.setPen(QPen(QColor(255, 255, 255, 22), 14));
    // Flaps sit 70 apart, starting 120 left of the picture and ending 120 past its right edge, so
    // the band reaches both edges. Each flap is a V from (x, 150) down to (x + 35, 178) and back
    // up to (x + 70, 150); for example x = 20 gives 20 → 55 → 90.
    for (int x = -120; x < SplashWidth + 120; x += 70) {
        QPainterPath flap;
        flap.moveTo(x, 150);
        flap.lineTo(x + 35, 178);
        flap.lineTo(x + 70, 150);
        p.drawPath(flap);
    }

    // An empty source rectangle draws the whole icon pixmap, scaled into the 56 x 56 square.
    p.drawPixmap(QRectF(24, 30, 56, 56),
                 ConsolePixmap(QStringLiteral("kestrova"), 56, devicePixelRatio), QRectF());
    QFont title = QApplication::font();
    title.setPointSizeF(17);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(94, 30, 200, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Kestrova"));
    QFont subtitle = QApplication::font();
    subtitle.setPointSizeF(10.5);
    p.setFont(subtitle);
    p.setPen(QColor(0xcf, 0xe2, 0xf6));
    p.drawText(QRectF(95, 58, 200, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("MailServer"));

    QFont small = QApplication::font();
    small.setPointSizeF(8.5);
    p.setFont(small);
    p.setPen(QColor(0xe6, 0xed, 0xf5));
    p.drawText(QRectF(24, 104, 260, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Administration Console"));
    p.setPen(QColor(0x9f, 0xb3, 0xc8));
    p.drawText(QRectF(24, 172, 260, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("\u00A9 Brenmoral Software"));
    // Same line as the left-aligned text, but right-aligned in a 252-wide box, so it ends at x =
    // 276 and leaves the same 24-pixel margin as on the left.
    p.drawText(QRectF(24, 172, 252, 18), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Version ") + QApplication::applicationVersion());
    return pm;
}

void TSplashForm::ShowNow() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // rect() is in local coordinates, so this gives the top-left corner that puts both centres
        // together: on a 1920 x 1040 area the centre is (959, 519), the window's centre is (149,
        // 99), and the window lands at (810, 420).
        move(area.center() - rect().center());
    }
    show();
    raise();
    // repaint() paints at once instead of queueing an update. processEvents() then lets the window
    // system show it before the caller blocks the event loop.
    repaint();
    QApplication::processEvents();
}

void TSplashForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
}

} // namespace kestrova
