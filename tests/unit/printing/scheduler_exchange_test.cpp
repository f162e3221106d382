// The quick exchange with the print scheduler against a peer on a socket
// pair that answers as the case says.

#include "scheduler_exchange.h"

#include <QElapsedTimer>
#include <QList>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Outcome = SchedulerAnswer::Outcome;

// The stated length of 4 matches the body "ipp!". Both peers take the request as complete once
// they have read this many bytes, not by parsing it, so an edit must keep the header and the body
// in step.
const QByteArray request = "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nipp!";

// Reads the whole request, then writes each chunk with a pause between
// (so they arrive as separate reads), then hangs up or keeps the line.
struct Peer {
    // Left empty, the peer reads the request and says nothing.
    QList<QByteArray> chunks;
    bool hangUp = false;
    // Written on the peer's thread without a lock; exchangeWith reads it only after the join.
    QByteArray received;

    void serve(int fd)
    {
        char buffer[4096];
        // A stream socket may hand over the request in several parts, so the loop goes by the
        // total received.
        while (received.size() < request.size()) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        for (const QByteArray& chunk : chunks) {
            ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Shuts down rather than closes: the descriptor belongs to exchangeWith, which closes it
        // after the join.
        if (hangUp)
            ::shutdown(fd, SHUT_RDWR);
    }
};

struct Exchanged {
    SchedulerAnswer answer;
    QByteArray received;
    qint64 elapsedMs = 0;
};

// The deadline is far off unless a case meets it: a peer that has spoken is
// done with in milliseconds.
Exchanged exchangeWith(Peer peer, int deadlineMs = 30000, bool closeFirst = false)
{
    // fds[0] is the end the exchange uses, fds[1] the peer's.
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    if (closeFirst)
        ::close(fds[1]);
    std::thread server;
    // The thread holds peer and fds by reference, so it must be joined before this function
    // returns.
    if (!closeFirst)
        server = std::thread([&] { peer.serve(fds[1]); });
    QElapsedTimer timer;
    timer.start();
    Exchanged run;
    run.answer = exchangeWithScheduler(fds[0], request, QDeadlineTimer(deadlineMs), 1024 * 1024);
    // Taken before the join, so the time the peer needs to finish is not counted.
    run.elapsedMs = timer.elapsed();
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown above wakes a peer still blocked on the socket; without it the join could hang.
    // The descriptors are closed only afterwards, so the thread never works on a closed or reused
    // number.
    if (server.joinable())
        server.join();
    ::close(fds[0]);
    // With closeFirst this end is already closed, and closing it twice could hit a descriptor
    // opened since.
    if (!closeFirst)
        ::close(fds[1]);
    run.received = peer.received;
    return run;
}

TEST(SchedulerExchange, ReadsOnlyAPlainAnswerOfItsStatedLength)
{
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        bool hangUp;
        Outcome outcome;
        QByteArray body;
        bool keepAlive;
    };
    // 17 bytes of status line and 71680 of filler with no blank line, so the head never ends.
    const QByteArray endlessHead = "HTTP/1.1 200 OK\r\n" + QByteArray(70 * 1024, 'x');
    // The first case splits the head inside its closing blank line: "\r\n" ends one chunk and the
    // next starts with "\r\nhe", so the body is "he" plus "llo", the 5 bytes announced. In "over
    // the budget", 999999999 exceeds the 1048576 bytes exchangeWith allows.
    const std::vector<Case> cases{
        {"answer in pieces", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "\r\nhe", "llo"}, false,
         Outcome::answered, "hello", true},
        {"interim answer first", {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok"},
         false, Outcome::answered, "ok", true},
        {"empty body", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false, Outcome::answered, "", true},
        {"closing after", {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"}, true,
         Outcome::answered, "ok", false},
        {"HTTP/1.0", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, true, Outcome::answered, "ok", false},
        {"unauthorized", {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"}, false, Outcome::notPlain, "",
         false},
        {"upgrade required", {"HTTP/1.1 426 Upgrade Required\r\nContent-Length: 0\r\n\r\n"}, false,
         Outcome::notPlain, "", false},
        {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"}, false,
         Outcome::notPlain, "", false},
        {"no length", {"HTTP/1.1 200 OK\r\n\r\nok"}, true, Outcome::notPlain, "", false},
        {"not HTTP", {"SSH-2.0-OpenSSH\r\n\r\n"}, false, Outcome::failed, "", false},
        {"bad status", {"HTTP/1.1 2x0 OK\r\n\r\n"}, false, Outcome::failed, "", false},
        {"status line indented", {"\tHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, false, Outcome::failed, "",
         false},
        {"more than announced", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"}, false, Outcome::failed, "",
         false},
        {"lengths disagree", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok"}, false,
         Outcome::failed, "", false},
        {"negative length", {"HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\nok"}, false, Outcome::failed, "", false},
        {"over the budget", {"HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\nok"}, false, Outcome::failed, "",
         false},
        {"hung up mid-body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok"}, true, Outcome::failed, "", false},
        {"endless head", {endlessHead}, false, Outcome::failed, "", false},
        {"hung up unanswered", {}, true, Outcome::closedUnread, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Exchanged run = exchangeWith(Peer{c.chunks, c.hangUp, {}});
        EXPECT_EQ(run.received, request) << "the request arrives whole";
        EXPECT_EQ(run.answer.outcome, c.outcome);
        // For the other outcomes the table's body and keepAlive are only fillers and are not
        // compared.
        if (c.outcome == Outcome::answered) {
            EXPECT_EQ(run.answer.body, c.body);
            EXPECT_EQ(run.answer.keepAlive, c.keepAlive);
        }
        // Where the peer keeps the line open, an exchange that waited for the end of the stream
        // would run the full 30 seconds and fail here.
        EXPECT_LT(run.elapsedMs, 10000) << "never waits for the deadline when the peer has spoken";
    }
}

TEST(SchedulerExchange, ASilentPeerFailsAtTheDeadlineAndAClosedOneBeforeSending)
{
    // This peer takes the request, then neither answers nor hangs up, so only the 300 ms deadline
    // can end the exchange.
    const Exchanged silent = exchangeWith(Peer{}, 300);
    EXPECT_EQ(silent.answer.outcome, Outcome::failed);
    // The 50 ms below the deadline are slack for timing; a much earlier return would mean the
    // exchange gave up without waiting.
    EXPECT_GE(silent.elapsedMs, 250);
    EXPECT_LT(silent.elapsedMs, 10000);

    const Exchanged closed = exchangeWith(Peer{}, 30000, true);
    EXPECT_EQ(closed.answer.outcome, Outcome::closedUnread);
    EXPECT_LT(closed.elapsedMs, 10000);
}

// A peer that sends interim answers without end: they count against the
// head budget, so the exchange gives up long before its deadline instead
// of buffering them all.
TEST(SchedulerExchange, EndlessInterimAnswersFailWithinTheHeadBudget)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::atomic<qint64> sentBytes = 0;
    std::thread server([&] {
        char buffer[4096];
        for (qint64 got = 0; got < request.size();) {
            const ssize_t n = ::read(fds[1], buffer, sizeof buffer);
            if (n <= 0)
                return;
            got += n;
        }
        const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
        // Nothing here limits the count: the loop ends when send fails, which the shutdown before
        // the join brings about even if the socket's buffer is full and send is blocked.
        // MSG_NOSIGNAL turns that into an error instead of a SIGPIPE that would kill the test.
        while (::send(fds[1], interim.constData(), size_t(interim.size()), MSG_NOSIGNAL) > 0)
            sentBytes += interim.size();
    });
    QElapsedTimer timer;
    timer.start();
    const SchedulerAnswer answer = exchangeWithScheduler(fds[0], request, QDeadlineTimer(30000), 1024 * 1024);
    const qint64 elapsed = timer.elapsed();
    ::shutdown(fds[0], SHUT_RDWR);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(answer.outcome, Outcome::failed);
    EXPECT_LT(elapsed, 10000) << "read interim answers until the deadline";
    // The count includes bytes sent but still unread in the socket's buffer, so the bound is
    // loose: 16 MiB is about 671000 interim answers of 25 bytes.
    EXPECT_LT(sentBytes.load(), qint64(16) * 1024 * 1024) << "took far more than a head's worth";
}

} // namespace
