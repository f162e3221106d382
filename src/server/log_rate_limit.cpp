/*
 * Lets one line through per interval and counts the rest; both methods restart the interval and
 * hand over the count, so nothing is reported twice.
 */
#include "log_rate_limit.h"

#include <utility>

std::optional<long> LogRateLimit::admit(Clock::time_point now)
{
    if (m_lastLine && now - *m_lastLine < m_interval) {
        ++m_leftOut;
        return std::nullopt;
    }
    m_lastLine = now;
    return std::exchange(m_leftOut, 0);
}

std::optional<long> LogRateLimit::takeLeftOut(Clock::time_point now)
{
    if (m_leftOut == 0 || (m_lastLine && now - *m_lastLine < m_interval))
        return std::nullopt;
    m_lastLine = now;
    return std::exchange(m_leftOut, 0);
}
