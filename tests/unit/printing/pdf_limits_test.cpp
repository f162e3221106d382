/*
 * Checks the bounds a PDF must keep before printing: at most 500 pages, and page sides from 1 to
 * 14,400 points. The first test compares the message for a set of page facts, where no message
 * means accepted; the second converts points to whole hundredths of a millimetre, including values
 * an int cannot hold.
 */
#include "pdf_limits.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Page count and sizes are given apart, so a row can claim 501 pages without listing one.
RendererWire::Facts facts(int pageCount, QList<std::optional<QSizeF>> sizes)
{
    return {true, pageCount, std::move(sizes)};
}

// Both bounds are inclusive, and the first page outside them is named, counted from 1. The
// not-a-number row matters because NaN compares false with everything: a test for "below 1 or
// above 14,400" alone would let it through.
TEST(PdfLimits, PagesAndSidesWithinTheirBounds)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        RendererWire::Facts facts;
        std::optional<QString> message;
    };
    const std::vector<Case> cases{
        {"a 4 x 6 label", facts(1, {QSizeF(288, 432)}), std::nullopt},
        {"500 pages", facts(500, QList<std::optional<QSizeF>>(500, QSizeF(288, 432))), std::nullopt},
        {"501 pages", facts(501, {}),
         QStringLiteral("The PDF has 501 pages; at most 500 pages can be printed in one job.")},
        {"sides at both bounds", facts(1, {QSizeF(1, 14400)}), std::nullopt},
        {"a side under 1 point", facts(1, {QSizeF(0.999, 432)}),
         QStringLiteral("Page 1 of the PDF is 0.999 x 432 points; each side must be between 1 and 14,400 points.")},
        {"a side over 14,400 points on page 2", facts(2, {QSizeF(288, 432), QSizeF(288, 14400.5)}),
         QStringLiteral("Page 2 of the PDF is 288 x 14400.5 points; each side must be between 1 and 14,400 points.")},
        {"1e30", facts(1, {QSizeF(1e30, 1e30)}),
         QStringLiteral("Page 1 of the PDF is 1e+30 x 1e+30 points; each side must be between 1 and 14,400 points.")},
        {"zero", facts(1, {QSizeF(0, 0)}),
         QStringLiteral("Page 1 of the PDF is 0 x 0 points; each side must be between 1 and 14,400 points.")},
        {"negative", facts(1, {QSizeF(-288, 432)}),
         QStringLiteral("Page 1 of the PDF is -288 x 432 points; each side must be between 1 and 14,400 points.")},
        {"infinite", facts(1, {QSizeF(infinity, 432)}),
         QStringLiteral("Page 1 of the PDF is inf x 432 points; each side must be between 1 and 14,400 points.")},
        {"not a number", facts(1, {QSizeF(288, nan)}),
         QStringLiteral("Page 1 of the PDF is 288 x nan points; each side must be between 1 and 14,400 points.")},
        {"an unreadable page is not judged", facts(2, {std::nullopt, QSizeF(288, 432)}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PdfLimits::check(c.facts), c.message) << c.name;
}

// 288 points are 4 inches or 101.6 mm, hence 10160; 1 point is 35.28 hundredths and gives 35.
// Negative values and NaN become 0 and huge ones the largest int, since converting an out-of-range
// double to int is undefined in C++.
TEST(PdfLimits, PointsToHundredthsOfAMillimetreNeverOverflow)
{
    const std::vector<std::pair<double, int>> table{
        {288, 10160}, {1, 35}, {14400, 508000}, {0, 0}, {-5, 0}, {1e30, std::numeric_limits<int>::max()},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()}};
    for (const auto& [points, hmm] : table)
        EXPECT_EQ(PdfLimits::pointsToHmm(points), hmm) << points;
}

} // namespace
