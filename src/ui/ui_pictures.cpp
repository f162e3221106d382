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
        QPixmap result(source.size());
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

QIcon menuBarIcon(const QColor& tint, const QString& resourcePath)
{
    QIcon icon = tintedTemplate(resourcePath, tint);
    if (icon.isNull())
        return QIcon::fromTheme(QStringLiteral("printer"));
    icon.setIsMask(true);
    return icon;
}

QIcon paneIcon(Pane pane, const QColor& tint)
{
    return tintedTemplate(QStringLiteral(":/window/pane-%1.png").arg(paneName(pane)), tint);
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
