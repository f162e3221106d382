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

namespace {
bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}
} // namespace

bool isWellFormed(const QString& token)
{
    // QString::trimmed and QChar::isSpace use the Unicode White_Space set,
    // all of which lies in the BMP, so checking UTF-16 units misses nothing.
    const QString trimmed = token.trimmed();
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isSpace() || isControl(c); }))
        return false;
    return hasAcceptedLength(trimmed);
}

bool isAcceptedFromService(const QString& token)
{
    const QString trimmed = token.trimmed();
    return std::none_of(trimmed.cbegin(), trimmed.cend(), isControl) && hasAcceptedLength(trimmed);
}

bool hasAcceptedLength(const QString& trimmedToken)
{
    if (trimmedToken.size() > maxBytes || trimmedToken.toUtf8().size() > maxBytes)
        return false;
    const qsizetype length = characterCount(trimmedToken);
    return length >= minLength && length <= maxLength;
}

} // namespace PairingToken
