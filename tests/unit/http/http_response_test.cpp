/*
 * Checks which web origins an HTTP answer grants access to, which headers and body the answer
 * carries, and the exact bytes it becomes. The allowed methods and the origins provider are state
 * shared by the whole process: the methods are set once while the file's constants are
 * initialised, and the Origins fixture installs a provider before each of its tests and removes it
 * afterwards. Expected headers are built from one base set, with the grant headers added only
 * where a case calls for them. Serialized answers are taken apart again so that tests can look at
 * single headers.
 */
#include "http_response.h"

#include "app_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

using Headers = std::map<QString, QString>;

const QString kAllowOrigin = u"Access-Control-Allow-Origin"_s;
const QString kPrivateNetwork = u"Access-Control-Allow-Private-Network"_s;

// What a router sets; the value itself is the route table's (RouteTable tests).
const QString kMethods = u"GET, POST, OPTIONS"_s;
// The comma expression makes the call during static initialisation, before a test runs. It has to
// stay below kMethods, because constants in one file are initialised from top to bottom.
const bool kMethodsSet = (HttpResponse::setAllowedMethods(kMethods), true);

// What an answer carries even when the origin is refused or missing: a refusal shows only in the
// absent Access-Control-Allow-Origin. Vary is there in both cases because the answer depends on
// the Origin header, so a cache must not reuse it for another origin.
const Headers kBaseHeaders{
    {u"Access-Control-Allow-Methods"_s, kMethods},
    {u"Access-Control-Allow-Headers"_s, u"Authorization, Content-Type"_s},
    {u"Access-Control-Max-Age"_s, u"600"_s},
    {u"Vary"_s, u"Origin"_s},
    {u"Content-Type"_s, u"application/json"_s},
};

// The origin goes in exactly as given, not in canonical form, because the answer has to echo the
// caller's spelling.
Headers withGrant(const QString& origin)
{
    Headers headers = kBaseHeaders;
    headers[kAllowOrigin] = origin;
    return headers;
}

// The wire form taken apart again: status line, header lines, body.
struct Wire {
    QByteArray statusLine;
    std::map<QByteArray, QByteArray> headers;
    QByteArray body;
};

// Expects each header line to contain ": ". Header names are map keys, so a name sent twice would
// show up once, with its last value.
Wire splitWire(const QByteArray& bytes)
{
    Wire wire;
    // The first blank line ends the headers, so line breaks inside the body do no harm.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // An empty Wire makes the later comparisons fail, and headers.at() throws, which the test
    // framework reports as a failure.
    if (end < 0)
        return wire;
    // The cut removed the last header's line break. Putting it back lets each line end in "\r\n",
    // so chopped(1) can strip the "\r" from all of them alike; the split then leaves one empty
    // piece at the end, which is removed.
    QList<QByteArray> lines = (bytes.first(end) + "\r\n").split('\n');
    lines.removeLast();
    wire.statusLine = lines.front().chopped(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].chopped(1);
        const qsizetype colon = line.indexOf(": ");
        wire.headers[line.first(colon)] = line.sliced(colon + 2);
    }
    wire.body = bytes.sliced(end + 4);
    return wire;
}

// Stands in for the server's provider: the production origin plus the
// canonical form of the configured override, read at every call, and
// loopback pages while the service in effect is local.
class Origins : public testing::Test {
protected:
    void SetUp() override
    {
        // The provider captures this fixture and reads its fields when called, so a test can
        // change them between two checks without installing it again.
        HttpResponse::setAllowedOriginsProvider([this] {
            std::set<QString> origins;
            if (auto production = HttpResponse::canonicalOrigin(QStringView(AppInfo::defaultServerUrl).toString()))
                origins.insert(*production);
            // An override that has no canonical form adds nothing, and the production origin stays
            // in the set.
            if (override_)
                if (auto canonical = HttpResponse::canonicalOrigin(*override_))
                    origins.insert(*canonical);
            return HttpResponse::AllowedOrigins{origins, localService_};
        });
    }
    // The provider outlives the fixture unless it is removed here; a later test would then call
    // into a destroyed object.
    void TearDown() override { HttpResponse::setAllowedOriginsProvider({}); }

