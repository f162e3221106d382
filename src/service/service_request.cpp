/*
 * Builds the authorised GET requests, limits their replies in size and time, and turns a finished
 * reply into a variant the caller can tell apart. A caller tests the token with isSendableToken,
 * sends what make returns, passes the reply to bound and calls classify once it has finished. When
 * a limit is hit, stop leaves the reason as a property on the reply, and classify looks there
 * first.
 */
#include "service_request.h"

#include <QNetworkReply>
#include <QTimer>

namespace ServiceRequest {

namespace {
// Why a reply was stopped, kept on the reply for classify.
constexpr char stopReasonProperty[] = "lumetraStopReason";

void stop(QNetworkReply& reply, const QString& reason)
{
    // The first reason wins, and a reply that has already finished keeps its own outcome.
    if (reply.isFinished() || reply.property(stopReasonProperty).isValid())
        return;
    // Set before abort, which can emit finished right away: a handler calling classify must
    // already find the reason.
    reply.setProperty(stopReasonProperty, reason);
    reply.abort();
}
} // namespace

void bound(QNetworkReply& reply, Limits limits)
{
    const QString tooLarge = QStringLiteral("The service's reply is larger than %1 bytes.").arg(limits.maxBytes);
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, &reply, [&reply, limits, tooLarge] {
        const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
        // Without an announced length the count of received bytes below still applies. Exactly
        // maxBytes passes; one byte more is stopped.
        if (announced.isValid() && announced.toLongLong() > limits.maxBytes)
            stop(reply, tooLarge);
    });
    QObject::connect(&reply, &QNetworkReply::downloadProgress, &reply, [&reply, limits, tooLarge](qint64 received, qint64) {
        if (received > limits.maxBytes)
            stop(reply, tooLarge);
    });
    // A child of the reply, so the timer is destroyed with it.
    auto* deadline = new QTimer(&reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, &reply, [&reply, limits] {
        stop(reply, QStringLiteral("The service's reply took longer than %1 seconds.")
                        .arg(double(limits.total.count()) / 1000.0));
    });
    deadline->start(limits.total);
}

QNetworkRequest make(const QUrl& url, const QString& token, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(int(timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

bool isSendableToken(const QString& token)
{
    for (const QChar c : token) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return false;
    }
    return true;
}

TransportError unsendableToken()
{
    return TransportError{QNetworkReply::ProtocolInvalidOperationError,
                          QStringLiteral("The stored pairing token contains a line break and can't be sent.")};
}

Reply classify(QNetworkReply& reply)
{
    // Checked first so that the recorded text is reported, not Qt's general wording for a
    // cancelled operation.
    if (const QVariant reason = reply.property(stopReasonProperty); reason.isValid())
        return TransportError{QNetworkReply::OperationCanceledError, reason.toString()};
    const QNetworkReply::NetworkError error = reply.error();
    // Qt reports HTTP error statuses as errors of the content, protocol and
    // server ranges (200 and up); below that the transfer itself failed.
    const bool transportFailed = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 401 arrives as AuthenticationRequiredError, which is above the limit, and so becomes an
    // HttpAnswer. A connection lost after a 200 status line has a lower error and falls through to
    // TransportError.
    if (!transportFailed && status.isValid())
        return HttpAnswer{status.toInt(), reply.readAll()};
    if (error != QNetworkReply::NoError)
        return TransportError{error, reply.errorString()};
    return NotHttp{};
}

} // namespace ServiceRequest
