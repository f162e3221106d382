/*
 * Runs a repeating check of the stored pairing token. start queues runLoopCheck, which calls
 * checkNow; that reads the token and hands it to ask, which sends one HTTP request. The verdict
 * comes back through callbacks and updates the rejected flag, after which the loop's own callback
 * sets the next due time and sleeps. m_nextCheckAt ties the loop together: it is empty while a
 * loop check is in flight and holds the due instant while the loop sleeps.
 */
#include "pairing_check.h"

#include "mapping_store.h"
#include "quarvel_server.h"
#include "security_manager.h"

#include <QNetworkReply>

#include <algorithm>

PairingCheck::PairingCheck(MappingStore& mappingStore, SecurityManager& securityManager, const Clock& clock,
                           QObject* parent)
    : PairingCheck(mappingStore, securityManager, clock, Timing{}, parent)
{
}

PairingCheck::PairingCheck(MappingStore& mappingStore, SecurityManager& securityManager, const Clock& clock,
                           Timing timing, QObject* parent)
    : QObject(parent), m_mappingStore(mappingStore), m_securityManager(securityManager), m_clock(clock),
      m_timing(timing)
{
    m_sleep.setSingleShot(true);
    m_sleep.setTimerType(Qt::CoarseTimer);
    connect(&m_sleep, &QTimer::timeout, this, &PairingCheck::sleepUntilDue);
}

void PairingCheck::start()
{
    if (m_started)
        return;
    m_started = true;
    // The first check runs on the next turn of the event loop, so start()
    // returns at once.
    QTimer::singleShot(0, this, &PairingCheck::runLoopCheck);
}

void PairingCheck::runLoopCheck()
{
    // Emptied for the length of the check, so that sleepUntilDue returns at once instead of
    // starting a second one.
    m_nextCheckAt.reset();
    checkNow([this] {
        // Set before the signal, so a slot connected directly to checkFinished already reads the
        // new due time.
        m_nextCheckAt = m_clock.monotonicNow() + m_timing.period;
        Q_EMIT checkFinished();
        sleepUntilDue();
    });
}

void PairingCheck::sleepUntilDue()
{
    if (!m_nextCheckAt)
        return;
    const auto remaining = *m_nextCheckAt - m_clock.monotonicNow();
    if (remaining <= std::chrono::nanoseconds::zero())
        return runLoopCheck();
    // Rounded up, since 0.4 ms cut to 0 would make the timer spin until the due time. With 900 s
    // left and the default longestWait, the timer runs 30 s and then compares again.
    const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(remaining), m_timing.longestWait);
    m_sleep.start(wait);
}

void PairingCheck::checkNow(std::function<void()> done)
{
    const std::optional<QString> token = m_securityManager.readToken();
    if (!token || token->isEmpty()) {
        QTimer::singleShot(0, this, std::move(done));
        return;
    }
    const QString base = m_mappingStore.config().effectiveServerUrl();
    ask(base, *token, [this, sent = *token, done = std::move(done)](Verdict verdict) {
        // The answer is about the token that was sent; one stored or cleared
        // meanwhile is not judged by it.
        const std::optional<QString> stored = m_securityManager.readToken();
        if (stored && *stored == sent) {
            switch (verdict) {
            case Verdict::paired:
                if (m_securityManager.pairingRejected())
                    m_securityManager.setPairingRejected(false);
                break;
            case Verdict::rejected:
                // Runs on each rejected answer, even when the flag is already set; just the flag
                // write is skipped when it would change nothing.
                m_securityManager.clearPasses();
                if (!m_securityManager.pairingRejected())
                    m_securityManager.setPairingRejected(true);
                break;
            case Verdict::undecided:
                break;
            }
        }
        done();
    });
}

void PairingCheck::ask(const QString& base, const QString& token, std::function<void(Verdict)> done)
{
    const auto url = QuarvelServer::url(QString::fromUtf16(QuarvelServer::pairingPath), base);
    if (std::holds_alternative<UrlError>(url) || !ServiceRequest::isSendableToken(token)) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(Verdict::undecided); });
        return;
    }
    QNetworkReply* reply = m_network.get(ServiceRequest::make(std::get<QUrl>(url), token, m_timing.requestTimeout));
    ServiceRequest::bound(*reply, m_timing.replyLimits);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        // Deferred, because the reply is still emitting its signal and is read below.
        reply->deleteLater();
        const ServiceRequest::Reply outcome = ServiceRequest::classify(*reply);
        const auto* answer = std::get_if<ServiceRequest::HttpAnswer>(&outcome);
        if (!answer)
            return done(Verdict::undecided);
        // Only 200 and 401 judge the token. A 500 or a 404 is undecided and leaves the flag alone,
        // so an outage of the service doesn't mark the pairing as rejected.
        switch (answer->status) {
        case 200: return done(Verdict::paired);
        case 401: return done(Verdict::rejected);
        default: return done(Verdict::undecided);
        }
    });
}
