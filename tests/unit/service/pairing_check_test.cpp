/*
 * Tests the check that asks the service whether the stored token is still good, both as a
 * repeating loop begun by start() and as a single checkNow(). The loop reads a clock that the
 * tests move by hand, while requests to the fake service take real time, so the event loop has to
 * run after every move. An accepted token clears the rejected flag, a 401 sets it and drops the
 * browser passes, and other outcomes leave both alone. An answer counts only if the token it was
 * about is still the stored one.
 */
#include "pairing_check.h"

#include "service_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

class PairingCheckTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        makeCheck();
    }

    // Builds a new check on the fixture's store, security and clock. The signal counter covers the
    // loop started by start(); checkNow() reports through its own callback.
    void makeCheck()
    {
        PairingCheck::Timing timing;
        // The fake answers in milliseconds; the hanging cases wait this out.
        timing.requestTimeout = 3s;
        // Polls the manual clock often, so moving it is noticed at once.
        timing.longestWait = 5ms;
        check = std::make_unique<PairingCheck>(*store, *security, clock, timing);
        QObject::connect(check.get(), &PairingCheck::checkFinished, [this] { ++loopChecks; });
    }

    // One check to its end.
    void checkOnce()
    {
        // A local flag is enough because checkOnce() waits for the callback, for up to 15 s
        // against a request timeout of 3 s.
        bool finished = false;
        check->checkNow([&] { finished = true; });
        EXPECT_FALSE(finished) << "completed inside checkNow()";
        EXPECT_TRUE(waitUntil([&] { return finished; }, 15000));
    }

    // Runs the event loop for a while, for things that must not happen.
    static void idle(int ms = 100)
    {
        // The condition is never met, so waitUntil runs the loop for the full time.
        waitUntil([] { return false; }, ms);
    }

    QByteArray tokenFileBytes() const
    {
        // Gives an empty array if the file cannot be opened, so a deleted token file differs from
        // the bytes read before.
        QFile file(security->tokenPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<PairingCheck> check;
    int loopChecks = 0;
};

TEST_F(PairingCheckTest, FirstCheckAtOnceThenThePeriodAfterItEnds)
{
    // Starts out rejected so that the first check leaves a visible trace when it clears the flag.
    security->setPairingRejected(true);
    check->start();
    check->start(); // a second start does nothing
    EXPECT_TRUE(check->isStarted());
    EXPECT_EQ(loopChecks, 0) << "start() must return before checking";

    ASSERT_TRUE(waitUntil([&] { return loopChecks == 1; }));
    EXPECT_FALSE(security->pairingRejected());
    const QJsonArray requests = fake().requests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    EXPECT_EQ(request.value(u"method").toString(), u"GET"_s);
    EXPECT_EQ(request.value(u"path").toString(), u"/api/lumetra/pairing"_s);
    EXPECT_EQ(request.value(u"authorization").toString(), u"Bearer "_s + token);
    EXPECT_EQ(request.value(u"accept").toString(), u"application/json"_s);
    ASSERT_TRUE(check->nextCheckAt());
    // The manual clock has not moved since the check ended, so the next one is due exactly 900 s
    // from now.
    EXPECT_EQ(*check->nextCheckAt(), clock.monotonicNow() + 900s);

    clock.advance(899s);
    // One second short of the period. The idle time is 100 ms of real time, enough for several
    // polls at 5 ms, so a check that came too early would be seen.
    idle();
    EXPECT_EQ(loopChecks, 1);
    EXPECT_EQ(apiRequestCount(), 1);

    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return loopChecks == 2; }));
    EXPECT_EQ(apiRequestCount(), 2);
    EXPECT_EQ(*check->nextCheckAt(), clock.monotonicNow() + 900s);
}

TEST_F(PairingCheckTest, PeriodCountsFromTheEndOfASlowCheck)
{
    ASSERT_TRUE(fake().setPairingOutcome(u"hang"_s));
    PairingCheck::Timing timing;
    // The usual 3 s might end the hanging request before the test releases it.
    timing.requestTimeout = 10s;
    timing.longestWait = 5ms;
    check = std::make_unique<PairingCheck>(*store, *security, clock, timing);
    QObject::connect(check.get(), &PairingCheck::checkFinished, [this] { ++loopChecks; });

    check->start();
    ASSERT_TRUE(waitUntil([&] { return apiRequestCount() == 1; }));
    // Moves only the manual clock. The 10 s request timeout must not follow it, or the request
    // would be over before the release below.
    clock.advance(600s); // the answer takes ten minutes
    ASSERT_EQ(fake().release(200), 1);
    ASSERT_TRUE(waitUntil([&] { return loopChecks == 1; }));
    // The start was at 0 s and the answer came at 600 s, so the next check is due at 1500 s;
    // counted from the start it would be 900 s.
    EXPECT_EQ(*check->nextCheckAt(), clock.monotonicNow() + 900s);
}

