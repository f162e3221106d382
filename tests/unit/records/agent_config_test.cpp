/*
 * Holds the agent's configuration record to its JSON form in both directions, and to the order in
 * which its server address is chosen. Decoding is all or nothing: a case either gives the default
 * record with stated edits or fails with an exact message that names the place. Encoding is
 * checked for what it leaves out and by a round trip through fromJson. The address tests set an
 * environment variable and an override, then ask the record which one counts. Both tables run as
 * parameterized tests, one per row, named after the row.
 */
#include "agent_config.h"
#include "records_test_support.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Text that does not parse gives an empty object here, which would decode as all defaults, so the
// JSON in a case must be well formed.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Built in UTC so that expected times do not depend on the machine's time zone.
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// In the table, `{}` in the third place is an empty function and means the record must be
// rejected. A lambda with an empty body is something else: the record must decode and equal the
// defaults.
struct DecodeCase {
    const char* name;
    const char* json;
    // Edits the default record into the expected one; empty: must not decode.
    std::function<void(AgentConfig&)> expected;
    const char* reason = ""; // the failure's description
};

// GoogleTest finds this by the argument's type and shows the name in its messages, instead of the
// struct's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class AgentConfigDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(AgentConfigDecode, ReadsOrRejectsTheWholeRecord)
{
    const DecodeCase& c = GetParam();
    QString reason;
    const auto config = AgentConfig::fromJson(object(c.json), &reason);
    // A std::function that holds nothing tests as false, which marks the cases that must fail.
    // Their message is compared in full, so rewording one in the decoder means changing the table
    // as well.
    if (!c.expected) {
        EXPECT_FALSE(config.has_value());
        EXPECT_EQ(reason, QString::fromUtf8(c.reason));
        return;
    }
    ASSERT_TRUE(config.has_value()) << reason.toStdString();
    // The whole record is compared, not just the fields a case is about, so a key that also
    // disturbs some other field makes the case fail.
    AgentConfig expected;
    c.expected(expected);
    EXPECT_EQ(*config, expected);
}

// Shared by the "Full" case and the round trip below, so the same mapping and row are checked when
// read and when written.
const PrinterMapping zebra{QStringLiteral("Zebra_ZD421"), QStringLiteral("4x6"), QStringLiteral("portrait")};
const LabelTypeRow upsRow{QStringLiteral("ups-ground"), QStringLiteral("UPS Ground"), QStringLiteral("4x6"),
                          QStringLiteral("ups"), QStringLiteral("Shipping")};

