// Feeds arbitrary bytes to the request parser and checks what it promises
// for every input: an accepted request is well formed and its body is
// exactly Content-Length bytes from right after the blank line, its header
// block fits 32768 bytes, its request line names an HTTP version and it has
// no Transfer-Encoding; a rejection carries one of the parser's fixed
// messages.

#include "fuzz_check.h"
#include "http_request.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what)
{
    check(false, what);
    std::abort();
}

// The Content-Length the parser must have applied, read independently:
// an optional sign and decimal digits; 0 without the header.
qint64 expectedContentLength(const HttpRequest& request)
{
    const auto value = request.header(QStringLiteral("content-length"));
    if (!value)
        return 0;
    QStringView digits(*value);
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    check(!digits.isEmpty(), "accepted an empty Content-Length");
    qint64 length = 0;
    for (const QChar c : digits) {
        check(c >= u'0' && c <= u'9', "accepted a Content-Length that is not decimal");
        check(length <= 15728640, "accepted a Content-Length above the body limit");
        length = length * 10 + (c.unicode() - u'0');
    }
    check(length <= 15728640, "accepted a Content-Length above the body limit");
    check(!negative || length == 0, "accepted a negative Content-Length");
    return length;
}

void checkAccepted(const QByteArray& buffer, const HttpRequest& request)
{
    static constexpr std::array<std::u16string_view, 4> methods{u"GET", u"POST", u"DELETE", u"OPTIONS"};
    bool knownMethod = false;
    for (const auto method : methods)
        knownMethod = knownMethod || QStringView(request.method) == QStringView(method.data(), qsizetype(method.size()));
    check(knownMethod, "accepted a method outside GET, POST, DELETE, OPTIONS");
    check(request.path.startsWith(u'/'), "accepted a target that does not start with /");

    for (const auto& [name, value] : request.headers) {
        check(name == name.toLower(), "header name not lower case");
        check(!name.contains(u'\r') && !name.contains(u'\n') && !value.contains(u'\r') && !value.contains(u'\n'),
              "line break inside a header");
    }

    check(!request.header(QStringLiteral("transfer-encoding")), "accepted a Transfer-Encoding");

    const auto headerEnd = std::string_view(buffer.constData(), size_t(buffer.size())).find("\r\n\r\n");
    check(headerEnd != std::string_view::npos, "accepted a request without a blank line");
    check(headerEnd + 4 <= 32768, "accepted a header block over 32768 bytes");
    const auto lineEnd = std::string_view(buffer.constData(), size_t(buffer.size())).find("\r\n");
    check(std::string_view(buffer.constData(), lineEnd).find(" HTTP/") != std::string_view::npos,
          "accepted a request line without an HTTP version");
    const qint64 length = expectedContentLength(request);
    check(request.body.size() == length, "body is not exactly Content-Length bytes");
    check(request.body == buffer.mid(qsizetype(headerEnd) + 4, qsizetype(length)),
          "body is not the bytes after the blank line");
}

void checkRejected(const ParseInvalid& invalid)
{
    static const std::array<QString, 10> messages{
        QStringLiteral("Header block exceeds limit"),   QStringLiteral("Header bytes not valid UTF-8"),
        QStringLiteral("Malformed request line"),       QStringLiteral("Method not allowed"),
        QStringLiteral("Bad request target"),           QStringLiteral("Header contains CR/LF"),
        QStringLiteral("Invalid Content-Length"),       QStringLiteral("Content-Length exceeds limit"),
        QStringLiteral("Conflicting Content-Length"),   QStringLiteral("Transfer-Encoding not supported"),
    };
    for (const QString& message : messages) {
        if (invalid.message == message)
            return;
    }
    fail("rejection message is not one of the ten");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    const ParseResult result = HttpRequest::tryParse(buffer);
    const bool hasBlankLine = std::string_view(buffer.constData(), size).find("\r\n\r\n") != std::string_view::npos;
    if (const auto* ok = std::get_if<ParseOk>(&result)) {
        checkAccepted(buffer, ok->request);
        // Bytes after the body are ignored.
        check(HttpRequest::tryParse(buffer + "trailing") == result, "bytes after the body changed the request");
    } else if (const auto* invalid = std::get_if<ParseInvalid>(&result)) {
        checkRejected(*invalid);
    } else {
        check(hasBlankLine || buffer.size() <= 32768, "more than 32768 bytes without a blank line left incomplete");
    }
    // The parser keeps nothing between calls: the same bytes, the same answer.
    check(HttpRequest::tryParse(buffer) == result, "same buffer parsed differently");
    return 0;
}
