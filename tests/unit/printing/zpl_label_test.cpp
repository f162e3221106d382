/*
 * Checks the ZPL encoder by reading its output back: bitmaps drawn from a small function are
 * turned into labels, decoded again, and compared with that same function dot by dot. The round
 * trip shows that no dot is lost, but not that rows are packed well, so a few short rows are also
 * held to their exact compressed text. The last test cuts a two-page output at its second label
 * and decodes each half alone.
 */
#include "zpl_label.h"
#include "zpl_graphic.h"

#include <gtest/gtest.h>

namespace {

// A bitmap whose dot (x, y) of page p is black when `black(p, x, y)`.
template <typename F>
RendererWire::Bitmap bitmapOf(int width, int height, int pages, F black)
{
    RendererWire::Bitmap bitmap;
    bitmap.widthDots = width;
    bitmap.heightDots = height;
    bitmap.pageCount = pages;
    bitmap.bits = QByteArray(qsizetype(bitmap.bytesPerPage() * pages), '\0');
    for (int p = 0; p < pages; ++p) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The leftmost dot is the highest bit: x = 10 falls in byte 1 of its row with mask
                // 0x20.
                if (black(p, x, y))
                    bitmap.bits[qsizetype(p * bitmap.bytesPerPage() + y * bitmap.bytesPerRow() + x / 8)] |= char(0x80 >> (x % 8));
            }
        }
    }
    return bitmap;
}

TEST(ZplLabel, EveryKindOfRowDecodesToTheSameDots)
{
    struct Case {
        const char* name;
        int width;
        int height;
        std::function<bool(int, int, int)> black;
    };
    // Widths are chosen for their edges. 812 dots are 101.5 bytes and 13 dots leave three spare
    // bits, so padding must not turn into dots; 7000 black dots are 1750 hex digits, where one
    // letter pair counts to 419 at most.
    const Case cases[] {
        { "white", 812, 40, [](int, int, int) { return false; } },
        { "black", 812, 40, [](int, int, int) { return true; } },
        { "bars", 812, 60, [](int, int x, int) { return (x / 3) % 2 == 0; } },
        { "runs longer than one letter pair can count", 8000, 3, [](int, int x, int y) { return x > 10 * y && x < 7000; } },
        { "noise", 203, 50, [](int, int x, int y) { return ((x * 7919 + y * 104729) % 11) < 4; } },
        { "width not whole bytes, black to the edge", 13, 5, [](int, int x, int) { return x > 4; } },
        { "repeated then changing rows", 100, 30, [](int, int x, int y) { return y < 15 ? x < 50 : x % 2 == 0; } },
    };
    for (const Case& c : cases) {
        const RendererWire::Bitmap bitmap = bitmapOf(c.width, c.height, 1, c.black);
        const QByteArray zpl = ZplLabel::fromBitmap(bitmap, 3);
        QString error;
        const auto graphic = decodeZplGraphic(zpl, &error);
        ASSERT_TRUE(graphic) << c.name << ": " << error.toStdString();
        EXPECT_EQ(graphic->printWidth, c.width) << c.name;
        EXPECT_EQ(graphic->labelLength, c.height) << c.name;
        EXPECT_EQ(graphic->copies, 3) << c.name;
        // Rows travel as whole bytes, so 13 dots arrive as 16; the spare ones are cut off before
        // comparing.
        const DotImage dots = croppedTo(graphic->image, c.width);
        int differing = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x)
                differing += dots.at(x, y) != c.black(0, x, y);
        }
        EXPECT_EQ(differing, 0) << c.name;
        EXPECT_TRUE(zpl.startsWith("^XA\n^PW")) << c.name;
        EXPECT_TRUE(zpl.endsWith("^PQ3\n^XZ\n")) << c.name;
    }
    // Runs compress: a white label is a comma and colons.
    const QByteArray white = ZplLabel::compressedRows(QByteArray(102 * 4, '\0').constData(), 102, 4);
    EXPECT_EQ(white, ",:::");
    const QByteArray bars = ZplLabel::compressedRows("\xF0\xF0\xF0\x00", 4, 1);
    // The digits are F0F0F000: single digits stand as they are, and the comma fills the row's end
    // with zeros.
    EXPECT_EQ(bars, QByteArray("F0F0F,"));
    const QByteArray solid = ZplLabel::compressedRows(QByteArray(50, '\xFF').constData(), 50, 1);
    // An exclamation mark fills the rest of the row with ones, here all 100 digits.
    EXPECT_EQ(solid, "!");
    const QByteArray run = ZplLabel::compressedRows(QByteArray(25, '\x00').append('\x01').constData(), 26, 1);
    // h counts 40 and Q counts 11, together the 51 zeros.
    EXPECT_EQ(run, "hQ01") << "51 zeros, then 1";
}

TEST(ZplLabel, EachPageIsALabelOfItsOwn)
{
    const RendererWire::Bitmap bitmap = bitmapOf(16, 4, 2, [](int p, int x, int) { return p == 1 && x < 8; });
    const QByteArray zpl = ZplLabel::fromBitmap(bitmap, 1);
    EXPECT_EQ(zpl.count("^XA"), 2);
    EXPECT_EQ(zpl.count("^XZ"), 2);
    // Searching from 1 skips the first label's own "^XA" at 0.
    const qsizetype second = zpl.indexOf("^XA", 1);
    const auto last = decodeZplGraphic(zpl.mid(second));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->image.blackDots(0, 0, 16, 4), 32);
    const auto first = decodeZplGraphic(zpl.left(second));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image.blackDots(0, 0, 16, 4), 0);
}

} // namespace
