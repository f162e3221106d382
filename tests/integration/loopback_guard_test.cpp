// Who may talk to the running agent: pages that name it by a loopback host,
// and processes of the agent's own Unix user. Real binary, real sockets.
#include "agent_process.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {
using namespace Qt::StringLiterals;

// Checks two gates in front of the agent's routes: the Host header and the Unix user that owns the
// connecting process. Each test gets its own agent, started in SetUp and expected to exit with 0
// in TearDown, even when the test skips itself. Host cases are sent through RawHttp from the test
// process, while the user cases run curl as a child, because a different uid needs a separate
// process. The pairing-token file serves as evidence that a refused finalize left nothing behind.
class LoopbackGuard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(agent.start()) << agent.output().toStdString(); }
    void TearDown() override { EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString(); }

    QString tokenPath() const { return agent.dataDirectory() + u"/pairing-token"_s; }

    AgentProcess agent;
};

TEST_F(LoopbackGuard, ForeignHostNamesAreRefusedBeforeRouting)
{
    struct Case {
        const char* method;
        const char* path;
        std::optional<QString> host;
        int status;
    };
    const QString port = QString::number(agent.port());
    const std::vector<Case> cases{
        {"GET", "/pair-init", u"evil.example:"_s + port, 403},
        {"GET", "/pair-init", u"attacker.test"_s, 403},
        {"GET", "/status", u"localhost.evil.com"_s, 403},
        {"GET", "/status", u"127.0.0.1.evil.com."_s, 403},
        {"GET", "/status", u"localhost.:"_s + port, 403},
        {"GET", "/nowhere", u"evil.example"_s, 403},
        {"OPTIONS", "/pair-init", u"evil.example:"_s + port, 403},
        {"POST", "/pair-finalize", u"evil.example:"_s + port, 403},
        {"GET", "/pair-init", u"LOCALHOST:"_s + port, 200},
        {"GET", "/pair-init", u"127.0.0.1:"_s + port, 200},
        {"GET", "/status", u"[::1]:"_s + port, 200},
        {"GET", "/status", std::nullopt, 200},
        {"OPTIONS", "/pair-init", u"localhost"_s, 204},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + ' ' + c.path + " Host " + c.host.value_or(u"(none)"_s).toStdString());
        // The Origin is the service's own page, so a missing allow-origin header on a 403 comes
        // from the host and not from a foreign origin.
        std::map<QString, QString> headers{{u"Origin"_s, u"https://app.quarvel.com"_s}};
        if (c.host)
            headers[u"Host"_s] = *c.host;
        const RawResponse response = RawHttp::exchange(
            agent.port(), RawHttp::request(QString::fromLatin1(c.method), QString::fromLatin1(c.path), headers,
                                           c.method == std::string("POST") ? QByteArray("{}") : QByteArray()));
        EXPECT_EQ(response.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(response.body, QByteArray(R"({"error":"Host not allowed"})"));
            EXPECT_FALSE(response.headers.contains(u"access-control-allow-origin"_s));
        }
    }
}

TEST_F(LoopbackGuard, ARebindingPageCannotPair)
{
    const std::map<QString, QString> foreign{{u"Host"_s, u"evil.test:"_s + QString::number(agent.port())}};
    const RawResponse init = RawHttp::exchange(agent.port(), RawHttp::request(u"GET"_s, u"/pair-init"_s, foreign));
    EXPECT_EQ(init.status, 403);
    EXPECT_FALSE(init.body.contains("nonce"));

    // Even with a nonce read through a loopback name, the foreign page's
    // finalize is refused and no token is stored.
    const RawResponse local = RawHttp::exchange(agent.port(), RawHttp::request(u"GET"_s, u"/pair-init"_s));
    const QString nonce = local.json().value(u"nonce").toString();
    ASSERT_FALSE(nonce.isEmpty());
    // Nonce and token are both acceptable here: 40 characters pass in the input limits test. Only
    // the Host header can cause the refusal.
    const QByteArray body = R"({"nonce":")" + nonce.toUtf8() + R"(","token":")" + QByteArray(40, 'a') + "\"}";
    const RawResponse finalize
        = RawHttp::exchange(agent.port(), RawHttp::request(u"POST"_s, u"/pair-finalize"_s, foreign, body));
    EXPECT_EQ(finalize.status, 403);
    EXPECT_FALSE(QFileInfo::exists(tokenPath()));
}

// curl as another user (or as ourselves), through setpriv; its output is
// the status code and the body.
struct CurlResult {
    // Stays -1 when curl didn't finish in time, so a check for 0 fails.
    int exitCode = -1;
    QString output;
};
CurlResult curlAs(const std::optional<QString>& user, int port, const QString& path)
{
    QStringList arguments;
    QString program = u"curl"_s;
    if (user) {
        program = u"setpriv"_s;
        arguments << u"--reuid=%1"_s.arg(*user) << u"--regid=nogroup"_s << u"--clear-groups"_s << u"curl"_s;
    }
    // curl gives up after 10 seconds, before the 15 second wait below. The -w text puts a space
    // and the status after the body, as in {...} 200. Without --fail, curl exits with 0 on a 403
    // too.
    arguments << u"-s"_s << u"--max-time"_s << u"10"_s << u"-w"_s << u" %{http_code}"_s
              << u"http://127.0.0.1:%1%2"_s.arg(port).arg(path);
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(15000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

TEST_F(LoopbackGuard, OnlyTheAgentsOwnUserIsServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root; this test runs as uid " << ::geteuid();
    ASSERT_NE(::getpwnam("nobody"), nullptr);

    // A control run: the same command as the agent's own user must succeed, or the refusals below
    // would prove nothing about the uid.
    const CurlResult own = curlAs(std::nullopt, agent.port(), u"/pair-init"_s);
    EXPECT_EQ(own.exitCode, 0);
    EXPECT_TRUE(own.output.endsWith(u" 200"_s)) << own.output.toStdString();

    for (const char* path : {"/pair-init", "/status", "/mappings"}) {
        SCOPED_TRACE(path);
        const CurlResult other = curlAs(u"nobody"_s, agent.port(), QString::fromLatin1(path));
        EXPECT_EQ(other.exitCode, 0);
        EXPECT_EQ(other.output, uR"({"error":"Connections from other users are not allowed"} 403)"_s);
    }
    // The log line isn't tied to the arrival of the HTTP answer, so the test waits for it rather
    // than reading the output once.
    EXPECT_TRUE(waitUntil([&] { return agent.output().contains(u"LocalPrintServer.accept refused a connection of uid"_s); }))
        << agent.output().toStdString();
}

} // namespace
