#include "connection.h"

#include "system_log.h"

#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// After the answer is out, unread request bytes still arriving would make
// close() reset the connection and could destroy the answer in flight; the
// read side is drained for a moment first.
constexpr int lingerMs = 1000;
} // namespace

Connection::Connection(int fd, Responder responder, std::shared_ptr<RequestBudget> budget, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
    , m_responder(std::move(responder))
    , m_budget(std::move(budget))
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Connection::onReadable);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Connection::onWritable);

    // Never disarmed: whatever the connection is doing after 30 seconds
    // (a slow printer included), it ends.
    m_lifetime.setSingleShot(true);
    connect(&m_lifetime, &QTimer::timeout, this, &Connection::cancel);
    m_lifetime.start(lifetimeMs);
    // A client that has not said what it wants by now only holds a place.
    m_headerDeadline.setSingleShot(true);
    connect(&m_headerDeadline, &QTimer::timeout, this, &Connection::cancel);
    m_headerDeadline.start(headerDeadlineMs);
}

Connection::~Connection()
{
    if (m_fd >= 0)
        ::close(m_fd);
    account(0);
}

bool Connection::account(qint64 bytes)
{
    if (!m_budget->change(m_accounted, bytes))
        return false;
    m_accounted = bytes;
    return true;
}

void Connection::refuse(const HttpResponse& response)
{
    m_readNotifier->setEnabled(false);
    send(response);
}

void Connection::onReadable()
{
    char chunk[16384];
    if (m_lingering) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            cancel();
        return;
    }

    // Receive straight into the buffer's tail, without a scratch copy; once
    // the head is known, no further than the request's end.
    const qsizetype held = m_buffer.size();
    const qsizetype wanted = m_head ? std::min<qsizetype>(receiveSize, m_head->requestSize() - held) : receiveSize;
    m_buffer.resize(held + wanted);
    const ssize_t n = ::recv(m_fd, m_buffer.data() + held, size_t(wanted), 0);
    m_buffer.resize(held + std::max<ssize_t>(n, 0));
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        systemLog(QStringLiteral("LocalPrintServer.receive error: ") + QString::fromLocal8Bit(std::strerror(errno)));
        cancel();
        return;
    }
    if (n == 0) {
        finishWithoutRequest();
        return;
    }

    if (!m_head) {
        if (!account(m_buffer.size())) {
            tooManyInProgress();
            return;
        }
        HeadParseResult head = HttpRequest::tryParseHead(m_buffer, held);
        if (const auto* invalid = std::get_if<ParseInvalid>(&head)) {
            m_readNotifier->setEnabled(false);
            send(HttpResponse::simple(400, invalid->message));
            return;
        }
        if (auto* complete = std::get_if<HttpRequestHead>(&head)) {
            m_headerDeadline.stop();
            m_headerBlockReceived = true;
            // The whole request is counted from here on, so a body that
            // would pass the budget is refused before it is received.
            if (!account(std::max<qint64>(complete->requestSize(), m_buffer.size()))) {
                tooManyInProgress();
                return;
            }
            m_buffer.reserve(qsizetype(complete->requestSize()));
            m_head = std::move(*complete);
        }
    }
    if (m_head && m_buffer.size() >= m_head->requestSize()) {
        m_readNotifier->setEnabled(false);
        const HttpRequest request = HttpRequest::fromHead(*std::move(m_head), m_buffer);
        m_head.reset();
        m_buffer = QByteArray();
        account(0);
        QPointer<Connection> self(this);
        m_responder(request, [self](HttpResponse response) {
            // The connection may have timed out while the handler worked.
            if (self)
                self->send(response);
        });
        return;
    }
    ++m_reads;
    if (m_buffer.size() >= maxBuffered || m_reads >= maxReads)
        finishWithoutRequest();
}

void Connection::tooManyInProgress()
{
    m_readNotifier->setEnabled(false);
    m_buffer = QByteArray();
    account(0);
    send(HttpResponse::simple(503, QStringLiteral("Too many requests in progress")));
}

void Connection::finishWithoutRequest()
{
    m_readNotifier->setEnabled(false);
    if (m_buffer.size() >= maxBuffered)
        send(HttpResponse::simple(413, QStringLiteral("Request body too large")));
    else
        send(HttpResponse::simple(400, QStringLiteral("Bad request")));
}

void Connection::send(const HttpResponse& response)
{
    if (m_fd < 0 || !m_outgoing.isEmpty())
        return;
    m_headerDeadline.stop();
    m_buffer = QByteArray();
    account(0);
    m_outgoing = response.serialize();
    m_sent = 0;
    onWritable();
}

void Connection::onWritable()
{
    while (m_sent < m_outgoing.size()) {
        const ssize_t n = ::send(m_fd, m_outgoing.constData() + m_sent, size_t(m_outgoing.size() - m_sent),
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                m_writeNotifier->setEnabled(true);
                return;
            }
            // Send errors are not reported: the peer is gone.
            cancel();
            return;
        }
        m_sent += n;
    }
    m_writeNotifier->setEnabled(false);
    lingerThenClose();
}

void Connection::lingerThenClose()
{
    ::shutdown(m_fd, SHUT_WR);
    m_lingering = true;
    m_readNotifier->setEnabled(true);
    QTimer::singleShot(lingerMs, this, &Connection::cancel);
}

void Connection::cancel()
{
    if (m_fd < 0)
        return;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_headerDeadline.stop();
    ::close(m_fd);
    m_fd = -1;
    m_buffer = QByteArray();
    account(0);
    Q_EMIT closed();
    deleteLater();
}
