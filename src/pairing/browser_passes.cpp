/*
 * Maps the hash of each pass to its deadline. Only issue removes expired entries; isLive is const
 * and so compares the deadline itself, as an expired pass may still be in the map.
 */
#include "browser_passes.h"

#include "connect_proof.h"

#include <algorithm>

QString BrowserPasses::issue(Clock::Instant now)
{
    sweep(now);
    // Stops at 63 held, so the new pass makes 64. Sweeping first means live passes are dropped
    // only when expired ones leave too little room.
    while (count() > maxPasses - 1) {
        const auto earliest = std::min_element(m_deadlines.begin(), m_deadlines.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
        m_deadlines.erase(earliest);
    }
    const QString pass = ConnectProof::randomHex(32);
    m_deadlines[ConnectProof::tokenHash(pass)] = now + lifetime;
    return pass;
}

bool BrowserPasses::isLive(const std::optional<QString>& pass, Clock::Instant now) const
{
    if (!pass || pass->isEmpty())
        return false;
    const auto found = m_deadlines.find(ConnectProof::tokenHash(*pass));
    return found != m_deadlines.end() && found->second > now;
}

void BrowserPasses::sweep(Clock::Instant now)
{
    std::erase_if(m_deadlines, [now](const auto& entry) { return entry.second <= now; });
}
