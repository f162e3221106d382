#pragma once

#include "clock.h"

#include <QString>

#include <chrono>
#include <map>
#include <optional>

// Bearer passes handed to browsers after a successful connect. Only their
// SHA-256 hashes are held, so memory never holds a usable pass. Each lives
// 3600 s on the monotonic clock; at most 64 are held.
class BrowserPasses {
public:
    static constexpr Clock::Instant lifetime = std::chrono::seconds(3600);
    static constexpr int maxPasses = 64;

    // A new pass (64 lower-case hex characters); the earliest passes make
    // room when the store is full.
    QString issue(Clock::Instant now);

    // True only for a pass issued here whose deadline is later than `now`.
    // Changes nothing.
    bool isLive(const std::optional<QString>& pass, Clock::Instant now) const;

    void clear() { m_deadlines.clear(); }
    int count() const { return int(m_deadlines.size()); }

private:
    void sweep(Clock::Instant now);

    std::map<QString, Clock::Instant> m_deadlines; // by tokenHash(pass)
};
