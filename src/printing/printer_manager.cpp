#include "printer_manager.h"

#include "system_log.h"
#include "test_limits.h"

#include <QJsonArray>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

QString stateName(QueueState::Kind kind)
{
    switch (kind) {
    case QueueState::Kind::idle:
        return u"idle"_s;
    case QueueState::Kind::printing:
        return u"printing"_s;
    case QueueState::Kind::stopped:
        return u"stopped"_s;
    }
    return {};
}

} // namespace

QJsonObject PrinterInfo::toJson() const
{
    QJsonObject object{
        {u"name"_s, name},
        {u"isDefault"_s, isDefault},
        {u"status"_s, status},
        {u"raw"_s, raw},
    };
    if (state) {
        object.insert(u"state"_s, stateName(state->kind));
        object.insert(u"stateReasons"_s, QJsonArray::fromStringList(state->reasons));
        object.insert(u"acceptingJobs"_s, state->acceptingJobs);
    }
    return object;
}

QString PrinterInfo::trouble() const
{
    if (!state)
        return {};
    const QStringList& reasons = state->reasons;
    if (reasons.contains(u"offline"_s) || reasons.contains(u"shutdown"_s) || reasons.contains(u"timed-out"_s))
        return u"Offline"_s;
    if (reasons.contains(u"media-empty"_s) || reasons.contains(u"media-needed"_s))
        return u"Out of labels"_s;
    if (reasons.contains(u"media-jam"_s))
        return u"Labels jammed"_s;
    if (reasons.contains(u"door-open"_s) || reasons.contains(u"cover-open"_s))
        return u"Cover open"_s;
    if (state->kind == QueueState::Kind::stopped)
        return u"Paused"_s;
    if (!state->acceptingJobs)
        return u"Not accepting jobs"_s;
    return {};
}

PrinterManager::PrinterManager(PrintingSystem& system, QObject* parent)
    : QObject(parent)
    , m_system(system)
    , m_answerWithinMs(int(TestLimits::lowered(TestLimits::Limit::listingAnswer,
                                                std::chrono::milliseconds(answerWithinMs)).count()))
{
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1);
    m_slow.setSingleShot(true);
    m_slow.setInterval(m_answerWithinMs);
    connect(&m_slow, &QTimer::timeout, this, &PrinterManager::answerLate);
}

PrinterManager::~PrinterManager()
{
    m_thread.waitForDone();
}

QList<PrinterInfo> PrinterManager::infosOf(const PrinterListing& listing)
{
    QList<PrinterInfo> printers;
    printers.reserve(listing.names.size());
    for (const QString& name : listing.names) {
        PrinterInfo info;
        info.name = name;
        info.isDefault = !listing.defaultName.isEmpty() && name == listing.defaultName;
        if (const auto state = listing.states.constFind(name); state != listing.states.cend())
            info.state = *state;
        info.raw = listing.isRaw(name);
        printers.append(std::move(info));
    }
    return printers;
}

void PrinterManager::requestPrinters(Answer answer)
{
    m_waiters.push_back(std::move(answer));
    if (m_listing && m_listingTime.elapsed() >= m_answerWithinMs)
        answerLate(); // joined a listing that is slow already
    else
        startListing();
}

void PrinterManager::refresh()
{
    startListing();
}

void PrinterManager::startListing()
{
    if (m_listing)
        return;
    m_listing = true;
    m_toldSlow = false;
    m_listingTime.start();
    m_slow.start();
    Q_EMIT isListingChanged();
    m_thread.start([this] {
        PrinterListing listing = m_system.listing();
        QMetaObject::invokeMethod(
            this, [this, listing = std::move(listing)] { listed(listing); }, Qt::QueuedConnection);
    });
}

void PrinterManager::answerLate()
{
    if (m_waiters.empty())
        return;
    // Answers may ask again: take the waiters first.
    std::vector<Answer> waiters;
    waiters.swap(m_waiters);
    if (!m_toldSlow) {
        m_toldSlow = true;
        systemLog(u"PrinterManager: the printing system has not listed its printers within "_s
                  + QString::number(m_answerWithinMs / 1000.0) + u" s; answering from the last listing"_s);
    }
    const QList<PrinterInfo> lastGood = m_lastGood.value_or(QList<PrinterInfo>{});
    for (const Answer& answer : waiters)
        answer(lastGood);
}

void PrinterManager::listed(const PrinterListing& listing)
{
    m_listing = false;
    m_slow.stop();
    QList<PrinterInfo> fresh = infosOf(listing);
    // A server that could not be asked lists nothing; that is no listing
    // to fall back on.
    if (listing.queues)
        m_lastGood = fresh;
    // A scheduler that gave up only after the answer time was due (a
    // timeout, not a refusal) is a slow one: its askers get the last
    // listing that succeeded, as they would have from a slower answer.
    const bool slowFailure = !listing.queues && (m_toldSlow || m_listingTime.elapsed() >= m_answerWithinMs);
    // The window follows the same rule: a frozen scheduler does not make
    // every mapped printer look unplugged.
    const QList<PrinterInfo> answered = slowFailure ? m_lastGood.value_or(fresh) : fresh;
    // Answers may ask again: take the waiters first.
    std::vector<Answer> waiters;
    waiters.swap(m_waiters);
    const bool changed = answered != m_printers;
    if (changed)
        m_printers = answered;
    Q_EMIT isListingChanged();
    for (const Answer& answer : waiters)
        answer(answered);
    if (changed)
        Q_EMIT printersChanged();
}
