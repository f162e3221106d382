// The running agent under idle, stalled and oversized clients: it keeps
// answering, does not spin, and holds a bounded amount of memory. Real
// binary, real sockets.
#include "agent_process.h"
#include "paired_agent.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

// The agent under a descriptor limit of its own (soft and hard alike, so
// raising the soft one gains nothing).
AgentProcess::Options withDescriptorLimit(int limit)
{
    AgentProcess::Options options;
    options.executable = u"/usr/bin/prlimit"_s;
    options.arguments = {u"--nofile=%1:%1"_s.arg(limit), QStringLiteral(LUMETRA_BIN), u"--headless"_s};
    return options;
}

// CPU seconds (user + system) the process has used so far.
double cpuSeconds(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which may hold spaces: state is 3,
    // utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Share of one core the process used while `work` ran.
double cpuShareDuring(qint64 pid, const std::function<void()>& work)
{
    const double before = cpuSeconds(pid);
    const auto start = Clock::now();
    work();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpuSeconds(pid) - before) / wall;
}

// Connections opened all at once, as a crowd does, that then send nothing.
struct IdleClients {
    std::vector<int> fds;
    IdleClients(int port, int count)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            if (result != 0 && errno != EINPROGRESS) {
                ::close(fd);
                continue;
            }
            fds.push_back(fd);
        }
    }
    ~IdleClients() { closeAll(); }
    void closeAll()
    {
        for (int fd : fds)
            ::close(fd);
        fds.clear();
    }
};

