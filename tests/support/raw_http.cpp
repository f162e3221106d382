/*
 * Sends hand-built bytes to a loopback port and splits the reply into status, headers and body.
 * exchange() connects, sends, reads and closes in that order; a caller of connectTo() owns the
 * descriptor and closes it.
 */
#include "raw_http.h"

#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

QJsonObject RawResponse::json() const
{
    // A body that is not a JSON object gives an empty object, not an error.
    return QJsonDocument::fromJson(body).object();
}

int RawHttp::connectTo(int port, std::optional<int> limitMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A limit of 1500 ms becomes 1 s and 500000 µs. It stays on the socket, so later sends obey it
    // too.
    if (limitMs) {
        // A blocking connect gives up after the send timeout.
        timeval timeout{*limitMs / 1000, (*limitMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool RawHttp::sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
        // test process.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

RawResponse RawHttp::readResponse(int fd, int timeoutMs)
{
    RawResponse response;
    char chunk[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout starts afresh for each wait, so it limits silence, not the whole reply.
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        response.raw.append(chunk, n);
    }
    response.received = !response.raw.isEmpty();
    const qsizetype end = response.raw.indexOf("\r\n\r\n");
    // Without the blank line that ends the headers, only raw and received are filled in and status
    // stays 0.
    if (end < 0)
        return response;
    const QList<QByteArray> lines = response.raw.left(end).split('\n');
    response.statusLine = QString::fromUtf8(lines.first().trimmed());
    // "HTTP/1.1 404 Not Found" gives 404; a second field that is no number gives 0.
    response.status = response.statusLine.section(QLatin1Char(' '), 1, 1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Lines without a name before the colon are skipped, and a repeated header keeps its last
        // value.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            response.headers[QString::fromUtf8(lines[i].left(colon)).trimmed().toLower()]
                = QString::fromUtf8(lines[i].mid(colon + 1)).trimmed();
    }
    response.body = response.raw.mid(end + 4);
    return response;
}

RawResponse RawHttp::exchange(int port, const QByteArray& request, int timeoutMs)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    sendAll(fd, request);
    RawResponse response = readResponse(fd, timeoutMs);
    ::close(fd);
    return response;
}

QByteArray RawHttp::request(const QString& method, const QString& path, const std::map<QString, QString>& headers,
                            const QByteArray& body)
{
    QByteArray bytes = method.toUtf8() + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        bytes += name.toUtf8() + ": " + value.toUtf8() + "\r\n";
    // A POST states its length even when the body is empty, as Content-Length: 0.
    if (!body.isEmpty() || method == u"POST")
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return bytes + "\r\n" + body;
}
