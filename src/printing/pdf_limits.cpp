/*
 * Judges measured PDF facts against the page limits and converts points to whole hundredths of a
 * millimetre. The check stops at the first breach, page count before page sizes, and its message
 * names that one only.
 */
#include "pdf_limits.h"

#include <QLocale>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace PdfLimits {

namespace {

QString points(double value)
{
    return QString::number(value, 'g', 6);
}

bool sideWithin(double side)
{
    // The finite test refuses NaN and infinity; both end values are allowed.
    return std::isfinite(side) && side >= minSidePoints && side <= maxSidePoints;
}

} // namespace

std::optional<QString> check(const RendererWire::Facts& facts)
{
    if (facts.pageCount > maxPages)
        return u"The PDF has "_s + QString::number(facts.pageCount) + u" pages; at most "_s
               + QString::number(maxPages) + u" pages can be printed in one job."_s;
    for (qsizetype i = 0; i < facts.pageSizes.size(); ++i) {
        const auto& size = facts.pageSizes[i];
        if (!size || (sideWithin(size->width()) && sideWithin(size->height())))
            continue;
        // Pages are counted from 1 in the message, from 0 in the list.
        return u"Page "_s + QString::number(i + 1) + u" of the PDF is "_s + points(size->width()) + u" x "_s
               + points(size->height()) + u" points; each side must be between "_s + points(minSidePoints)
               + u" and "_s + QLocale(QLocale::English).toString(int(maxSidePoints))
               + u" points."_s;
    }
    return std::nullopt;
}

int pointsToHmm(double points)
{
    // 72 points are one inch, or 2540 hundredths: 595 points give 20990.28, rounded to 20990.
    const double hmm = std::round(points * 2540.0 / 72.0);
    // Catches NaN as well as zero and negatives; converting NaN or an oversized double to int
    // would be undefined.
    if (!(hmm > 0))
        return 0;
    if (hmm >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(hmm);
}

} // namespace PdfLimits
