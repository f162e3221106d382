// Replies from the service that never end, or end far too large, are cut
// off and reported as transport errors.
#include "label_type_fetcher.h"
#include "pairing_check.h"

#include "service_fixture.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Runs the label type fetch and the pairing check against a loopback server whose replies break
// the size or time limit. Each case picks one way of misbehaving, which the server applies to the
// requests it gets. The tests point the service URL at that server, set short limits, start the
// client and wait for its callback. Both then check what the client left in the shared store or
// security state.
enum class Misbehaviour { announcesTooMuch, floods, trickles };

// A loopback HTTP server that answers every request in one bad way. Its
// writing stops when the client goes away or after ten seconds.
class BadService : public QObject {
public:
    explicit BadService(Misbehaviour mode)
        : m_mode(mode)
    {
        // Port 0 lets the system pick a free port, which url() reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QString url() const { return u"http://127.0.0.1:%1"_s.arg(m_server.serverPort()); }

private:
    void serve(QTcpSocket* socket)
    {
        // Takes the socket over from m_server, so the service owns it until the client
        // disconnects.
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n") && socket->property("answered").isValid())
                return;
            socket->setProperty("answered", true);
            if (m_mode == Misbehaviour::announcesTooMuch) {
                // The header claims 5 MiB, 80 times the 64 KiB in testLimits, yet one body byte
                // follows, so only the announced length can show the excess.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5242880\r\n\r\n[");
                return;
            }
            // Without a Content-Length the body runs until the connection closes, so the client
            // has to count bytes or time itself.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[");
            // As a child of the socket, the timer stops when the socket is deleted.
            auto* timer = new QTimer(socket);
            const bool flood = m_mode == Misbehaviour::floods;
            // The ten seconds start with the answer and outlast the 3 s limit, so a client that
            // keeps to its limits leaves first.
            QObject::connect(timer, &QTimer::timeout, socket, [socket, flood, started = QDeadlineTimer(10000)] {
                if (started.hasExpired())
                    return socket->disconnectFromHost();
                // Spaces after "[" keep the JSON array unfinished. When flooding, four ticks make
                // 1 + 4 * 16384 = 65537 bytes, one over 64 KiB; a trickle sends about 60 bytes in
                // 3 s, so only the time limit can end it.
                socket->write(flood ? QByteArray(16384, ' ') : QByteArray(" "));
            });
            timer->start(flood ? 1 : 50);
        });
    }

    Misbehaviour m_mode;
    QTcpServer m_server;
};

struct Case {
    const char* name;
    Misbehaviour mode;
    // Text expected within the transport error's description; the pairing test doesn't use it.
    const char16_t* reason;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A trickle of a byte every 50 ms meets the 3 s in all; the idle timeout
// (1 s) stays well above the trickle's gaps, even on a busy machine.
const ServiceRequest::Limits testLimits{64 * 1024, 3000ms};

class ReplyLimitsTest : public ServiceFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(ReplyLimitsTest, TheLabelTypeFetchStopsAndReportsATransportError)
{
    BadService service(GetParam().mode);
    useServiceUrl(service.url());
    LabelTypeFetcher fetcher(*store, *security);
    fetcher.setTimeout(1000ms);
    fetcher.setReplyLimits(testLimits);

    bool finished = false;
    std::optional<FetchFailure> failure;
    fetcher.refresh([&](const std::optional<FetchFailure>& f) {
        finished = true;
        failure = f;
    });
    // Waits past the service's own ten-second stop, so a reply that was not cut off in time still
    // reaches the checks below.
    ASSERT_TRUE(waitUntil([&] { return finished; }, 15000));
    ASSERT_TRUE(failure && std::holds_alternative<TransportError>(*failure));
    EXPECT_TRUE(std::get<TransportError>(*failure).description.contains(QStringView(GetParam().reason)))
        << std::get<TransportError>(*failure).description.toStdString();
    // Nothing from the cut-off reply may reach the stored label types.
    EXPECT_TRUE(store->config().labelTypeCache.isEmpty());
}

TEST_P(ReplyLimitsTest, ThePairingCheckStopsUndecided)
{
    BadService service(GetParam().mode);
    useServiceUrl(service.url());
    PairingCheck::Timing timing;
    timing.requestTimeout = 1000ms;
    timing.replyLimits = testLimits;
    PairingCheck check(*store, *security, clock, timing);

    bool finished = false;
    check.checkNow([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }, 15000));
    // The callback carries no result, so the outcome is read from the security state: a broken
    // reply must neither reject the pairing nor drop the token.
    EXPECT_FALSE(security->pairingRejected());
    EXPECT_TRUE(security->hasToken());
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyLimitsTest,
                         ::testing::Values(Case{"announces too much", Misbehaviour::announcesTooMuch, u"larger than"},
                                           Case{"floods", Misbehaviour::floods, u"larger than"},
                                           Case{"trickles", Misbehaviour::trickles, u"longer than"}),
                         [](const auto& info) {
                             // GoogleTest allows no spaces in parameter names, so "announces too
                             // much" becomes "announces_too_much".
                             QString name = QString::fromLatin1(info.param.name);
                             return name.replace(u' ', u'_').toStdString();
                         });

} // namespace
