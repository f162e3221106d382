// Feeds arbitrary bytes to the POST "/mappings" body decoder. A refusal is
// 400 with one of the documented texts; a table that is taken has at most
// 1,000 entries within the length limits, decodes the same from its own
// JSON, and survives a trip through config.json unchanged.

#include "agent_config.h"
#include "fuzz_check.h"
#include "json_decode.h"
#include "mappings_body.h"

#include <QJsonObject>

#include <array>
#include <cstdint>

namespace {

qsizetype codePoints(const QString& text)
{
    qsizetype count = 0;
    for (const QChar c : text)
        count += c.isLowSurrogate() ? 0 : 1;
    return count;
}

bool within(const std::optional<QString>& text, qsizetype limit)
{
    return !text || codePoints(*text) <= limit;
}

void checkRefusal(const BodyRefusal& refusal)
{
    static const std::array<QString, 6> texts{
        QStringLiteral("invalid body"),
        QStringLiteral("Too many mappings (at most 1000)."),
        QStringLiteral("Label type is longer than 256 characters."),
        QStringLiteral("Printer name is longer than 256 characters."),
        QStringLiteral("Paper size is longer than 64 characters."),
        QStringLiteral("Orientation is longer than 64 characters."),
    };
    check(refusal.status == 400, "refusal is not a 400");
    for (const QString& text : texts) {
        if (refusal.message == text)
            return;
    }
    check(false, "refusal text is not one of the documented ones");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = MappingsBody::decode(bytes);
    if (const auto* refusal = std::get_if<BodyRefusal>(&decoded)) {
        checkRefusal(*refusal);
        return 0;
    }
    const MappingsBody& body = std::get<MappingsBody>(decoded);
    check(qsizetype(body.mappings.size()) <= MappingsBody::maxEntries, "took more than 1000 mappings");
    QJsonObject table;
    for (const auto& [key, mapping] : body.mappings) {
        check(within(key, 256) && within(mapping.printerName, 256), "took a name over 256 characters");
        check(within(mapping.paperSize, 64) && within(mapping.orientation, 64), "took a setting over 64 characters");
        table.insert(key, mapping.toJson());
    }
    const auto again = MappingsBody::decode(compactJson(QJsonObject{{QStringLiteral("mappings"), table}}));
    check(std::get_if<MappingsBody>(&again) && std::get<MappingsBody>(again) == body,
          "the taken table decodes differently from its JSON");

    // What the endpoint stores is saved and loaded whole.
    AgentConfig config;
    config.mappings = body.mappings;
    const auto loaded = AgentConfig::decode(config.encode());
    check(std::get_if<AgentConfig>(&loaded) && std::get<AgentConfig>(loaded) == config,
          "the stored table does not load back unchanged");
    return 0;
}
