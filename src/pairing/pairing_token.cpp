#include "pairing_token.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace PairingToken {

namespace {
// Counts extended grapheme clusters, stopping once `limit` is passed.
int graphemeCount(const QString& text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (count <= limit && finder.toNextBoundary() != -1)
        ++count;
    return count;
}
} // namespace

bool isWellFormed(const QString& token)
{
    // QString::trimmed and QChar::isSpace use the Unicode White_Space set,
    // all of which lies in the BMP, so checking UTF-16 units misses nothing.
    const QString trimmed = token.trimmed();
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isSpace(); }))
        return false;
    const int length = graphemeCount(trimmed, maxLength);
    return length >= minLength && length <= maxLength;
}

} // namespace PairingToken
