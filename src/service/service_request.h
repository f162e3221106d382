#pragma once

#include "fetch_error.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <QtGlobal>

#include <chrono>
#include <variant>

class QNetworkReply;

// The two GET requests the agent sends to the Quarvel service, and how
// their replies are told apart.
namespace ServiceRequest {
inline constexpr std::chrono::milliseconds defaultTimeout{10'000};

// A reply that keeps sending bytes never meets the transfer timeout: these
// bound it as a whole.
struct Limits {
    qint64 maxBytes = qint64(4) * 1024 * 1024;
    std::chrono::milliseconds total{30'000};
};

// Aborts `reply` once its body passes maxBytes (announced or received) or
// it runs longer than `total`; classify then reports a TransportError.
void bound(QNetworkReply& reply, Limits limits = {});

// GET with "Authorization: Bearer <token>" and "Accept: application/json",
// the transfer timeout, and redirects followed only within the same origin:
// Qt's default would follow plain http to another host from an http base,
// taking the bearer token along.
QNetworkRequest make(const QUrl& url, const QString& token, std::chrono::milliseconds timeout);

// Whether a token can go into the Authorization header as it is. Qt copies
// header values verbatim, so a line break inside a stored token would add
// headers of its own choosing to the request.
bool isSendableToken(const QString& token);

// What a fetch reports when the stored token cannot be sent; nothing is sent.
TransportError unsendableToken();

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};
struct NotHttp {};
using Reply = std::variant<HttpAnswer, TransportError, NotHttp>;

// A finished reply as an HTTP status with its body, a transport error (also
// when it struck after the status line arrived), or neither.
Reply classify(QNetworkReply& reply);
} // namespace ServiceRequest
