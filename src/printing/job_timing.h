#pragma once

#include "clock.h"
#include "print_log_entry.h"

#include <array>
#include <atomic>
#include <chrono>
#include <optional>

// When one print job reached each stage, measured on the monotonic clock
// from its request's arrival (the moment the whole request was read, or
// the window's click). Each stage is marked by the thread that runs it;
// the marks are read once the job has ended.
class JobTiming {
public:
    enum class Stage { decoded, drawn, submitted, accepted };

    explicit JobTiming(const Clock& clock = Clock::system())
        : JobTiming(clock.monotonicNow(), clock)
    {
    }
    explicit JobTiming(Clock::Instant arrival, const Clock& clock = Clock::system())
        : m_clock(clock)
        , m_arrival(arrival)
    {
    }

    void reached(Stage stage) { m_at[size_t(stage)].store(sinceArrival().count() + 1, std::memory_order_relaxed); }
    std::chrono::nanoseconds sinceArrival() const { return m_clock.monotonicNow() - m_arrival; }
    // Whole milliseconds from the arrival to now.
    qint64 msSinceArrival() const { return toMs(sinceArrival().count()); }

    // The stages reached, in milliseconds; none before any.
    std::optional<PrintTimings> timings() const
    {
        PrintTimings t;
        std::optional<qint64>* fields[] { &t.decoded, &t.drawn, &t.submitted, &t.accepted };
        for (size_t i = 0; i < m_at.size(); ++i) {
            if (const qint64 at = m_at[i].load(std::memory_order_relaxed); at > 0)
                *fields[i] = toMs(at - 1);
        }
        return t.empty() ? std::nullopt : std::optional<PrintTimings>(t);
    }

private:
    static qint64 toMs(qint64 ns) { return ns / 1000000; }

    const Clock& m_clock;
    const Clock::Instant m_arrival;
    // Nanoseconds since the arrival plus one; 0 while not reached.
    std::array<std::atomic<qint64>, 4> m_at {};
};
