#pragma once

// PDFs made to hurt whatever reads or draws them, each small on the wire.

#include "hand_made_pdf.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace HostilePdf {

// A stream object whose data is deflated.
inline QByteArray deflatedStream(const QByteArray& data, const QByteArray& extraKeys = {})
{
    // qCompress puts a four-byte length before the zlib stream.
    const QByteArray zlib = qCompress(data, 9).mid(4);
    return "<< /Length " + QByteArray::number(zlib.size()) + " /Filter /FlateDecode " + extraKeys +
           " >>\nstream\n" + zlib + "\nendstream";
}

// One page whose content stream expands to `expandedBytes` of fill
// operators.
inline QByteArray contentStreamBomb(qsizetype expandedBytes = 64 * 1024 * 1024)
{
    const QByteArray fill = "1 1 2 2 re f\n";
    QByteArray content;
    content.reserve(expandedBytes);
    while (content.size() + fill.size() <= expandedBytes)
        content += fill;
    return pdfFromObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents 4 0 R /Resources << >> >>",
                        deflatedStream(content)});
}

// One page drawing a form that draws the next one `fanOut` times, `depth`
// forms deep: fanOut^depth fills from a few hundred bytes.
inline QByteArray nestedForms(int depth = 8, int fanOut = 10)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents 4 0 R "
                              "/Resources << /XObject << /F 5 0 R >> >> >>",
                              "<< /Length 8 >>\nstream\nq /F Do Q\nendstream"};
    for (int level = 0; level < depth; ++level) {
        const int self = 5 + level;
        QByteArray body;
        QByteArray resources = "<< >>";
        if (level + 1 < depth) {
            for (int i = 0; i < fanOut; ++i)
                body += "q /F Do Q\n";
            resources = "<< /XObject << /F " + QByteArray::number(self + 1) + " 0 R >> >>";
        } else {
            body = "0 g 1 1 2 2 re f\n";
        }
        objects.append("<< /Type /XObject /Subtype /Form /BBox [0 0 288 432] /Resources " + resources +
                       " /Length " + QByteArray::number(body.size()) + " >>\nstream\n" + body + "endstream");
    }
    return pdfFromObjects(objects);
}

// One page showing an image that declares `side` x `side` RGB pixels and
// carries almost none of them; the default is large enough that drawing it
// passes a renderer limit even on an idle, fast machine.
inline QByteArray hugeImage(int side = 120000)
{
    return pdfFromObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents 4 0 R "
         "/Resources << /XObject << /I 5 0 R >> >> >>",
         "<< /Length 28 >>\nstream\nq 288 0 0 432 0 0 cm /I Do Q\nendstream",
         deflatedStream(QByteArray(3 * 64, '\x80'), "/Type /XObject /Subtype /Image /Width " +
                                                       QByteArray::number(side) + " /Height " +
                                                       QByteArray::number(side) +
                                                       " /ColorSpace /DeviceRGB /BitsPerComponent 8")});
}

// `count` identical pages (each its own object: a reader refuses a page
// listed twice), packed into one compressed object stream with a
// compressed cross-reference stream, so the file stays under a megabyte.
inline QByteArray onePageListed(int count = 100000)
{
    QList<QByteArray> bodies;
    QByteArray kids;
    for (int i = 0; i < count; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    bodies.append("<</Type/Pages/MediaBox[0 0 288 432]/Count " + QByteArray::number(count) + "/Kids[" + kids + "]>>");
    for (int i = 0; i < count; ++i)
        bodies.append("<</Type/Page/Parent 2 0 R>>");
    QByteArray header;
    QByteArray data;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        header += QByteArray::number(2 + i) + " " + QByteArray::number(data.size()) + " ";
        data += bodies[i] + " ";
    }
    const int streamNumber = 3 + count;
    const int xrefNumber = streamNumber + 1;
    const QByteArray packed = qCompress(header + data, 9).mid(4);

    QByteArray pdf = "%PDF-1.5\n";
    const qsizetype catalogAt = pdf.size();
    pdf += "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
    const qsizetype streamAt = pdf.size();
    pdf += QByteArray::number(streamNumber) + " 0 obj\n<</Type/ObjStm/N " + QByteArray::number(bodies.size()) +
           "/First " + QByteArray::number(header.size()) + "/Length " + QByteArray::number(packed.size()) +
           "/Filter/FlateDecode>>\nstream\n" + packed + "\nendstream\nendobj\n";
    const qsizetype xrefAt = pdf.size();
    // Rows of /W [1 4 4]: type, then offset or (object stream, index).
    QByteArray rows;
    const auto row = [&rows](int type, quint32 a, quint32 b) {
        rows += char(type);
        for (const quint32 value : {a, b}) {
            for (int shift = 24; shift >= 0; shift -= 8)
                rows += char((value >> shift) & 0xff);
        }
    };
    row(0, 0, 65535);
    row(1, quint32(catalogAt), 0);
    for (qsizetype i = 0; i < bodies.size(); ++i)
        row(2, quint32(streamNumber), quint32(i));
    row(1, quint32(streamAt), 0);
    row(1, quint32(xrefAt), 0);
    const QByteArray xref = qCompress(rows, 9).mid(4);
    pdf += QByteArray::number(xrefNumber) + " 0 obj\n<</Type/XRef/Size " + QByteArray::number(xrefNumber + 1) +
           "/W[1 4 4]/Root 1 0 R/Length " + QByteArray::number(xref.size()) + "/Filter/FlateDecode>>\nstream\n" +
           xref + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return pdf;
}

// One page of the given media box, written as the PDF would (no exponent).
inline QByteArray mediaBox(const QString& side)
{
    return handMadePdf({QStringLiteral("[0 0 %1 %1]").arg(side)});
}

inline QByteArray pages(int count)
{
    return handMadePdf(QList<QString>(count, QStringLiteral("[0 0 288 432]")));
}

// A one-page 4 x 6 label PDF whose drawing takes long: forms nested
// `depth` deep, each drawing the next `fanOut` times, small in bytes and in
// memory.
inline QByteArray slowDrawing(int depth = 6, int fanOut = 10)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents 4 0 R "
                              "/Resources << /XObject << /X0 5 0 R >> >> >>"};
    const QByteArray page = "q /X0 Do Q";
    objects.append("<< /Length " + QByteArray::number(page.size()) + " >>\nstream\n" + page + "\nendstream");
    for (int level = 0; level < depth; ++level) {
        QByteArray content;
        QByteArray resources;
        if (level + 1 < depth) {
            for (int k = 0; k < fanOut; ++k)
                content += "q 1 0 0 1 " + QByteArray::number(k % 3) + ' ' + QByteArray::number(k % 5) + " cm /X Do Q\n";
            resources = "/Resources << /XObject << /X " + QByteArray::number(6 + level) + " 0 R >> >>";
        } else {
            // Deeper than one level, the leaves paint nothing: what the
            // renderer keeps of each painting would run into its memory
            // limit long before the time limits this is meant to reach.
            content = depth == 1 ? "0 g 10 10 5 5 re f\n" : "0 g\n";
        }
        objects.append("<< /Type /XObject /Subtype /Form /BBox [0 0 288 432] " + resources + " /Length " +
                       QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return pdfFromObjects(objects);
}

} // namespace HostilePdf
