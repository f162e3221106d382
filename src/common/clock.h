#pragma once

#include <QDateTime>

#include <chrono>

// Time as the agent sees it. Deadlines of connect nonces, browser passes and
// the pairing-check period use the monotonic clock, which keeps counting
// through suspend; pairing nonces expire by the wall clock. Tests move both.
class Clock {
public:
    using Instant = std::chrono::nanoseconds; // since an arbitrary origin

    virtual ~Clock() = default;
    virtual Instant monotonicNow() const = 0;
    virtual QDateTime wallNow() const = 0;

    // CLOCK_BOOTTIME and the system wall clock.
    static Clock& system();
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
public:
    ManualClock();
    Instant monotonicNow() const override { return m_monotonic; }
    QDateTime wallNow() const override { return m_wall; }
    void advance(std::chrono::nanoseconds by);
    void setWall(const QDateTime& wall) { m_wall = wall; }

private:
    Instant m_monotonic{std::chrono::hours(1)};
    QDateTime m_wall;
};
