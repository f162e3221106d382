#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>

// A deliberately plain HTTP/1.1 client over blocking POSIX sockets, for
// talking to the agent the way a browser or an attacker would.
struct RawResponse {
    bool received = false; // any byte came back
    int status = 0;
    QString statusLine;
    std::map<QString, QString> headers; // names lower-cased
    QByteArray body;
    QByteArray raw;

    QJsonObject json() const;
};

namespace RawHttp {
// Connects to 127.0.0.1:port; -1 on failure. With a limit, a connect that
// does not complete within it fails.
int connectTo(int port, std::optional<int> limitMs = std::nullopt);
// Writes all bytes; false on error.
bool sendAll(int fd, const QByteArray& bytes);
// Reads until the peer closes (or timeout) and parses what came.
RawResponse readResponse(int fd, int timeoutMs = 10000);
// One request, one response.
RawResponse exchange(int port, const QByteArray& request, int timeoutMs = 10000);
// A well-formed request with Content-Length.
QByteArray request(const QString& method, const QString& path, const std::map<QString, QString>& headers = {},
                   const QByteArray& body = {});
} // namespace RawHttp
