/*
 * Runs the label type fetcher against a fake service and checks what each outcome does to the
 * cached rows, the fetch time, the token, the rejected flag and the browser passes. Every test
 * begins with rows from an earlier fetch, so a failure that wipes or rewrites them is noticed. A
 * fetch starts with refresh() and reports later through its callback, which is why the tests run
 * the event loop until it arrives. An empty failure means success. Counting the fake's requests
 * shows whether a refusal came before anything was sent.
 */
#include "label_type_fetcher.h"

#include "iso_date.h"
#include "service_fixture.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Its key does not occur in serviceRows(), so old and new rows cannot be mistaken for each other.
const QList<LabelTypeRow> kEarlierRows{
    {u"old-label"_s, u"Old label"_s, std::nullopt, std::nullopt, u"Other"_s},
};

// The first row has every field; the second lacks paperHint and carrier, which must be stored as
// nullopt.
QJsonArray serviceRows()
{
    return QJsonArray{
        QJsonObject{{u"key"_s, u"dhl-parcel"_s},
                    {u"displayName"_s, u"DHL Parcel"_s},
                    {u"paperHint"_s, u"4x6"_s},
                    {u"carrier"_s, u"dhl"_s},
                    {u"group"_s, u"Shipping"_s}},
        QJsonObject{{u"key"_s, u"returns"_s}, {u"displayName"_s, u"Returns"_s}, {u"group"_s, u"Returns"_s}},
    };
}

class LabelTypeFetcherTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // code below would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        fetcher = std::make_unique<LabelTypeFetcher>(*store, *security);
        // The fake answers in milliseconds; the hanging cases wait this out.
        fetcher->setTimeout(3s);
        // Label types from an earlier fetch, which failures must leave alone.
        store->setLabelTypeCache(kEarlierRows);
        // Taken before the clock moves on by an hour, so a new stamp is bound to differ from the
        // old one.
        earlierFetchAt = store->config().lastLabelTypeFetchAt;
        clock.advance(1h);
        ASSERT_TRUE(fake().setLabelTypeRows(serviceRows()));
    }

    // Runs one fetch to its end. Its completion must come later, never
    // inside refresh().
    std::optional<FetchFailure> fetch()
    {
        bool finished = false;
        std::optional<FetchFailure> result;
        fetcher->refresh([&](const std::optional<FetchFailure>& failure) {
            finished = true;
            result = failure;
        });
        // Callers may rely on refresh() returning first, so a completion made within the call
        // counts as an error even if its result is right.
        EXPECT_FALSE(finished) << "completed inside refresh()";
        // The 15 s are well above the fetcher's 3 s timeout, so a hanging request ends by itself
        // before this wait gives up.
        EXPECT_TRUE(waitUntil([&] { return finished; }, 15000));
        return result;
    }

    // Compares the file's bytes besides the values in memory. Take configBefore after the settings
    // a test changes on purpose and before the fetch.
    void expectStoredLabelTypesUntouched(const QByteArray& configBefore)
    {
        EXPECT_EQ(store->config().labelTypeCache, kEarlierRows);
        EXPECT_EQ(store->config().lastLabelTypeFetchAt, earlierFetchAt);
        EXPECT_EQ(configBytes(), configBefore);
    }

    std::unique_ptr<LabelTypeFetcher> fetcher;
    std::optional<QDateTime> earlierFetchAt;
};

TEST_F(LabelTypeFetcherTest, SuccessStoresTheRowsAndSendsTheBearerToken)
{
    const auto failure = fetch();
    // The message is evaluated only when the assertion fails, and then failure holds a value, so
    // it can be dereferenced there.
    ASSERT_FALSE(failure) << describe(*failure).toStdString();

    ASSERT_EQ(store->config().labelTypeCache.size(), 2);
    EXPECT_EQ(store->config().labelTypeCache[0],
              (LabelTypeRow{u"dhl-parcel"_s, u"DHL Parcel"_s, u"4x6"_s, u"dhl"_s, u"Shipping"_s}));
    EXPECT_EQ(store->config().labelTypeCache[1],
              (LabelTypeRow{u"returns"_s, u"Returns"_s, std::nullopt, std::nullopt, u"Returns"_s}));
    // Exact equality works because the clock is moved by hand and stands still during the fetch.
    EXPECT_EQ(store->config().lastLabelTypeFetchAt, clock.wallNow());
    EXPECT_TRUE(configBytes().contains("\"dhl-parcel\""));

    const QJsonArray requests = fake().requests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    EXPECT_EQ(request.value(u"method").toString(), u"GET"_s);
    EXPECT_EQ(request.value(u"path").toString(), u"/api/lumetra/label-types"_s);
    EXPECT_EQ(request.value(u"authorization").toString(), u"Bearer "_s + token);
    EXPECT_EQ(request.value(u"accept").toString(), u"application/json"_s);
}

