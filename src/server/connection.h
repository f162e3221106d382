#pragma once

#include "http_request.h"
#include "http_response.h"
#include "request_budget.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>

// One accepted connection: reads one request, writes one response, then
// lingers until the peer closes. The request's bytes stay counted in the
// budget until its answer goes out. Receiving the request has a lifetime;
// working on it has none here (a print's job keeps its own deadlines), and
// sending the answer has one again. A plain object driven by LocalPrintServer's
// epoll set, so a request costs no timer, notifier or posted event of its
// own. Works on the raw descriptor because a half-closed peer must still get
// its answer.
class Connection {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr qsizetype receiveSize = 262144;
    // Reads before the head is known: most requests fit, and a buffer this
    // small comes from the heap, not from a mapping of its own that every
    // connection would map and unmap again.
    static constexpr qsizetype headReceiveSize = 16384;
    static constexpr int maxReads = 4096;
    static constexpr qsizetype maxBuffered = 15728640;
    static constexpr std::chrono::milliseconds lifetime{30000};
    static constexpr std::chrono::milliseconds headerDeadline{10000};
    // lifetime and headerDeadline, or the lower ones a test set.
    static std::chrono::milliseconds lifetimeNow();
    static std::chrono::milliseconds headerDeadlineNow();
    // After the answer is out, unread request bytes still arriving would
    // make close() reset the connection and could destroy the answer in
    // flight; the read side is drained for a moment first.
    static constexpr std::chrono::milliseconds linger{1000};

    // Takes ownership of the connected, non-blocking descriptor and adds it
    // to `epollFd` under `key`. The bytes it buffers are counted in
    // `budget`, which must outlive it.
    Connection(int fd, int epollFd, std::uint64_t key, RequestBudget& budget, Clock::time_point now);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The descriptor has bytes, an end of stream or an error. Returns the
    // request once it is whole; it is then owed an answer through send().
    std::optional<HttpRequest> onReadable();
    void onWritable();
    // The peer is gone (an error or hang-up on the descriptor).
    void onHangUp();

    // Writes the answer unless one is already going out or the connection
    // has closed.
    void send(const HttpResponse& response);
    // Answers at once without reading the request.
    void refuse(const HttpResponse& response);
    // Closes without an answer; the owner deletes the object later.
    void close();
    // Closes the connection when its current deadline has passed: the
    // header block, its lifetime, or the end of lingering.
    void expireIfDue(Clock::time_point now);
    // Stops watching the descriptor while the answer is worked on.
    void awaitAnswer();

    bool isOpen() const { return m_fd >= 0; }
    bool hasHeaderBlock() const { return m_headerBlockReceived; }
    bool isLingering() const { return m_lingering; }

private:
    enum class Interest : std::uint32_t { none, read, write };

    void setInterest(Interest interest);
    void finishWithoutRequest();
    void tooManyInProgress(bool printRequest);
    static bool isPrintRequest(const HttpRequestHead& head);
    void lingerThenClose();
    bool account(qint64 bytes);

    int m_fd;
    int m_epollFd;
    std::uint64_t m_key;
    RequestBudget& m_budget;
    qint64 m_accounted = 0;
    Interest m_interest = Interest::none;
    Clock::time_point m_endOfLife;
    Clock::time_point m_deadline;
    QByteArray m_buffer;
    std::optional<HttpRequestHead> m_head; // decoded once per request
    bool m_headerBlockReceived = false;
    bool m_answering = false; // the request is read
    bool m_sending = false;
    bool m_lingering = false;
    int m_reads = 0;
    QByteArray m_outgoing;
    qsizetype m_sent = 0;
};
