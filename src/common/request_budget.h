#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

// The bytes that requests and their print jobs may hold together: what the
// connections buffer, and the documents the renderers drew for jobs not yet
// answered. Many slow uploads or many drawings then cannot grow the agent
// without bound. Safe from any thread.
class RequestBudget {
public:
    static constexpr qint64 defaultCap = qint64(64) * 1024 * 1024;

    explicit RequestBudget(qint64 cap = defaultCap)
        : m_cap(cap)
    {
    }
    RequestBudget(const RequestBudget&) = delete;
    RequestBudget& operator=(const RequestBudget&) = delete;

    // Moves one holder's share from `from` to `to` bytes; false (and
    // nothing changed) when growing would pass the cap.
    bool change(qint64 from, qint64 to)
    {
        qint64 held = m_held.load(std::memory_order_relaxed);
        for (;;) {
            if (to > from && held - from + to > m_cap)
                return false;
            if (m_held.compare_exchange_weak(held, held - from + to, std::memory_order_relaxed))
                return true;
        }
    }
    qint64 held() const { return m_held.load(std::memory_order_relaxed); }
    qint64 cap() const { return m_cap; }

    // Bytes held in the budget until the last copy of the share goes, on
    // whichever thread that is.
    class Share {
    public:
        Share(RequestBudget& budget, qint64 bytes)
            : m_budget(budget)
            , m_bytes(bytes)
        {
        }
        ~Share() { m_budget.change(m_bytes, 0); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        qint64 bytes() const { return m_bytes; }

    private:
        RequestBudget& m_budget;
        const qint64 m_bytes;
    };
    // A share of `bytes`; none when they do not fit.
    std::shared_ptr<const Share> take(qint64 bytes)
    {
        if (!change(0, bytes))
            return nullptr;
        return std::make_shared<const Share>(*this, bytes);
    }

private:
    const qint64 m_cap;
    std::atomic<qint64> m_held{0};
};