TEST_F(LabelTypeFetcherTest, EmptyListEmptiesTheCacheAndStampsTheTime)
{
    // An empty list is a valid answer and not a failure: the old rows go and the time is stamped.
    ASSERT_TRUE(fake().setLabelTypeRows(QJsonArray{}));
    ASSERT_FALSE(fetch());
    EXPECT_TRUE(store->config().labelTypeCache.isEmpty());
    EXPECT_EQ(store->config().lastLabelTypeFetchAt, clock.wallNow());
}

TEST_F(LabelTypeFetcherTest, SuccessClearsARejectedPairingButKeepsPasses)
{
    const QString pass = livePass();
    // Sets only the flag; the pass issued before it stays held, so the last check shows that a
    // successful fetch does not drop it either.
    security->setPairingRejected(true);
    ASSERT_FALSE(fetch());
    EXPECT_FALSE(security->pairingRejected());
    EXPECT_TRUE(passIsHeld(pass));
}

TEST_F(LabelTypeFetcherTest, UnauthorizedRejectsThePairingAndDropsPasses)
{
    const QString pass = livePass();
    const QByteArray configBefore = configBytes();
    // Revokes the token at the service only. The local copy stays stored, and the fetcher learns
    // of the revocation from the answer.
    ASSERT_TRUE(fake().revoke(token));

    const auto failure = fetch();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, FetchFailure(FetchError::unauthorized()));
    EXPECT_TRUE(security->pairingRejected());
    EXPECT_FALSE(passIsHeld(pass));
    // A refused token is marked as rejected but not deleted.
    EXPECT_EQ(security->readToken(), token);
    EXPECT_TRUE(security->hasToken());
    expectStoredLabelTypesUntouched(configBefore);
}

TEST_F(LabelTypeFetcherTest, BadBodyFailsToDecodeYetClearsARejectedPairing)
{
    const QByteArray configBefore = configBytes();
    security->setPairingRejected(true);
    ASSERT_TRUE(fake().setLabelTypesOutcome(u"badbody"_s));

    const auto failure = fetch();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, FetchFailure(FetchError::decode()));
    // The rows were unreadable, but the service did answer the token without refusing it, and that
    // is enough to lift the rejection.
    EXPECT_FALSE(security->pairingRejected());
    expectStoredLabelTypesUntouched(configBefore);
}

TEST_F(LabelTypeFetcherTest, NoTokenFailsBeforeAnythingIsSent)
{
    // With no token the fetch ends locally, but the failure still arrives through the callback, as
    // fetch() checks.
    security->clearToken();
    const auto failure = fetch();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, FetchFailure(FetchError::noToken()));
    EXPECT_EQ(apiRequestCount(), 0);
}

TEST_F(LabelTypeFetcherTest, TokenWithALineBreakIsNeverSent)
{
    // Sent as it is, the line break would add a header of the token's choosing.
    token = token + u"\r\nX-Injected: yes"_s;
    security->storeToken(token);
    // Makes sure the store returns the line break unchanged; if it were trimmed on the way, the
    // test would prove nothing.
    ASSERT_EQ(security->readToken(), token);
    const QByteArray configBefore = configBytes();

    const auto failure = fetch();
    ASSERT_TRUE(failure);
    // Reported as a transport error and not as a missing token, since a token is stored.
    EXPECT_TRUE(std::holds_alternative<TransportError>(*failure));
    EXPECT_EQ(apiRequestCount(), 0);
    EXPECT_EQ(security->readToken(), token);
    expectStoredLabelTypesUntouched(configBefore);
}

