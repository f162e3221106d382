// The running agent refuses overlong names and tokens before it stores or
// logs anything. Real binary, real sockets, real files.
#include "agent_process.h"
#include "raw_http.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// Starts an agent on a temporary data folder, sends it values just past or far past its limits
// over HTTP, and checks both the refusal text and the files left on disk. pairBody fetches a
// pairing nonce and wraps a token in JSON for post, which adds a bearer header only when a token
// is given. Order matters: the oversized token goes first, while the folder holds no
// pairing-token, and the table runs after a valid token has been accepted.
RawResponse post(AgentProcess& agent, const QString& path, const QByteArray& body, const QByteArray& token = {})
{
    std::map<QString, QString> headers{{u"Content-Type"_s, u"application/json"_s}};
    if (!token.isEmpty())
        headers[u"Authorization"_s] = u"Bearer "_s + QString::fromLatin1(token);
    return RawHttp::exchange(agent.port(), RawHttp::request(u"POST"_s, path, headers, body));
}

QByteArray pairBody(AgentProcess& agent, const QByteArray& token)
{
    const QString nonce = RawHttp::exchange(agent.port(), RawHttp::request(u"GET"_s, u"/pair-init"_s))
                              .json()
                              .value(u"nonce")
                              .toString();
    return QJsonDocument(QJsonObject{{u"nonce"_s, nonce}, {u"token"_s, QString::fromUtf8(token)}})
        .toJson(QJsonDocument::Compact);
}

TEST(AgentInputs, OverlongNamesAndTokensAreRefusedBeforeAnythingIsStored)
{
    // Declared before the agent, so the folder is removed only after the agent object is
    // destroyed.
    QTemporaryDir home;
    AgentProcess::Options options;
    options.dataDirectory = home.filePath(u"data"_s);
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    const QDir data(options.dataDirectory);

    // 32 letters, each carrying 900 combining marks: 57 KB, under the body
    // limit and far over the token's 1,024 bytes.
    QByteArray heavy;
    // Each round adds 1 + 900 x 2 = 1,801 bytes, since U+0301 takes two bytes in UTF-8; 32 rounds
    // give 57,632.
    for (int i = 0; i < 32; ++i)
        heavy += 'a' + QString(900, QChar(0x0301)).toUtf8();
    const RawResponse refusedToken = post(agent, u"/pair-finalize"_s, pairBody(agent, heavy));
    EXPECT_EQ(refusedToken.status, 400);
    EXPECT_EQ(refusedToken.json().value(u"error").toString(), u"Pairing token has the wrong shape."_s);
    EXPECT_FALSE(data.exists(u"pairing-token"_s));

    const QByteArray token(40, 't');
    // The requests below carry this token; without a pairing they could be turned away for their
    // credential before a length is checked.
    ASSERT_EQ(post(agent, u"/pair-finalize"_s, pairBody(agent, token)).status, 200);

    // One character over the limit of 256. Each body below has just one such field, so the
    // expected message can only come from that field.
    const QString longName(257, u'L');
    struct Case {
        const char* name;
        QString path;
        QByteArray body;
        QString error;
    };
    const std::vector<Case> cases{
        {"mapping label type", u"/mappings"_s,
         R"({"mappings":{")" + longName.toUtf8() + R"(":{"printerName":"Office"}}})",
         u"Label type is longer than 256 characters."_s},
        {"mapping printer name", u"/mappings"_s, R"({"mappings":{"A":{"printerName":")" + longName.toUtf8() + R"("}}})",
         u"Printer name is longer than 256 characters."_s},
        {"print job id", u"/print"_s,
         R"({"labelType":"A","jobId":")" + longName.toUtf8() + R"(","fileType":"zpl","base64Content":"XlhBXlha"})",
         u"jobId is longer than 256 characters."_s},
        {"print label type", u"/print"_s,
         R"({"labelType":")" + longName.toUtf8() + R"(","jobId":"j","fileType":"zpl","base64Content":"XlhBXlha"})",
         u"labelType is longer than 256 characters."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawResponse answer = post(agent, c.path, c.body, token);
        EXPECT_EQ(answer.status, 400) << answer.raw.toStdString();
        EXPECT_EQ(answer.json().value(u"error").toString(), c.error);
    }
    EXPECT_FALSE(data.exists(u"print-log.json"_s));
    QFile config(data.filePath(u"config.json"_s));
    // config.json may not exist at all, which is fine here. Four letters are enough to find a name
    // that was cut short before being saved.
    if (config.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(config.readAll().contains("LLLL"));
    }
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

} // namespace
