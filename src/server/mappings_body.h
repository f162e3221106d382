#pragma once

#include "agent_config.h"
#include "body_refusal.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <variant>

// The body of POST "/mappings": the whole table, "mappings" required.
// Everything it may store is checked here, so a refusal stores nothing.
struct MappingsBody {
    static constexpr qsizetype maxEntries = 1000;
    // Label types and printer names are short names.
    static constexpr qsizetype maxNameLength = 256;
    // Paper sizes and orientations are short words.
    static constexpr qsizetype maxSettingLength = 64;

    std::map<QString, PrinterMapping> mappings;

    friend bool operator==(const MappingsBody&, const MappingsBody&) = default;
    // 400 with "invalid body", "Too many mappings (at most 1000).", or a text
    // naming the field that is too long.
    static std::variant<MappingsBody, BodyRefusal> decode(const QByteArray& body);
};