// Names become part of the test names, so they must be unique and hold only letters, digits and
// underscores. The rows fix these rules: a null counts as a missing key where a default exists,
// unknown keys are skipped, and one value of the wrong type rejects the whole record. Messages
// give the mapping's key or the row's index from 0, so the second bad row is labelTypeCache[1].
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentConfigDecode,
    testing::Values(
        DecodeCase{"Empty", "{}", [](AgentConfig&) {}},
        DecodeCase{"PortOnly", R"({"serverPort": 38273})", [](AgentConfig& c) { c.serverPort = 38273; }},
        DecodeCase{"NullsAreDefaults",
                   R"({"version":null,"serverPort":null,"serverHost":null,"serverUrlOverride":null,
                       "mappings":null,"labelTypeCache":null,"lastLabelTypeFetchAt":null,"useZpl":null})",
                   [](AgentConfig&) {}},
        DecodeCase{"UnknownKeysIgnored", R"({"theme":"dark","mappings":{"a":{"printerName":"P","x":1}}})",
                   [](AgentConfig& c) { c.mappings[QStringLiteral("a")] = {QStringLiteral("P"), {}, {}}; }},
        DecodeCase{"Full",
                   R"({"version":1,"serverPort":38275,"serverHost":"localhost",
                       "serverUrlOverride":"https://staging.quarvel.com",
                       "mappings":{"ups-ground":{"printerName":"Zebra_ZD421","paperSize":"4x6","orientation":"portrait"},
                                   "dhl":{"printerName":"Office","paperSize":null}},
                       "labelTypeCache":[{"key":"ups-ground","displayName":"UPS Ground","paperHint":"4x6",
                                          "carrier":"ups","group":"Shipping"},
                                         {"key":"dhl","displayName":"DHL","group":"Shipping","carrier":null}],
                       "lastLabelTypeFetchAt":"2024-05-01T12:00:00Z","useZpl":true})",
                   [](AgentConfig& c) {
                       c.serverPort = 38275;
                       c.serverHost = QStringLiteral("localhost");
                       c.serverUrlOverride = QStringLiteral("https://staging.quarvel.com");
                       c.mappings[QStringLiteral("ups-ground")] = zebra;
                       // The JSON has a null paper size and no orientation at all; both come out
                       // as no value.
                       c.mappings[QStringLiteral("dhl")] = {QStringLiteral("Office"), {}, {}};
                       // Rows keep the order of the array. In the second one the null carrier and
                       // the absent paper hint both read as none.
                       c.labelTypeCache = {upsRow,
                                           {QStringLiteral("dhl"), QStringLiteral("DHL"), {}, {}, QStringLiteral("Shipping")}};
                       // The "OffsetTimestamp" case expects this same instant, as 14:00 at +02:00
                       // is 12:00 in UTC. Fractions of a second and bare dates are refused, not
                       // rounded or filled in.
                       c.lastLabelTypeFetchAt = utc(2024, 5, 1, 12, 0, 0);
                       c.useZpl = true;
                   }},
        DecodeCase{"OffsetTimestamp", R"({"lastLabelTypeFetchAt":"2024-05-01T14:00:00+02:00"})",
                   [](AgentConfig& c) { c.lastLabelTypeFetchAt = utc(2024, 5, 1, 12, 0, 0); }},
        DecodeCase{"UseZplString", R"({"useZpl":"true"})", {}, R"("useZpl" has the wrong type)"},
        DecodeCase{"NotificationsOff", R"({"desktopNotifications":false})",
                   [](AgentConfig& c) { c.desktopNotifications = false; }},
        DecodeCase{"NotificationsString", R"({"desktopNotifications":"no"})", {},
                   R"("desktopNotifications" has the wrong type)"},
        DecodeCase{"PortString", R"({"serverPort":"x"})", {}, R"("serverPort" has the wrong type)"},
        DecodeCase{"PortFraction", R"({"serverPort":38271.5})", {}, R"("serverPort" has the wrong type)"},
        DecodeCase{"HostNumber", R"({"serverHost":1})", {}, R"("serverHost" has the wrong type)"},
        DecodeCase{"MappingsArray", R"({"mappings":[]})", {}, R"("mappings" has the wrong type)"},
        DecodeCase{"MappingNotObject", R"({"mappings":{"a":"Zebra"}})", {}, R"(mappings["a"] is not an object)"},
        DecodeCase{"MappingWithoutPrinter", R"({"mappings":{"a":{"paperSize":"4x6"}}})", {},
                   R"(mappings["a"]: missing "printerName")"},
        DecodeCase{"MappingPaperNumber", R"({"mappings":{"a":{"printerName":"P","paperSize":4}}})", {},
                   R"(mappings["a"]: "paperSize" has the wrong type)"},
        DecodeCase{"MappingResolution", R"({"mappings":{"a":{"printerName":"ZPL_Raw","resolution":300}}})",
                   [](AgentConfig& c) {
                       // The resolution is set on its own because the three values in braces are
                       // the printer, paper size and orientation. Only 203, 300 and 600 are
                       // accepted, so the case with 150 fails although its type is right.
                       PrinterMapping raw{QStringLiteral("ZPL_Raw"), {}, {}};
                       raw.resolution = 300;
                       c.mappings[QStringLiteral("a")] = raw;
                   }},
        DecodeCase{"MappingResolutionNull", R"({"mappings":{"a":{"printerName":"P","resolution":null}}})",
                   [](AgentConfig& c) { c.mappings[QStringLiteral("a")] = {QStringLiteral("P"), {}, {}}; }},
        DecodeCase{"MappingResolutionText", R"({"mappings":{"a":{"printerName":"P","resolution":"300"}}})", {},
                   R"(mappings["a"]: "resolution" has the wrong type)"},
        DecodeCase{"MappingResolutionUnknown", R"({"mappings":{"a":{"printerName":"P","resolution":150}}})", {},
                   R"(mappings["a"]: resolution must be 203, 300 or 600)"},
        DecodeCase{"RowWithoutGroup", R"({"labelTypeCache":[{"key":"k","displayName":"K"}]})", {},
                   R"(labelTypeCache[0]: missing "group")"},
        DecodeCase{"SecondRowBad",
                   R"({"labelTypeCache":[{"key":"k","displayName":"K","group":"G"},{"key":1,"displayName":"K","group":"G"}]})",
                   {}, R"(labelTypeCache[1]: "key" has the wrong type)"},
        DecodeCase{"RowNotObject", R"({"labelTypeCache":["k"]})", {}, R"(labelTypeCache[0] is not an object)"},
        DecodeCase{"FractionalTimestamp", R"({"lastLabelTypeFetchAt":"2024-05-01T12:00:00.5Z"})", {},
                   R"("lastLabelTypeFetchAt" is not an ISO 8601 date-time in whole seconds)"},
        DecodeCase{"DateOnlyTimestamp", R"({"lastLabelTypeFetchAt":"2024-05-01"})", {},
                   R"("lastLabelTypeFetchAt" is not an ISO 8601 date-time in whole seconds)"},
        DecodeCase{"NumericTimestamp", R"({"lastLabelTypeFetchAt":1714564800})", {},
                   R"("lastLabelTypeFetchAt" has the wrong type)"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(AgentConfigJson, OptionalFieldsAreLeftOutWhenNone)
{
    // QJsonObject gives its keys in sorted order, so the list must be sorted too. The override
    // address and the last fetch time are missing from it because a default record has neither,
    // and they are not written as null.
    const QJsonObject json = AgentConfig().toJson();
    EXPECT_EQ(json.keys(), (QStringList{QStringLiteral("desktopNotifications"), QStringLiteral("labelTypeCache"), QStringLiteral("mappings"),
                                        QStringLiteral("serverHost"), QStringLiteral("serverPort"),
                                        QStringLiteral("useZpl"), QStringLiteral("version")}));
    // The same holds inside the nested records: a mapping with just a printer writes a single key.
    EXPECT_EQ((PrinterMapping{QStringLiteral("P"), {}, {}}.toJson()), object(R"({"printerName":"P"})"));
    EXPECT_EQ((LabelTypeRow{QStringLiteral("k"), QStringLiteral("K"), {}, {}, QStringLiteral("G")}.toJson()),
              object(R"({"key":"k","displayName":"K","group":"G"})"));
}

TEST(AgentConfigJson, EveryFieldRoundTrips)
{
    AgentConfig config;
    config.serverPort = 38274;
    config.serverUrlOverride = QStringLiteral("http://localhost:8080");
    config.mappings[QStringLiteral("ups-ground")] = zebra;
    // A second mapping with a resolution but no paper size or orientation, so that set and unset
    // optional values both make the trip.
    PrinterMapping raw{QStringLiteral("ZPL_Raw"), {}, {}};
    raw.resolution = 600;
    config.mappings[QStringLiteral("raw")] = raw;
    config.labelTypeCache = {upsRow};
    config.lastLabelTypeFetchAt = utc(2025, 3, 5, 14, 7, 9);
    config.useZpl = true;
    config.desktopNotifications = false;
    const QJsonObject json = config.toJson();
    // The text itself is checked because the comparison below would also pass for another spelling
    // of the same instant, such as one with an offset.
    EXPECT_EQ(json.value(u"lastLabelTypeFetchAt").toString(), QStringLiteral("2025-03-05T14:07:09Z"));
    // fromJson returns an optional, and an empty one never equals a record, so a failed decode
    // fails here too.
    EXPECT_EQ(AgentConfig::fromJson(json), config);
}

// For both inputs, no value means not set at all, which is kept apart from set but empty; the
// table has rows for each.
struct UrlCase {
    const char* name;
    std::optional<QByteArray> environment;
    std::optional<QString> override;
    QString expected;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class EffectiveServerUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(EffectiveServerUrl, EnvironmentThenOverrideThenDefault)
{
    const UrlCase& c = GetParam();
    // Must stand before effectiveServerUrl() is called, and the object has to live until then, so
    // it needs its name: an unnamed temporary would be gone by the next line.
    ScopedEnv env("QUARVEL_SERVER_URL", c.environment);
    AgentConfig config;
    // Assigned directly, without going through JSON, so only the choice between the sources is
    // tested.
    config.serverUrlOverride = c.override;
    EXPECT_EQ(config.effectiveServerUrl(), c.expected);
}

// Written out here instead of being read from the record, so a changed default address shows up as
// a failure.
const QString productionUrl = QStringLiteral("https://app.quarvel.com");

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectiveServerUrl,
    testing::Values(
        UrlCase{"NothingSet", std::nullopt, std::nullopt, productionUrl},
        UrlCase{"EmptyEnvironment", QByteArray(""), std::nullopt, productionUrl},
        UrlCase{"BlankEnvironmentBlankOverride", QByteArray(" \t "), QStringLiteral("\t  "), productionUrl},
        UrlCase{"EmptyOverride", std::nullopt, QString(), productionUrl},
        UrlCase{"Override", std::nullopt, QStringLiteral("https://staging.quarvel.com"),
                QStringLiteral("https://staging.quarvel.com")},
        UrlCase{"OverrideUntrimmed", std::nullopt, QStringLiteral(" https://staging.quarvel.com "),
                QStringLiteral(" https://staging.quarvel.com ")},
        UrlCase{"OverrideLineBreakIsNotBlank", std::nullopt, QStringLiteral("\n"), QStringLiteral("\n")},
        UrlCase{"EnvironmentWinsOverOverride", QByteArray("http://localhost:9000"),
                QStringLiteral("https://staging.quarvel.com"), QStringLiteral("http://localhost:9000")},
        UrlCase{"EnvironmentUntrimmed", QByteArray("\thttp://localhost:9000 "), std::nullopt,
                QStringLiteral("\thttp://localhost:9000 ")},
        UrlCase{"BlankEnvironmentFallsToOverride", QByteArray("  "), QStringLiteral("https://o.example"),
                QStringLiteral("https://o.example")}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

} // namespace
