/*
 * Checks the request parser with one set of tables fed in three ways: the whole input at once, a
 * growing prefix parsed from the start each time, and a growing prefix whose head is decoded once
 * and then kept. The three must give the same answer, so a result may not depend on how the bytes
 * were split on arrival. Separate tests cover very large inputs, header lookup and the decoding of
 * JSON bodies into a record.
 */
#include "http_request.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

using namespace Qt::StringLiterals;

// Stands outside the unnamed namespace so that GoogleTest finds it by argument lookup through the
// types in the variant. It prints the body's full size but only its first 64 bytes, which keeps a
// failure with a large body readable.
void PrintTo(const ParseResult& result, std::ostream* os)
{
    if (const auto* ok = std::get_if<ParseOk>(&result)) {
        const HttpRequest& r = ok->request;
        *os << "ok(" << r.method.toStdString() << ' ' << r.path.toStdString() << ", headers {";
        for (const auto& [name, value] : r.headers)
            *os << '"' << name.toStdString() << "\": \"" << value.toStdString() << "\" ";
        *os << "}, body " << r.body.size() << " bytes \"" << r.body.left(64).toStdString() << "\")";
    } else if (const auto* invalid = std::get_if<ParseInvalid>(&result)) {
        *os << "invalid(\"" << invalid->message.toStdString() << "\")";
    } else {
        *os << "incomplete";
    }
}

