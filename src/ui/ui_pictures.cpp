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

    // Adds `normal` and `large` (its @2x companion) to `icon`, and between
    // them a 1.5x picture made from the large one, so a 150 % screen gets
    // pixels of its own instead of the 1x picture blown up.
    void addDensities(QIcon& icon, const QPixmap& normal, const QPixmap& large, QIcon::Mode mode = QIcon::Normal)
    {
        if (!normal.isNull())
            icon.addPixmap(normal, mode);
        if (large.isNull())
            return;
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
    if (normal.isNull())
        return {};
    QIcon icon;
    addDensities(icon, normal, tintedPixmap(doubleSizePath(path), tint));
    return icon;
}

QIcon trayIcon(const QColor& glyph, const QString& resourcePath)
{
    const QIcon icon = tintedTemplate(resourcePath, glyph);
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("printer")) : icon;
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
