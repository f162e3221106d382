#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

// The few symbols the window shows, drawn by hand: the offscreen platform
// and many desktops have no icon theme that holds them all, and the
// multicolour ones must look the same everywhere.
enum class Symbol {
    checkmarkCircle, // green disc, white tick
    xmarkOctagon, // red octagon, white cross
    warningTriangle, // yellow triangle, dark exclamation mark
    infoCircle, // blue disc, white "i"
    printer, // outline in the given colour
    refresh, // clockwise arrow in the given colour
    export_, // open box with an arrow leaving it upwards, in the given colour
};

// Draws `symbol` to fit `box` (kept square, centred). `tint` colours the
// single-colour symbols; the multicolour ones keep their own colours.
void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& tint = Qt::black);

// `symbol` on a transparent square of `size` logical pixels at `devicePixelRatio`.
QPixmap symbolPixmap(Symbol symbol, int size, const QColor& tint = Qt::black, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(Symbol symbol, const QColor& tint = Qt::black);
