#pragma once

#include "clock.h"
#include "service_request.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class MappingStore;
class SecurityManager;

// Asks the service, from launch on and then 900 seconds after each check
// ends, whether the stored pairing token is still recognised, and sets or
// clears pairingRejected accordingly. The token itself is never deleted
// here. Main thread only.
class PairingCheck : public QObject {
    Q_OBJECT
public:
    enum class Verdict { paired, rejected, undecided };

    struct Timing {
        // From the end of one check to the start of the next, on the
        // monotonic clock (which keeps counting through suspend).
        std::chrono::nanoseconds period = std::chrono::seconds(900);
        std::chrono::milliseconds requestTimeout = ServiceRequest::defaultTimeout;
        // QTimer does not count suspended time, so a sleep wakes at least
        // this often to compare the clock with the due time.
        std::chrono::milliseconds longestWait = std::chrono::seconds(30);
        ServiceRequest::Limits replyLimits;
    };

    PairingCheck(MappingStore& mappingStore, SecurityManager& securityManager, const Clock& clock = Clock::system(),
                 QObject* parent = nullptr);
    PairingCheck(MappingStore& mappingStore, SecurityManager& securityManager, const Clock& clock, Timing timing,
                 QObject* parent = nullptr);

    // Begins the loop: the first check at once, the next `period` after each
    // one ends. A second call does nothing. The loop runs until the object
    // is destroyed.
    void start();
    bool isStarted() const { return m_started; }

    // One check: nothing is sent without a token; the verdict is applied only
    // when the stored token is still the one that was sent. `done` runs when
    // it ends, never inside this call.
    void checkNow(std::function<void()> done);

    // One request to the pairing endpoint; never fails: any trouble is
    // undecided. `done` runs later, never inside this call.
    void ask(const QString& base, const QString& token, std::function<void(Verdict)> done);

    // When the sleeping loop next checks, on the monotonic clock.
    std::optional<Clock::Instant> nextCheckAt() const { return m_nextCheckAt; }

Q_SIGNALS:
    // Emitted at the end of every check the loop runs (also a skipped one).
    void checkFinished();

private:
    void runLoopCheck();
    void sleepUntilDue();

    MappingStore& m_mappingStore;
    SecurityManager& m_securityManager;
    const Clock& m_clock;
    Timing m_timing;
    QNetworkAccessManager m_network;
    QTimer m_sleep;
    bool m_started = false;
    std::optional<Clock::Instant> m_nextCheckAt;
};
