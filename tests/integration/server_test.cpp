// The real `lumetra --headless` over real loopback sockets.
#include "agent_process.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Each test talks to an agent of its own. TearDown asks for exit code 0, so every test here also
// checks that the agent shuts down properly after whatever was sent to it.
class RunningAgent : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(agent.start()) << agent.output().toStdString(); }
    void TearDown() override { EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString(); }

    AgentProcess agent;
};

// The listening sockets of the system with this local port, as
// "address:state" rows of /proc/net/tcp{,6}.
QStringList listenersOnPort(const char* table, int port)
{
    QFile file(QString::fromLatin1(table));
    // A table that cannot be opened counts as having no listeners, as on a system without IPv6.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList rows;
    // The kernel prints ports as four upper-case hex digits: 38271 becomes ":957F". The colon
    // keeps the match at the start of the port.
    const QString portHex = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The columns are padded with runs of spaces; simplified() reduces them to one, so field 1
        // is the local address and field 3 the state.
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        // 0A is the listening state. Connections accepted on the same port have other states and
        // are passed over. The size check skips the empty piece after the last newline.
        if (fields.size() > 3 && fields[1].endsWith(portHex) && fields[3] == u"0A")
            rows << fields[1];
    }
    return rows;
}

TEST_F(RunningAgent, ListensOnLoopbackOnly)
{
    EXPECT_EQ(listenersOnPort("/proc/net/tcp", agent.port()),
              QStringList{QStringLiteral("0100007F:%1").arg(agent.port(), 4, 16, QLatin1Char('0')).toUpper()});
    EXPECT_TRUE(listenersOnPort("/proc/net/tcp6", agent.port()).isEmpty());
}

TEST_F(RunningAgent, AnswersStatusAndRoutesExactly)
{
    const RawResponse status = RawHttp::exchange(agent.port(), RawHttp::request(u"GET"_s, u"/status"_s));
    ASSERT_EQ(status.status, 200) << status.raw.toStdString();
    EXPECT_EQ(status.headers.at(u"connection"_s), u"close");
    const QJsonObject body = status.json();
    EXPECT_EQ(body.value(u"appName").toString(), u"Quarvel Lumetra");
    EXPECT_EQ(body.value(u"port").toInt(), agent.port());
    EXPECT_EQ(body.value(u"browserConnect").toInt(), 1);
    EXPECT_FALSE(body.contains(u"pairing"));

    // The target is compared as a whole: a different case or an added query string makes it an
    // unknown path.
    for (const char* path : {"/Status", "/status?x=1", "/nowhere"}) {
        const RawResponse r = RawHttp::exchange(agent.port(), RawHttp::request(u"GET"_s, QString::fromLatin1(path)));
        EXPECT_EQ(r.statusLine, u"HTTP/1.1 404 Not Found") << path;
        EXPECT_EQ(r.body, QByteArray(R"({"error":"Not found"})")) << path;
    }
    // A known path with the wrong method is answered like an unknown path, with 404 and not 405.
    const RawResponse postStatus = RawHttp::exchange(agent.port(), RawHttp::request(u"POST"_s, u"/status"_s));
    EXPECT_EQ(postStatus.status, 404);

    // A preflight is answered before any routing, so even a path that does not exist gets 204. The
    // caller's origin comes back in the reply.
    const RawResponse preflight = RawHttp::exchange(
        agent.port(), RawHttp::request(u"OPTIONS"_s, u"/nowhere/at/all"_s,
                                       {{u"Origin"_s, u"https://app.quarvel.com"_s},
                                        {u"Access-Control-Request-Private-Network"_s, u"true"_s}}));
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.headers.at(u"access-control-allow-origin"_s), u"https://app.quarvel.com");
    EXPECT_EQ(preflight.headers.at(u"access-control-allow-private-network"_s), u"true");
}

