/*
 * Tests the status, printer and mapping routes by sending requests through the router and then
 * reading the mapping store that they changed. Each test first arranges the fixture's shared
 * token, mappings, printers and server state, since the answers are built from them. Tests of
 * /mappings check the response and also that a refused body leaves the table as it was. Where
 * saving matters, a second MappingStore is opened on the same directory to compare the saved table
 * with the one in memory.
 */
#include "endpoint_fixture.h"

#include "connect_proof.h"
#include "status_endpoints.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

namespace {
using namespace Qt::StringLiterals;

class StatusEndpointsTest : public EndpointFixture {
protected:
    // The default printer is the second one, so a test can tell that isDefault follows the name
    // and not the position.
    StatusEndpointsTest()
    {
        printing.names = {u"Zebra"_s, u"Office"_s};
        printing.defaultName = u"Office"_s;
    }
    HttpResponse setMappings(const QByteArray& body, const QString& credential)
    {
        return answer(withBearer(request(u"POST"_s, u"/mappings"_s, body), credential));
    }
    // Needs storeToken to have run first: the grant is built from the token's hash, and issuePass
    // is not given the token.
    QString issuePass()
    {
        const QString nonce = u"n"_s;
        const auto pass = security.issuePass(nonce, ConnectProof::grant(ConnectProof::tokenHash(token), nonce));
        return std::get<QString>(pass);
    }

    // With nullopt the request carries no origin header at all, which is different from an empty
    // one.
    HttpResponse status(const std::optional<QString>& origin)
    {
        HttpRequest r = request(u"GET"_s, u"/status"_s);
        if (origin)
            r.headers[u"origin"_s] = *origin;
        return answer(r);
    }
    HttpResponse printersAnswer(const HttpRequest& r) { return answer(r); }
    // Takes its request by value and overwrites the path, so a test can build one request with its
    // credential and try it on both protected routes.
    HttpResponse getMappings(HttpRequest r)
    {
        r.path = u"/mappings"_s;
        return answer(r);
    }
    // Refers to the state inside routed that the router was built with, so assigning to it changes
    // the port that /status reports.
    ServerState& serverState = routed.state;
};

TEST_F(StatusEndpointsTest, StatusOfAnUnpairedComputer)
{
    // This test sets no running port, so the answer falls back on the configured one; the next
    // test shows a running port being reported.
    mappings.update([](AgentConfig& c) { c.serverPort = 38273; });
    const HttpResponse r = status(std::nullopt);
    ASSERT_EQ(r.status, 200);
    const QJsonObject body = json(r);
    EXPECT_TRUE(body.value(u"running").toBool());
    EXPECT_EQ(body.value(u"port").toInt(), 38273);
    // Without a stored token the key is absent, not null or an empty object.
    EXPECT_FALSE(body.contains(u"pairing"));
    EXPECT_FALSE(body.value(u"useZpl").toBool());
    const QJsonArray list = body.value(u"printers").toArray();
    ASSERT_EQ(list.size(), 2);
    // Compares the whole object, so an extra or missing field fails as well as a wrong value.
    EXPECT_EQ(list[1].toObject(), (QJsonObject{{u"name"_s, u"Office"_s}, {u"isDefault"_s, true}, {u"status"_s, u"available"_s}, {u"raw"_s, false}}));

    // Both requests are built for /printers; getMappings redirects the second to /mappings. The
    // two routes must refuse with the same body.
    for (const HttpResponse& refused : {printersAnswer(request(u"GET"_s, u"/printers"_s)),
                                        getMappings(request(u"GET"_s, u"/printers"_s))}) {
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.body, QByteArray(R"({"error":"Unauthorized"})"));
    }
}

TEST_F(StatusEndpointsTest, StatusReportsThePairingAndTheRunningPort)
{
    security.storeToken(token);
    serverState = ServerState::running(38272);
    QJsonObject body = json(status(u"https://app.quarvel.com"_s));
    EXPECT_EQ(body.value(u"port").toInt(), 38272);
    // Equality with a single-key object also proves that "rejected" is left out while the pairing
    // stands.
    EXPECT_EQ(body.value(u"pairing").toObject(),
              (QJsonObject{{u"keyId"_s, ConnectProof::keyId(ConnectProof::tokenHash(token))}}));

    security.setPairingRejected(true);
    body = json(status(std::nullopt));
    EXPECT_EQ(body.value(u"pairing").toObject().value(u"rejected"), QJsonValue(true));
    // /status asks for no credential, so it may show the key id derived from the token's hash but
    // not the token's own text.
    EXPECT_FALSE(QString::fromUtf8(status(std::nullopt).body).contains(token));
}

