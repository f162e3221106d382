#include "ui_pictures.h"

#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

// The resources live in a static library: nothing would pull their
// registration into the executable unless it is called.
static void registerResources()
{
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
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), tint);
        return result;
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
    if (normal.isNull())
        return {};
    QIcon icon(normal);
    const QPixmap large = tintedPixmap(doubleSizePath(path), tint);
    if (!large.isNull())
        icon.addPixmap(large);
    return icon;
}

QIcon trayIcon(const QString& resourcePath)
{
    // The panel's colour is the desktop's secret (a dark bar on a light
    // desktop is common): a light glyph inside a dark contour reads on both.
    const QColor glyph(248, 248, 248);
    const QColor contour(24, 24, 24);
    QIcon icon;
    for (const QString& path : { resourcePath, doubleSizePath(resourcePath) }) {
        const QPixmap dark = tintedPixmap(path, contour);
        const QPixmap light = tintedPixmap(path, glyph);
        if (light.isNull())
            continue;
        QPixmap result(light.size());
        result.setDevicePixelRatio(light.devicePixelRatio());
        result.fill(Qt::transparent);
        QPainter painter(&result);
        const qreal step = 1.0 / light.devicePixelRatio();
        const qreal width = 1.0;
        for (qreal dx = -width; dx <= width + 1e-9; dx += step) {
            for (qreal dy = -width; dy <= width + 1e-9; dy += step)
                painter.drawPixmap(QPointF(dx, dy), dark);
        }
        painter.drawPixmap(QPointF(0, 0), light);
        painter.end();
        icon.addPixmap(result);
    }
    if (icon.isNull())
        return QIcon::fromTheme(QStringLiteral("printer"));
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
    for (const QString& file : { path, doubleSizePath(path) }) {
        const QPixmap normal = tintedPixmap(file, tint);
        if (normal.isNull())
            continue;
        icon.addPixmap(normal, QIcon::Normal);
        icon.addPixmap(tintedPixmap(file, selectedTint), QIcon::Selected);
    }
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
    }
    return {};
}

} // namespace UiPictures
