/*
 * Turns each page of a 1-bit bitmap into a ZPL label program whose graphic is run-length
 * compressed text. fromBitmap writes the commands round each page and calls compressedRows for the
 * data; that walks the rows, folds repeated rows and white or black ends into one character, and
 * leaves the remaining runs to appendRun. Nothing is kept between calls, so each page's data
 * stands by itself.
 */
#include "zpl_label.h"

#include <algorithm>

namespace ZplLabel {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// A run of `count` times `digit`: the count as ZPL's repeat letters, then
// the digit. A single digit stands alone.
void appendRun(QByteArray& out, char digit, int count)
{
    // A count of 45 gives "h" (40) and "K" (5) before the digit; 420 is split into a run of 419
    // and a single digit.
    constexpr int maxRun = 419; // "z" (400) and "Y" (19)
    while (count > 0) {
        const int run = std::min(count, maxRun);
        count -= run;
        if (run == 1) {
            out += digit;
            continue;
        }
        if (run >= 20)
            out += char('g' + run / 20 - 1);
        if (run % 20)
            out += char('G' + run % 20 - 1);
        out += digit;
    }
}

} // namespace

QByteArray compressedRows(const char* bits, int bytesPerRow, int rows)
{
    QByteArray out;
    QByteArray digits(bytesPerRow * 2, '0');
    const char* previous = nullptr;
    for (int y = 0; y < rows; ++y) {
        const char* row = bits + qsizetype(y) * bytesPerRow;
        if (previous && std::equal(row, row + bytesPerRow, previous)) {
            out += ':';
            continue;
        }
        // Stays on the first of a series of equal rows, which holds the same bytes. It starts as
        // null, so a page's first row is written out in full.
        previous = row;
        for (int i = 0; i < bytesPerRow; ++i) {
            const auto byte = static_cast<unsigned char>(row[i]);
            digits[2 * i] = hexDigits[byte >> 4];
            digits[2 * i + 1] = hexDigits[byte & 0xf];
        }
        // The row's white or black end is one character.
        int end = int(digits.size());
        char filler = 0;
        const char last = digits[end - 1];
        // The digits F000 leave end at 1 and give "F,"; an all-white row gives just ",".
        if (last == '0' || last == 'F') {
            while (end > 0 && digits[end - 1] == last)
                --end;
            filler = last == '0' ? ',' : '!';
        }
        for (int i = 0; i < end;) {
            int j = i + 1;
            while (j < end && digits[j] == digits[i])
                ++j;
            appendRun(out, digits[i], j - i);
            i = j;
        }
        if (filler)
            out += filler;
    }
    return out;
}

QByteArray fromBitmap(const RendererWire::Bitmap& bitmap, int copies)
{
    // Both counts in ^GFA are the page's size before compression, not the length of the text that
    // follows.
    const QByteArray total = QByteArray::number(bitmap.bytesPerPage());
    QByteArray out;
    for (int page = 0; page < bitmap.pageCount; ++page) {
        out += "^XA\n^PW" + QByteArray::number(bitmap.widthDots) + "\n^LL" + QByteArray::number(bitmap.heightDots)
               + "\n^LH0,0\n^FO0,0^GFA," + total + ',' + total + ',' + QByteArray::number(bitmap.bytesPerRow()) + ',';
        out += compressedRows(bitmap.bits.constData() + page * bitmap.bytesPerPage(), bitmap.bytesPerRow(),
                              bitmap.heightDots);
        out += "^FS\n^PQ" + QByteArray::number(std::max(1, copies)) + "\n^XZ\n";
    }
    return out;
}

} // namespace ZplLabel
