#include "connection.h"

#include "system_log.h"
#include "test_limits.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

Connection::Connection(int fd, int epollFd, std::uint64_t key, RequestBudget& budget, Clock::time_point now)
    : m_fd(fd)
    , m_epollFd(epollFd)
    , m_key(key)
    , m_budget(budget)
    // Never extended while the request is received.
    , m_endOfLife(now + lifetimeNow())
    // A client that has not said what it wants by now only holds a place.
    , m_deadline(now + headerDeadlineNow())
{
    setInterest(Interest::read);
}

std::chrono::milliseconds Connection::lifetimeNow()
{
    static const std::chrono::milliseconds limit = TestLimits::lowered(TestLimits::Limit::lifetime, lifetime);
    return limit;
}

std::chrono::milliseconds Connection::headerDeadlineNow()
{
    static const std::chrono::milliseconds deadline = TestLimits::lowered(TestLimits::Limit::header, headerDeadline);
    return deadline;
}

Connection::~Connection()
{
    close();
}

bool Connection::account(qint64 bytes)
{
    if (!m_budget.change(m_accounted, bytes))
        return false;
    m_accounted = bytes;
    return true;
}

void Connection::setInterest(Interest interest)
{
    if (m_fd < 0 || interest == m_interest)
        return;
    epoll_event event{};
    event.events = interest == Interest::read ? EPOLLIN : EPOLLOUT;
    event.data.u64 = m_key;
    const int operation = m_interest == Interest::none ? EPOLL_CTL_ADD
        : interest == Interest::none                   ? EPOLL_CTL_DEL
                                                       : EPOLL_CTL_MOD;
    if (::epoll_ctl(m_epollFd, operation, m_fd, &event) != 0) {
        systemLog(QStringLiteral("LocalPrintServer could not watch a connection: ")
                  + QString::fromLocal8Bit(std::strerror(errno)));
        m_interest = Interest::none;
        close();
        return;
    }
    m_interest = interest;
}

void Connection::refuse(const HttpResponse& response)
{
    m_answering = true;
    send(response);
}

std::optional<HttpRequest> Connection::onReadable()
{
    if (m_fd < 0)
        return std::nullopt;
    if (m_lingering) {
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            close();
        return std::nullopt;
    }
    if (m_answering)
        return std::nullopt;

    // Receive straight into the buffer's tail, without a scratch copy; once
    // the head is known, no further than the request's end.
    const qsizetype held = m_buffer.size();
    const qsizetype wanted
        = m_head ? std::min<qsizetype>(receiveSize, m_head->requestSize() - held) : headReceiveSize;
    m_buffer.resize(held + wanted);
    const ssize_t n = ::recv(m_fd, m_buffer.data() + held, size_t(wanted), 0);
    m_buffer.resize(held + std::max<ssize_t>(n, 0));
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return std::nullopt;
        systemLog(QStringLiteral("LocalPrintServer.receive error: ") + QString::fromLocal8Bit(std::strerror(errno)));
        close();
        return std::nullopt;
    }
    if (n == 0) {
        finishWithoutRequest();
        return std::nullopt;
    }

    if (!m_head) {
        if (!account(m_buffer.size())) {
            tooManyInProgress(false);
            return std::nullopt;
        }
        HeadParseResult head = HttpRequest::tryParseHead(m_buffer, held);
        if (const auto* invalid = std::get_if<ParseInvalid>(&head)) {
            refuse(HttpResponse::simple(400, invalid->message));
            return std::nullopt;
        }
        if (auto* complete = std::get_if<HttpRequestHead>(&head)) {
            m_headerBlockReceived = true;
            m_deadline = m_endOfLife;
            // The whole request is counted from here on, so a body that
            // would pass the budget is refused before it is received.
            if (!account(std::max<qint64>(complete->requestSize(), m_buffer.size()))) {
                tooManyInProgress(isPrintRequest(*complete));
                return std::nullopt;
            }
            m_buffer.reserve(qsizetype(complete->requestSize()));
            m_head = std::move(*complete);
        }
    }
    if (m_head && m_buffer.size() >= m_head->requestSize()) {
        m_answering = true;
        // A request being worked on (a print waiting for its printer) keeps
        // its bytes counted until its answer goes out, and its connection
        // until then: its job has deadlines of its own.
        m_deadline = Clock::time_point::max();
        HttpRequest request = HttpRequest::fromHead(*std::move(m_head), std::exchange(m_buffer, QByteArray()));
        m_head.reset();
        return request;
    }
    ++m_reads;
    if (m_buffer.size() >= maxBuffered || m_reads >= maxReads)
        finishWithoutRequest();
    return std::nullopt;
}

void Connection::awaitAnswer()
{
    // Unread bytes or a half-close must not wake the loop again and again
    // while the answer is worked on.
    if (!m_sending)
        setInterest(Interest::none);
}

bool Connection::isPrintRequest(const HttpRequestHead& head)
{
    return head.method == u"POST" && (head.path == u"/print" || head.path == u"/test-print");
}

void Connection::tooManyInProgress(bool printRequest)
{
    m_buffer = QByteArray();
    account(0);
    // A print is told in the print queue's words: what holds the budget is
    // mostly prints waiting for their printers.
    refuse(HttpResponse::simple(503, printRequest ? QStringLiteral("Too many print jobs waiting")
                                                  : QStringLiteral("Too many requests in progress")));
}

void Connection::finishWithoutRequest()
{
    if (m_buffer.size() >= maxBuffered)
        refuse(HttpResponse::simple(413, QStringLiteral("Request body too large")));
    else
        refuse(HttpResponse::simple(400, QStringLiteral("Bad request")));
}

void Connection::send(const HttpResponse& response)
{
    if (m_fd < 0 || m_sending)
        return;
    m_sending = true;
    m_buffer = QByteArray();
    account(0);
    // A peer that does not read its answer gets one lifetime for it.
    m_deadline = Clock::now() + lifetimeNow();
    m_outgoing = response.serialize();
    m_sent = 0;
    onWritable();
}

void Connection::onWritable()
{
    if (m_fd < 0 || m_lingering)
        return;
    while (m_sent < m_outgoing.size()) {
        const ssize_t n = ::send(m_fd, m_outgoing.constData() + m_sent, size_t(m_outgoing.size() - m_sent),
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                setInterest(Interest::write);
                return;
            }
            // Send errors are not reported: the peer is gone.
            close();
            return;
        }
        m_sent += n;
    }
    lingerThenClose();
}

void Connection::onHangUp()
{
    // Reading tells an orderly end from an error; only a reset peer has no
    // use for what is still to be sent.
    if (m_lingering || m_interest == Interest::write)
        close();
    else if (m_interest == Interest::read)
        (void)onReadable();
}

void Connection::lingerThenClose()
{
    ::shutdown(m_fd, SHUT_WR);
    m_lingering = true;
    m_outgoing = QByteArray();
    m_deadline = Clock::now() + linger;
    setInterest(Interest::read);
}

void Connection::expireIfDue(Clock::time_point now)
{
    if (m_fd >= 0 && now >= m_deadline)
        close();
}

void Connection::close()
{
    if (m_fd < 0)
        return;
    // Closing the descriptor also takes it out of the epoll set.
    ::close(m_fd);
    m_fd = -1;
    m_interest = Interest::none;
    m_buffer = QByteArray();
    m_outgoing = QByteArray();
    account(0);
}
