#include "service_request.h"

#include <QNetworkReply>

namespace ServiceRequest {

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
    const QNetworkReply::NetworkError error = reply.error();
    // Qt reports HTTP error statuses as errors of the content, protocol and
    // server ranges (200 and up); below that the transfer itself failed.
    const bool transportFailed = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!transportFailed && status.isValid())
        return HttpAnswer{status.toInt(), reply.readAll()};
    if (error != QNetworkReply::NoError)
        return TransportError{error, reply.errorString()};
    return NotHttp{};
}

} // namespace ServiceRequest
