/*
 * Checks the life of browser passes: random hex when issued, live for 3600 seconds, at most 64
 * held at once, all dropped by clear. Time comes from a ManualClock that the tests move by hand,
 * and the current instant is handed to each issue and isLive call, so expiry can be tested to the
 * nanosecond without waiting.
 */
#include "browser_passes.h"

#include "connect_proof.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

class BrowserPassesTest : public ::testing::Test {
protected:
    BrowserPasses passes;
    ManualClock clock;
    Clock::Instant now() const { return clock.monotonicNow(); }
};

TEST_F(BrowserPassesTest, PassIsRandomLowerHex)
{
    static const QRegularExpression form(u"\\A[0-9a-f]{64}\\z"_s);
    const QString pass = passes.issue(now());
    EXPECT_TRUE(form.match(pass).hasMatch()) << pass.toStdString();
    EXPECT_NE(passes.issue(now()), pass);
}

TEST_F(BrowserPassesTest, LiveJustUnderThreeThousandSixHundredSeconds)
{
    const QString pass = passes.issue(now());
    EXPECT_TRUE(passes.isLive(pass, now()));
    // The lifetime excludes its end: at 3600 s minus 1 ns the pass is still live, at exactly 3600
    // s it is not.
    clock.advance(3600s - 1ns);
    EXPECT_TRUE(passes.isLive(pass, now()));
    clock.advance(1ns);
    EXPECT_FALSE(passes.isLive(pass, now()));
}

TEST_F(BrowserPassesTest, OnlyIssuedPassesAreLive)
{
    const QString pass = passes.issue(now());
    EXPECT_FALSE(passes.isLive(std::nullopt, now()));
    EXPECT_FALSE(passes.isLive(QString(), now()));
    EXPECT_FALSE(passes.isLive(pass.toUpper(), now()));
    EXPECT_FALSE(passes.isLive(pass.left(63), now()));
    // Held by hash: the hash itself is not a pass.
    EXPECT_FALSE(passes.isLive(ConnectProof::tokenHash(pass), now()));
}

TEST_F(BrowserPassesTest, SixtyFifthEvictsTheEarliest)
{
    std::vector<QString> issued;
    // One second apart, the 65 passes take 65 s, far less than their lifetime, so the first can
    // only be lost to the limit of 64.
    for (int i = 0; i < 65; ++i) {
        issued.push_back(passes.issue(now()));
        EXPECT_LE(passes.count(), 64);
        clock.advance(1s);
    }
    EXPECT_FALSE(passes.isLive(issued.front(), now()));
    for (size_t i = 1; i < issued.size(); ++i)
        EXPECT_TRUE(passes.isLive(issued[i], now())) << i;
}

TEST_F(BrowserPassesTest, IsLiveDoesNotSweepButIssueDoes)
{
    passes.issue(now());
    passes.issue(now());
    clock.advance(3600s);
    // Both passes have expired, yet the lookup leaves them in the count of 2. The next issue
    // removes them and adds its own, which gives 1.
    EXPECT_FALSE(passes.isLive(u"x"_s, now()));
    EXPECT_EQ(passes.count(), 2);
    const QString fresh = passes.issue(now());
    EXPECT_EQ(passes.count(), 1);
    EXPECT_TRUE(passes.isLive(fresh, now()));
}

TEST_F(BrowserPassesTest, Clear)
{
    const QString pass = passes.issue(now());
    passes.clear();
    EXPECT_FALSE(passes.isLive(pass, now()));
    EXPECT_EQ(passes.count(), 0);
}

} // namespace
