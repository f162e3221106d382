#pragma once

#include <QtGlobal>

// The request bytes all connections may hold together, so that many slow
// or stalled uploads cannot grow the agent without bound. Main thread only.
class RequestBudget {
public:
    static constexpr qint64 defaultCap = qint64(64) * 1024 * 1024;

    explicit RequestBudget(qint64 cap = defaultCap)
        : m_cap(cap)
    {
    }

    // Moves one holder's share from `from` to `to` bytes; false (and
    // nothing changed) when growing would pass the cap.
    bool change(qint64 from, qint64 to)
    {
        if (to > from && m_held - from + to > m_cap)
            return false;
        m_held += to - from;
        return true;
    }
    qint64 held() const { return m_held; }

private:
    qint64 m_cap;
    qint64 m_held = 0;
};