    std::optional<QString> override_;
    // True by default, so loopback origins are granted unless a test turns this off.
    bool localService_ = true;
};

// Test names may hold only letters, digits and underscores, so "IPv6 keeps brackets" becomes
// "IPv6_keeps_brackets". Case names within one instantiation must still differ after this
// replacement, as the framework refuses duplicates.
std::string safeName(const char* text)
{
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char* c = text; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

struct CanonicalCase {
    const char* name;
    QString input;
    // No value means that the input has no canonical origin.
    std::optional<QString> expected;
};

// Found by the test framework through argument lookup; failures then show the case name instead of
// a dump of the object's bytes.
void PrintTo(const CanonicalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Canonical : public testing::TestWithParam<CanonicalCase> {};

TEST_P(Canonical, Origin)
{
    EXPECT_EQ(HttpResponse::canonicalOrigin(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, Canonical,
    testing::Values(
        CanonicalCase{"plain https", u"https://app.quarvel.com"_s, u"https://app.quarvel.com"_s},
        CanonicalCase{"upper case, default port and path", u"https://Quarvel.Example.COM:443/app/x?y#z"_s,
                      u"https://quarvel.example.com"_s},
        CanonicalCase{"upper-case scheme", u"HTTP://localhost"_s, u"http://localhost"_s},
        CanonicalCase{"explicit other port kept", u"https://example.com:8443/"_s, u"https://example.com:8443"_s},
        CanonicalCase{"http default port dropped", u"http://example.com:80"_s, u"http://example.com"_s},
        CanonicalCase{"https port on http kept", u"http://example.com:443"_s, u"http://example.com:443"_s},
        CanonicalCase{"http port on https kept", u"https://example.com:80"_s, u"https://example.com:80"_s},
        CanonicalCase{"trailing slash", u"http://localhost:5173/"_s, u"http://localhost:5173"_s},
        CanonicalCase{"colon without digits", u"http://localhost:"_s, u"http://localhost"_s},
        CanonicalCase{"user information dropped", u"https://user:pw@example.com/"_s, u"https://example.com"_s},
        CanonicalCase{"surrounding white space", u" \t\nhttps://example.com\r\n "_s, u"https://example.com"_s},
        CanonicalCase{"IPv6 keeps brackets", u"http://[::1]:8080"_s, u"http://[::1]:8080"_s},
        CanonicalCase{"IPv4", u"http://127.0.0.2"_s, u"http://127.0.0.2"_s},
        CanonicalCase{"international host in ASCII form", u"https://b\u00fccher.example"_s,
                      u"https://xn--bcher-kva.example"_s},
        CanonicalCase{"empty", u""_s, std::nullopt},
        CanonicalCase{"only white space", u" \n\t"_s, std::nullopt},
        CanonicalCase{"no scheme", u"example.com"_s, std::nullopt},
        CanonicalCase{"other scheme", u"ftp://example.com"_s, std::nullopt},
        CanonicalCase{"file URL", u"file:///etc/passwd"_s, std::nullopt},
        CanonicalCase{"no host", u"https://"_s, std::nullopt},
        CanonicalCase{"path only", u"http:/status"_s, std::nullopt},
        CanonicalCase{"space in host", u"https://exa mple.com"_s, std::nullopt},
        CanonicalCase{"port out of range", u"https://example.com:99999"_s, std::nullopt},
        CanonicalCase{"the null origin", u"null"_s, std::nullopt}),
    [](const testing::TestParamInfo<CanonicalCase>& info) { return safeName(info.param.name); });

struct GrantCase {
    const char* name;
    QString origin;
    bool granted;
};

void PrintTo(const GrantCase& c, std::ostream* os)
{
    *os << c.name;
}

// Origins already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Grant : public Origins, public testing::WithParamInterface<GrantCase> {};

TEST_P(Grant, EchoesTheOriginAsSent)
{
    const Headers headers = HttpResponse::corsHeaders(GetParam().origin);
    // Comparing the whole map also proves that a refused origin gets no grant header at all.
    EXPECT_EQ(headers, GetParam().granted ? withGrant(GetParam().origin) : kBaseHeaders);
    EXPECT_EQ(HttpResponse::isAllowedOrigin(GetParam().origin), GetParam().granted);
}

// Loopback origins must match in their exact written form. A trailing slash, an upper-case scheme
// or a bare colon is refused here, although canonicalOrigin accepts all three. The line break and
// the Arabic-Indic digit five check that the match covers the whole text and takes ASCII digits
// only.
INSTANTIATE_TEST_SUITE_P(
    Loopback, Grant,
    testing::Values(GrantCase{"vite dev server", u"http://localhost:5173"_s, true},
                    GrantCase{"https IPv4 loopback", u"https://127.0.0.1"_s, true},
                    GrantCase{"IPv6 loopback with port", u"http://[::1]:8080"_s, true},
                    GrantCase{"bare localhost", u"http://localhost"_s, true},
                    GrantCase{"trailing slash", u"http://localhost:5173/"_s, false},
                    GrantCase{"upper-case scheme", u"HTTP://localhost"_s, false},
                    GrantCase{"colon without digits", u"http://localhost:"_s, false},
                    GrantCase{"other loopback address", u"http://127.0.0.2"_s, false},
                    GrantCase{"user information", u"http://user@localhost"_s, false},
                    GrantCase{"lookalike host", u"http://localhost.evil.example"_s, false},
                    GrantCase{"trailing line break", u"http://localhost\n"_s, false},
                    GrantCase{"non-ASCII digits", u"http://localhost:\u0665"_s, false},
                    GrantCase{"empty", u""_s, false}),
    [](const testing::TestParamInfo<GrantCase>& info) { return safeName(info.param.name); });

// Unlike loopback, these are compared in canonical form: upper case with port 443 counts as the
// production origin, yet the header repeats it as sent. Scheme, port and full host all have to
// agree, so a subdomain is refused.
INSTANTIATE_TEST_SUITE_P(
    Production, Grant,
    testing::Values(GrantCase{"production origin", u"https://app.quarvel.com"_s, true},
                    GrantCase{"echoed in its own spelling", u"HTTPS://App.Quarvel.com:443"_s, true},
                    GrantCase{"plain http", u"http://app.quarvel.com"_s, false},
                    GrantCase{"other port", u"https://app.quarvel.com:8443"_s, false},
                    GrantCase{"subdomain", u"https://evil.app.quarvel.com"_s, false},
                    GrantCase{"not a URL", u"::::"_s, false},
                    GrantCase{"the null origin", u"null"_s, false}),
    [](const testing::TestParamInfo<GrantCase>& info) { return safeName(info.param.name); });

TEST_F(Origins, LoopbackPagesAreRefusedWhileTheServiceIsNotLocal)
{
    localService_ = false;
    for (const QString& origin : {u"http://localhost:5173"_s, u"https://127.0.0.1"_s, u"http://[::1]:8080"_s})
        EXPECT_EQ(HttpResponse::corsHeaders(origin), kBaseHeaders) << origin.toStdString();
    EXPECT_EQ(HttpResponse::corsHeaders(u"https://app.quarvel.com"_s), withGrant(u"https://app.quarvel.com"_s));
    // Asking for private network access does not help an origin that is refused.
    EXPECT_FALSE(HttpResponse::cors(u"http://localhost:5173"_s, true).headers.contains(
        u"Access-Control-Allow-Private-Network"_s));
}

// Looser than the grant check: the address is brought to canonical form first, so a path, upper
// case or surrounding white space is accepted. Other addresses of the 127 range still do not
// count.
TEST(LoopbackOrigin, RecognisesLocalServiceUrls)
{
    for (const QString& url : {u"http://localhost:8080/app"_s, u"http://127.0.0.1"_s, u"HTTP://LOCALHOST:1/"_s,
                               u"http://[::1]:9/x"_s, u" http://localhost:5173\n"_s})
        EXPECT_TRUE(HttpResponse::isLoopbackOrigin(url)) << url.toStdString();
    for (const QString& url : {u"https://app.quarvel.com"_s, u"http://localhost.evil.example"_s,
                               u"http://127.0.0.2"_s, u"file:///tmp/x"_s, u""_s})
        EXPECT_FALSE(HttpResponse::isLoopbackOrigin(url)) << url.toStdString();
}

TEST_F(Origins, WithoutAProviderOnlyLoopbackIsGranted)
{
    // Replaces the provider that SetUp installed with none. Loopback is then granted as if the
    // service were local, and the production origin is unknown.
    HttpResponse::setAllowedOriginsProvider({});
    EXPECT_TRUE(HttpResponse::isAllowedOrigin(u"http://localhost:5173"_s));
    EXPECT_FALSE(HttpResponse::isAllowedOrigin(u"https://app.quarvel.com"_s));
}

TEST_F(Origins, NonLoopbackFormsOfLoopbackAreGrantedOnlyThroughTheProvider)
{
    // With the local flag false the loopback rule is off, so a grant can come only from this set.
    // The trailing slash and the bare colon match because the origin is compared in its canonical
    // form.
    HttpResponse::setAllowedOriginsProvider([] {
        return HttpResponse::AllowedOrigins{{u"http://localhost:5173"_s, u"http://localhost"_s, u"http://127.0.0.2"_s},
                                            false};
    });
    for (const QString& origin : {u"http://localhost:5173/"_s, u"HTTP://localhost"_s, u"http://localhost:"_s,
                                  u"http://127.0.0.2"_s}) {
        EXPECT_EQ(HttpResponse::corsHeaders(origin), withGrant(origin)) << origin.toStdString();
    }
    // Listing one loopback address does not open its neighbours.
    EXPECT_EQ(HttpResponse::corsHeaders(u"http://127.0.0.3"_s), kBaseHeaders);
}

TEST_F(Origins, OverrideIsGrantedInItsCanonicalFormBesidesProduction)
{
    const QString overrideOrigin = u"https://staging.example.com"_s;
    EXPECT_FALSE(HttpResponse::isAllowedOrigin(overrideOrigin));

    // Read at every check: a changed override counts at once.
    override_ = u"https://Staging.EXAMPLE.com:443/lumetra/app"_s;
    // The override's canonical form is lower case, without port 443 and without the path, which is
    // exactly overrideOrigin.
    EXPECT_EQ(HttpResponse::corsHeaders(overrideOrigin), withGrant(overrideOrigin));
    EXPECT_TRUE(HttpResponse::isAllowedOrigin(u"https://app.quarvel.com"_s));
    EXPECT_FALSE(HttpResponse::isAllowedOrigin(u"https://staging.example.com:8443"_s));
    EXPECT_FALSE(HttpResponse::isAllowedOrigin(u"http://staging.example.com"_s));

    override_ = u"http://staging.example.com:8080"_s;
    EXPECT_TRUE(HttpResponse::isAllowedOrigin(u"http://staging.example.com:8080"_s));
    EXPECT_FALSE(HttpResponse::isAllowedOrigin(u"http://staging.example.com"_s));
    // A new override replaces the old one instead of adding to it.
    EXPECT_FALSE(HttpResponse::isAllowedOrigin(overrideOrigin));

    // An unusable override grants nothing itself, leaves production working and does not keep the
    // previous override alive.
    override_ = u"not a url"_s;
    EXPECT_TRUE(HttpResponse::isAllowedOrigin(u"https://app.quarvel.com"_s));
    EXPECT_FALSE(HttpResponse::isAllowedOrigin(u"http://staging.example.com:8080"_s));
}

struct PreflightCase {
    const char* name;
    // No value stands for a request without an Origin header.
    std::optional<QString> origin;
    bool privateNetworkRequested;
    Headers expected;
};

void PrintTo(const PreflightCase& c, std::ostream* os)
{
    *os << c.name;
}

class Preflight : public Origins, public testing::WithParamInterface<PreflightCase> {};

TEST_P(Preflight, Answers204WithTheCorsHeaders)
{
    const HttpResponse response = HttpResponse::cors(GetParam().origin, GetParam().privateNetworkRequested);
    EXPECT_EQ(response.status, 204);
    EXPECT_EQ(response.headers, GetParam().expected);
    EXPECT_TRUE(response.body.isEmpty());
}

// Takes its argument by value, so the caller's map stays as it was.
Headers withPrivateNetwork(Headers headers)
{
    headers[kPrivateNetwork] = u"true"_s;
    return headers;
}

// The private network header needs both a granted origin and a request for it; each of the other
// cases lacks at least one of the two.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preflight,
    testing::Values(
        PreflightCase{"granted with private network", u"https://app.quarvel.com"_s, true,
                      withPrivateNetwork(withGrant(u"https://app.quarvel.com"_s))},
        PreflightCase{"granted without asking", u"http://localhost:5173"_s, false, withGrant(u"http://localhost:5173"_s)},
        PreflightCase{"refused origin asks", u"https://evil.example"_s, true, kBaseHeaders},
        PreflightCase{"no origin asks", std::nullopt, true, kBaseHeaders},
        PreflightCase{"no origin", std::nullopt, false, kBaseHeaders}),
    [](const testing::TestParamInfo<PreflightCase>& info) { return safeName(info.param.name); });

TEST(HttpResponseBuild, JsonIsCompactWithCorsHeaders)
{
    // QJsonObject keeps its keys sorted, so "items" comes before "status" in the body although it
    // is added second.
    QJsonObject value{{u"status"_s, u"ok"_s}, {u"items"_s, QJsonArray{1, u"two words"_s}}};
    const HttpResponse object = HttpResponse::json(value, 200, u"http://localhost:5173"_s);
    EXPECT_EQ(object.status, 200);
    EXPECT_EQ(object.body, R"({"items":[1,"two words"],"status":"ok"})");
    // This test has no fixture, so no provider is installed and the loopback origin is granted by
    // default.
    EXPECT_EQ(object.headers, withGrant(u"http://localhost:5173"_s));

    const HttpResponse list = HttpResponse::json(QJsonArray{QJsonObject{{u"a"_s, true}}}, 400, std::nullopt);
    EXPECT_EQ(list.status, 400);
    EXPECT_EQ(list.body, R"([{"a":true}])");
    EXPECT_EQ(list.headers, kBaseHeaders);

    // Non-ASCII text travels as UTF-8.
    EXPECT_EQ(HttpResponse::json(QJsonObject{{u"name"_s, u"Caf\u00e9"_s}}, 200, std::nullopt).body,
              "{\"name\":\"Caf\xC3\xA9\"}");
}

TEST(HttpResponseBuild, SimpleEscapesQuotesAndNeverGrants)
{
    // simple() takes no origin, so it has nothing to grant.
    const HttpResponse notFound = HttpResponse::simple(404, u"Not found"_s);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.body, R"({"error":"Not found"})");
    // 10 bytes before the text, 9 for "Not found" and 2 after it.
    EXPECT_EQ(notFound.body.size(), 21);
    EXPECT_EQ(notFound.headers, kBaseHeaders);

    EXPECT_EQ(HttpResponse::simple(400, u"Say \"hi\""_s).body, R"({"error":"Say \"hi\""})");
}

TEST_F(Origins, UnauthorizedBodyIsExact)
{
    // A refused token still gets the CORS grant; without it a browser would hide the 401 from the
    // page.
    const HttpResponse granted = HttpResponse::unauthorized(u"https://app.quarvel.com"_s);
    EXPECT_EQ(granted.status, 401);
    EXPECT_EQ(granted.body, R"({"error":"Unauthorized"})");
    EXPECT_EQ(granted.body.size(), 24);
    EXPECT_EQ(granted.headers, withGrant(u"https://app.quarvel.com"_s));
    EXPECT_EQ(HttpResponse::unauthorized(std::nullopt).headers, kBaseHeaders);
}

TEST(HttpResponseBuild, StatusPhrases)
{
    // Codes outside the small table give "Unknown", even a standard one such as 201, and so do
    // zero and negative numbers.
    const std::vector<std::pair<int, QString>> table{
        {200, u"OK"_s},           {204, u"No Content"_s},         {400, u"Bad Request"_s},
        {401, u"Unauthorized"_s}, {403, u"Forbidden"_s},          {404, u"Not Found"_s},
        {405, u"Method Not Allowed"_s}, {409, u"Conflict"_s},     {413, u"Payload Too Large"_s},
        {500, u"Internal Server Error"_s}, {418, u"Unknown"_s},   {201, u"Unknown"_s},
        {0, u"Unknown"_s},        {-1, u"Unknown"_s},
    };
    for (const auto& [status, phrase] : table)
        EXPECT_EQ(HttpResponse::statusPhrase(status), phrase) << status;
}

TEST(HttpResponseSerialize, NotFoundAnswer)
{
    const Wire wire = splitWire(HttpResponse::simple(404, u"Not found"_s).serialize());
    EXPECT_EQ(wire.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(wire.body, R"({"error":"Not found"})");
    EXPECT_EQ(wire.headers.at("Content-Length"), "21");
    EXPECT_EQ(wire.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(wire.headers.at("Connection"), "close");
    EXPECT_EQ(wire.headers.at("Vary"), "Origin");
    // The five base headers plus Connection and Content-Length, which serialize() adds.
    EXPECT_EQ(wire.headers.size(), 7u);
}

TEST(HttpResponseSerialize, PreflightCarriesZeroLengthAndContentType)
{
    // The length is written even for an empty body, and the type comes from the base headers, not
    // from the body.
    const Wire wire = splitWire(HttpResponse::cors(std::nullopt, false).serialize());
    EXPECT_EQ(wire.statusLine, "HTTP/1.1 204 No Content");
    EXPECT_EQ(wire.headers.at("Content-Length"), "0");
    EXPECT_EQ(wire.headers.at("Content-Type"), "application/json");
    EXPECT_TRUE(wire.body.isEmpty());
}

TEST(HttpResponseSerialize, ExactBytes)
{
    // An empty body without a type gets no Content-Type line. Header lines come out in the map's
    // sorted order, which these exact comparisons depend on.
    EXPECT_EQ(HttpResponse({418, {}, {}}).serialize(),
              "HTTP/1.1 418 Unknown\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");

    // A stale length is replaced; a body without a type gets the JSON type.
    EXPECT_EQ(HttpResponse({200, {{u"Content-Length"_s, u"999"_s}, {u"Connection"_s, u"keep-alive"_s}}, "{}"})
                  .serialize(),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n{}");

    // A type that is already there stays.
    EXPECT_EQ(HttpResponse({500, {{u"Content-Type"_s, u"text/plain"_s}}, "oops\r\n"}).serialize(),
              "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 6\r\n"
              "Content-Type: text/plain\r\n\r\noops\r\n");
}

TEST(HttpResponseSerialize, LengthCountsBytesNotCharacters)
{
    // The euro sign is one character but three UTF-8 bytes, so the body has 9 characters and 11
    // bytes. A length of 9 would make the client cut off the end.
    const HttpResponse response = HttpResponse::json(QJsonObject{{u"t"_s, u"\u20ac"_s}}, 200, std::nullopt);
    const Wire wire = splitWire(response.serialize());
    EXPECT_EQ(wire.headers.at("Content-Length"), QByteArray::number(response.body.size()));
    EXPECT_EQ(wire.body.size(), 11);
}

} // namespace
