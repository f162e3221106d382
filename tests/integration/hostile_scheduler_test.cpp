// The real agent against a print scheduler that never gives a whole answer:
// one that drips its head a byte at a time, one that sends "100 Continue"
// without end. Every exchange keeps its deadline, the answers still come,
// and the agent's memory stays bounded.
#include "agent_process.h"
#include "paired_agent.h"
#include "raw_http.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using namespace Qt::StringLiterals;

// Both modes keep the connection busy without ever finishing a response head: drip sends one
// header line that has no end, endlessInterim sends complete interim responses that no final
// status line follows.
enum class Mode { drip, endlessInterim };

// Answers every connection in its mode, on a thread of its own each, until
// it is destroyed.
class HostileScheduler {
public:
    explicit HostileScheduler(Mode mode)
        : m_mode(mode)
    {
        // SOCK_CLOEXEC, here and on accepted connections, keeps the descriptors out of programs
        // this process starts, so a child cannot hold the port or a connection open after it is
        // closed here.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one; getsockname() below reads back which,
        // and server() hands it out.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started in the body, not in the initializer list: acceptAll() uses m_peers, which is
        // declared after m_acceptor and must be constructed before the thread runs.
        m_acceptor = std::thread([this] { acceptAll(); });
    }
    ~HostileScheduler()
    {
        // The order matters: the acceptor is the one thread that adds to m_peers, so it has to end
        // before the peers are walked and joined.
        m_stop = true;
        m_acceptor.join();
        for (std::thread& peer : m_peers)
            peer.join();
        ::close(m_listener);
    }
    QString server() const { return u"127.0.0.1:%1"_s.arg(m_port); }
    int connections() const { return m_connections; }

private:
    void acceptAll()
    {
        while (!m_stop) {
            // The 50 ms timeout lets the loop look at m_stop regularly. A plain blocking accept
            // would leave the destructor waiting in join() for a connection that may never come.
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            // Finished peers stay in the vector, still joinable, until the destructor joins them.
            m_peers.emplace_back([this, fd] { answer(fd); });
        }
    }
    void answer(int fd)
    {
        // The request is read as it comes; the answer never completes.
        const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
        // The head breaks off inside a header value, with no line end and no blank line, so a
        // client can never take it as complete.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nX-Padding: ";
        char buffer[65536];
        for (qint64 sent = 0; !m_stop; ++sent) {
            pollfd incoming{fd, POLLIN, 0};
            // A zero timeout means reading never delays the sending. Up to 64 KiB of the request
            // is taken and thrown away per turn; a result of 0 means the agent closed its end,
            // which ends this thread.
            if (::poll(&incoming, 1, 0) > 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0)
                break;
            bool ok;
            if (m_mode == Mode::endlessInterim) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error that ends the
                // loop; otherwise SIGPIPE would kill the whole test program.
                ok = ::send(fd, interim.constData(), size_t(interim.size()), MSG_NOSIGNAL) > 0;
            } else {
                // The head is 59 bytes, so at 20 ms a byte it lasts about 1.2 s; from then on 'x'
                // lengthens the padding value. Since a byte is due every 20 ms, a limit on silence
                // alone would not run out; a limit on the whole exchange does.
                const char byte = sent < head.size() ? head.at(sent) : 'x';
                ok = ::send(fd, &byte, 1, MSG_NOSIGNAL) > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!ok)
                break;
        }
        ::close(fd);
    }

    Mode m_mode;
    int m_listener = -1;
    quint16 m_port = 0;
    // Atomic because the destroying thread sets it while the acceptor and the peers read it;
    // m_connections is likewise counted on the acceptor and read by the test.
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_connections = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_peers;
};

// Gives the number from a line such as "VmHWM:   51200 kB", here 51200. The field is passed with
// its colon, and the + 1 skips the tab behind it. The result is 0 if the file cannot be opened or
// no line starts with the field.
qint64 statusKb(qint64 pid, const char* field)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').front().toLongLong();
    }
    return 0;
}

TEST(HostileScheduler, EveryExchangeKeepsItsDeadlineAndTheAgentItsMemory)
{
    // The scheduler's time is lowered to 3 s; a request waits on at most a
    // listing and the printer check, each held to it.
    constexpr int schedulerMs = 3000;
    // 10 * 2 * 3000 is 60000 ms: two exchanges at their full deadline take 6 s, and the factor of
    // ten leaves room for a slow machine.
    constexpr int answerLimitMs = 10 * 2 * schedulerMs;
    constexpr qint64 maxAgentRssKb = 150 * 1024;
    for (const Mode mode : {Mode::drip, Mode::endlessInterim}) {
        SCOPED_TRACE(mode == Mode::drip ? "drip" : "endless 100 Continue");
        // Declared before the agent, so it is destroyed after it, even when a failed ASSERT leaves
        // the test early.
        HostileScheduler scheduler(mode);
        QTemporaryDir data;
        PairedAgent::writeData(data.path(), R"({"mappings":{"zpl":{"printerName":"ZPL_Raw"}}})");
        AgentProcess::Options options = PairedAgent::options(data.path(), scheduler.server());
        options.environment[u"LUMETRA_TEST_LIMITS"_s] = u"scheduler=%1"_s.arg(schedulerMs);
        AgentProcess agent(options);
        ASSERT_TRUE(agent.start()) << agent.output().toStdString();

        const QByteArray print = RawHttp::request(u"POST"_s, u"/print"_s,
            {{u"Authorization"_s, u"Bearer "_s + PairedAgent::token}, {u"Content-Type"_s, u"application/json"_s}},
            R"({"labelType":"zpl","jobId":"j","fileType":"zpl","base64Content":"XlhBXlha"})");
        const QByteArray status = RawHttp::request(u"GET"_s, u"/status"_s);
        // The second status request shows that the agent still answers after a print has failed on
        // the scheduler.
        for (const QByteArray& request : {status, print, status}) {
            QElapsedTimer timer;
            timer.start();
            const RawResponse response = RawHttp::exchange(agent.port(), request, answerLimitMs);
            EXPECT_NE(response.status, 0) << "unanswered after " << timer.elapsed() << " ms";
            if (request == print) {
                EXPECT_EQ(response.status, 500) << response.raw.toStdString();
                EXPECT_TRUE(response.raw.contains("did not answer")) << response.raw.toStdString();
            }
            // VmHWM is the peak resident size, not the current one, so a short burst of buffering
            // between two readings still shows.
            EXPECT_LT(statusKb(agent.pid(), "VmHWM:"), maxAgentRssKb);
        }
        // Without this an agent that never contacted the scheduler could meet the deadlines and
        // the memory limit and prove nothing.
        EXPECT_GT(scheduler.connections(), 0) << "the agent never asked the stand-in";
        EXPECT_LT(statusKb(agent.pid(), "VmHWM:"), maxAgentRssKb);
        EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
    }
}

} // namespace