TEST_F(LabelTypeFetcherTest, HangingServiceTimesOutWithoutBlockingTheEventLoop)
{
    ASSERT_TRUE(fake().setLabelTypesOutcome(u"hang"_s));
    const QString pass = livePass();
    const QByteArray configBefore = configBytes();

    bool finished = false;
    bool loopRanMeanwhile = false;
    std::optional<FetchFailure> result;
    fetcher->refresh([&](const std::optional<FetchFailure>& failure) {
        finished = true;
        result = failure;
    });
    // Queued behind refresh() and run on an early pass of the loop. Had refresh() blocked until
    // the timeout, finished would already be true here and the flag would stay false.
    QTimer::singleShot(0, [&] { loopRanMeanwhile = !finished; });
    ASSERT_TRUE(waitUntil([&] { return finished; }, 15000));

    EXPECT_TRUE(loopRanMeanwhile);
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<TransportError>(*result)) << describe(*result).toStdString();
    const auto& transport = std::get<TransportError>(*result);
    EXPECT_FALSE(transport.description.isEmpty());
    // A transport error is described by its own text, with nothing added.
    EXPECT_EQ(describe(*result), transport.description);
    // The request did reach the service, so the failure comes from the missing answer; a timeout
    // says nothing about the token and must not reject the pairing.
    EXPECT_EQ(apiRequestCount(), 1);
    EXPECT_FALSE(security->pairingRejected());
    EXPECT_TRUE(passIsHeld(pass));
    EXPECT_EQ(security->readToken(), token);
    expectStoredLabelTypesUntouched(configBefore);
}

// Outcomes that end the fetch without any effect on the token, the flags,
// the passes or the stored label types.
struct FailureCase {
    const char* name;
    // Either a number, used as an HTTP status, or a string that names one of the fake's
    // behaviours. Not used when unreachable is set.
    QJsonValue outcome = {};     // the fake service's answer
    bool unreachable = false;    // the service URL leads nowhere instead
    std::optional<int> status = {}; // the http failure expected, else a transport error
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LabelTypeFetchFailure : public LabelTypeFetcherTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(LabelTypeFetchFailure, ChangesNothing)
{
    const FailureCase& c = GetParam();
    const QString pass = livePass();
    if (c.unreachable)
        useServiceUrl(unreachableUrl());
    else
        ASSERT_TRUE(fake().setLabelTypesOutcome(c.outcome));
    // Read after the service URL may have changed, so that change is not blamed on the fetch.
    const QByteArray configBefore = configBytes();

    const auto failure = fetch();
    ASSERT_TRUE(failure);
    if (c.status) {
        EXPECT_EQ(*failure, FetchFailure(FetchError::http(*c.status)));
        EXPECT_EQ(describe(*failure), u"Server returned HTTP %1."_s.arg(*c.status));
    } else {
        ASSERT_TRUE(std::holds_alternative<TransportError>(*failure)) << describe(*failure).toStdString();
        EXPECT_FALSE(describe(*failure).isEmpty());
    }
    // An unreachable URL bypasses the fake, hence 0. In the redirect case the first request is
    // counted and the fetch ends there as a transport error.
    EXPECT_EQ(apiRequestCount(), c.unreachable ? 0 : 1);
    EXPECT_FALSE(security->pairingRejected());
    EXPECT_TRUE(passIsHeld(pass));
    EXPECT_EQ(security->readToken(), token);
    expectStoredLabelTypesUntouched(configBefore);
}

// The last argument turns each name into part of the test's name, so names must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, LabelTypeFetchFailure,
                         testing::Values(FailureCase{.name = "serviceUnavailable", .outcome = 503, .status = 503},
                                         FailureCase{.name = "forbidden", .outcome = 403, .status = 403},
                                         FailureCase{.name = "notFound", .outcome = 404, .status = 404},
                                         FailureCase{.name = "serverError", .outcome = 500, .status = 500},
                                         // The bearer token must not follow a redirect to
                                         // plain http on another host.
                                         FailureCase{.name = "redirectToPlainHttp", .outcome = u"redirect"_s},
                                         FailureCase{.name = "unreachable", .unreachable = true}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

struct UrlRefusalCase {
    const char* name;
    // A function and not a string, because the fake's port is known only once the fixture runs.
    // Lambdas without captures convert to this pointer.
    QString (*url)(int port);
    FetchError expected;
};

void PrintTo(const UrlRefusalCase& c, std::ostream* os) { *os << c.name; }

class LabelTypeFetchUrlRefusal : public LabelTypeFetcherTest, public testing::WithParamInterface<UrlRefusalCase> {};

TEST_P(LabelTypeFetchUrlRefusal, SendsNothing)
{
    const UrlRefusalCase& c = GetParam();
    useServiceUrl(c.url(fake().port()));
    const QByteArray configBefore = configBytes();

    const auto failure = fetch();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, FetchFailure(c.expected));
    // The row with spaces holds the fake's real address, so a fetcher that trimmed the URL and
    // went ahead would be counted here.
    EXPECT_EQ(apiRequestCount(), 0);
    EXPECT_EQ(security->readToken(), token);
    expectStoredLabelTypesUntouched(configBefore);
}

// Only plain http to another host is called insecure. A wrong scheme, surrounding spaces and text
// that is no URL are all invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelTypeFetchUrlRefusal,
    testing::Values(
        UrlRefusalCase{"plainHttpToAnotherHost", [](int port) { return u"http://example.com:%1"_s.arg(port); },
                       FetchError::insecureUrl()},
        UrlRefusalCase{"otherScheme", [](int port) { return u"ftp://127.0.0.1:%1"_s.arg(port); },
                       FetchError::invalidUrl()},
        UrlRefusalCase{"surroundedBySpaces", [](int port) { return u" http://127.0.0.1:%1 "_s.arg(port); },
                       FetchError::invalidUrl()},
        UrlRefusalCase{"notAUrl", [](int) { return u"not a url"_s; }, FetchError::invalidUrl()}),
    [](const testing::TestParamInfo<UrlRefusalCase>& info) { return std::string(info.param.name); });

