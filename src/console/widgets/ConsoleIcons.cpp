/*
 * Turns the SVG drawings stored in compiled-in resources into icons and pixmaps. ConsoleIcon wraps
 * the bytes in an engine that draws at any requested size and caches the result per device size
 * and mode. ConsolePixmap renders one square pixmap directly. Both load through LoadSvg, which
 * registers the resources before the first read.
 */
#include "console/widgets/ConsoleIcons.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <memory>

// The icons are compiled into the console library; a static library's
// resources must be registered by hand.
static void InitConsoleResources() {
    // A function-local static is initialised once, even across threads, so the resources are
    // registered only once.
    static const bool done = [] {
        Q_INIT_RESOURCE(console);
        return true;
    }();
    (void)done;
}

namespace kestrova {

namespace {

QString ResourcePath(const QString& name) {
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

// Renders the drawing at whatever size is asked, so toolbar, menu, left bar
// and title panel sizes all come out sharp. Disabled icons are drawn faded.
class SvgIconEngine final : public QIconEngine {
public:
    explicit SvgIconEngine(QByteArray svg) : svg_(std::move(svg)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // The renderer is rebuilt from the bytes on every paint; only the pixmap cache spares that
        // work.
        QSvgRenderer renderer(svg_);
        painter->save();
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.38);
        renderer.render(painter, QRectF(rect));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // The key is in device pixels with the mode, e.g. a 16x16 Normal icon at scale 2 keys
        // "32x32/0". State is left out because paint ignores it.
        const QSize device = size * scale;
        const QString key = QStringLiteral("%1x%2/%3")
                                .arg(device.width())
                                .arg(device.height())
                                .arg(static_cast<int>(mode));
        if (auto it = cache_.constFind(key); it != cache_.constEnd())
            return *it;
        QPixmap pm(device);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            paint(&p, QRect(QPoint(0, 0), device), mode, state);
        }
        // The ratio makes the larger pixmap lay out at the logical size asked for.
        pm.setDevicePixelRatio(scale);
        cache_.insert(key, pm);
        return pm;
    }

    // A drawing scales to any size, so the requested size is the actual one.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new SvgIconEngine(svg_); }
    QString key() const override { return QStringLiteral("KestrovaSvgIcon"); }

private:
    QByteArray svg_;
    QHash<QString, QPixmap> cache_;
};

QByteArray LoadSvg(const QString& name) {
    InitConsoleResources();
    QFile file(ResourcePath(name));
    // A missing resource gives empty bytes, which both callers check.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

QIcon ConsoleIcon(const QString& name) {
    QByteArray svg = LoadSvg(name);
    // No drawing gives a null icon.
    if (svg.isEmpty())
        return {};
    return QIcon(new SvgIconEngine(std::move(svg)));
}

QPixmap ConsolePixmap(const QString& name, int size, qreal devicePixelRatio) {
    const QByteArray svg = LoadSvg(name);
    // Rounded device size, e.g. 24 at ratio 1.5 gives 36 pixels.
    const int device = qRound(size * devicePixelRatio);
    QPixmap pm(device, device);
    pm.fill(Qt::transparent);
    // A missing drawing still yields a transparent pixmap of the requested size.
    if (!svg.isEmpty()) {
        QSvgRenderer renderer(svg);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, device, device));
    }
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

} // namespace kestrova
