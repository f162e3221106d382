// The limits a test may lower through LUMETRA_TEST_LIMITS: what is read,
// what is refused, and that nothing is ever raised.

#include "test_limits.h"

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
using TestLimits::Limit;

// Parsing is all or nothing: one bad entry refuses the whole text, so "start=3000,unknown=1" gives
// no values although its first half is fine. Empty text is not an error and gives an empty set.
// Spaces around names and numbers and a trailing comma are ignored, while zero and negative
// numbers are refused.
TEST(TestLimits, ParsesNamedMillisecondsAndRefusesAnythingElse)
{
    struct Case {
        const char* text;
        std::optional<TestLimits::Values> values;
    };
    const std::vector<Case> cases {
        { "", TestLimits::Values {} },
        { "start=3000", TestLimits::Values { { Limit::start, 3000ms } } },
        { " renderer-cpu = 2000 ,renderer-wall=3000,",
            TestLimits::Values { { Limit::rendererCpu, 2000ms }, { Limit::rendererWall, 3000ms } } },
        { "follow-for=5000,follow-interval=100,listing=300,scheduler=1000,header=1000,lifetime=2000",
            TestLimits::Values { { Limit::followFor, 5000ms }, { Limit::followInterval, 100ms },
                { Limit::listingAnswer, 300ms }, { Limit::scheduler, 1000ms }, { Limit::header, 1000ms },
                { Limit::lifetime, 2000ms } } },
        { "start", std::nullopt },
        { "start=", std::nullopt },
        { "start=soon", std::nullopt },
        { "start=0", std::nullopt },
        { "start=-5", std::nullopt },
        { "begin=3000", std::nullopt },
        { "start=3000,unknown=1", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestLimits::parse(QString::fromLatin1(c.text)), c.values) << c.text;
}

TEST(TestLimits, EveryLimitHasItsOwnNameAndIsOnlyEverLowered)
{
    // The list is kept by hand, so a new limit is covered only once it is added here.
    const std::vector<Limit> all { Limit::rendererCpu, Limit::rendererWall, Limit::start, Limit::header,
        Limit::lifetime, Limit::listingAnswer, Limit::scheduler, Limit::followInterval, Limit::followFor,
        Limit::followJobs, Limit::notify };
    for (const Limit limit : all) {
        // The name goes out through name() and back through parse(). If two limits shared a name,
        // one of them would find no entry below and keep 30s.
        const auto values = TestLimits::parse(TestLimits::name(limit) + QStringLiteral("=1500"));
        ASSERT_TRUE(values) << TestLimits::name(limit).toStdString();
        EXPECT_EQ(values->size(), 1u);
        EXPECT_EQ(TestLimits::lowered(*values, limit, 30s), 1500ms);
        // The smaller value wins: 1500ms replaces 30s above but leaves 1s alone.
        EXPECT_EQ(TestLimits::lowered(*values, limit, 1s), 1s) << "a test never raises a limit";
    }
    // A limit without an entry keeps the value passed in.
    EXPECT_EQ(TestLimits::lowered({}, Limit::start, 30s), 30s);
}

} // namespace
