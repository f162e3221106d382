/*
 * Exercises a pool of nonces that can each be consumed once, built here with a lifetime of 60 s
 * and a capacity of 32. The tests issue nonces at instants read from a hand-driven clock, move it
 * on, then consume them and look at the count. That keeps the three ways a nonce is lost apart:
 * use, expiry and eviction.
 */
#include "nonce_pool.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

class NoncePoolTest : public ::testing::Test {
protected:
    NoncePool pool { 60s, 32 };
    ManualClock clock;
    Clock::Instant now() const { return clock.monotonicNow(); }
};

TEST_F(NoncePoolTest, NoncesAreRandomLowerHex)
{
    static const QRegularExpression form(u"\\A[0-9a-f]{64}\\z"_s);
    QSet<QString> seen;
    for (int i = 0; i < 10; ++i) {
        const QString nonce = pool.issue(now());
        EXPECT_TRUE(form.match(nonce).hasMatch()) << nonce.toStdString();
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 10);
}

TEST_F(NoncePoolTest, ConsumedAtMostOnce)
{
    const QString nonce = pool.issue(now());
    EXPECT_TRUE(pool.consume(nonce, now()));
    EXPECT_FALSE(pool.consume(nonce, now()));
    EXPECT_FALSE(pool.consume(u"0123"_s, now()));
    EXPECT_FALSE(pool.consume(QString(), now()));
}

TEST_F(NoncePoolTest, LiveOnlyBeforeItsDeadline)
{
    const QString early = pool.issue(now());
    const QString exact = pool.issue(now());
    const QString late = pool.issue(now());
    clock.advance(60s - 1ns);
    EXPECT_TRUE(pool.consume(early, now()));
    clock.advance(1ns);
    // The deadline itself is already too late: consuming worked at 60 s minus 1 ns and fails at 60
    // s.
    EXPECT_FALSE(pool.consume(exact, now()));
    clock.advance(1h);
    EXPECT_FALSE(pool.consume(late, now()));
    EXPECT_EQ(pool.count(), 0);
}

TEST_F(NoncePoolTest, ThirtyThirdEvictsTheEarliest)
{
    std::vector<QString> nonces;
    // The clock ends at 33 s, within the 60 s lifetime, so the first nonce is lost to the capacity
    // alone and the other 32 must still work.
    for (int i = 0; i < 33; ++i) {
        nonces.push_back(pool.issue(now()));
        EXPECT_LE(pool.count(), 32);
        clock.advance(1s);
    }
    EXPECT_FALSE(pool.consume(nonces.front(), now()));
    for (size_t i = 1; i < nonces.size(); ++i)
        EXPECT_TRUE(pool.consume(nonces[i], now())) << i;
}

TEST_F(NoncePoolTest, ExpiredNoncesAreSweptBeforeLiveOnesAreEvicted)
{
    // 31 nonces issued at 0 s and one at 30 s fill the pool. At 60 s the 31 are expired, and
    // issuing sweeps them all, leaving the survivor and the newcomer: a count of 2.
    for (int i = 0; i < 31; ++i)
        pool.issue(now());
    clock.advance(30s);
    const QString survivor = pool.issue(now());
    clock.advance(30s); // the first 31 reach their deadline
    const QString newcomer = pool.issue(now());
    EXPECT_EQ(pool.count(), 2);
    EXPECT_TRUE(pool.consume(survivor, now()));
    EXPECT_TRUE(pool.consume(newcomer, now()));
}

TEST_F(NoncePoolTest, BoundedInALoop)
{
    for (int i = 0; i < 1000; ++i)
        pool.issue(now());
    EXPECT_EQ(pool.count(), 32);
}

TEST(NoncePoolCapacityTest, ZeroCapacityStillIssues)
{
    // A capacity of 0 behaves like 1: the second issue displaces the first nonce, but what was
    // just issued can be consumed.
    NoncePool pool(60s, 0);
    ManualClock clock;
    const QString first = pool.issue(clock.monotonicNow());
    const QString second = pool.issue(clock.monotonicNow());
    EXPECT_EQ(pool.count(), 1);
    EXPECT_FALSE(pool.consume(first, clock.monotonicNow()));
    EXPECT_TRUE(pool.consume(second, clock.monotonicNow()));
}

} // namespace
