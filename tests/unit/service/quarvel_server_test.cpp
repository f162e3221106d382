/*
 * Checks, without a running service, how a base URL and an API path are joined into a request
 * address and which text each fetch failure shows. Every row of the URL table gives either the
 * exact address or the kind of refusal, and plain http is accepted only for a few local hosts. The
 * text tests pin the wording, both through the error itself and through describe().
 */
#include "fetch_error.h"
#include "quarvel_server.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace {

struct UrlCase {
    const char* name;
    QString base;
    // The address, or empty when an error is expected.
    QString expected;
    // Used only when expected is empty. Rows that leave it out expect invalid, so only the
    // insecure ones have to name their error.
    UrlError error = UrlError::invalid;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class QuarvelServerUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(QuarvelServerUrl, JoinsBaseAndPathAndChecksTheScheme)
{
    const UrlCase& c = GetParam();
    // The path constant is UTF-16 text ending in a null character, which is where fromUtf16()
    // stops reading.
    const auto result = QuarvelServer::url(QString::fromUtf16(QuarvelServer::labelTypesPath), c.base);
    if (c.expected.isEmpty()) {
        // The message is built only on failure, when the variant does hold a QUrl, so std::get
        // can't throw there.
        ASSERT_TRUE(std::holds_alternative<UrlError>(result)) << std::get<QUrl>(result).toString().toStdString();
        EXPECT_EQ(std::get<UrlError>(result), c.error);
    } else {
        ASSERT_TRUE(std::holds_alternative<QUrl>(result));
        EXPECT_EQ(std::get<QUrl>(result).toString(), c.expected);
    }
}

// Written out instead of taken from labelTypesPath, so an accidental change to that constant makes
// the tests fail.
const QString kPath = u"/api/lumetra/label-types"_s;

INSTANTIATE_TEST_SUITE_P(
    Cases, QuarvelServerUrl,
    testing::Values(
        UrlCase{"httpsOrigin", u"https://app.quarvel.com"_s, u"https://app.quarvel.com"_s + kPath},
        UrlCase{"trailingSlash", u"https://app.quarvel.com/"_s, u"https://app.quarvel.com"_s + kPath},
        UrlCase{"manyTrailingSlashes", u"https://app.quarvel.com///"_s, u"https://app.quarvel.com"_s + kPath},
        UrlCase{"baseWithPath", u"https://example.com/quarvel"_s, u"https://example.com/quarvel"_s + kPath},
        UrlCase{"baseWithPathAndSlash", u"https://example.com/quarvel/"_s, u"https://example.com/quarvel"_s + kPath},
        UrlCase{"schemeInCapitals", u"HTTPS://App.Quarvel.com"_s, u"https://app.quarvel.com"_s + kPath},
        UrlCase{"httpsWithPort", u"https://staging.quarvel.com:8443"_s, u"https://staging.quarvel.com:8443"_s + kPath},
        UrlCase{"httpLocalhostWithPort", u"http://localhost:8080"_s, u"http://localhost:8080"_s + kPath},
        UrlCase{"httpLocalhostCapitals", u"http://LOCALHOST:8080"_s, u"http://localhost:8080"_s + kPath},
        UrlCase{"httpLoopback", u"http://127.0.0.1"_s, u"http://127.0.0.1"_s + kPath},
        UrlCase{"httpIpv6Loopback", u"http://[::1]:9000/"_s, u"http://[::1]:9000"_s + kPath},
        UrlCase{"httpOtherHost", u"http://example.com"_s, {}, UrlError::insecure},
        UrlCase{"httpLocalhostLookalike", u"http://localhost.example.com"_s, {}, UrlError::insecure},
        UrlCase{"httpUserInfoBeforeHost", u"http://127.0.0.1@example.com"_s, {}, UrlError::insecure},
        UrlCase{"httpOtherLoopbackAddress", u"http://127.0.0.2"_s, {}, UrlError::insecure},
        UrlCase{"ftpScheme", u"ftp://127.0.0.1"_s, {}},
        UrlCase{"fileScheme", u"file:///etc"_s, {}},
        UrlCase{"notAUrl", u"quarvel"_s, {}},
        UrlCase{"noHost", u"https://"_s, {}},
        UrlCase{"emptyText", u""_s, {}},
        UrlCase{"onlySlashes", u"///"_s, {}},
        UrlCase{"surroundedBySpaces", u"  https://app.quarvel.com  "_s, {}},
        UrlCase{"spaceInHost", u"https://app quarvel.com"_s, {}},
        UrlCase{"lineBreakAtEnd", u"https://app.quarvel.com\n"_s, {}}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

TEST(QuarvelServerUrlPaths, PairingPathIsAppendedTheSameWay)
{
    // Both the path and the trailing slash of the base matter here: the result must keep /base and
    // must not contain a double slash before api.
    const auto result = QuarvelServer::url(QString::fromUtf16(QuarvelServer::pairingPath), u"https://x.test/base/"_s);
    ASSERT_TRUE(std::holds_alternative<QUrl>(result));
    EXPECT_EQ(std::get<QUrl>(result).toString(), u"https://x.test/base/api/lumetra/pairing"_s);
}

TEST(FetchErrorText, EveryCaseHasItsText)
{
    // Two status codes show that the number is filled in and not part of a fixed text.
    const std::pair<FetchError, QString> cases[] = {
        {FetchError::http(503), u"Server returned HTTP 503."_s},
        {FetchError::http(418), u"Server returned HTTP 418."_s},
        {FetchError::noToken(), u"Pair this Mac with Quarvel first."_s},
        {FetchError::invalidUrl(), u"Configured Quarvel URL is not a valid URL."_s},
        {FetchError::insecureUrl(), u"Quarvel URL must use https:// (only localhost may use http)."_s},
        {FetchError::unauthorized(),
         u"Quarvel no longer recognises this Mac's pairing. Unpair it in Settings, then pair it again."_s},
        {FetchError::decode(), u"Server response didn't match the expected shape."_s},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        // Wrapping the error in a FetchFailure must not change its text.
        EXPECT_EQ(describe(FetchFailure(error)), text);
    }
}

TEST(FetchErrorText, TransportErrorsPassTheirTextOnUnchanged)
{
    // The text differs from anything derived from the error code, so it can only come from the
    // description.
    const TransportError error{QNetworkReply::TimeoutError, u"Socket operation timed out"_s};
    EXPECT_EQ(describe(FetchFailure(error)), u"Socket operation timed out"_s);
}

} // namespace
