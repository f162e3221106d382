/*
 * Turns a request body into a checked table of printer mappings, or into a 400 refusal with a
 * message. Decoding runs from the outside in: the JSON object, its "mappings" table, the number of
 * entries, each entry's shape, and last the text lengths. The first failed check ends it, so a
 * caller gets either the whole table or no part of it.
 */
#include "mappings_body.h"

#include "json_decode.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// Unicode code points, so that neither surrogate pairs nor combining marks
// let a text grow past the limit unnoticed.
qsizetype characterCount(const QString& text)
{
    // A surrogate pair counts once, by its high half, while a combining mark counts on its own: an
    // emoji is 1, "e" plus a combining accent is 2.
    return std::count_if(text.cbegin(), text.cend(), [](QChar c) { return !c.isLowSurrogate(); });
}

bool longerThan(const QString& text, qsizetype limit)
{
    // The count is never above size(), so a text that is short enough in UTF-16 units skips the
    // pass. 200 emoji are 400 units but 200 characters, and fit a limit of 256.
    return text.size() > limit && characterCount(text) > limit;
}

bool longerThan(const std::optional<QString>& text, qsizetype limit)
{
    // An unset value has no length and passes.
    return text && longerThan(*text, limit);
}

BodyRefusal refused(const QString& message)
{
    return BodyRefusal{400, message};
}
} // namespace

std::variant<MappingsBody, BodyRefusal> MappingsBody::decode(const QByteArray& body)
{
    const auto object = body.isEmpty() ? std::nullopt : parseJsonObject(body);
    if (!object)
        return refused(u"invalid body"_s);
    JsonReader reader(*object);
    const QJsonObject table = reader.requiredObject(u"mappings");
    if (!reader.ok())
        return refused(u"invalid body"_s);
    // Checked before the entries are decoded, so an oversized table costs no further work; exactly
    // 1000 entries still pass.
    if (table.size() > maxEntries)
        return refused(u"Too many mappings (at most "_s + QString::number(maxEntries) + u")."_s);

    MappingsBody decoded;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (!it->isObject())
            return refused(u"invalid body"_s);
        QString problem;
        auto mapping = PrinterMapping::fromJson(it->toObject(), &problem);
        if (!mapping && problem == PrinterMapping::resolutionProblem())
            return refused(u"Resolution must be 203, 300 or 600 dpi."_s);
        if (!mapping)
            return refused(u"invalid body"_s);
        decoded.mappings.emplace(it.key(), *std::move(mapping));
    }
    // Lengths wait until the whole table has decoded, so a malformed entry anywhere is reported
    // ahead of a text that is too long.
    for (const auto& [key, mapping] : decoded.mappings) {
        if (longerThan(key, maxNameLength))
            return refused(u"Label type is longer than 256 characters."_s);
        if (longerThan(mapping.printerName, maxNameLength))
            return refused(u"Printer name is longer than 256 characters."_s);
        if (longerThan(mapping.paperSize, maxSettingLength))
            return refused(u"Paper size is longer than 64 characters."_s);
        if (longerThan(mapping.orientation, maxSettingLength))
            return refused(u"Orientation is longer than 64 characters."_s);
    }
    return decoded;
}
