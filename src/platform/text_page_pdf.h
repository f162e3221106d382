#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

// One line of text on a page: its lower-left corner (points, origin at the
// page's bottom left, y growing upwards), size and weight.
struct PdfTextLine {
    QString text;
    QPointF lowerLeft;
    double pointSize = 12;
    bool bold = false;
};

// A one-page PDF of the given media box with black text in a plain sans
// serif font and no background. Empty bytes when the PDF cannot be made.
QByteArray drawTextPagePdf(QSizeF mediaBox, const QList<PdfTextLine>& lines);
