#pragma once

// Reads back the image of a ZPL label program that prints its label as one
// ^GF graphic in ASCII compression, and images to hold it against.
//
// Compressed hex: G..Y repeat the next hex digit 1..19 times, g..z add
// 20..400; "," fills the rest of the row with 0, "!" with F; ":" repeats
// the previous row. Line breaks carry no meaning.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

// A 1-bit image: true is a black dot.
struct DotImage {
    int width = 0;
    int height = 0;
    QList<bool> dots; // rows top to bottom

    bool at(int x, int y) const { return dots[qsizetype(y) * width + x]; }
    // Where a row changes between white and black, left to right.
    QList<int> edgesInRow(int y) const
    {
        QList<int> edges;
        for (int x = 1; x < width; ++x) {
            if (at(x, y) != at(x - 1, y))
                edges.append(x);
        }
        return edges;
    }
    int differingDots(const DotImage& other) const
    {
        int differing = 0;
        for (qsizetype i = 0; i < dots.size(); ++i)
            differing += dots[i] != other.dots[i];
        return differing;
    }
    int blackDots(int left, int top, int right, int bottom) const
    {
        int ink = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x)
                ink += at(x, y);
        }
        return ink;
    }
};

// The label program's ^PW and ^LL, and its one ^GFA graphic decoded; none
// with `error` set when the program has no such graphic or it does not
// add up.
struct ZplGraphic {
    int printWidth = 0;
    int labelLength = 0;
    int copies = 1;
    DotImage image;
};

inline std::optional<ZplGraphic> decodeZplGraphic(const QByteArray& zpl, QString* error = nullptr)
{
    const auto fail = [error](const QString& why) -> std::optional<ZplGraphic> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString text = QString::fromLatin1(zpl);
    ZplGraphic graphic;
    const auto number = [&](const QString& pattern) {
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    graphic.printWidth = number(QStringLiteral("\\^PW(\\d+)"));
    graphic.labelLength = number(QStringLiteral("\\^LL(\\d+)"));
    graphic.copies = number(QStringLiteral("\\^PQ(\\d+)"));
    const QRegularExpressionMatch header
        = QRegularExpression(QStringLiteral("\\^GFA,(\\d+),(\\d+),(\\d+),")).match(text);
    if (!header.hasMatch())
        return fail(QStringLiteral("no ^GFA graphic"));
    const int totalBytes = header.captured(2).toInt();
    const int bytesPerRow = header.captured(3).toInt();
    if (bytesPerRow <= 0 || totalBytes % bytesPerRow != 0)
        return fail(QStringLiteral("the graphic's sizes do not add up"));
    const int rows = totalBytes / bytesPerRow;
    const int digitsPerRow = 2 * bytesPerRow;

    QList<QByteArray> decoded;
    QByteArray row;
    QByteArray previous(digitsPerRow, '0');
    int pending = 0;
    const auto endRow = [&](const QByteArray& filled) {
        decoded.append(filled);
        previous = filled;
        row.clear();
    };
    for (qsizetype i = header.capturedEnd(); i < zpl.size() && decoded.size() < rows; ++i) {
        const char c = zpl[i];
        if (c == '^' || c == '~')
            break;
        if (c == '\n' || c == '\r')
            continue;
        if (c >= 'G' && c <= 'Y') {
            pending += c - 'F';
            continue;
        }
        if (c >= 'g' && c <= 'z') {
            pending += (c - 'f') * 20;
            continue;
        }
        if (c == ',') {
            endRow(row.leftJustified(digitsPerRow, '0'));
        } else if (c == '!') {
            endRow(row.leftJustified(digitsPerRow, 'F'));
        } else if (c == ':') {
            endRow(previous);
        } else if (QByteArray("0123456789ABCDEFabcdef").contains(c)) {
            row += QByteArray(pending ? pending : 1, char(c >= 'a' && c <= 'f' ? c - 32 : c));
            if (row.size() > digitsPerRow)
                return fail(QStringLiteral("a row runs past its end"));
            if (row.size() == digitsPerRow)
                endRow(row);
        } else {
            return fail(QStringLiteral("unexpected character in the graphic data: ") + QLatin1Char(c));
        }
        pending = 0;
    }
    if (decoded.size() != rows)
        return fail(QStringLiteral("the graphic has %1 rows, its header says %2").arg(decoded.size()).arg(rows));

    graphic.image.width = bytesPerRow * 8;
    graphic.image.height = rows;
    graphic.image.dots.reserve(qsizetype(graphic.image.width) * rows);
    for (const QByteArray& digits : decoded) {
        for (int x = 0; x < graphic.image.width; ++x) {
            const int nibble = int(QByteArray("0123456789ABCDEF").indexOf(digits[x >> 2]));
            graphic.image.dots.append(((nibble >> (3 - (x & 3))) & 1) != 0);
        }
    }
    return graphic;
}

// The image cut to `width` dots (a graphic's rows are padded to whole bytes).
inline DotImage croppedTo(const DotImage& image, int width)
{
    DotImage cut;
    cut.width = width;
    cut.height = image.height;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < width; ++x)
            cut.dots.append(image.at(x, y));
    }
    return cut;
}

// The first page of a PDF file drawn by poppler's own pdftoppm at `dpi`,
// in grey, a dot black where darker than mid grey; none if it fails.
inline std::optional<DotImage> pdfDrawnByPoppler(const QString& pdfPath, int dpi)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftoppm"),
               {QStringLiteral("-gray"), QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdfPath});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return std::nullopt;
    const QByteArray pgm = tool.readAllStandardOutput();
    // "P5 <width> <height> 255\n" then one byte per dot.
    const QRegularExpressionMatch head
        = QRegularExpression(QStringLiteral("^P5\\s+(\\d+)\\s+(\\d+)\\s+255\\s")).match(QString::fromLatin1(pgm.left(64)));
    if (!head.hasMatch())
        return std::nullopt;
    DotImage image;
    image.width = head.captured(1).toInt();
    image.height = head.captured(2).toInt();
    const qsizetype start = head.capturedEnd();
    if (pgm.size() - start != qsizetype(image.width) * image.height)
        return std::nullopt;
    image.dots.reserve(qsizetype(image.width) * image.height);
    for (qsizetype i = start; i < pgm.size(); ++i)
        image.dots.append(static_cast<unsigned char>(pgm[i]) < 128);
    return image;
}
