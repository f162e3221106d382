#include "clock.h"

#include "iso_date.h"

#include <time.h>

namespace {
class SystemClock final : public Clock {
public:
    Instant monotonicNow() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }
};
} // namespace

Clock& Clock::system()
{
    // Built on first use, which C++ makes thread-safe, and shared by all callers.
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock()
    : m_wall(QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9), utcZone()))
{
}

void ManualClock::advance(std::chrono::nanoseconds by)
{
    m_monotonic += by;
    // Wall time moves in whole milliseconds: advancing by 1,500,000 ns adds 1 ms here but the full
    // amount to m_monotonic.
    m_wall = m_wall.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(by).count());
}
