#pragma once

#include <QPointF>
#include <QString>

// One line of text on a page: its lower-left corner (points, origin at the
// page's bottom left, y growing upwards), size and weight.
struct PdfTextLine {
    QString text;
    QPointF lowerLeft;
    double pointSize = 12;
    bool bold = false;
    bool operator==(const PdfTextLine&) const = default;
};