// Whether the peer closed the connection within `timeoutMs`, having sent
// nothing.
bool closedWithoutAnswer(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

RawResponse statusWithin(int port, int timeoutMs)
{
    const int fd = RawHttp::connectTo(port, 2000);
    if (fd < 0)
        return {};
    RawHttp::sendAll(fd, RawHttp::request(u"GET"_s, u"/status"_s));
    const RawResponse response = RawHttp::readResponse(fd, timeoutMs);
    ::close(fd);
    return response;
}

TEST(ConnectionLimits, IdleConnectionsCannotLockOutANewClient)
{
    // At the usual limit of 1024 descriptors, more idle connections than
    // the agent could ever hold.
    AgentProcess agent(withDescriptorLimit(1024));
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    IdleClients idle(agent.port(), 1100);
    ASSERT_EQ(idle.fds.size(), 1100u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const RawResponse response = statusWithin(agent.port(), 10000);
    EXPECT_EQ(response.status, 200) << response.raw.toStdString();
    // The oldest idle ones made room and were closed.
    EXPECT_TRUE(closedWithoutAnswer(idle.fds.front(), 10000));

    const double share = cpuShareDuring(agent.pid(), [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
    EXPECT_LT(share, 0.5) << "the agent uses " << share << " of a core while connections sit idle";
    idle.closeAll();
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

TEST(ConnectionLimits, AnsweredConnectionsLeaveRoomForNewClients)
{
    // Clients that read their answer but keep their end open hold places in
    // the agent's lingering close; 300 of them must not turn the next away.
    AgentProcess agent;
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    std::vector<int> answered;
    for (int i = 0; i < 300; ++i) {
        const int fd = RawHttp::connectTo(agent.port());
        ASSERT_GE(fd, 0) << "request " << i << ": " << std::strerror(errno);
        ASSERT_TRUE(RawHttp::sendAll(fd, RawHttp::request(u"GET"_s, u"/status"_s)));
        char byte;
        ASSERT_EQ(::recv(fd, &byte, 1, 0), 1) << "request " << i;
        answered.push_back(fd);
    }
    EXPECT_EQ(statusWithin(agent.port(), 10000).status, 200);
    for (const int fd : answered)
        ::close(fd);
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

TEST(ConnectionLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne)
{
    AgentProcess::Options options;
    options.executable = u"/usr/bin/prlimit"_s;
    options.arguments = {u"--nofile=64:4096"_s, QStringLiteral(LUMETRA_BIN), u"--headless"_s};
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    QFile limits(u"/proc/%1/limits"_s.arg(agent.pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QByteArray text = limits.readAll();
    const qsizetype line = text.indexOf("Max open files");
    ASSERT_GE(line, 0);
    EXPECT_EQ(text.mid(line).split('\n').front().simplified(), QByteArray("Max open files 4096 4096 files"));
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

TEST(ConnectionLimits, OutOfDescriptorsPausesInsteadOfSpinning)
{
    // Below the usual connection cap: the cap falls to what the descriptors
    // allow, leaving some for the agent's own threads, pipes and sockets
    // (a thread that cannot get one aborts the process).
    AgentProcess agent(withDescriptorLimit(48));
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    IdleClients idle(agent.port(), 60);

    const double share = cpuShareDuring(agent.pid(), [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
    EXPECT_LT(share, 0.5) << "the agent uses " << share << " of a core while out of descriptors";

    // Once descriptors are free again, accepting resumes.
    idle.closeAll();
    const RawResponse response = statusWithin(agent.port(), 10000);
    EXPECT_EQ(response.status, 200) << agent.output().toStdString();
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

// Every new worker thread needs a wake-up descriptor, and Qt ends the
// process when it cannot get one. A client already inside, whose request
// starts the first printing threads while idle clients crowd the door,
// must be answered by an agent that is still there.
TEST(ConnectionLimits, WorkThatNeedsNewThreadsRunsWhileIdleClientsCrowdTheDoor)
{
    QTemporaryDir data;
    PairedAgent::writeData(data.path(), R"({"mappings":{"zpl":{"printerName":"ZPL_Raw"}}})");
    AgentProcess::Options options = withDescriptorLimit(48);
    options.dataDirectory = data.path();
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();

    const QByteArray body = R"({"labelType":"zpl","jobId":"j","fileType":"zpl","base64Content":"XlhBXlha"})";
    QByteArray request = RawHttp::request(u"POST"_s, u"/print"_s,
        {{u"Authorization"_s, u"Bearer "_s + PairedAgent::token}, {u"Content-Type"_s, u"application/json"_s}}, body);
    // Its header block is in, so it holds a place the crowd cannot take.
    const int inside = RawHttp::connectTo(agent.port());
    ASSERT_GE(inside, 0);
    ASSERT_TRUE(RawHttp::sendAll(inside, request.left(request.size() - body.size())));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    IdleClients idle(agent.port(), 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    ASSERT_TRUE(RawHttp::sendAll(inside, body));
    const RawResponse response = RawHttp::readResponse(inside, 20000);
    ::close(inside);
    EXPECT_NE(response.status, 0) << agent.output().toStdString();
    idle.closeAll();
    EXPECT_EQ(statusWithin(agent.port(), 10000).status, 200) << agent.output().toStdString();
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

// A request that never ends, sent to an agent whose limits are shipped or
// lowered (`limits`), is closed without an answer between `atLeastMs` and
// `belowMs` after it began.
struct UnfinishedRequest {
    const char* name;
    QString limits;
    QByteArray request;
    qint64 atLeastMs;
    qint64 belowMs;
};
void expectClosedInTime(const UnfinishedRequest& c)
{
    AgentProcess::Options options;
    if (!c.limits.isEmpty())
        options.environment[u"LUMETRA_TEST_LIMITS"_s] = c.limits;
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    const int fd = RawHttp::connectTo(agent.port());
    ASSERT_GE(fd, 0);
    const auto start = Clock::now();
    ASSERT_TRUE(RawHttp::sendAll(fd, c.request));
    EXPECT_TRUE(closedWithoutAnswer(fd, 60000)) << c.name;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, c.atLeastMs) << c.name;
    EXPECT_LT(waited, c.belowMs) << c.name;
    ::close(fd);
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

// At the shipped 10 s, and at a deadline lowered for a test.
TEST(ConnectionLimits, AHeaderBlockThatNeverEndsIsClosedAfterTenSeconds)
{
    const QByteArray head = "GET /status HTTP/1.1\r\nHost: localhost\r\n";
    for (const UnfinishedRequest& c : {UnfinishedRequest{"shipped", {}, head, 9000, 15000},
                                       UnfinishedRequest{"lowered to 1 s", u"header=1000"_s, head, 900, 9000}})
        expectClosedInTime(c);
}

// A request whose head came but whose body never ends is closed when the
// connection's lifetime is over: 30 s as shipped, or a lifetime lowered for
// a test.
TEST(ConnectionLimits, ARequestThatNeverEndsIsClosedAtTheEndOfItsLifetime)
{
    const QByteArray request = "POST /mappings HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{";
    for (const UnfinishedRequest& c : {UnfinishedRequest{"shipped", {}, request, 29000, 40000},
                                       UnfinishedRequest{"lowered to 2 s", u"lifetime=2000"_s, request, 1800, 9000}})
        expectClosedInTime(c);
}

TEST(ConnectionLimits, BufferedRequestsAreCappedAcrossConnections)
{
    AgentProcess agent;
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();

    // Each declares 15,000,000 bytes, sends 14 MiB and stops: four fit in
    // 64 MiB, the rest are told to come back later.
    constexpr int declared = 15000000;
    const QByteArray head = "POST /print HTTP/1.1\r\nContent-Length: " + QByteArray::number(declared) + "\r\n\r\n";
    const QByteArray part = QByteArray(14 * 1024 * 1024, 'a');
    std::vector<int> fds;
    std::vector<std::thread> writers;
    std::vector<RawResponse> refused;
    for (int i = 0; i < 8; ++i) {
        const int fd = RawHttp::connectTo(agent.port());
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        ASSERT_TRUE(RawHttp::sendAll(fd, head));
        writers.emplace_back([fd, &part] { RawHttp::sendAll(fd, part); });
        // The first four fit and wait for their bodies; each later one is
        // refused at once, which a busy machine may still take a while to say.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, i < 4 ? 200 : 10000) == 1)
            refused.push_back(RawHttp::readResponse(fd, 10000));
    }
    // Unblocks the writers still sending.
    for (int fd : fds)
        ::shutdown(fd, SHUT_RDWR);
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(refused.size(), 4u);
    // Prints that the budget cannot take are told so in the print queue's words.
    for (const RawResponse& response : refused) {
        EXPECT_EQ(response.status, 503);
        EXPECT_EQ(response.body, QByteArray(R"({"error":"Too many print jobs waiting"})"));
    }
    for (int fd : fds)
        ::close(fd);
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

TEST(ConnectionLimits, ATricklingBodyDoesNotRedecodeTheHeaderBlock)
{
    AgentProcess agent;
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();

    // A large header block (many short headers) and a body sent a few bytes
    // at a time by four clients at once.
    QByteArray head = "POST /mappings HTTP/1.1\r\n";
    for (int i = 0; head.size() < 30000; ++i)
        head += "X-Filler-" + QByteArray::number(i) + ": v\r\n";
    constexpr int bodySize = 3000;
    head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n\r\n";

    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) {
        const int fd = RawHttp::connectTo(agent.port());
        ASSERT_GE(fd, 0);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ASSERT_TRUE(RawHttp::sendAll(fd, head));
        fds.push_back(fd);
    }
    const double share = cpuShareDuring(agent.pid(), [&] {
        for (int sent = 0; sent < bodySize; sent += 2) {
            for (int fd : fds)
                RawHttp::sendAll(fd, "  ");
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int fd : fds) {
        const RawResponse response = RawHttp::readResponse(fd, 5000);
        EXPECT_EQ(response.status, 401) << response.raw.left(200).toStdString();
        ::close(fd);
    }
    EXPECT_LT(share, 0.25) << "the agent used " << share << " of a core while bodies trickled in";
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

} // namespace
