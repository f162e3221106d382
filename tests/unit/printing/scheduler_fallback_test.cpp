// A scheduler whose answers the quick listing request does not read
// (here: bodies of no stated length) is asked through libcups instead, and
// libcups is held to the scheduler's time in all, however the answer comes.

#include "cups_printing_system.h"
#include "ipp_bytes.h"

#include <cups/cups.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One printer, as CUPS-Get-Printers lists it, in IPP's bytes.
QByteArray printerListBytes()
{
    // The charset and language lead the operation group because IPP wants them first there; the
    // printer's own attributes follow in a group of their own. The bytes are taken before
    // ippDelete frees the message.
    ipp_t* answer = ippNew();
    ippSetVersion(answer, 2, 0);
    ippSetStatusCode(answer, IPP_STATUS_OK);
    ippSetRequestId(answer, 1);
    ippAddString(answer, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
    ippAddString(answer, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "en");
    ippAddSeparator(answer);
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "Fake_Label");
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
                 "ipp://localhost/printers/Fake_Label");
    // The first test reads these two back through listing(): the stopped state as Kind::stopped,
    // and "media-empty-error" as "media-empty", without its severity suffix.
    ippAddInteger(answer, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_STOPPED);
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr, "media-empty-error");
    ippAddBoolean(answer, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(answer, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", 0);
    const QByteArray bytes = ippBytes(answer);
    ippDelete(answer);
    return bytes;
}

// Answers every request on its socket with the printer list, chunked;
// requests through libcups as `then` says.
class ChunkingScheduler {
public:
    // The mode touches only requests counted as libcups's. A quick request gets the whole chunked
    // answer at once in each mode.
    enum class Then {
        answer,
        drip,           // the answer a byte every 200 ms
        endlessInterim, // "100 Continue" without end
    };
    // When the constructor returns the socket is already bound and listening, so a client may
    // connect at once, even before the thread first polls.
    explicit ChunkingScheduler(Then then = Then::answer)
        : m_path(m_dir.filePath(QStringLiteral("cups.sock")).toUtf8())
        , m_then(then)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte of the zeroed array is held back, so the path stays null-terminated.
        std::strncpy(address.sun_path, m_path.constData(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 8), 0);
        // Started last, since serve() uses the listener from its first round.
        m_thread = std::thread([this] { serve(); });
    }
    ~ChunkingScheduler()
    {
        // The order matters. serve() is the one that adds to m_slow, so it must have ended before
        // that list is walked, and the listener is closed only when no thread polls it. The slow
        // threads watch m_stop too; without it the endless one would not end while its client
        // stays.
        m_stop = true;
        m_thread.join();
        for (std::thread& slow : m_slow)
            slow.join();
        ::close(m_listener);
    }
    const QByteArray& path() const { return m_path; }

    // Counted on the serving thread and read by the test's thread, hence atomic.
    std::atomic<int> quickRequests = 0;   // sent in one piece, no interim answer asked
    std::atomic<int> libcupsRequests = 0; // "Expect: 100-continue"

private:
    // One thread polls the listener and all the clients. Bytes gather in `pending` by descriptor
    // until a whole request is there, as one read may bring half a request or several.
    void serve()
    {
        std::vector<int> clients;
        std::map<int, QByteArray> pending;
        const QByteArray ipp = printerListBytes();
        // The chunk's size goes in hex ahead of its bytes, so a list of 300 bytes is announced as
        // "12c"; the chunk of size 0 ends the body.
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  + QByteArray::number(ipp.size(), 16) + "\r\n" + ipp + "\r\n0\r\n\r\n";
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (int client : clients)
                fds.push_back({client, POLLIN, 0});
            // The 50 ms limit lets the loop look at m_stop even when no client sends anything.
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                clients.push_back(::accept(m_listener, nullptr, nullptr));
            // fds is this round's snapshot: a client accepted just above is not in it and gets its
            // turn next round, and erasing from `clients` below does not shift the indexes.
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const int client = fds[i].fd;
                char buffer[65536];
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(client);
                    // The half-read bytes must go along with the client, because the system may
                    // give the same descriptor number to the next connection, which would then
                    // start with a stranger's data.
                    std::erase(clients, client);
                    pending.erase(client);
                    continue;
                }
                QByteArray& in = pending[client];
                in.append(buffer, n);
                // Each whole request (head and its stated body) gets the answer.
                for (;;) {
                    const qsizetype headEnd = in.indexOf("\r\n\r\n");
                    if (headEnd < 0)
                        break;
                    // Header names may come in any case, so the head is searched in lower case.
                    const QByteArray head = in.left(headEnd).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    // 15 is the length of "content-length:". From "content-length: 120" that
                    // leaves " 120", trimmed and read as 120; a request without the header counts
                    // as having no body.
                    const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    // The 4 is the blank line's "\r\n\r\n". With the head ending at 200 and a body
                    // of 120 bytes, nothing is answered before 324 bytes are in. A client that
                    // asked for "100 Continue" gets none before its body has come.
                    if (in.size() < headEnd + 4 + length)
                        break;
                    const bool libcups = head.contains("expect: 100-continue");
                    (libcups ? libcupsRequests : quickRequests)++;
                    in.remove(0, headEnd + 4 + length);
                    if (libcups && m_then != Then::answer)
                        answerSlowly(client, answer);
                    else
                        ::send(client, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
                }
            }
        }
        for (int client : clients)
            ::close(client);
    }

    // On a thread of its own, until the client goes or the test ends.
    void answerSlowly(int client, const QByteArray& answer)
    {
        // The thread writes to a duplicate, so serve() may close its own descriptor without taking
        // this one away or letting its number be reused under the thread.
        const int fd = ::dup(client);
        // The answer is captured by value, since the original is a local of serve(), which can
        // return while this thread still runs.
        m_slow.emplace_back([this, fd, answer] {
            const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
            for (qsizetype at = 0; !m_stop && (m_then == Then::endlessInterim || at < answer.size()); ++at) {
                // MSG_NOSIGNAL turns a client that has gone into a failed send, which ends the
                // loop; otherwise SIGPIPE would end the whole test program.
                const bool sent = m_then == Then::drip
                    ? ::send(fd, answer.constData() + at, 1, MSG_NOSIGNAL) == 1
                    : ::send(fd, interim.constData(), size_t(interim.size()), MSG_NOSIGNAL) > 0;
                if (!sent)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(m_then == Then::drip ? 200 : 1));
            }
            ::close(fd);
        });
    }

    // Declared ahead of m_path, whose initializer asks it for the socket's path.
    QTemporaryDir m_dir;
    QByteArray m_path;
    const Then m_then;
    std::vector<std::thread> m_slow;
    int m_listener = -1;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

