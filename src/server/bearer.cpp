/*
 * Finds a request's authorization header and splits its value at the first space into scheme and
 * credential.
 */
#include "bearer.h"

#include "text.h"


std::optional<QString> parseBearer(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = Text::trimmedBlanks(*value);
    const qsizetype space = trimmed.indexOf(u' ');
    // The value was trimmed first, so "Bearer " has no space left and gives nullopt, not an empty
    // credential.
    if (space < 0)
        return std::nullopt;
    if (trimmed.left(space).toLower() != u"bearer")
        return std::nullopt;
    return Text::trimmedBlanks(trimmed.mid(space + 1));
}

std::optional<QString> bearerOf(const HttpRequest& request)
{
    auto found = request.headers.find(QStringLiteral("authorization"));
    // Tried second, so the lower-case name wins if both are present.
    if (found == request.headers.end())
        found = request.headers.find(QStringLiteral("Authorization"));
    if (found == request.headers.end())
        return std::nullopt;
    return parseBearer(found->second);
}
