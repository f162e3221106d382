#pragma once

#include <chrono>
#include <optional>

// One log line per interval for a kind of event that a caller can repeat at
// will; the rest are counted so the next line can say how many were left
// out. Pure: the caller passes the time.
class LogRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogRateLimit(std::chrono::milliseconds interval) : m_interval(interval) {}

    // Whether a line may be written at `now`: if so, the number of lines
    // left out since the last one written; if not, none (and it is counted).
    std::optional<long> admit(Clock::time_point now);
    // The lines left out and not yet reported, once an interval has passed
    // since the last line; they count as reported then.
    std::optional<long> takeLeftOut(Clock::time_point now);
    bool hasLeftOut() const { return m_leftOut > 0; }
    std::chrono::milliseconds interval() const { return m_interval; }

private:
    std::chrono::milliseconds m_interval;
    std::optional<Clock::time_point> m_lastLine;
    long m_leftOut = 0;
};