TEST_F(RunningAgent, ARequestSentOneBytePerWriteIsAnswered)
{
    const int fd = RawHttp::connectTo(agent.port());
    ASSERT_GE(fd, 0);
    // Turns off Nagle's algorithm, which would otherwise gather the single bytes into larger
    // segments.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const QByteArray request = RawHttp::request(u"POST"_s, u"/pair-finalize"_s, {{u"Content-Type"_s, u"application/json"_s}},
                                                R"({"nonce":"x","token":"y"})");
    for (char byte : request) {
        ASSERT_TRUE(RawHttp::sendAll(fd, QByteArray(1, byte)));
        // The pause gives the agent time to read a partial request, so its parser has to resume
        // many times.
        std::this_thread::sleep_for(200us);
    }
    const RawResponse response = RawHttp::readResponse(fd);
    ::close(fd);
    EXPECT_EQ(response.status, 400);
    // This message comes from the pairing step, so the body put together from single bytes was
    // understood as JSON.
    EXPECT_EQ(response.json().value(u"error").toString(), u"Pairing nonce expired or unknown.");
}

TEST_F(RunningAgent, AHalfRequestThenCloseGetsBadRequest)
{
    const int fd = RawHttp::connectTo(agent.port());
    ASSERT_GE(fd, 0);
    // Announces 50 body bytes and sends 6, so the request can never become complete.
    ASSERT_TRUE(RawHttp::sendAll(fd, "POST /mappings HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"mapp"));
    ::shutdown(fd, SHUT_WR);
    // Only the sending side was shut down. The agent sees the end of input, and its reply can
    // still be read.
    const RawResponse response = RawHttp::readResponse(fd);
    ::close(fd);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, QByteArray(R"({"error":"Bad request"})"));
    EXPECT_FALSE(response.headers.contains(u"access-control-allow-origin"_s));
}

TEST_F(RunningAgent, ABodyWithoutEndGetsPayloadTooLarge)
{
    const int fd = RawHttp::connectTo(agent.port());
    ASSERT_GE(fd, 0);
    // The declared length passes the parser; the buffer reaches the limit
    // before the request is complete.
    QByteArray bytes = "POST /print HTTP/1.1\r\nContent-Length: 15728640\r\n\r\n";
    // The headers count towards the limit of 15 * 1024 * 1024 = 15728640 bytes. They take 50, so
    // 15728590 body bytes follow: the buffer is full while the body is still 50 bytes short of its
    // declared length.
    bytes += QByteArray(15728640 - bytes.size(), 'a');
    // Sending runs beside reading because the agent may answer before it has taken everything. The
    // result of sendAll() is ignored for the same reason.
    std::thread writer([fd, bytes]() { RawHttp::sendAll(fd, bytes); });
    const RawResponse response = RawHttp::readResponse(fd, 20000);
    // Must come before close(): the thread still uses the descriptor, whose number could be given
    // to something else once it is closed.
    writer.join();
    ::close(fd);
    EXPECT_EQ(response.statusLine, u"HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(response.body, QByteArray(R"({"error":"Request body too large"})"));
}

TEST_F(RunningAgent, ParseErrorsCarryTheParserMessage)
{
    // A method the parser does not accept fails there, with status 400, and never gets as far as
    // the 404 for unknown routes.
    const RawResponse response = RawHttp::exchange(agent.port(), "PUT /status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, QByteArray(R"({"error":"Method not allowed"})"));
}

TEST(AgentPorts, MovesPastATakenPortAndRemembersIt)
{
    qtTestApp();
    QTemporaryDir data;
    QTcpServer foreign;
    // Holds the first port of the range, so the agent has to take the next one.
    ASSERT_TRUE(foreign.listen(QHostAddress(QHostAddress::LocalHost), 38271)) << "port 38271 is busy on this machine";

    AgentProcess::Options options;
    // Both agents below use this folder; the second one learns the port from the config.json the
    // first one wrote.
    options.dataDirectory = data.path();
    {
        // The inner scope ends this agent completely before the file is read and the next agent
        // starts.
        AgentProcess agent(options);
        ASSERT_TRUE(agent.start()) << agent.output().toStdString();
        EXPECT_EQ(agent.port(), 38272);
        EXPECT_EQ(agent.stop(), 0);
    }
    QFile config(data.filePath(u"config.json"_s));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(config.readAll()).object().value(u"serverPort").toInt(), 38272);

    // With 38271 free again the remembered port is still tried first.
    foreign.close();
    AgentProcess again(options);
    ASSERT_TRUE(again.start()) << again.output().toStdString();
    EXPECT_EQ(again.port(), 38272);
    EXPECT_EQ(again.stop(), 0);
}

TEST(AgentPorts, AllPortsTakenIsReportedAndTheAgentKeepsRunning)
{
    qtTestApp();
    // QTcpServer cannot be copied, hence the pointers. The servers keep their ports until the test
    // ends.
    std::vector<std::unique_ptr<QTcpServer>> foreign;
    for (quint16 port = 38271; port <= 38275; ++port) {
        foreign.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(foreign.back()->listen(QHostAddress(QHostAddress::LocalHost), port)) << port;
    }
    AgentProcess agent;
    // The agent does not come up as listening within the time given. That says nothing about the
    // process, which is checked separately below.
    EXPECT_FALSE(agent.start(3000));
    const QString output = agent.output();
    // The text between the parentheses is left open, so the message is checked in two halves
    // around it.
    EXPECT_TRUE(output.contains(u"Lumetra could not listen: Ports 38271\u201338275 are all in use (")) << output.toStdString();
    EXPECT_TRUE(output.contains(u"). Quit any other copy of Lumetra and try again.")) << output.toStdString();
    EXPECT_EQ(agent.process().state(), QProcess::Running);
    // Having no port must not get in the way of a normal shutdown either.
    EXPECT_EQ(agent.stop(), 0);
}
} // namespace

namespace {
// The shared libraries the process has mapped, by file name.
QStringList mappedLibraries(qint64 pid)
{
    QFile maps(u"/proc/%1/maps"_s.arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // Anonymous mappings and entries such as [heap] have no path and are skipped.
        // "/usr/lib/libQt6Core.so.6" gives "libQt6Core.so.6"; looking for ".so" anywhere in the
        // line keeps versioned names.
        const qsizetype slash = line.lastIndexOf('/');
        if (slash >= 0 && line.contains(".so"))
            names.append(QString::fromUtf8(line.mid(slash + 1)));
    }
    // A library has a line for each of its mapped segments, so its name turns up several times.
    names.removeDuplicates();
    return names;
}
} // namespace

TEST_F(RunningAgent, AHeadlessAgentMapsNoGuiLibrary)
{
    const QStringList libraries = mappedLibraries(agent.pid());
    // The checks below look for absence and would pass on an empty list. Finding a library that
    // must be there proves that the list was read.
    ASSERT_FALSE(libraries.filter(u"libQt6Core"_s).isEmpty()) << "the maps were not read";
    EXPECT_TRUE(libraries.filter(u"libQt6Widgets"_s).isEmpty()) << libraries.join(u' ').toStdString();
    EXPECT_TRUE(libraries.filter(u"libQt6Gui"_s).isEmpty()) << libraries.join(u' ').toStdString();
    EXPECT_TRUE(libraries.filter(u"lumetra-desktop"_s).isEmpty()) << libraries.join(u' ').toStdString();
}

TEST(AgentDesktop, WithoutItsWindowModuleTheAgentServesHeadless)
{
    qtTestApp();
    // A copy of the executable alone, without lumetra-desktop.so beside it.
    QTemporaryDir folder;
    const QString lonely = folder.filePath(u"lumetra"_s);
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMETRA_BIN), lonely));
    AgentProcess::Options options;
    // Without arguments there is no --headless, so the agent tries to open its window.
    options.arguments = {};
    options.executable = lonely;
    // With a display named, a missing DISPLAY cannot be the reason for running without a window;
    // the message below has to blame the module.
    options.environment = {{u"DISPLAY"_s, u":97"_s}};
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    EXPECT_TRUE(agent.output().contains(u"the window could not be loaded (lumetra-desktop.so is not installed); "
                                        u"running without it."_s))
        << agent.output().toStdString();
    // Falling back to headless still leaves an agent that can be stopped in the normal way.
    EXPECT_EQ(agent.stop(), 0);
}