TEST_F(StatusEndpointsTest, OnlyThePairingTokenItselfOpensTheConfiguration)
{
    security.storeToken(token);
    const QString pass = issuePass();
    // Keeps the token's length and replaces only the character at index 5, so comparing lengths or
    // a short prefix would not be enough to refuse it.
    QString changed = token;
    changed[5] = QLatin1Char('#');
    struct Case {
        const char* label;
        std::optional<QString> authorization;
        int status;
    };
    // The scheme's case and spaces after the token are tolerated, while the token itself must
    // match exactly. The browser pass is valid for other routes and still gets 401 here.
    const Case cases[] = {
        {"token", u"Bearer "_s + token, 200},
        {"token with trailing spaces", u"Bearer "_s + token + u"   "_s, 200},
        {"lower-case scheme", u"bearer "_s + token, 200},
        {"one character changed", u"Bearer "_s + changed, 401},
        {"browser pass", u"Bearer "_s + pass, 401},
        {"no header", std::nullopt, 401},
        {"another scheme", u"Basic "_s + token, 401},
    };
    for (const auto& c : cases) {
        HttpRequest r = request(u"GET"_s, u"/printers"_s);
        if (c.authorization)
            r.headers[u"authorization"_s] = *c.authorization;
        EXPECT_EQ(printersAnswer(r).status, c.status) << c.label;
        EXPECT_EQ(getMappings(r).status, c.status) << c.label;
    }

    // A token file with a trailing line break still matches.
    QFile file(security.tokenPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(token.toUtf8() + "\n");
    file.close();
    EXPECT_EQ(printersAnswer(withBearer(request(u"GET"_s, u"/printers"_s), token)).status, 200);

    // The same token was accepted just above; the rejected flag alone now closes both reading and
    // writing.
    security.setPairingRejected(true);
    EXPECT_EQ(printersAnswer(withBearer(request(u"GET"_s, u"/printers"_s), token)).status, 401);
    EXPECT_EQ(setMappings(R"({"mappings":{}})", token).status, 401);
}

TEST_F(StatusEndpointsTest, PostMappingsReplacesTheWholeTable)
{
    security.storeToken(token);
    // A starts with both optional fields set and B exists beside it. The post names only A with a
    // printer, so a merge would show up as a surviving B or as A keeping "100x150" and "portrait".
    mappings.setMapping(u"A"_s, PrinterMapping{u"Zebra"_s, u"100x150"_s, u"portrait"_s});
    mappings.setMapping(u"B"_s, PrinterMapping{u"Office"_s, std::nullopt, std::nullopt});

    const HttpResponse r = setMappings(R"({"mappings":{"A":{"printerName":"Office"}}})", token);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray(R"({"ok":true})"));
    EXPECT_EQ(mappings.config().mappings.size(), 1u);
    EXPECT_EQ(mappings.config().mappings.at(u"A"_s), (PrinterMapping{u"Office"_s, std::nullopt, std::nullopt}));
    EXPECT_EQ(json(status(std::nullopt)).value(u"configuredLabelTypes").toArray(), QJsonArray{u"A"_s});

    const HttpResponse listed = answer(withBearer(request(u"GET"_s, u"/mappings"_s), token));
    // Fields that are not set are left out of the listing instead of being written as null.
    EXPECT_EQ(listed.body, QByteArray(R"({"mappings":{"A":{"printerName":"Office"}}})"));

    // An empty object is a valid table that clears everything, unlike a body without the
    // "mappings" key, which is refused.
    ASSERT_EQ(setMappings(R"({"mappings":{}})", token).status, 200);
    EXPECT_TRUE(mappings.config().mappings.empty());
}