TEST_F(LabelTypeFetcherTest, LocalhostByNameAndABaseWithSlashAreAccepted)
{
    // Covers two things at once: plain http is allowed for the name localhost, and a base ending
    // in a slash still leads to the right path.
    useServiceUrl(u"http://localhost:%1/"_s.arg(fake().port()));
    ASSERT_FALSE(fetch());
    EXPECT_EQ(store->config().labelTypeCache.size(), 2);
}

TEST_F(LabelTypeFetcherTest, EnvironmentUrlOutranksTheOverride)
{
    // On its own this override would be refused as insecure, so a successful fetch proves that the
    // environment variable was used.
    useServiceUrl(u"http://example.com"_s);
    qputenv("QUARVEL_SERVER_URL", fake().baseUrl().toUtf8());
    // Runs when the test is left, also through a failed ASSERT, so later tests do not inherit this
    // fake's address.
    const auto restore = qScopeGuard([] { qputenv("QUARVEL_SERVER_URL", QByteArray()); });
    ASSERT_FALSE(fetch());
    EXPECT_EQ(apiRequestCount(), 1);
}

TEST_F(LabelTypeFetcherTest, OverlappingFetchesEachApplyTheirOwnOutcome)
{
    ASSERT_TRUE(fake().setLabelTypesOutcome(u"hang"_s));
    // Longer than the fixture's 3 s, so that neither request times out while the test waits for
    // both to arrive.
    fetcher->setTimeout(10s);
    int finished = 0;
    std::optional<FetchFailure> first;
    std::optional<FetchFailure> second;
    fetcher->refresh([&](const std::optional<FetchFailure>& failure) {
        ++finished;
        first = failure;
    });
    fetcher->refresh([&](const std::optional<FetchFailure>& failure) {
        ++finished;
        second = failure;
    });
    ASSERT_TRUE(waitUntil([&] { return apiRequestCount() == 2; }, 10000));
    // Both requests must be pending before the release, which reports how many it let go; a second
    // refresh() that joined the first would leave only one.
    ASSERT_EQ(fake().release(200), 2);
    // The count has to be checked first: first and second start out empty, which would otherwise
    // look like two successes.
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }, 10000));
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(store->config().labelTypeCache.size(), 2);
}

} // namespace
