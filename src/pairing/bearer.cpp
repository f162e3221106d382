/*
 * Takes the token out of a request's Authorization header. bearerOf finds the header and
 * parseBearer splits the scheme from the token; both give nothing when their part is absent.
 */
#include "bearer.h"

namespace {
// Spaces, tabs and the other Unicode space separators; line breaks stay.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}
} // namespace

std::optional<QString> parseBearer(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = trimBlanks(*value);
    const qsizetype space = trimmed.indexOf(u' ');
    // "Bearer" alone ends here, since trimming removed any blank after it; the token returned
    // below is therefore never empty.
    if (space < 0)
        return std::nullopt;
    // The scheme matches in any letter case, as HTTP asks.
    if (trimmed.left(space).toLower() != u"bearer")
        return std::nullopt;
    return trimBlanks(trimmed.mid(space + 1));
}

std::optional<QString> bearerOf(const HttpRequest& request)
{
    auto found = request.headers.find(QStringLiteral("authorization"));
    if (found == request.headers.end())
        found = request.headers.find(QStringLiteral("Authorization"));
    if (found == request.headers.end())
        return std::nullopt;
    return parseBearer(found->second);
}