TEST(SchedulerFallback, AnswersTheQuickRequestCannotReadGoThroughLibcups)
{
    ChunkingScheduler scheduler;
    const std::unique_ptr<PrintingSystem> printing = makeCupsPrintingSystem();
    PrinterListing first;
    PrinterListing second;
    // cupsSetServer holds for the calling thread only, so a thread of its own keeps the fake
    // server out of other tests. The join comes before the results are read.
    std::thread([&] {
        cupsSetServer(scheduler.path().constData());
        first = printing->listing();
        second = printing->listing();
    }).join();
    for (const PrinterListing* listing : {&first, &second}) {
        EXPECT_TRUE(listing->answered);
        EXPECT_EQ(listing->names, QStringList{QStringLiteral("Fake_Label")});
        const QueueState state = listing->states.value(QStringLiteral("Fake_Label"));
        EXPECT_EQ(state.kind, QueueState::Kind::stopped);
        EXPECT_EQ(state.reasons, QStringList{QStringLiteral("media-empty")});
    }
    // Two listings but one quick request: the printing object has to remember from the first
    // listing that the quick way does not work here.
    EXPECT_EQ(scheduler.quickRequests, 1) << "asked the quick way once";
    EXPECT_GE(scheduler.libcupsRequests, 2) << "and through libcups from then on";
}

// A scheduler that drips its answer through libcups, or sends interim
// answers without end, holds a listing no longer than the scheduler's time
// per request (lowered to 1 s here): the whole answer would take 80 s, and
// libcups's own timeout, counted per read, never passes.
TEST(SchedulerFallback, LibcupsIsHeldToTheSchedulersTimeInAll)
{
    ::setenv("LUMETRA_TEST_LIMITS", "scheduler=1000", 1);
    // Each mode gets a new scheduler and a new printing object, so counts start at zero.
    for (const auto then : {ChunkingScheduler::Then::drip, ChunkingScheduler::Then::endlessInterim}) {
        SCOPED_TRACE(then == ChunkingScheduler::Then::drip ? "drip" : "endless interim answers");
        ChunkingScheduler scheduler(then);
        const std::unique_ptr<PrintingSystem> printing = makeCupsPrintingSystem();
        PrinterListing listing;
        std::chrono::steady_clock::duration took{};
        std::thread([&] {
            cupsSetServer(scheduler.path().constData());
            const auto start = std::chrono::steady_clock::now();
            listing = printing->listing();
            took = std::chrono::steady_clock::now() - start;
        }).join();
        EXPECT_FALSE(listing.answered);
        EXPECT_GE(scheduler.libcupsRequests, 1) << "asked through libcups";
        // Far above the 1 s limit, to allow for a slow machine, yet far below the 80 s the dripped
        // answer would take.
        EXPECT_LT(took, std::chrono::seconds(20));
    }
}

} // namespace
