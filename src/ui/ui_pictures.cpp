/*
 * Turns picture resources into icons for the window and the tray. A template path goes through
 * tintedPixmap, which recolours it, and addDensities, which gathers the 1x, 1.5x and 2x versions
 * in one icon. trayAttentionIcon starts from the finished tray icon and paints a dot on a pixmap
 * of each size. Status pictures skip the tinting and load as they are. Both ways of loading
 * register the resources before they open a picture.
 */
#include "ui_pictures.h"

#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

// The resources live in a static library: nothing would pull their
// registration into the executable unless it is called.
static void registerResources()
{
    // The lambda runs on the first call only. The function stands outside UiPictures because
    // Q_INIT_RESOURCE cannot be used inside a namespace.
    static const bool done = [] {
        Q_INIT_RESOURCE(menubar);
        Q_INIT_RESOURCE(window);
        return true;
    }();
    Q_UNUSED(done);
}

namespace UiPictures {
namespace {
    QPixmap tintedPixmap(const QString& path, const QColor& tint)
    {
        registerResources();
        QPixmap source(path);
        if (source.isNull())
            return {};
        // Painted at the source's density: a @2x picture fills its canvas.
        QPixmap result(source.size());
        result.setDevicePixelRatio(source.devicePixelRatio());
        result.fill(Qt::transparent);
        QPainter painter(&result);
        painter.drawPixmap(0, 0, source);
        // SourceIn multiplies the tint by the alpha already drawn, so soft edges stay soft and
        // empty pixels stay empty.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), tint);
        return result;
    }

    // Adds `normal` and `large` (its @2x companion) to `icon`, and between
    // them a 1.5x picture made from the large one, so a 150 % screen gets
    // pixels of its own instead of the 1x picture blown up.
    void addDensities(QIcon& icon, const QPixmap& normal, const QPixmap& large, QIcon::Mode mode = QIcon::Normal)
    {
        if (!normal.isNull())
            icon.addPixmap(normal, mode);
        if (large.isNull())
            return;
        // Three quarters of the 2x pixels are 1.5 times the 1x ones: a 44-pixel picture becomes 33
        // pixels, which at ratio 1.5 is again 22 logical pixels.
        QPixmap between = large.scaled(large.size() * 3 / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        between.setDevicePixelRatio(1.5);
        icon.addPixmap(between, mode);
        icon.addPixmap(large, mode);
    }

    QString doubleSizePath(const QString& path)
    {
        const QFileInfo info(path);
        return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("@2x.")
            + info.suffix();
    }
} // namespace

QIcon tintedTemplate(const QString& path, const QColor& tint)
{
    const QPixmap normal = tintedPixmap(path, tint);
    // Without the 1x picture the icon stays null even if the @2x one exists; trayIcon relies on
    // that null to choose its fallback.
    if (normal.isNull())
        return {};
    QIcon icon;
    addDensities(icon, normal, tintedPixmap(doubleSizePath(path), tint));
    return icon;
}

QIcon trayIcon(const QColor& glyph, const QString& resourcePath)
{
    const QIcon icon = tintedTemplate(resourcePath, glyph);
    // The theme's icon keeps its own colours; `glyph` has no effect on it.
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("printer")) : icon;
}

QIcon trayAttentionIcon(const QColor& glyph, const QString& resourcePath)
{
    const QIcon plain = trayIcon(glyph, resourcePath);
    QList<QSize> sizes = plain.availableSizes();
    if (sizes.isEmpty())
        sizes = { QSize(16, 16), QSize(32, 32) };
    QIcon icon;
    for (const QSize& size : sizes) {
        QPixmap pixmap = plain.pixmap(size);
        // Ratio 1 makes the painter's coordinates the pixmap's own pixels, which width() and
        // height() count.
        pixmap.setDevicePixelRatio(1);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // At 32 x 32 the radius is 7.68 and the centre (23.68, 8.32), so the dot ends 0.64 pixels
        // inside the top and right edges; the cleared circle of radius 10.24 runs past them and is
        // clipped.
        const qreal side = std::min(pixmap.width(), pixmap.height());
        const qreal radius = side * 0.24;
        const QPointF centre(pixmap.width() - radius - side * 0.02, radius + side * 0.02);
        // A clear ring keeps the dot apart from the glyph on any panel.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(centre, radius + side * 0.08, radius + side * 0.08);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setBrush(QColor(255, 59, 48));
        painter.drawEllipse(centre, radius, radius);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon paneIcon(Pane pane, const QColor& tint)
{
    return tintedTemplate(QStringLiteral(":/window/pane-%1.png").arg(paneName(pane)), tint);
}

QIcon paneIcon(Pane pane, const QColor& tint, const QColor& selectedTint)
{
    const QString path = QStringLiteral(":/window/pane-%1.png").arg(paneName(pane));
    QIcon icon;
    addDensities(icon, tintedPixmap(path, tint), tintedPixmap(doubleSizePath(path), tint));
    addDensities(icon, tintedPixmap(path, selectedTint), tintedPixmap(doubleSizePath(path), selectedTint),
        QIcon::Selected);
    return icon;
}

QIcon statusIcon(Status status)
{
    registerResources();
    switch (status) {
    case Status::ok:
        return QIcon(QStringLiteral(":/window/status-ok.png"));
    case Status::warning:
        return QIcon(QStringLiteral(":/window/status-warning.png"));
    case Status::failed:
        return QIcon(QStringLiteral(":/window/status-failed.png"));
    case Status::pending:
        return QIcon(QStringLiteral(":/window/status-pending.png"));
    }
    return {};
}

} // namespace UiPictures
