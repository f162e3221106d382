// Pairing and connecting the real agent with a token and a grant made by the
// fake Quarvel service, over real loopback sockets.
#include "agent_process.h"
#include "fake_quarvel_process.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
using namespace Qt::StringLiterals;

// Walks a real agent through pairing, connecting and printing against a fake service. SetUp starts
// the service first, writes its URL into the agent's config.json and only then starts the agent,
// so requests carrying that origin count as coming from the service's own pages. Credentials then
// build on each other: a pairing nonce plus a token from the service pairs the agent, a connect
// nonce plus a grant made from that token yields a pass, and the tests check which endpoints take
// which credential.
class PairingFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        ASSERT_TRUE(service.start()) << service.output().toStdString();
        origin = service.baseUrl();
        // The agent works with this service, whose pages it then answers.
        QDir().mkpath(agent.dataDirectory());
        QFile config(agent.dataDirectory() + u"/config.json"_s);
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(QJsonObject{{u"serverUrlOverride"_s, origin}}).toJson());
        // Closing flushes the settings to disk before the agent starts and reads them.
        config.close();
        ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    }
    void TearDown() override { EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString(); }

    RawResponse get(const QString& path, std::map<QString, QString> headers = {})
    {
        return RawHttp::exchange(agent.port(), RawHttp::request(u"GET"_s, path, headers));
    }
    RawResponse post(const QString& path, const QJsonObject& body, std::map<QString, QString> headers = {})
    {
        // emplace keeps a Content-Type the caller has already put in the map.
        headers.emplace(u"Content-Type"_s, u"application/json"_s);
        return RawHttp::exchange(agent.port(), RawHttp::request(u"POST"_s, path, headers,
                                                                 QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }
    std::map<QString, QString> fromService() const { return {{u"Origin"_s, origin}}; }
    static std::map<QString, QString> bearer(const QString& credential)
    {
        return {{u"Authorization"_s, u"Bearer "_s + credential}};
    }

    // Declared before the agent, so it is destroyed after it and outlives the agent that points at
    // it.
    FakeQuarvelProcess service;
    AgentProcess agent;
    QString origin;
};

TEST_F(PairingFlow, PairThenConnectGivesAPassThatOnlyPrints)
{
    // Not paired yet: no connect codes.
    const RawResponse early = get(u"/connect-init"_s, fromService());
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(early.json().value(u"error"_s).toString(), u"This Mac isn't paired with Quarvel.");

    const RawResponse init = get(u"/pair-init"_s, fromService());
    ASSERT_EQ(init.status, 200) << init.raw.toStdString();
    EXPECT_EQ(init.headers.at(u"access-control-allow-origin"_s), origin);
    const QString pairingNonce = init.json().value(u"nonce"_s).toString();
    ASSERT_FALSE(pairingNonce.isEmpty());

    const auto issued = service.issueToken();
    ASSERT_TRUE(issued);
    // The token is sent below as a line feed, these 64 characters and two spaces, and has to be
    // accepted all the same.
    ASSERT_EQ(issued->token.size(), 64);
    const RawResponse finalized =
        post(u"/pair-finalize"_s, {{u"nonce"_s, pairingNonce}, {u"token"_s, u"\n"_s + issued->token + u"  "_s}},
             fromService());
    ASSERT_EQ(finalized.status, 200) << finalized.raw.toStdString();
    EXPECT_EQ(finalized.json().value(u"ok"_s), QJsonValue(true));

    // The token is stored trimmed, readable by this user only.
    const QString tokenPath = agent.dataDirectory() + u"/pairing-token"_s;
    QFile tokenFile(tokenPath);
    ASSERT_TRUE(tokenFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(tokenFile.readAll()).trimmed(), issued->token);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(tokenPath).constData(), &info), 0);
    // Masking with 0777 drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A pairing nonce works once.
    const RawResponse replay =
        post(u"/pair-finalize"_s, {{u"nonce"_s, pairingNonce}, {u"token"_s, issued->token}}, fromService());
    // The token is the valid one again, so only the spent nonce can be the cause of this 400.
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(replay.json().value(u"error"_s).toString(), u"Pairing nonce expired or unknown.");

    const RawResponse connectInit = get(u"/connect-init"_s, fromService());
    ASSERT_EQ(connectInit.status, 200) << connectInit.raw.toStdString();
    EXPECT_EQ(connectInit.json().value(u"expiresIn"_s).toInt(), 60);
    const QString connectNonce = connectInit.json().value(u"nonce"_s).toString();

    // A grant made with another pairing's token is refused and uses the code up.
    const auto otherToken = service.issueToken();
    ASSERT_TRUE(otherToken);
    const auto wrongGrant = service.grant(connectNonce, otherToken->token);
    ASSERT_TRUE(wrongGrant);
    // Neither call to /connect sends an Origin. The grant decides: the one made with the other
    // token gets 403, the later one made with the paired token gets 200.
    const RawResponse refused = post(u"/connect"_s, {{u"nonce"_s, connectNonce}, {u"grant"_s, *wrongGrant}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json().value(u"error"_s).toString(),
              u"Quarvel didn't vouch for this browser with this Mac's pairing.");

    const QString nonce = get(u"/connect-init"_s, fromService()).json().value(u"nonce"_s).toString();
    const auto grant = service.grant(nonce, issued->token);
    ASSERT_TRUE(grant);
    const RawResponse connected = post(u"/connect"_s, {{u"nonce"_s, nonce}, {u"grant"_s, *grant}});
    ASSERT_EQ(connected.status, 200) << connected.raw.toStdString();
    EXPECT_EQ(connected.json().value(u"expiresIn"_s).toInt(), 3600);
    const QString pass = connected.json().value(u"token"_s).toString();
    ASSERT_FALSE(pass.isEmpty());
    EXPECT_NE(pass, issued->token);

    // The pass does not open the configuration; the pairing token does.
    EXPECT_EQ(get(u"/mappings"_s, bearer(pass)).status, 401);
    EXPECT_EQ(get(u"/printers"_s, bearer(pass)).status, 401);
    EXPECT_EQ(get(u"/mappings"_s, bearer(issued->token)).status, 200);

    // The print endpoint takes the pass: the request gets past the
    // credential check to the body checks, while a made-up pass does not.
    const QJsonObject job{{u"labelType"_s, u"no-such-type"_s},
                          {u"jobId"_s, u"job-1"_s},
                          {u"fileType"_s, u"zpl"_s},
                          {u"base64Content"_s, u"XlhBXlha"_s}};
    EXPECT_EQ(post(u"/print"_s, job, bearer(u"0123456789abcdef0123456789abcdef"_s)).status, 401);
    const RawResponse printed = post(u"/print"_s, job, bearer(pass));
    // The label type has no mapping, so the job may well fail. The exact status is left open; it
    // must only differ from 401, the credential refusal that the made-up pass got, and from 404.
    EXPECT_NE(printed.status, 401) << printed.raw.toStdString();
    EXPECT_NE(printed.status, 404) << printed.raw.toStdString();
}

TEST_F(PairingFlow, AForeignOriginGetsNoConnectCodeAndCannotReadThePairingNonce)
{
    const std::map<QString, QString> foreign{{u"Origin"_s, u"https://evil.example"_s}};
    const RawResponse pairInit = get(u"/pair-init"_s, foreign);
    // The nonce is sent even to a foreign origin. Without an allow-origin header for it, a browser
    // won't let the page read the body.
    EXPECT_EQ(pairInit.status, 200);
    EXPECT_EQ(pairInit.headers.count(u"access-control-allow-origin"_s), 0u);

    const RawResponse connectInit = get(u"/connect-init"_s, foreign);
    // This agent isn't paired either, yet it answers 403 and not the 409 that the service's origin
    // got in the test above, so the origin is checked first.
    EXPECT_EQ(connectInit.status, 403);
    EXPECT_EQ(connectInit.json().value(u"error"_s).toString(), u"Connect codes are only issued to Quarvel.");
    // A request without an Origin is treated like a foreign one.
    EXPECT_EQ(get(u"/connect-init"_s).status, 403);
}

} // namespace