TEST_F(PairingCheckTest, NothingIsSentUntilATokenIsStored)
{
    security->clearToken();
    check->start();
    // A check without a token still finishes and is counted, which keeps the loop going, so a
    // token stored later is picked up at the next period.
    ASSERT_TRUE(waitUntil([&] { return loopChecks == 1; }));
    EXPECT_EQ(apiRequestCount(), 0);

    security->storeToken(token);
    clock.advance(900s);
    ASSERT_TRUE(waitUntil([&] { return loopChecks == 2; }));
    EXPECT_EQ(apiRequestCount(), 1);
}

// One check's answer and what it leaves behind.
struct VerdictCase {
    const char* name;
    QJsonValue outcome = {};
    // Where the request goes. The outcome above is used only for service, as the other three never
    // reach the fake.
    enum class Url { service, unreachable, insecure, invalid } url = Url::service;
    bool rejectedBefore = false;
    bool rejectedAfter = false;
    bool passesKept = true;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class PairingCheckVerdict : public PairingCheckTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(PairingCheckVerdict, AppliesTheAnswer)
{
    const VerdictCase& c = GetParam();
    // Issued before the flag is set, so each case begins with a pass that the answer may either
    // keep or drop.
    const QString pass = livePass();
    security->setPairingRejected(c.rejectedBefore);
    const QByteArray tokenBefore = tokenFileBytes();
    switch (c.url) {
    case VerdictCase::Url::service: ASSERT_TRUE(fake().setPairingOutcome(c.outcome)); break;
    case VerdictCase::Url::unreachable: useServiceUrl(unreachableUrl()); break;
    case VerdictCase::Url::insecure: useServiceUrl(u"http://example.com:%1"_s.arg(fake().port())); break;
    case VerdictCase::Url::invalid: useServiceUrl(u"ftp://127.0.0.1:%1"_s.arg(fake().port())); break;
    }

    checkOnce();

    // Insecure and invalid URLs are refused before sending and an unreachable one leads past the
    // fake, so only service counts a request.
    EXPECT_EQ(apiRequestCount(), c.url == VerdictCase::Url::service ? 1 : 0);
    EXPECT_EQ(security->pairingRejected(), c.rejectedAfter);
    EXPECT_EQ(passIsHeld(pass), c.passesKept);
    // The token itself is never touched, whatever the answer.
    EXPECT_EQ(tokenFileBytes(), tokenBefore);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(security->tokenPath()).constData(), &info), 0);
    // Masks off the file type and keeps the permission bits: the token file must stay readable and
    // writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(security->hasToken());
}

using Url = VerdictCase::Url;