TEST_F(StatusEndpointsTest, PostMappingsRefusesABadBodyAndChangesNothing)
{
    security.storeToken(token);
    mappings.setMapping(u"A"_s, PrinterMapping{u"Zebra"_s, std::nullopt, std::nullopt});
    // Each body fails at a different depth: no JSON, a wrong key, an entry that is null, a missing
    // printerName, one of the wrong type, and an array where an object belongs.
    const QByteArray bodies[] = {
        "",
        "not json",
        R"({"mapping":{}})",
        R"({"mappings":{"A":null}})",
        R"({"mappings":{"A":{}}})",
        R"({"mappings":{"A":{"printerName":7}}})",
        R"({"mappings":[]})",
    };
    for (const auto& body : bodies) {
        const HttpResponse r = setMappings(body, token);
        EXPECT_EQ(r.status, 400) << body.toStdString();
        EXPECT_EQ(errorOf(r), u"invalid body") << body.toStdString();
    }
    // The mapping stored before the loop must outlive all the refusals; the body with an empty
    // entry for A must not remove or blank it.
    EXPECT_EQ(mappings.config().mappings.size(), 1u);
}

TEST_F(StatusEndpointsTest, PostMappingsAppliesAWholeTableWithOneSave)
{
    security.storeToken(token);
    mappings.setMapping(u"old"_s, PrinterMapping{u"Zebra"_s, std::nullopt, std::nullopt});
    QJsonObject table;
    for (int i = 0; i < 1000; ++i)
        table.insert(u"type-%1"_s.arg(i), QJsonObject{{u"printerName"_s, u"Office"_s}});
    int changes = 0;
    // Counts change signals: applying the table entry by entry would raise this to about 1000
    // instead of 1.
    QObject::connect(&mappings, &MappingStore::configChanged, [&changes] { ++changes; });

    const HttpResponse r = setMappings(QJsonDocument(QJsonObject{{u"mappings"_s, table}}).toJson(), token);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(mappings.config().mappings.size(), 1000u);
    EXPECT_FALSE(mappings.config().mappings.contains(u"old"_s));
    // A fresh store on the same directory has only the saved file to go by, so this compares disk
    // with memory.
    EXPECT_EQ(MappingStore(dir.path()).config().mappings, mappings.config().mappings);
}

TEST_F(StatusEndpointsTest, PostMappingsRefusesNamesLongerThan256Characters)
{
    security.storeToken(token);
    mappings.setMapping(u"A"_s, PrinterMapping{u"Zebra"_s, std::nullopt, std::nullopt});
    const QString long257(257, u'x');
    const QString long256(256, u'x');
    // Characters are code points: 256 non-BMP letters are 512 UTF-16 units.
    QString astral256;
    for (int i = 0; i < 256; ++i)
        astral256 += u"𝐀"_s;
    struct Case {
        QString key;
        QString printer;
        int status;
        QString error;
    };
    // The limit is inclusive: 256 passes and 257 fails, for the key and the printer alike. The
    // last row has 513 UTF-16 units but 257 code points, so it is refused for the one added "x"
    // and not for its 513 units.
    const Case cases[] = {
        {long257, u"Office"_s, 400, u"Label type is longer than 256 characters."_s},
        {u"A"_s, long257, 400, u"Printer name is longer than 256 characters."_s},
        {long256, long256, 200, {}},
        {astral256, astral256, 200, {}},
        {astral256 + u"x"_s, u"Office"_s, 400, u"Label type is longer than 256 characters."_s},
    };
    for (const Case& c : cases) {
        // This size is in UTF-16 units, so the trace shows 512 for the key of 256 astral letters.
        SCOPED_TRACE(c.key.size());
        // Read again for each case because an accepted one replaces the table: after the third
        // case it holds long256 and no longer A.
        const auto before = mappings.config().mappings;
        const QJsonObject body{{u"mappings"_s, QJsonObject{{c.key, QJsonObject{{u"printerName"_s, c.printer}}}}}};
        const HttpResponse r = setMappings(QJsonDocument(body).toJson(), token);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(errorOf(r), c.error);
            EXPECT_EQ(mappings.config().mappings, before);
            EXPECT_EQ(MappingStore(dir.path()).config().mappings, before);
        }
    }
}

TEST_F(StatusEndpointsTest, AnOriginThatIsNotGrantedGetsTheSameAnswerWithoutTheGrant)
{
    // Only the header may differ. It is the browser that withholds an answer lacking the grant
    // from the page, so status and body can stay the same.
    const HttpResponse granted = status(u"http://localhost:3000"_s);
    const HttpResponse refused = status(u"https://evil.example"_s);
    EXPECT_EQ(granted.status, refused.status);
    EXPECT_EQ(granted.body, refused.body);
    EXPECT_EQ(granted.headers.at(u"Access-Control-Allow-Origin"_s), u"http://localhost:3000");
    EXPECT_FALSE(refused.headers.contains(u"Access-Control-Allow-Origin"_s));
}
} // namespace
