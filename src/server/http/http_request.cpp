#include "http_request.h"

#include "text.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype headerBlockLimit = 32768;
constexpr qsizetype requestTargetLimit = 2047;
constexpr qint64 bodyLimit = 15728640;

constexpr std::string_view headerTerminator = "\r\n\r\n";

enum class ParseInvalidReason {
    HeaderBlockTooLarge,
    HeaderNotUtf8,
    MalformedRequestLine,
    MethodNotAllowed,
    BadRequestTarget,
    HeaderContainsLineBreak,
    InvalidContentLength,
    ContentLengthTooLarge,
    ConflictingContentLength,
    TransferEncoding,
};

QString invalidMessage(ParseInvalidReason reason)
{
    switch (reason) {
    case ParseInvalidReason::HeaderBlockTooLarge:
        return u"Header block exceeds limit"_s;
    case ParseInvalidReason::HeaderNotUtf8:
        return u"Header bytes not valid UTF-8"_s;
    case ParseInvalidReason::MalformedRequestLine:
        return u"Malformed request line"_s;
    case ParseInvalidReason::MethodNotAllowed:
        return u"Method not allowed"_s;
    case ParseInvalidReason::BadRequestTarget:
        return u"Bad request target"_s;
    case ParseInvalidReason::HeaderContainsLineBreak:
        return u"Header contains CR/LF"_s;
    case ParseInvalidReason::InvalidContentLength:
        return u"Invalid Content-Length"_s;
    case ParseInvalidReason::ContentLengthTooLarge:
        return u"Content-Length exceeds limit"_s;
    case ParseInvalidReason::ConflictingContentLength:
        return u"Conflicting Content-Length"_s;
    case ParseInvalidReason::TransferEncoding:
        return u"Transfer-Encoding not supported"_s;
    }
    return {};
}

ParseInvalid invalid(ParseInvalidReason reason)
{
    return ParseInvalid{invalidMessage(reason)};
}

// HTTP-version: "HTTP/" DIGIT "." DIGIT, case-sensitive.
bool isHttpVersion(QStringView text)
{
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    return text.size() == 8 && text.startsWith(u"HTTP/") && digit(text[5]) && text[6] == u'.' && digit(text[7]);
}

bool isAllowedMethod(QStringView method)
{
    static constexpr std::array<QStringView, 4> allowed{u"GET", u"POST", u"DELETE", u"OPTIONS"};
    for (const QStringView m : allowed) {
        if (method == m)
            return true;
    }
    return false;
}

// Counts user-perceived characters (grapheme clusters) only as far as the
// limit needs, since the target may be megabytes long.
bool fitsTargetLimit(const QString& target)
{
    if (target.size() <= requestTargetLimit)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, target);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > requestTargetLimit)
            return false;
    }
    return true;
}

// An optional sign and one or more ASCII digits, nothing else.
std::optional<qint64> parseDecimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulate as a negative number so that the int64 minimum fits too.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == min)
        return std::nullopt;
    return -value;
}

} // namespace

std::optional<QString> HttpRequest::header(const QString& lowerCaseName) const
{
    const auto it = headers.find(lowerCaseName);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

ParseResult HttpRequest::tryParse(const QByteArray& buffer)
{
    HeadParseResult head = tryParseHead(buffer);
    if (auto* invalid = std::get_if<ParseInvalid>(&head))
        return std::move(*invalid);
    if (std::holds_alternative<ParseIncomplete>(head))
        return ParseIncomplete{};
    auto& complete = std::get<HttpRequestHead>(head);
    if (buffer.size() < complete.requestSize())
        return ParseIncomplete{};
    return ParseOk{fromHead(std::move(complete), buffer)};
}

HttpRequest HttpRequest::fromHead(HttpRequestHead head, QByteArray buffer)
{
    // The body keeps the buffer's memory: dropping the head from the front
    // only moves the start, where a copy of a large body would cost a page
    // fault per page.
    buffer.truncate(qsizetype(head.requestSize()));
    buffer.remove(0, qsizetype(head.bodyStart));
    return HttpRequest{std::move(head.method), std::move(head.path), std::move(head.headers), std::move(buffer)};
}

HeadParseResult HttpRequest::tryParseHead(const QByteArray& buffer, qsizetype searchFrom)
{
    // A terminator may straddle the bytes already searched and the new ones.
    const auto start = size_t(std::clamp<qsizetype>(searchFrom - qsizetype(headerTerminator.size()) + 1, 0,
                                                    buffer.size()));
    const auto found = std::string_view(buffer.constData(), buffer.size()).find(headerTerminator, start);
    if (found == std::string_view::npos) {
        if (buffer.size() > headerBlockLimit)
            return invalid(ParseInvalidReason::HeaderBlockTooLarge);
        return ParseIncomplete{};
    }
    const auto headerEnd = static_cast<qsizetype>(found);
    // However the block arrived, in many reads or one, the limit is the same.
    if (headerEnd + qsizetype(headerTerminator.size()) > headerBlockLimit)
        return invalid(ParseInvalidReason::HeaderBlockTooLarge);

    const auto headerText = Text::decodeUtf8(QByteArrayView(buffer).first(headerEnd));
    if (!headerText)
        return invalid(ParseInvalidReason::HeaderNotUtf8);

    // Only CR LF ends a line; a lone CR or LF stays inside its line.
    const QStringList lines = headerText->split(u"\r\n"_s, Qt::KeepEmptyParts);

    const QStringList requestLine = lines.front().split(u' ', Qt::SkipEmptyParts);
    if (requestLine.size() < 3 || !isHttpVersion(requestLine[2]))
        return invalid(ParseInvalidReason::MalformedRequestLine);
    const QString& method = requestLine[0];
    const QString& target = requestLine[1];
    if (!isAllowedMethod(method))
        return invalid(ParseInvalidReason::MethodNotAllowed);
    if (!target.startsWith(u'/') || !fitsTargetLimit(target))
        return invalid(ParseInvalidReason::BadRequestTarget);

    std::map<QString, QString> headers;
    // Two lengths that disagree would let a proxy in front and this parser
    // see different requests in the same bytes.
    QStringList contentLengths;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.contains(u'\r') || line.contains(u'\n'))
            return invalid(ParseInvalidReason::HeaderContainsLineBreak);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = Text::trimmedBlanks(QStringView(line).first(colon)).toLower();
        QString value = Text::trimmedBlanks(QStringView(line).sliced(colon + 1));
        if (name == u"content-length")
            contentLengths.append(value);
        headers.insert_or_assign(name, std::move(value));
    }
    // No chunked or other coding is read: its body would be taken for the
    // next request's bytes.
    if (headers.contains(u"transfer-encoding"_s))
        return invalid(ParseInvalidReason::TransferEncoding);

    std::optional<qint64> contentLength;
    for (const QString& text : std::as_const(contentLengths)) {
        const auto parsed = parseDecimal(text);
        if (!parsed || *parsed < 0)
            return invalid(ParseInvalidReason::InvalidContentLength);
        if (contentLength && *contentLength != *parsed)
            return invalid(ParseInvalidReason::ConflictingContentLength);
        contentLength = parsed;
    }
    if (contentLength > bodyLimit)
        return invalid(ParseInvalidReason::ContentLengthTooLarge);

    const qsizetype bodyStart = headerEnd + qsizetype(headerTerminator.size());
    return HttpRequestHead{method, target, std::move(headers), bodyStart, contentLength.value_or(0)};
}
