#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>

// One answer of the local server. Header names are case-sensitive and
// written in their canonical capitalisation.
struct HttpResponse {
    int status = 200;
    std::map<QString, QString> headers;
    QByteArray body;

    // A compact JSON body with the CORS headers for the request's origin.
    static HttpResponse json(const QJsonObject& value, int status, const std::optional<QString>& origin);
    static HttpResponse json(const QJsonArray& value, int status, const std::optional<QString>& origin);
    // {"error": message} with the base CORS headers and never an origin grant.
    static HttpResponse simple(int status, const QString& message);
    // 401 {"error":"Unauthorized"} with the CORS headers for the origin.
    static HttpResponse unauthorized(const std::optional<QString>& origin);
    // The answer to every OPTIONS request: 204, the CORS headers, and the
    // private-network grant when it was asked for by a granted origin.
    static HttpResponse cors(const std::optional<QString>& origin, bool privateNetworkRequested);

    static std::map<QString, QString> corsHeaders(const std::optional<QString>& origin);
    // The methods "Access-Control-Allow-Methods" lists: the router's, set
    // on the main thread before the first answer. OPTIONS alone until then.
    static void setAllowedMethods(const QString& methods);
    static bool isAllowedOrigin(const QString& origin);
    static std::optional<QString> canonicalOrigin(const QString& text);
    static QString statusPhrase(int status);

    // The wire bytes: status line, headers with Content-Length and
    // Connection: close, blank line, body.
    QByteArray serialize() const;

    // What is granted: these canonical origins, and every loopback origin
    // only when `loopback` is set (a development or demo service running on
    // this computer).
    struct AllowedOrigins {
        std::set<QString> origins;
        bool loopback = false;
    };
    // Called on the main thread at every check. Without one, only loopback
    // origins are granted.
    using AllowedOriginsProvider = std::function<AllowedOrigins()>;
    static void setAllowedOriginsProvider(AllowedOriginsProvider provider);
    // An http(s) origin or URL whose host is localhost, 127.0.0.1 or [::1].
    static bool isLoopbackOrigin(const QString& origin);
};

// How an endpoint handler answers, at once or later (a print job in
// flight). Always called on the main thread, exactly once.
using Reply = std::function<void(HttpResponse)>;
