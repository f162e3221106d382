#pragma once

// PDF files written by hand, so tests control every box and byte.

#include <QByteArray>
#include <QList>
#include <QString>

// A PDF body from its objects (object i + 1 is objects[i]), with a
// cross-reference table, rooted at object 1; `trailerExtra` adds keys to
// the trailer.
inline QByteArray pdfFromObjects(const QList<QByteArray>& objects, const QByteArray& trailerExtra = {})
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    offsets.reserve(objects.size());
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R "
        + (trailerExtra.isEmpty() ? QByteArray() : trailerExtra + ' ') + ">>\nstartxref\n" + QByteArray::number(xref)
        + "\n%%EOF\n";
    return pdf;
}

// A PDF written object by object, one page per media box text; each page
// may carry extra keys (a /CropBox, a /Rotate). Each page draws `content`;
// by default it fills its media box grey so drawing leaves a mark.
inline QByteArray handMadePdf(const QList<QString>& mediaBoxes, const QList<QString>& extraPageKeys = {},
                              const QByteArray& trailerExtra = {},
                              const QByteArray& content = "0.5 g -10000 -10000 20000 20000 re f")
{
    QList<QByteArray> objects;
    const int pageCount = int(mediaBoxes.size());
    QByteArray kids;
    for (int i = 0; i < pageCount; ++i)
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) + " >>");
    for (int i = 0; i < pageCount; ++i) {
        const QByteArray extra = i < extraPageKeys.size() ? extraPageKeys[i].toLatin1() : QByteArray();
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBoxes[i].toLatin1() + " " + extra +
                       " /Contents " + QByteArray::number(4 + 2 * i) + " 0 R /Resources << >> >>");
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                       "\nendstream");
    }
    return pdfFromObjects(objects, trailerExtra);
}
