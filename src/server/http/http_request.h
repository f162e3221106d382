#pragma once

#include "json_decode.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <variant>

struct ParseOk;
struct ParseInvalid;
struct ParseIncomplete;
struct HttpRequestHead;
// The outcome of one parse, in this order: a complete request, a definite
// rejection with its message, or the answer that more bytes are needed.
using ParseResult = std::variant<ParseOk, ParseInvalid, ParseIncomplete>;
// The same for the header block alone.
using HeadParseResult = std::variant<HttpRequestHead, ParseInvalid, ParseIncomplete>;

// One parsed HTTP/1.1 request. One connection carries exactly one request:
// no keep-alive, no pipelining, no transfer coding (refused). The request
// line needs an HTTP version; Content-Length may repeat only with one value.
struct HttpRequest {
    QString method;                   // exactly as sent: GET, POST, DELETE or OPTIONS
    QString path;                     // the whole request target, never decoded
    std::map<QString, QString> headers; // names lower-case and trimmed; last occurrence wins
    QByteArray body;                  // exactly Content-Length bytes

    // The value of a header by its lower-case name.
    std::optional<QString> header(const QString& lowerCaseName) const;

    // Decodes the body into a record type T that offers
    // `static std::optional<T> fromJson(const QJsonObject&)`. An empty body,
    // malformed JSON or a top level that is not an object gives none.
    template <typename T>
    std::optional<T> bodyJSON() const
    {
        if (body.isEmpty())
            return std::nullopt;
        const auto object = parseJsonObject(body);
        if (!object)
            return std::nullopt;
        return T::fromJson(*object);
    }

    // Pure function of the whole buffer collected since the connection
    // opened; keeps nothing between calls.
    static ParseResult tryParse(const QByteArray& buffer);

    // The first step of tryParse: the header block, decoded once it is
    // whole. `searchFrom` skips bytes already known to hold no terminator,
    // so a caller that keeps its buffer need not rescan it on every read.
    static HeadParseResult tryParseHead(const QByteArray& buffer, qsizetype searchFrom = 0);
    // The request once the buffer holds the whole body (head.requestSize()
    // bytes or more); bytes past the body are dropped.
    static HttpRequest fromHead(HttpRequestHead head, QByteArray buffer);

    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

struct HttpRequestHead {
    QString method;
    QString path;
    std::map<QString, QString> headers;
    qsizetype bodyStart = 0; // offset of the first body byte
    qint64 contentLength = 0;

    // Header block and body: the bytes the whole request takes.
    qint64 requestSize() const { return bodyStart + contentLength; }
    friend bool operator==(const HttpRequestHead&, const HttpRequestHead&) = default;
};

struct ParseOk {
    HttpRequest request;
    friend bool operator==(const ParseOk&, const ParseOk&) = default;
};
struct ParseInvalid {
    QString message; // one of the parser's ten fixed texts
    friend bool operator==(const ParseInvalid&, const ParseInvalid&) = default;
};
struct ParseIncomplete {
    friend bool operator==(const ParseIncomplete&, const ParseIncomplete&) = default;
};
