/*
 * Pins which bodies MappingsBody::decode takes and the exact text of each refusal. Two builders
 * make the JSON: one for many equal entries, one for a single entry written as raw text, so wrong
 * types and overlong values can be put in directly. The cases sit on both sides of the limits.
 */
#include "mappings_body.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// The keys label-0, label-1 and so on differ, so the object really holds the number of entries
// asked for.
QByteArray table(int entries, const QJsonObject& mapping = QJsonObject{{u"printerName"_s, u"Office"_s}})
{
    QJsonObject mappings;
    for (int i = 0; i < entries; ++i)
        mappings.insert(u"label-%1"_s.arg(i), mapping);
    return QJsonDocument(QJsonObject{{u"mappings"_s, mappings}}).toJson(QJsonDocument::Compact);
}

// The text is spliced in unescaped, so it must be valid JSON itself for a case to get as far as
// the limits.
QByteArray one(const QByteArray& mapping)
{
    return R"({"mappings":{"A":)" + mapping + "}}";
}

TEST(MappingsBody, LimitsAndTheirTexts)
{
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> refusal; // none: taken
    };
    const QByteArray name256(256, 'n');
    // Each emoji is two UTF-16 units and four UTF-8 bytes, so this is 128 units and 256 bytes. It
    // is still taken as 64, so the limit counts neither units nor bytes.
    const QByteArray emoji64 = QString(64, QChar(u'x')).replace(u'x', u"\U0001F600"_s).toUtf8();
    // The 1,001 malformed entries get the count message, so the count is checked before the
    // entries are decoded.
    const std::vector<Case> cases{
        {"empty", {}, u"invalid body"_s},
        {"no table", R"({"x":{}})", u"invalid body"_s},
        {"entry not an object", R"({"mappings":{"A":1}})", u"invalid body"_s},
        {"1,000 entries", table(1000), std::nullopt},
        {"resolution 600", one(R"({"printerName":"ZPL_Raw","resolution":600})"), std::nullopt},
        {"resolution 150", one(R"({"printerName":"ZPL_Raw","resolution":150})"),
         u"Resolution must be 203, 300 or 600 dpi."_s},
        {"resolution as text", one(R"({"printerName":"ZPL_Raw","resolution":"300"})"), u"invalid body"_s},
        {"1,001 entries", table(1001), u"Too many mappings (at most 1000)."_s},
        {"1,001 malformed entries", table(1001, QJsonObject{{u"x"_s, 1}}), u"Too many mappings (at most 1000)."_s},
        {"name of 256", one(R"({"printerName":")" + name256 + "\"}"), std::nullopt},
        {"name of 257", one(R"({"printerName":")" + name256 + "n\"}"), u"Printer name is longer than 256 characters."_s},
        {"paper size of 64", one(R"({"printerName":"P","paperSize":")" + QByteArray(64, 'p') + "\"}"), std::nullopt},
        {"paper size of 64 emoji", one(R"({"printerName":"P","paperSize":")" + emoji64 + "\"}"), std::nullopt},
        {"paper size of 65", one(R"({"printerName":"P","paperSize":")" + QByteArray(65, 'p') + "\"}"),
         u"Paper size is longer than 64 characters."_s},
        {"orientation of 5 MB", one(R"({"printerName":"P","orientation":")" + QByteArray(5000000, 'o') + "\"}"),
         u"Orientation is longer than 64 characters."_s},
        {"label type of 257", R"({"mappings":{")" + name256 + R"(L":{"printerName":"P"}}})",
         u"Label type is longer than 256 characters."_s},
    };
    for (const Case& c : cases) {
        const auto decoded = MappingsBody::decode(c.body);
        // A refusal is compared whole, status and text; for a taken body only the kind of result
        // is checked.
        if (c.refusal)
            EXPECT_EQ(decoded, (std::variant<MappingsBody, BodyRefusal>(BodyRefusal{400, *c.refusal}))) << c.name;
        else
            EXPECT_TRUE(std::holds_alternative<MappingsBody>(decoded)) << c.name;
    }
}

} // namespace
