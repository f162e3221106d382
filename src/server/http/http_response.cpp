/*
 * Builds the server's answers with their CORS headers and serializes them for the wire. The JSON,
 * unauthorized and preflight builders go through withCors to corsHeaders, which asks
 * isAllowedOrigin whether to echo the caller's origin; simple() passes no origin and so grants
 * nothing. The allowed method list and the origin provider are process-wide state that the two
 * setters replace, and later answers pick them up. serialize() adds the framing headers last, on a
 * copy.
 */
#include "http_response.h"

#include "json_decode.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

HttpResponse::AllowedOriginsProvider& allowedOriginsProvider()
{
    static HttpResponse::AllowedOriginsProvider provider;
    return provider;
}

HttpResponse::AllowedOrigins allowedOrigins()
{
    const auto& provider = allowedOriginsProvider();
    if (!provider)
        return {{}, true};
    return provider();
}

// Matched against the whole string: a trailing line break must not pass.
bool isLoopbackOriginText(const QString& origin)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(uR"(^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$)"_s));
    return pattern.match(origin).hasMatch();
}

HttpResponse withCors(int status, const std::optional<QString>& origin, QByteArray body)
{
    return HttpResponse{status, HttpResponse::corsHeaders(origin), std::move(body)};
}

} // namespace

HttpResponse HttpResponse::json(const QJsonObject& value, int status, const std::optional<QString>& origin)
{
    return withCors(status, origin, compactJson(value));
}

HttpResponse HttpResponse::json(const QJsonArray& value, int status, const std::optional<QString>& origin)
{
    return withCors(status, origin, compactJson(value));
}

HttpResponse HttpResponse::simple(int status, const QString& message)
{
    // The messages are fixed texts, so quotes are all that needs escaping.
    QString escaped = message;
    escaped.replace(u'"', u"\\\""_s);
    return HttpResponse{status, corsHeaders(std::nullopt), "{\"error\":\"" + escaped.toUtf8() + "\"}"};
}

HttpResponse HttpResponse::unauthorized(const std::optional<QString>& origin)
{
    return withCors(401, origin, QByteArrayLiteral("{\"error\":\"Unauthorized\"}"));
}

HttpResponse HttpResponse::cors(const std::optional<QString>& origin, bool privateNetworkRequested)
{
    HttpResponse response = withCors(204, origin, {});
    // corsHeaders writes this header only for a granted origin, so its presence stands for the
    // check and the provider is not asked twice.
    if (privateNetworkRequested && response.headers.contains(u"Access-Control-Allow-Origin"_s))
        response.headers[u"Access-Control-Allow-Private-Network"_s] = u"true"_s;
    return response;
}

namespace {
QString& allowedMethods()
{
    static QString methods = u"OPTIONS"_s;
    return methods;
}
} // namespace

void HttpResponse::setAllowedMethods(const QString& methods)
{
    allowedMethods() = methods;
}

std::map<QString, QString> HttpResponse::corsHeaders(const std::optional<QString>& origin)
{
    // Vary is sent even without a grant, because the same URL answered for another origin may
    // carry one and a cache must keep the two apart.
    std::map<QString, QString> headers{
        {u"Access-Control-Allow-Methods"_s, allowedMethods()},
        {u"Access-Control-Allow-Headers"_s, u"Authorization, Content-Type"_s},
        {u"Access-Control-Max-Age"_s, u"600"_s},
        {u"Vary"_s, u"Origin"_s},
        {u"Content-Type"_s, u"application/json"_s},
    };
    // The grant echoes the origin as sent, which is what the browser compares.
    if (origin && isAllowedOrigin(*origin))
        headers[u"Access-Control-Allow-Origin"_s] = *origin;
    return headers;
}

bool HttpResponse::isAllowedOrigin(const QString& origin)
{
    // Any account on this computer can serve a page on a loopback port:
    // such pages are trusted only while the service itself is local.
    const AllowedOrigins allowed = allowedOrigins();
    if (allowed.loopback && isLoopbackOriginText(origin))
        return true;
    const auto canonical = canonicalOrigin(origin);
    return canonical && allowed.origins.contains(*canonical);
}

bool HttpResponse::isLoopbackOrigin(const QString& origin)
{
    const auto canonical = canonicalOrigin(origin);
    return canonical && isLoopbackOriginText(*canonical);
}

std::optional<QString> HttpResponse::canonicalOrigin(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    // The ASCII form, as browsers send it in Origin.
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        return std::nullopt;
    // QUrl reports IPv6 addresses bare; the origin keeps the brackets so
    // that the port stays apart from the address.
    if (host.contains(u':'))
        host = u'[' + host + u']';
    // Only scheme, host and port are kept; user info, path and query fall away.
    QString result = scheme + u"://"_s + host;
    const int port = url.port();
    const int defaultPort = scheme == u"http" ? 80 : 443;
    if (port != -1 && port != defaultPort)
        result += u':' + QString::number(port);
    return result;
}

QString HttpResponse::statusPhrase(int status)
{
    switch (status) {
    case 200:
        return u"OK"_s;
    case 204:
        return u"No Content"_s;
    case 400:
        return u"Bad Request"_s;
    case 401:
        return u"Unauthorized"_s;
    case 403:
        return u"Forbidden"_s;
    case 404:
        return u"Not Found"_s;
    case 405:
        return u"Method Not Allowed"_s;
    case 409:
        return u"Conflict"_s;
    case 413:
        return u"Payload Too Large"_s;
    case 500:
        return u"Internal Server Error"_s;
    default:
        return u"Unknown"_s;
    }
}

QByteArray HttpResponse::serialize() const
{
    std::map<QString, QString> wireHeaders = headers;
    // Taken from the body's byte count and replacing any value already set, since a wrong length
    // would cut the answer short or leave the client waiting.
    wireHeaders[u"Content-Length"_s] = QString::number(body.size());
    if (!body.isEmpty() && !wireHeaders.contains(u"Content-Type"_s))
        wireHeaders[u"Content-Type"_s] = u"application/json"_s;
    wireHeaders[u"Connection"_s] = u"close"_s;

    QByteArray wire = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusPhrase(status).toUtf8() + "\r\n";
    for (const auto& [name, value] : wireHeaders)
        wire += name.toUtf8() + ": " + value.toUtf8() + "\r\n";
    wire += "\r\n";
    wire += body;
    return wire;
}

void HttpResponse::setAllowedOriginsProvider(AllowedOriginsProvider provider)
{
    // An empty function brings back the loopback-only default.
    allowedOriginsProvider() = std::move(provider);
}
