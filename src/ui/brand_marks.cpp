/*
 * Paints a single-colour mark and a dark rounded badge around it through two painter functions,
 * which two small fixed-size widgets call from their paint events. The mark's picture is loaded on
 * each call, scaled to device pixels, recoloured through its alpha and drawn in logical points,
 * with a drawn symbol as the fallback. One geometry helper supplies the badge's proportions both
 * to the painting code and to the badge widget's shadow, so they scale together.
 */
#include "brand_marks.h"

#include "symbol_image.h"

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

// The pictures live in this static library: register them before the
// first look-up, or the linker may leave them out.
static void registerBrandPictures()
{
    // This macro declares a function, so it must be expanded outside any namespace; moved into the
    // anonymous one below, it would name a symbol that does not exist.
    Q_INIT_RESOURCE(brand);
}

namespace {

// The picture at a resolution fit for `pixels` device pixels: the @2x file
// when the 1x one would be enlarged.
QImage loadLogo(const QString& resource, qreal pixels)
{
    // The static's initialiser runs the registration once, on the first load, and the comma
    // expression gives it the value true.
    static const bool registered = (registerBrandPictures(), true);
    Q_UNUSED(registered);
    QImage image(resource);
    if (!image.isNull() && pixels > image.width() && resource.endsWith(u".png")) {
        const QImage large(resource.chopped(4) + QStringLiteral("@2x.png"));
        if (!large.isNull())
            image = large;
    }
    return image;
}

} // namespace

BadgeGeometry BadgeGeometry::forSize(qreal size)
{
    // A size of 40 gives a corner radius of 9, a logo of 20.8, a blur of 3.2 and an offset of 1.6.
    return { 0.225 * size, 0.52 * size, 0.08 * size, 0.04 * size };
}

void paintQuarvelLogo(QPainter& painter, const QRectF& frame, const QColor& tint, const QString& resource)
{
    const qreal side = std::min(frame.width(), frame.height());
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage logo = loadLogo(resource, side * ratio);
    if (logo.isNull()) {
        paintSymbol(painter, Symbol::printer, frame, tint);
        return;
    }
    // Template use: only the picture's shape counts, filled with `tint`.
    QSizeF fitted = QSizeF(logo.size()).scaled(side, side, Qt::KeepAspectRatio);
    // `fitted` is in logical points, so the ratio turns it into device pixels. A very flat picture
    // can round to a height of 0, hence the floor of one pixel.
    const QSize pixels = (fitted * ratio).toSize().expandedTo(QSize(1, 1));
    QImage shape = logo.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                       .scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        // The inner block ends this painter before the image is changed and drawn below. SourceIn
        // keeps the tint in proportion to the alpha already there, so soft edges stay soft.
        QPainter tinter(&shape);
        tinter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tinter.fillRect(shape.rect(), tint);
    }
    shape.setDevicePixelRatio(ratio);
    // The target is in logical points again, centred in the frame even when the picture is not
    // square.
    const QRectF target(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
        fitted.width(), fitted.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, shape);
    painter.restore();
}

void paintQuarvelBrandBadge(QPainter& painter, const QRectF& square, const QString& resource)
{
    const BadgeGeometry geometry = BadgeGeometry::forSize(square.width());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(BrandColors::badgeFill);
    painter.drawRoundedRect(square, geometry.cornerRadius, geometry.cornerRadius);

    const QPointF centre = square.center();
    paintQuarvelLogo(painter,
        QRectF(centre.x() - geometry.logoSize / 2, centre.y() - geometry.logoSize / 2, geometry.logoSize,
            geometry.logoSize),
        Qt::white, resource);

    // A 1-point line inside the edge: stroke a path inset by half its width.
    painter.setPen(QPen(BrandColors::badgeBorder, 1.0));
    painter.setBrush(Qt::NoBrush);
    // The radius shrinks by the same half point as the rectangle, so the line's corners run
    // parallel to the fill's.
    painter.drawRoundedRect(
        square.adjusted(0.5, 0.5, -0.5, -0.5), geometry.cornerRadius - 0.5, geometry.cornerRadius - 0.5);
    painter.restore();
}

QuarvelLogo::QuarvelLogo(qreal size, QWidget* parent)
    : QWidget(parent)
{
    // Rounded up so that a fractional size is not cut off: 20.8 gives a 21-point widget.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
}

void QuarvelLogo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintQuarvelLogo(painter, QRectF(rect()), palette().color(foregroundRole()));
}

QuarvelBrandBadge::QuarvelBrandBadge(qreal size, QWidget* parent)
    : QWidget(parent)
{
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());

    const BadgeGeometry geometry = BadgeGeometry::forSize(size);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(BrandColors::badgeShadow);
    shadow->setBlurRadius(geometry.shadowBlurRadius);
    shadow->setOffset(0, geometry.shadowOffsetY);
    // The widget takes ownership of the effect, which draws the shadow around whatever paintEvent
    // paints.
    setGraphicsEffect(shadow);
}

void QuarvelBrandBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintQuarvelBrandBadge(painter, QRectF(rect()));
}
