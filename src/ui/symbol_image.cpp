/*
 * Draws a fixed set of small symbols as vector shapes and packs them into pixmaps and icons.
 * symbolIcon asks symbolPixmap for one picture per size, symbolPixmap hands a transparent canvas
 * to paintSymbol, and paintSymbol maps a 24-unit grid onto the target box before paintOnGrid
 * draws. Coordinates and pen widths are therefore in grid units and grow with the box. paintSymbol
 * saves and restores the painter, which lets paintOnGrid leave its pen and brush changed.
 */
#include "symbol_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace {

const QColor green(52, 199, 89);
const QColor red(255, 59, 48);
const QColor yellow(255, 204, 0);
const QColor blue(0, 122, 255);

// The width is in grid units and is scaled with the shape: 2.6 becomes 5.2 pixels in a 48-pixel
// box.
QPen roundPen(const QColor& color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Coordinates below are on a 24 x 24 grid.
void paintOnGrid(QPainter& p, Symbol symbol, const QColor& tint)
{
    switch (symbol) {
    case Symbol::checkmarkCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawEllipse(QRectF(1, 1, 22, 22));
        p.setPen(roundPen(Qt::white, 2.6));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({ { 6.8, 12.4 }, { 10.4, 16 }, { 17.2, 8.4 } }));
        return;
    case Symbol::xmarkOctagon: {
        QPolygonF octagon;
        for (int i = 0; i < 8; ++i) {
            // The half step of 22.5 degrees puts two corners on either side of each axis, so the
            // octagon stands on a flat edge instead of a corner.
            const double angle = (22.5 + 45.0 * i) * M_PI / 180.0;
            octagon << QPointF(12 + 11.5 * std::cos(angle), 12 + 11.5 * std::sin(angle));
        }
        p.setPen(roundPen(red, 1.0));
        p.setBrush(red);
        p.drawPolygon(octagon);
        p.setPen(roundPen(Qt::white, 2.6));
        p.drawLine(QPointF(8, 8), QPointF(16, 16));
        p.drawLine(QPointF(16, 8), QPointF(8, 16));
        return;
    }
    case Symbol::warningTriangle:
        // A pen in the fill colour rounds the corners and widens the shape by half its width, 1.2:
        // the base at 20.8 reaches down to 22, still inside the grid.
        p.setPen(roundPen(yellow, 2.4));
        p.setBrush(yellow);
        p.drawPolygon(QPolygonF({ { 12, 2.4 }, { 22.4, 20.8 }, { 1.6, 20.8 } }));
        p.setPen(roundPen(QColor(40, 40, 40), 2.4));
        p.drawLine(QPointF(12, 8.6), QPointF(12, 13.8));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 40));
        p.drawEllipse(QPointF(12, 17.6), 1.4, 1.4);
        return;
    case Symbol::infoCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawEllipse(QRectF(1, 1, 22, 22));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 7.2), 1.6, 1.6);
        p.setPen(roundPen(Qt::white, 2.6));
        p.drawLine(QPointF(12, 11), QPointF(12, 17.4));
        return;
    case Symbol::printer: {
        p.setPen(roundPen(tint, 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(7, 2.5, 10, 6), 0.8, 0.8); // paper going in
        // The outlines have no fill, so the sheet drawn on top would not hide the body's edge.
        // Subtracting its path cuts the body away where they overlap, x 7 to 17 and y 14 to 17.5.
        QPainterPath body;
        body.addRoundedRect(QRectF(2.5, 8.5, 19, 9), 2.2, 2.2);
        QPainterPath paperOut;
        paperOut.addRoundedRect(QRectF(7, 14, 10, 7.5), 0.8, 0.8);
        // The sheet coming out covers the body's lower edge.
        p.drawPath(body.subtracted(paperOut));
        p.drawPath(paperOut);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(18, 11.5), 1.0, 1.0);
        return;
    }
    case Symbol::export_: {
        p.setPen(roundPen(tint, 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({ { 8.5, 9.5 }, { 5, 9.5 }, { 5, 21.5 }, { 19, 21.5 }, { 19, 9.5 }, { 15.5, 9.5 } }));
        p.drawLine(QPointF(12, 2.5), QPointF(12, 15));
        p.drawPolyline(QPolygonF({ { 8.2, 6.2 }, { 12, 2.5 }, { 15.8, 6.2 } }));
        return;
    }
    case Symbol::refresh: {
        p.setPen(roundPen(tint, 2.2));
        p.setBrush(Qt::NoBrush);
        const QRectF circle(4.5, 4.5, 15, 15);
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. Starting at
        // 60 and sweeping 300 leaves a gap between 0 and 60 degrees, at the upper right.
        p.drawArc(circle, 60 * 16, 300 * 16);
        // Arrow head at the arc's open end (60 degrees), pointing clockwise.
        const QPointF tip(12 + 7.5 * std::cos(M_PI / 3), 12 - 7.5 * std::sin(M_PI / 3));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        // The arc ends at about (15.75, 5.5), inside the head; the head's point lies further on,
        // at about (19.55, 6.4).
        p.drawPolygon(
            QPolygonF({ tip + QPointF(3.8, 0.9), tip + QPointF(-1.6, -3.6), tip + QPointF(-1.2, 3.4) }));
        return;
    }
    }
}

} // namespace

void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& tint)
{
    const qreal side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The move comes before the scaling so that its offset stays in the caller's units. A 40 x 24
    // box at the origin gives a side of 24 and a shift of 8 to the right.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    paintOnGrid(painter, symbol, tint);
    painter.restore();
}

QPixmap symbolPixmap(Symbol symbol, int size, const QColor& tint, qreal devicePixelRatio)
{
    // The canvas is allocated in device pixels: size 16 at ratio 2 makes 32 x 32. Once the ratio
    // is set, the painter still works in 0 to 16. A new pixmap's contents are undefined, hence the
    // transparent fill.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, symbol, QRectF(0, 0, size, size), tint);
    return pixmap;
}

QIcon symbolIcon(Symbol symbol, const QColor& tint)
{
    QIcon icon;
    // The larger sizes serve scaled screens, which ask for twice the pixels.
    for (const int size : { 16, 24, 32, 48, 64, 96 })
        icon.addPixmap(symbolPixmap(symbol, size, tint));
    return icon;
}
