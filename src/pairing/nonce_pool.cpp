/*
 * Hands out random nonces and redeems each at most once. Both issue and consume sweep first, so
 * consume needs no deadline check of its own, and its erase both tests for the nonce and uses it
 * up.
 */
#include "nonce_pool.h"

#include "connect_proof.h"

#include <algorithm>

NoncePool::NoncePool(Clock::Instant ttl, int capacity)
    : m_ttl(ttl)
    , m_capacity(capacity)
{
}

QString NoncePool::issue(Clock::Instant now)
{
    sweep(now);
    // The empty check ends the loop when the capacity is zero or less; the new nonce is then still
    // stored.
    while (!m_deadlines.empty() && count() >= m_capacity) {
        const auto earliest = std::min_element(m_deadlines.begin(), m_deadlines.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
        m_deadlines.erase(earliest);
    }
    const QString nonce = ConnectProof::randomHex(32);
    m_deadlines[nonce] = now + m_ttl;
    return nonce;
}

bool NoncePool::consume(const QString& nonce, Clock::Instant now)
{
    sweep(now);
    return m_deadlines.erase(nonce) > 0;
}

void NoncePool::sweep(Clock::Instant now)
{
    std::erase_if(m_deadlines, [now](const auto& entry) { return entry.second <= now; });
}
