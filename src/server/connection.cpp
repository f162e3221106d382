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

Connection::Connection(int fd, Responder responder, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
    , m_responder(std::move(responder))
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
}

Connection::~Connection()
{
    if (m_fd >= 0)
        ::close(m_fd);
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

    // Receive straight into the buffer's tail, without a scratch copy.
    const qsizetype held = m_buffer.size();
    m_buffer.resize(held + receiveSize);
    const ssize_t n = ::recv(m_fd, m_buffer.data() + held, size_t(receiveSize), 0);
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

    const ParseResult result = HttpRequest::tryParse(m_buffer);
    if (const auto* ok = std::get_if<ParseOk>(&result)) {
        m_readNotifier->setEnabled(false);
        m_buffer = QByteArray();
        QPointer<Connection> self(this);
        m_responder(ok->request, [self](HttpResponse response) {
            // The connection may have timed out while the handler worked.
            if (self)
                self->send(response);
        });
        return;
    }
    if (const auto* invalid = std::get_if<ParseInvalid>(&result)) {
        m_readNotifier->setEnabled(false);
        send(HttpResponse::simple(400, invalid->message));
        return;
    }
    ++m_reads;
    if (m_buffer.size() >= maxBuffered || m_reads >= maxReads)
        finishWithoutRequest();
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
    ::close(m_fd);
    m_fd = -1;
    deleteLater();
}
