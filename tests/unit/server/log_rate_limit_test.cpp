/*
 * Steps a log rate limit through hand-made time points, with no waiting: a number means a line may
 * be written and says how many were left out before it, while nullopt means none.
 */
#include "log_rate_limit.h"

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
using Clock = LogRateLimit::Clock;

TEST(LogRateLimit, OneLineAnIntervalThenTheCountOfThoseLeftOut)
{
    LogRateLimit limit(1s);
    const Clock::time_point t0{};
    EXPECT_EQ(limit.admit(t0 + 5s), 0);
    for (int i = 0; i < 470; ++i)
        EXPECT_EQ(limit.admit(t0 + 5s + std::chrono::milliseconds(i)), std::nullopt);
    EXPECT_TRUE(limit.hasLeftOut());
    // Not yet an interval since the last line.
    EXPECT_EQ(limit.takeLeftOut(t0 + 5s + 999ms), std::nullopt);
    EXPECT_EQ(limit.takeLeftOut(t0 + 6s), 470);
    EXPECT_FALSE(limit.hasLeftOut());
    // Nothing was pending here, so this call doesn't restart the interval: the one begun by the
    // summary at 6 s still decides the next two calls.
    EXPECT_EQ(limit.takeLeftOut(t0 + 9s), std::nullopt);
    // The summary counts as the last line.
    EXPECT_EQ(limit.admit(t0 + 6s + 500ms), std::nullopt);
    EXPECT_EQ(limit.admit(t0 + 7s), 1);
    EXPECT_EQ(limit.admit(t0 + 60s), 0);
}

} // namespace