namespace {

using Headers = std::map<QString, QString>;

// Builds an expected success. Header names have to be given in lower case here, because the
// comparison covers the stored keys exactly.
ParseResult ok(const QString& method, const QString& path, Headers headers = {}, const QByteArray& body = {})
{
    return ParseOk{HttpRequest{method, path, std::move(headers), body}};
}

ParseResult invalid(const QString& message)
{
    return ParseInvalid{message};
}

const ParseResult incomplete = ParseIncomplete{};

// One row of the tables: the raw bytes and the single result that the three ways of feeding them
// must reach.
struct ParseCase {
    const char* name;
    QByteArray input;
    ParseResult expected;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

// Feeds the buffer as a connection would, one byte more per call; the first
// answer that is not `incomplete` is the one the server acts on.
ParseResult firstDecisiveResult(const QByteArray& input)
{
    // Starts at one byte, so an error is reported at the shortest prefix that proves it and later
    // bytes are never seen.
    for (qsizetype n = 1; n <= input.size(); ++n) {
        // fromRawData wraps the first n bytes without copying them, so the input must outlive the
        // call. Copying each prefix would make long inputs far slower.
        ParseResult result = HttpRequest::tryParse(QByteArray::fromRawData(input.constData(), n));
        if (!std::holds_alternative<ParseIncomplete>(result))
            return result;
    }
    return ParseIncomplete{};
}

// The same, the way a connection that keeps its buffer does it: the header
// block is searched only in the new bytes and decoded once, then only the
// body's length is awaited.
ParseResult incrementalResult(const QByteArray& input)
{
    std::optional<HttpRequestHead> head;
    for (qsizetype n = 1; n <= input.size(); ++n) {
        const QByteArray buffer = QByteArray::fromRawData(input.constData(), n);
        // Once the head is known it is not parsed again, and further bytes only count towards the
        // body.
        if (!head) {
            // The second argument is the number of bytes already searched. The end of the block
            // can straddle that point: when its last LF arrives, the three bytes before it are
            // old, and the parser must still recognise the whole sequence.
            HeadParseResult result = HttpRequest::tryParseHead(buffer, n - 1);
            if (auto* invalid = std::get_if<ParseInvalid>(&result))
                return *invalid;
            if (auto* complete = std::get_if<HttpRequestHead>(&result))
                head = std::move(*complete);
        }
        // Not an else branch, because a request without a body is complete in the same step as its
        // head. GET /status HTTP/1.1 and its blank line take 24 bytes, so the head appears at n =
        // 24 and the request is returned at once. As n grows by one, the first match is the exact
        // size.
        if (head && n >= head->requestSize())
            return ParseOk{HttpRequest::fromHead(*head, QByteArray(buffer))};
    }
    return ParseIncomplete{};
}

QByteArray repeated(const QByteArray& unit, int count)
{
    return unit.repeated(count);
}

// The value and the body are independent, so a case can announce more or fewer bytes than it
// sends, or something that is no number at all.
QByteArray withContentLength(const QByteArray& value, const QByteArray& body = {})
{
    return "POST /print HTTP/1.1\r\nContent-Length: " + value + "\r\n\r\n" + body;
}

// Results are compared by their full text, so a changed wording in the parser has to be changed
// here too.
const QString kHeaderLimit = u"Header block exceeds limit"_s;
const QString kNotUtf8 = u"Header bytes not valid UTF-8"_s;
const QString kMalformed = u"Malformed request line"_s;
const QString kMethod = u"Method not allowed"_s;
const QString kTarget = u"Bad request target"_s;
const QString kLineBreak = u"Header contains CR/LF"_s;
const QString kBadLength = u"Invalid Content-Length"_s;
const QString kLengthLimit = u"Content-Length exceeds limit"_s;
const QString kConflictingLength = u"Conflicting Content-Length"_s;
const QString kTransferEncoding = u"Transfer-Encoding not supported"_s;

// A combining acute accent: "e" + U+0301 is one user-perceived character.
const QByteArray kAccentedE = "e\xCC\x81";
// Woman, zero-width joiner, girl: one user-perceived character of 11 bytes.
const QByteArray kFamily = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

QString fromUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// Tokens are split at spaces only. "GET", tab, "/status HTTP/1.1" is therefore two tokens and
// malformed, while a space after the tab makes three tokens and leaves the method "GET" plus tab,
// which is not allowed. A version token with both numbers is required, but 1.0 passes like 1.1.
// The method is judged before the target, so PUT with an asterisk reports the method.
std::vector<ParseCase> requestLineCases()
{
    // The target limit counts user-perceived characters, not bytes: a slash and 2046 more make
    // 2047 and pass, and one more fails. The family emoji takes 11 bytes, so 2046 of them are
    // 22506 bytes, which still fits the header block limit. That way these cases reach the target
    // check and not the size check.
    return {
        {"plain GET", "GET /status HTTP/1.1\r\n\r\n", ok(u"GET"_s, u"/status"_s)},
        {"no protocol version", "GET /status\r\n\r\n", invalid(kMalformed)},
        {"runs of spaces", "  GET   /status    HTTP/1.1   \r\n\r\n", ok(u"GET"_s, u"/status"_s)},
        {"HTTP/1.0 is not examined", "GET /status HTTP/1.0\r\n\r\n", ok(u"GET"_s, u"/status"_s)},
        {"no version, trailing space", "GET /status \r\n\r\n", invalid(kMalformed)},
        {"version in lower case", "GET /status http/1.1\r\n\r\n", invalid(kMalformed)},
        {"version without minor", "GET /status HTTP/1\r\n\r\n", invalid(kMalformed)},
        {"something else for a version", "GET /status HTTPS/1.1\r\n\r\n", invalid(kMalformed)},
        {"extra tokens ignored", "GET /status HTTP/1.1 trailing junk\r\n\r\n", ok(u"GET"_s, u"/status"_s)},
        {"query kept in path", "GET /status?x=1 HTTP/1.1\r\n\r\n", ok(u"GET"_s, u"/status?x=1"_s)},
        {"path never decoded", "GET /a%20b/../c#frag HTTP/1.1\r\n\r\n", ok(u"GET"_s, u"/a%20b/../c#frag"_s)},
        {"DELETE parses", "DELETE /mappings HTTP/1.1\r\n\r\n", ok(u"DELETE"_s, u"/mappings"_s)},
        {"OPTIONS parses", "OPTIONS /print HTTP/1.1\r\n\r\n", ok(u"OPTIONS"_s, u"/print"_s)},
        {"lower-case method", "get /status HTTP/1.1\r\n\r\n", invalid(kMethod)},
        {"PUT", "PUT /status HTTP/1.1\r\n\r\n", invalid(kMethod)},
        {"tab is no separator", "GET\t/status HTTP/1.1\r\n\r\n", invalid(kMalformed)},
        {"tab inside the method", "GET\t /status HTTP/1.1\r\n\r\n", invalid(kMethod)},
        {"tab leaves one token", "GET\t/status\r\n\r\n", invalid(kMalformed)},
        {"method alone", "GET\r\n\r\n", invalid(kMalformed)},
        {"empty request line", "\r\n\r\n", invalid(kMalformed)},
        {"byte-order mark before method", "\xEF\xBB\xBFGET / HTTP/1.1\r\n\r\n", invalid(kMethod)},
        {"method checked before target", "PUT * HTTP/1.1\r\n\r\n", invalid(kMethod)},
        {"asterisk form", "OPTIONS * HTTP/1.1\r\n\r\n", invalid(kTarget)},
        {"absolute form", "GET http://localhost:38271/status HTTP/1.1\r\n\r\n", invalid(kTarget)},
        {"target of 2047", "GET /" + repeated("a", 2046) + " HTTP/1.1\r\n\r\n",
         ok(u"GET"_s, u'/' + QString(2046, u'a'))},
        {"target of 2048", "GET /" + repeated("a", 2047) + " HTTP/1.1\r\n\r\n", invalid(kTarget)},
        {"2047 accented characters", "GET /" + repeated(kAccentedE, 2046) + " HTTP/1.1\r\n\r\n",
         ok(u"GET"_s, fromUtf8('/' + repeated(kAccentedE, 2046)))},
        {"2048 accented characters", "GET /" + repeated(kAccentedE, 2047) + " HTTP/1.1\r\n\r\n",
         invalid(kTarget)},
        {"2047 emoji clusters", "GET /" + repeated(kFamily, 2046) + " HTTP/1.1\r\n\r\n",
         ok(u"GET"_s, fromUtf8('/' + repeated(kFamily, 2046)))},
        {"2048 emoji clusters", "GET /" + repeated(kFamily, 2047) + " HTTP/1.1\r\n\r\n", invalid(kTarget)},
    };
}

// A header line is split at its first colon, then name and value are trimmed and the name is
// lower-cased. Lines without a colon are skipped, a repeated name keeps the last value, and a line
// that starts with a space is treated like any other and does not extend the one before it.
std::vector<ParseCase> headerCases()
{
    // Several cases hold two errors at once to fix the order of the checks: UTF-8 validity of the
    // whole block comes first, then the request line, then stray CR or LF in header lines, then
    // Content-Length. Changing that order changes which message a client receives.
    const Headers json{{u"content-type"_s, u"application/json"_s}};
    // The size limit includes the closing blank line. "GET / HTTP/1.1" with its line end is 16
    // bytes, "X: " is 3 and the final two line ends are 4, together 23, so 32768 - 23 letters fill
    // the block exactly. One more letter is refused. Input that never ends its block stays
    // incomplete up to 32768 bytes and is refused beyond that.
    return {
        {"spaces around colon", "GET / HTTP/1.1\r\nContent-Type : application/json\r\n\r\n", ok(u"GET"_s, u"/"_s, json)},
        {"no spaces", "GET / HTTP/1.1\r\ncontent-type:application/json\r\n\r\n", ok(u"GET"_s, u"/"_s, json)},
        {"tabs and Unicode spaces trimmed",
         "GET / HTTP/1.1\r\n\t\xC2\xA0X-Name\xE3\x80\x80:\t a  b \xE2\x80\x83\r\n\r\n",
         ok(u"GET"_s, u"/"_s, {{u"x-name"_s, u"a  b"_s}})},
        {"vertical tab is not white space", "GET / HTTP/1.1\r\nX-A: \x0bv\x0c\r\n\r\n",
         ok(u"GET"_s, u"/"_s, {{u"x-a"_s, u"\x0bv\x0c"_s}})},
        {"colons stay in value", "GET / HTTP/1.1\r\nHost: localhost:38271\r\n\r\n",
         ok(u"GET"_s, u"/"_s, {{u"host"_s, u"localhost:38271"_s}})},
        {"line without colon ignored", "GET / HTTP/1.1\r\nnonsense\r\nA: 1\r\n\r\n",
         ok(u"GET"_s, u"/"_s, {{u"a"_s, u"1"_s}})},
        {"continuation is its own line", "GET / HTTP/1.1\r\nX-A: one\r\n two\r\n X-B: three\r\n\r\n",
         ok(u"GET"_s, u"/"_s, {{u"x-a"_s, u"one"_s}, {u"x-b"_s, u"three"_s}})},
        {"empty name stored", "GET / HTTP/1.1\r\n : v\r\n\r\n", ok(u"GET"_s, u"/"_s, {{u""_s, u"v"_s}})},
        {"empty value stored", "GET / HTTP/1.1\r\nX-Empty:\r\n\r\n", ok(u"GET"_s, u"/"_s, {{u"x-empty"_s, u""_s}})},
        {"last occurrence wins", "GET / HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\n\r\n", ok(u"GET"_s, u"/"_s, {{u"x-a"_s, u"2"_s}})},
        {"non-ASCII name lower-cased", "GET / HTTP/1.1\r\nX-\xC3\x84rger: v\r\n\r\n",
         ok(u"GET"_s, u"/"_s, {{u"x-\u00e4rger"_s, u"v"_s}})},
        {"preflight", "OPTIONS /print HTTP/1.1\r\nOrigin: https://app.quarvel.com\r\n"
                      "Access-Control-Request-Private-Network: true\r\n\r\n",
         ok(u"OPTIONS"_s, u"/print"_s,
            {{u"origin"_s, u"https://app.quarvel.com"_s}, {u"access-control-request-private-network"_s, u"true"_s}})},
        {"lone LF line ends never end the block", "GET / HTTP/1.1\nHost: x\n\n", incomplete},
        {"LF mixed into CR LF lines", "GET / HTTP/1.1\r\nHost: x\nAccept: y\r\n\r\n", invalid(kLineBreak)},
        {"lone CR in a value", "GET / HTTP/1.1\r\nX-A: a\rb\r\n\r\n", invalid(kLineBreak)},
        {"CR before the blank line", "GET / HTTP/1.1\r\nX-A: a\r\r\n\r\n", invalid(kLineBreak)},
        {"lone LF in the request line is not examined", "GET /a\nb HTTP/1.1\r\n\r\n", ok(u"GET"_s, u"/a\nb"_s)},
        {"invalid UTF-8 beats the method", "PUT / HTTP/1.1\r\nX-A: \xff\r\n\r\n", invalid(kNotUtf8)},
        {"overlong encoding", "GET /\xC0\xAF HTTP/1.1\r\n\r\n", invalid(kNotUtf8)},
        {"encoded surrogate", "GET / HTTP/1.1\r\nX-A: \xED\xA0\x80\r\n\r\n", invalid(kNotUtf8)},
        {"truncated sequence at block end", "GET / HTTP/1.1\r\nX-A: \xE2\x82\r\n\r\n", invalid(kNotUtf8)},
        {"invalid UTF-8 in the body is fine", withContentLength("2", "\xff\xfe"),
         ok(u"POST"_s, u"/print"_s, {{u"content-length"_s, u"2"_s}}, "\xff\xfe")},
        {"CR/LF checked before Content-Length", "POST / HTTP/1.1\r\nContent-Length: x\r\nA: \n\r\n\r\n",
         invalid(kLineBreak)},
        {"request line checked before headers", "GET\r\nContent-Length: x\r\n\r\n", invalid(kMalformed)},
        {"32768 bytes without blank line", repeated("a", 32768), incomplete},
        {"40000 bytes without blank line", repeated("a", 40000), invalid(kHeaderLimit)},
        {"40000 bytes of LF-only lines", "GET / HTTP/1.1\n" + repeated("X-A: b\n", 6000), invalid(kHeaderLimit)},
        {"block of exactly 32768 bytes", "GET / HTTP/1.1\r\nX: " + repeated("v", 32768 - 23) + "\r\n\r\n",
         ok(u"GET"_s, u"/"_s, {{u"x"_s, QString(32768 - 23, u'v')}})},
        {"block of 32769 bytes", "GET / HTTP/1.1\r\nX: " + repeated("v", 32768 - 22) + "\r\n\r\n",
         invalid(kHeaderLimit)},
    };
}

std::vector<ParseCase> bodyCases()
{
    // The stored header keeps the trimmed text as it was sent, not the parsed number, so a length
    // sent as +5 is expected back as +5.
    const auto len = [](const QString& v) { return Headers{{u"content-length"_s, v}}; };
    // A length is an optional sign and ASCII digits that fit in 64 bits and are not negative, so
    // -0 counts as zero. The int64 maximum is a valid number over the limit, while one more is no
    // valid number, hence two different messages. Repeated lengths are each parsed and compared as
    // numbers: +2 and 2 agree, 100 and 2 conflict, and a bad one fails even when the last is good.
    // Transfer-Encoding is refused by its presence, even when empty.
    return {
        {"no Content-Length, no body", "POST /print HTTP/1.1\r\n\r\nignored", ok(u"POST"_s, u"/print"_s, {}, {})},
        {"chunked coding refused", "POST /print HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         invalid(kTransferEncoding)},
        {"identity coding refused too", "POST /print HTTP/1.1\r\ntransfer-encoding: identity\r\n\r\n",
         invalid(kTransferEncoding)},
        {"empty Transfer-Encoding refused", "POST /print HTTP/1.1\r\nTransfer-Encoding:\r\nContent-Length: 0\r\n\r\n",
         invalid(kTransferEncoding)},
        {"exact body", withContentLength("5", "hello"), ok(u"POST"_s, u"/print"_s, len(u"5"_s), "hello")},
        {"body short", withContentLength("10", "abcd"), incomplete},
        {"extra bytes dropped", withContentLength("10", "0123456789wxyz"),
         ok(u"POST"_s, u"/print"_s, len(u"10"_s), "0123456789")},
        {"zero with extra bytes", withContentLength("0", "next"), ok(u"POST"_s, u"/print"_s, len(u"0"_s), {})},
        {"two different lengths",
         "POST /print HTTP/1.1\r\nContent-Length: 100\r\ncontent-length: 2\r\n\r\nhi!",
         invalid(kConflictingLength)},
        {"two lengths, same number",
         "POST /print HTTP/1.1\r\nContent-Length: +2\r\ncontent-length: 2\r\n\r\nhi!",
         ok(u"POST"_s, u"/print"_s, len(u"2"_s), "hi")},
        {"a bad length among good ones",
         "POST /print HTTP/1.1\r\nContent-Length: x\r\ncontent-length: 2\r\n\r\nhi!", invalid(kBadLength)},
        {"plus sign", withContentLength("+5", "hello"), ok(u"POST"_s, u"/print"_s, len(u"+5"_s), "hello")},
        {"minus zero", withContentLength("-0"), ok(u"POST"_s, u"/print"_s, len(u"-0"_s), {})},
        {"leading zeros", withContentLength("0003", "abc"), ok(u"POST"_s, u"/print"_s, len(u"0003"_s), "abc")},
        {"trimmed before parsing", withContentLength(" \t3 ", "abc"), ok(u"POST"_s, u"/print"_s, len(u"3"_s), "abc")},
        {"body holding a blank line", withContentLength("8", "a\r\n\r\nb\r\n"),
         ok(u"POST"_s, u"/print"_s, len(u"8"_s), "a\r\n\r\nb\r\n")},
        {"limit itself passes the parser", withContentLength("15728640"), incomplete},
        {"negative", withContentLength("-1"), invalid(kBadLength)},
        {"letters", withContentLength("abc"), invalid(kBadLength)},
        {"two numbers", withContentLength("1 2"), invalid(kBadLength)},
        {"empty value", withContentLength(""), invalid(kBadLength)},
        {"sign alone", withContentLength("+"), invalid(kBadLength)},
        {"two signs", withContentLength("+-5"), invalid(kBadLength)},
        {"hexadecimal", withContentLength("0x10"), invalid(kBadLength)},
        {"exponent", withContentLength("1e3"), invalid(kBadLength)},
        {"fraction", withContentLength("5.0"), invalid(kBadLength)},
        {"non-ASCII digit", withContentLength("\xD9\xA5"), invalid(kBadLength)},
        {"int64 minimum", withContentLength("-9223372036854775808"), invalid(kBadLength)},
        {"beyond int64", withContentLength("9223372036854775808"), invalid(kBadLength)},
        {"far beyond int64", withContentLength("99999999999999999999999"), invalid(kBadLength)},
        {"one above the limit", withContentLength("15728641"), invalid(kLengthLimit)},
        {"int64 maximum", withContentLength("9223372036854775807"), invalid(kLengthLimit)},
    };
}

// The three tests below run over each case, so a new row is checked in all three ways without
// further code.
class ParseTable : public testing::TestWithParam<ParseCase> {};

// Here the parser sees bytes beyond the end of the request, so this is the run in which it has to
// cut the body to the announced length itself.
TEST_P(ParseTable, WholeBuffer)
{
    EXPECT_EQ(HttpRequest::tryParse(GetParam().input), GetParam().expected);
}

// An answer given too early shows up here: a short prefix that is wrongly refused or accepted
// would be returned before the rest arrives.
TEST_P(ParseTable, OneByteAtATime)
{
    EXPECT_EQ(firstDecisiveResult(GetParam().input), GetParam().expected);
}

// Holds the two-step interface to the same results as tryParse(), including which error is
// reported first.
TEST_P(ParseTable, OneByteAtATimeDecodingTheHeadOnce)
{
    EXPECT_EQ(incrementalResult(GetParam().input), GetParam().expected);
}

// GoogleTest allows only letters, digits and underscores in a test name, so other characters
// become underscores: "HTTP/1.0 is not examined" turns into HTTP_1_0_is_not_examined. Names within
// one table must still differ after this replacement.
std::string caseName(const testing::TestParamInfo<ParseCase>& info)
{
    std::string name;
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// The prefix keeps the three tables apart, so the same case name may appear in more than one of
// them.
INSTANTIATE_TEST_SUITE_P(RequestLine, ParseTable, testing::ValuesIn(requestLineCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Headers, ParseTable, testing::ValuesIn(headerCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Body, ParseTable, testing::ValuesIn(bodyCases()), caseName);

// The blank line is present in this input, so a parser that looked for the end of the block before
// applying the limit would accept it.
TEST(HttpRequestParse, LongHeaderBlockIsRefusedEvenWhenItArrivesWhole)
{
    const QByteArray input = "GET / HTTP/1.1\r\nX-Big: " + repeated("v", 134600) + "\r\n\r\n";
    EXPECT_EQ(HttpRequest::tryParse(input), invalid(kHeaderLimit));
    // Passing the full size says that the bytes were searched before. The limit must hold even
    // when there is nothing new to search.
    EXPECT_EQ(HttpRequest::tryParseHead(input, input.size()), HeadParseResult(ParseInvalid{kHeaderLimit}));
    EXPECT_EQ(firstDecisiveResult(input), invalid(kHeaderLimit));
}

TEST(HttpRequestParse, BodyOfExactlyTheLimit)
{
    // 15728640 is 15 * 1024 * 1024, the largest length the parser accepts.
    const QByteArray body(15728640, 'x');
    const QByteArray head = withContentLength("15728640");
    // One byte short of the announced length is still incomplete and not an error.
    EXPECT_EQ(HttpRequest::tryParse(head + body.first(body.size() - 1)), incomplete);
    // With the last byte there the request is complete, and the four bytes of tail must not end up
    // in the body.
    const auto result = HttpRequest::tryParse(head + body + "tail");
    ASSERT_TRUE(std::holds_alternative<ParseOk>(result));
    EXPECT_EQ(std::get<ParseOk>(result).request.body, body);
}

TEST(HttpRequestParse, HeaderLookupByLowerCaseName)
{
    const auto result = HttpRequest::tryParse("GET / HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n");
    ASSERT_TRUE(std::holds_alternative<ParseOk>(result));
    // Refers into result, which is a named variable and so outlives the checks below.
    const HttpRequest& request = std::get<ParseOk>(result).request;
    EXPECT_EQ(request.header(u"authorization"_s), u"Bearer abc"_s);
    // An absent header gives no value at all, which keeps it distinct from a header that was sent
    // empty.
    EXPECT_EQ(request.header(u"origin"_s), std::nullopt);
}

// A small request record decoded the way the endpoints decode theirs.
struct SampleRecord {
    QString labelType;
    qint64 copies = 0;
    std::optional<QString> note;

    // Decoding is all or nothing: one missing or mistyped field leaves no record, never a partly
    // filled one.
    static std::optional<SampleRecord> fromJson(const QJsonObject& object)
    {
        JsonReader r(object);
        // The braces fix the order of the reads from left to right. The reads do not stop at a
        // problem, so the values may be used only after the ok() check that follows.
        SampleRecord record{r.requiredString(u"labelType"), r.requiredInt(u"copies"), r.optionalString(u"note")};
        if (!r.ok())
            return std::nullopt;
        return record;
    }
};

struct BodyJsonCase {
    const char* name;
    QByteArray body;
    bool decodes;
    // Stays empty both for an absent note and for one that is null, since the record does not tell
    // them apart.
    std::optional<QString> note = std::nullopt;
};

void PrintTo(const BodyJsonCase& c, std::ostream* os)
{
    *os << c.name;
}

class BodyJson : public testing::TestWithParam<BodyJsonCase> {};

TEST_P(BodyJson, Decodes)
{
    // Built directly and not through the parser, with no headers, so decoding depends on the body
    // alone.
    HttpRequest request{u"POST"_s, u"/print"_s, {}, GetParam().body};
    const auto record = request.bodyJSON<SampleRecord>();
    // Fatal on a mismatch, so the fields are compared only when the decoding went as the case
    // expects.
    ASSERT_EQ(record.has_value(), GetParam().decodes);
    if (record) {
        // The rows that decode share this label and count, so only the note has to come from the
        // case.
        EXPECT_EQ(record->labelType, u"shipping"_s);
        EXPECT_EQ(record->copies, 2);
        EXPECT_EQ(record->note, GetParam().note);
    }
}

// Numbers are judged by value: 2.0 passes as the integer 2, while 1.5 and the string "2" fail. An
// optional field may be absent or null, but a wrong type there still rejects the whole record.
// Keys are matched with their case, and text after the closing brace makes the document invalid.
INSTANTIATE_TEST_SUITE_P(
    Records, BodyJson,
    testing::Values(
        BodyJsonCase{"complete", R"({"labelType":"shipping","copies":2,"note":"hi"})", true, u"hi"_s},
        BodyJsonCase{"optional absent", R"({"labelType":"shipping","copies":2})", true},
        BodyJsonCase{"optional null", R"({"labelType":"shipping","copies":2,"note":null})", true},
        BodyJsonCase{"unknown keys ignored", R"({"labelType":"shipping","copies":2,"extra":[1,{}]})", true},
        BodyJsonCase{"whole float is an integer", R"({"labelType":"shipping","copies":2.0})", true},
        BodyJsonCase{"empty body", "", false},
        BodyJsonCase{"null document", "null", false},
        BodyJsonCase{"array document", "[]", false},
        BodyJsonCase{"malformed", R"({"labelType":"shipping","copies":2)", false},
        BodyJsonCase{"trailing garbage", R"({"labelType":"shipping","copies":2} x)", false},
        BodyJsonCase{"missing required key", R"({"copies":2})", false},
        BodyJsonCase{"key case differs", R"({"LabelType":"shipping","copies":2})", false},
        BodyJsonCase{"string for number", R"({"labelType":"shipping","copies":"2"})", false},
        BodyJsonCase{"fraction for integer", R"({"labelType":"shipping","copies":1.5})", false},
        BodyJsonCase{"null for required", R"({"labelType":null,"copies":2})", false},
        BodyJsonCase{"wrong type for optional", R"({"labelType":"shipping","copies":2,"note":5})", false}),
    [](const testing::TestParamInfo<BodyJsonCase>& info) {
        // The same replacement as in caseName(), which cannot be reused because it takes the
        // parameter type of the other table.
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

} // namespace
