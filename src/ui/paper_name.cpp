/*
 * Compares the whole hint and parses no sizes, so "100x100" comes back as it is.
 */
#include "paper_name.h"

std::optional<QString> PaperName::display(const std::optional<QString>& hint)
{
    if (!hint || hint->isEmpty())
        return std::nullopt;
    if (*hint == u"100x150")
        return QStringLiteral("100 × 150 mm");
    return hint;
}
