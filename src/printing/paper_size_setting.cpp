/*
 * Reads a paper-size setting into points. The trimmed text is first compared with a small table of
 * names, then split at the "x" into two decimal numbers of millimetres; text that passes neither
 * way gives none. Both ways use the same factor, so a size comes out alike whether named or typed.
 */
#include "paper_size_setting.h"

#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace {

struct NamedSize {
    QStringView key;
    double widthMm;
    double heightMm;
};

// Names are matched with their exact case: "a4" misses the table and then fails below, having no
// "x" to split at.
constexpr std::array<NamedSize, 4> knownPaperSizes{{
    {u"100x150", 100, 150},
    {u"A4", 210, 297},
    {u"A5", 148, 210},
    {u"A6", 105, 148},
}};

// Only spaces and tabs count here, not line breaks.
QStringView trimSpacesAndTabs(QStringView text)
{
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// Decimal notation with optional sign and exponent; nothing else (no hex,
// no "inf" or "nan").
std::optional<double> parseDecimal(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        // isDigit also accepts digits of other scripts, hence the limit to ASCII. Blanks inside a
        // number are refused here too.
        if (!(c.isDigit() && c.unicode() < 128) && c != u'.' && c != u'+' && c != u'-' && c != u'e' && c != u'E')
            return std::nullopt;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QSizeF> paperSizeInPoints(const std::optional<QString>& paperSize)
{
    if (!paperSize)
        return std::nullopt;
    const QStringView trimmed = trimSpacesAndTabs(*paperSize);
    if (trimmed.isEmpty())
        return std::nullopt;
    for (const NamedSize& named : knownPaperSizes) {
        if (trimmed == named.key)
            return QSizeF(named.widthMm * pointsPerMillimetre, named.heightMm * pointsPerMillimetre);
    }

    // Lowering the case lets "100X150" split as well; the pieces are trimmed later, so "50 x 80"
    // works and gives about 141.7 x 226.8 points.
    const QString lower = trimmed.toString().toLower();
    const QStringList pieces = lower.split(u'x', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto width = parseDecimal(trimSpacesAndTabs(pieces[0]));
    const auto height = parseDecimal(trimSpacesAndTabs(pieces[1]));
    if (!width || !height)
        return std::nullopt;
    // Phrased as a negated range so that a NaN would fail it too.
    if (!(*width > 0 && *width < 10000 && *height > 0 && *height < 10000))
        return std::nullopt;
    return QSizeF(*width * pointsPerMillimetre, *height * pointsPerMillimetre);
}
