/*
 * Asks the print system in rounds how open jobs stand and reports each change of state. follow()
 * puts a job in m_jobs and starts the timer; poll() hands a copy of the job ids to the worker
 * thread, whose answer is queued back to polled() on the follower's own thread. The job list and
 * m_polling are touched on that thread alone, so they need no lock, and follow() must be called
 * there.
 */
#include "job_follower.h"

#include "iso_date.h"
#include "system_log.h"
#include "test_limits.h"
#include "text.h"

#include <QDateTime>
#include <QThread>

#include <algorithm>

using namespace Qt::StringLiterals;

// The floor of 1 on m_maxFollowed keeps follow() sound: with 0, its loop would call front() on an
// empty deque.
JobFollower::JobFollower(PrintingSystem& system, int followMs, QObject* parent, const Clock& clock)
    : QObject(parent)
    , m_system(system)
    , m_clock(clock)
    , m_followFor(TestLimits::lowered(TestLimits::Limit::followFor, std::chrono::milliseconds(followMs)))
    , m_maxFollowed(std::max(1, TestLimits::lowered(TestLimits::Limit::followJobs, maxFollowed)))
{
    m_timer.setInterval(
        int(TestLimits::lowered(TestLimits::Limit::followInterval, std::chrono::milliseconds(pollIntervalMs))
                .count()));
    connect(&m_timer, &QTimer::timeout, this, &JobFollower::poll);
    m_thread.setMaxThreadCount(1);
    // The first question goes out as the job is answered: it waits for a
    // core nothing else wants.
    m_thread.setThreadPriority(QThread::IdlePriority);
}

JobFollower::~JobFollower()
{
    m_timer.stop();
    m_thread.waitForDone();
}

void JobFollower::follow(const QUuid& key, int cupsJobId)
{
    if (cupsJobId <= 0)
        return;
    // Makes room before the new job is added: at a limit of 1000, the 1001st job pushes out the
    // first. The dropped job gets no jobChanged.
    while (int(m_jobs.size()) >= m_maxFollowed) {
        const Followed& oldest = m_jobs.front();
        systemLog(u"Print job %1 is no longer followed: %2 newer jobs are open. Its activity entry keeps the "
                  "last state seen (%3)."_s.arg(QString::number(oldest.jobId), QString::number(m_maxFollowed),
                      oldest.last ? stateName(oldest.last->state) : u"pending"_s));
        m_jobs.pop_front();
    }
    Followed job { key, cupsJobId, m_clock.monotonicNow(), std::nullopt };
    m_jobs.push_back(std::move(job));
    if (!m_timer.isActive())
        m_timer.start();
    // Asks at once instead of a full interval later. If a round is already out, poll() returns and
    // the new job waits for a later tick.
    poll();
}

void JobFollower::poll()
{
    // A round still waiting on a slow server is not doubled up.
    if (m_polling || m_jobs.empty())
        return;
    QList<int> ids;
    for (const Followed& job : m_jobs)
        ids.append(job.jobId);
    m_polling = true;
    m_thread.start([this, ids] {
        QHash<int, JobStatus> statuses = m_system.jobStatuses(ids);
        QMetaObject::invokeMethod(
            this, [this, statuses = std::move(statuses)] { polled(statuses); }, Qt::QueuedConnection);
    });
}

void JobFollower::polled(const QHash<int, JobStatus>& statuses)
{
    m_polling = false;
    // Signals go out after the list is settled: a receiver may follow more.
    std::vector<std::pair<QUuid, JobStatus>> changes;
    // A job missing from the answer stays until its time limit, so one unanswered round loses
    // nothing. A final state is added to `changes` before its job is erased.
    std::erase_if(m_jobs, [&](Followed& job) {
        if (const auto found = statuses.constFind(job.jobId); found != statuses.cend()) {
            if (job.last != *found) {
                job.last = *found;
                changes.emplace_back(job.key, *found);
            }
            if (found->isFinal())
                return true;
        }
        return m_clock.monotonicNow() - job.since >= m_followFor;
    });
    // Stopped before the signals go out, so a receiver that calls follow() restarts the timer and
    // it stays running.
    if (m_jobs.empty())
        m_timer.stop();
    for (const auto& [key, status] : changes)
        Q_EMIT jobChanged(key, status);
}

QString JobFollower::stateName(JobStatus::State state)
{
    switch (state) {
    case JobStatus::State::pending:
        return u"pending"_s;
    case JobStatus::State::held:
        return u"held"_s;
    case JobStatus::State::processing:
        return u"processing"_s;
    case JobStatus::State::stopped:
        return u"stopped"_s;
    case JobStatus::State::canceled:
        return u"canceled"_s;
    case JobStatus::State::aborted:
        return u"aborted"_s;
    case JobStatus::State::completed:
        return u"completed"_s;
    }
    return {};
}

void JobFollower::record(const JobStatus& status, PrintLogEntry& entry)
{
    entry.jobState = stateName(status.state);
    // The scheduler's words reach the log and GET /jobs: cut like every
    // other text we write.
    QStringList reasons = status.reasons.mid(0, maxReasons);
    for (QString& reason : reasons)
        reason = Text::capped(reason);
    entry.jobStateReasons = reasons;
    entry.jobStateMessage = status.printerMessage.isEmpty()
        ? std::nullopt
        : std::optional<QString>(Text::capped(status.printerMessage));
    // The server's own completion time wins; a final state without one gets the current time. For
    // a job still open, finishedAt is left as it was.
    if (status.completedAt)
        entry.finishedAt = QDateTime::fromSecsSinceEpoch(*status.completedAt, utcZone());
    else if (status.isFinal())
        entry.finishedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), utcZone());
}