// Three kinds of answer appear here. A 200 clears the flag, even with an unreadable body; a 401
// sets it and drops the passes; the rest decide nothing. Most undecided rows start out rejected to
// show that the flag is not cleared, while 404 and 503 start unrejected to show that it is not
// set.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingCheckVerdict,
    testing::Values(
        VerdictCase{.name = "okKeepsPaired", .outcome = u"auto"_s},
        VerdictCase{.name = "okClearsRejection", .outcome = 200, .rejectedBefore = true},
        VerdictCase{.name = "bodyIsNeverRead", .outcome = u"badbody"_s, .rejectedBefore = true},
        VerdictCase{.name = "unauthorizedRejects", .outcome = 401, .rejectedAfter = true, .passesKept = false},
        VerdictCase{.name = "unauthorizedWhileRejected", .outcome = 401, .rejectedBefore = true,
                    .rejectedAfter = true, .passesKept = false},
        VerdictCase{.name = "forbiddenUndecided", .outcome = 403, .rejectedBefore = true, .rejectedAfter = true},
        VerdictCase{.name = "notFoundUndecided", .outcome = 404},
        VerdictCase{.name = "serverErrorUndecided", .outcome = 500, .rejectedBefore = true, .rejectedAfter = true},
        VerdictCase{.name = "unavailableUndecided", .outcome = 503},
        VerdictCase{.name = "timeoutUndecided", .outcome = u"hang"_s, .rejectedBefore = true, .rejectedAfter = true},
        VerdictCase{.name = "redirectToPlainHttpUndecided", .outcome = u"redirect"_s, .rejectedBefore = true,
                    .rejectedAfter = true},
        VerdictCase{.name = "unreachableUndecided", .url = Url::unreachable, .rejectedBefore = true,
                    .rejectedAfter = true},
        VerdictCase{.name = "insecureUrlSendsNothing", .url = Url::insecure, .rejectedBefore = true,
                    .rejectedAfter = true},
        VerdictCase{.name = "invalidUrlSendsNothing", .url = Url::invalid}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST_F(PairingCheckTest, RevokedTokenIsRejectedByTheAutomaticAnswer)
{
    // No outcome is forced here, so the refusal comes from the fake's own knowledge of the revoked
    // token.
    ASSERT_TRUE(fake().revoke(token));
    checkOnce();
    EXPECT_TRUE(security->pairingRejected());
}

TEST_F(PairingCheckTest, TokenWithALineBreakIsNeverSent)
{
    security->storeToken(token + u"\nX-Injected: yes"_s);
    // Nothing is sent, so there is no verdict and the flag set here has to stay.
    security->setPairingRejected(true);
    checkOnce();
    EXPECT_EQ(apiRequestCount(), 0);
    EXPECT_TRUE(security->pairingRejected());
}

// What happens to the stored token while the request is in flight, and the
// answer that then arrives about the old one.
struct InFlightCase {
    const char* name;
    // In replacedAndRejected the new token is already marked rejected, which gives a late 200
    // something it could wrongly clear.
    enum class Change { replaced, replacedAndRejected, cleared } change;
    int answer;
    bool rejectedAfter;
};

void PrintTo(const InFlightCase& c, std::ostream* os) { *os << c.name; }

class PairingCheckInFlight : public PairingCheckTest, public testing::WithParamInterface<InFlightCase> {};

TEST_P(PairingCheckInFlight, AnswerAboutAnOldTokenIsIgnored)
{
    const InFlightCase& c = GetParam();
    ASSERT_TRUE(fake().setPairingOutcome(u"hang"_s));
    // Only the request timeout is set, since checkNow() is used without the repeating loop.
    PairingCheck::Timing timing;
    timing.requestTimeout = 10s;
    check = std::make_unique<PairingCheck>(*store, *security, clock, timing);

    bool finished = false;
    check->checkNow([&] { finished = true; });
    // The token may change only once the request has arrived; changed earlier, the request could
    // carry the new one.
    ASSERT_TRUE(waitUntil([&] { return apiRequestCount() == 1; }));

    QString pass;
    switch (c.change) {
    case InFlightCase::Change::replaced:
    case InFlightCase::Change::replacedAndRejected: {
        const auto issued = fake().issueToken();
        ASSERT_TRUE(issued);
        // Keeps the fixture's copy in step with the store before livePass() issues a pass for the
        // new pairing.
        token = issued->token;
        security->storeToken(token);
        pass = livePass();
        if (c.change == InFlightCase::Change::replacedAndRejected)
            security->setPairingRejected(true);
        break;
    }
    case InFlightCase::Change::cleared: security->clearToken(); break;
    }

    ASSERT_EQ(fake().release(c.answer), 1);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(security->pairingRejected(), c.rejectedAfter);
    // Empty when the token was cleared, as no pass is issued then. Otherwise the new token's pass
    // must survive a 401 that was about the old one.
    if (!pass.isEmpty()) {
        EXPECT_TRUE(passIsHeld(pass));
    }
}

using Change = InFlightCase::Change;

// In the first row a 401 for the old token must leave the new one unrejected. In the second a 200
// for the old token must not lift the new one's rejection. In the third a 401 must not mark a
// computer that no longer has a token.
INSTANTIATE_TEST_SUITE_P(Cases, PairingCheckInFlight,
                         testing::Values(InFlightCase{"replacedThenUnauthorized", Change::replaced, 401, false},
                                         InFlightCase{"replacedThenOk", Change::replacedAndRejected, 200, true},
                                         InFlightCase{"clearedThenUnauthorized", Change::cleared, 401, false}),
                         [](const testing::TestParamInfo<InFlightCase>& info) { return std::string(info.param.name); });

TEST_F(PairingCheckTest, DestroyedWhileARequestIsInFlight)
{
    ASSERT_TRUE(fake().setPairingOutcome(u"hang"_s));
    check->start();
    ASSERT_TRUE(waitUntil([&] { return apiRequestCount() == 1; }));
    // Destroys the check with its request still open. The 401 released next must find nobody to
    // act on it, so the flag stays clear.
    check.reset();
    fake().release(401);
    // Gives a late answer time to arrive before the flag is read; without it the test could pass
    // too early.
    idle();
    EXPECT_FALSE(security->pairingRejected());
}

} // namespace
