#include "pairing_token.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace PairingToken {

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isWellFormed(const QString& token)
{
    // QString::trimmed and QChar::isSpace use the Unicode White_Space set,
    // all of which lies in the BMP, so checking UTF-16 units misses nothing.
    // A control character could not travel in the header the pairing check
    // sends it in.
    const QString trimmed = token.trimmed();
    if (std::any_of(trimmed.cbegin(), trimmed.cend(),
                    [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; }))
        return false;
    return hasAcceptedLength(trimmed);
}

bool hasAcceptedLength(const QString& trimmedToken)
{
    if (trimmedToken.size() > maxBytes || trimmedToken.toUtf8().size() > maxBytes)
        return false;
    const qsizetype length = characterCount(trimmedToken);
    return length >= minLength && length <= maxLength;
}

} // namespace PairingToken
