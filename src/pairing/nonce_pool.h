#pragma once

#include "clock.h"

#include <QString>

#include <map>

// A bounded set of single-use random nonces, each live for `ttl` from its
// issue on the monotonic clock. A plain value owned by its one user.
class NoncePool {
public:
    NoncePool(Clock::Instant ttl, int capacity);

    // A new nonce (64 lower-case hex characters). Expired nonces go first;
    // then, while `capacity` are held, the one with the earliest deadline.
    QString issue(Clock::Instant now);

    // True, once, for a nonce issued here whose deadline is later than `now`.
    bool consume(const QString& nonce, Clock::Instant now);

    int count() const { return int(m_deadlines.size()); }

private:
    void sweep(Clock::Instant now);

    Clock::Instant m_ttl;
    int m_capacity;
    std::map<QString, Clock::Instant> m_deadlines;
};
