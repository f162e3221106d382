/*
 * Takes print jobs through the states waiting, preparing, prepared and submitting until they end.
 * enqueue() adds a job to m_jobs and pump() decides what may start next; it runs again when a
 * phase finishes and after a sweep for expired jobs. Worker threads receive the document by move
 * and return it in a queued call, so m_jobs, the counters and the job states are changed on the
 * service's own thread alone and need no lock. A job leaves through end(), which passes it to
 * finish() and so to the caller's callback. stop() answers whatever is not yet submitting.
 */
#include "print_job_service.h"

#include "clock.h"
#include "test_limits.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <set>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
// How often waiting jobs are checked against their start limit.
constexpr int startLimitSweepMs = 200;
constexpr int maxDrawingPlaces = 4;
// Raw jobs and submissions are each bounded by the jobs the agent takes.
constexpr int maxThreadsPerPool = 64;

std::chrono::nanoseconds now()
{
    return Clock::system().monotonicNow();
}
} // namespace

// Shared between m_jobs and the closures of the worker threads, so a job that ended early stays
// valid until its worker lets go. Workers read only `stages` from it; the rest belongs to the
// service's thread.
struct PrintJobService::Job {
    enum class State { waiting, preparing, prepared, submitting };

    // The job itself while it is on this thread; a thread working on it
    // holds it meanwhile, and `receipt` tells what it was.
    PrintJob value;
    PrintJob receipt;
    QString labelType;
    QString printer; // its lane
    Work work = Work::drawing;
    const Stages* stages = nullptr;
    Done done;
    std::chrono::nanoseconds startBy {};
    State state = State::waiting;
    // Set once jobStarted went out; finish() sends jobFinished only then, so the two signals stay
    // paired.
    bool announced = false;
    // Set by end(). Queued calls that arrive later check it, so a job is not answered twice.
    bool ended = false;
};

PrintJobService::PrintJobService(PrintingSystem& system, SpoolerSettings spooler, QObject* parent,
    RendererSettings renderers, RequestBudget* budget)
    : QObject(parent)
    , m_system(system)
    , m_spooler(std::move(spooler))
    , m_renderers(std::make_unique<RendererPool>(std::move(renderers), budget))
    , m_drawingPlaces(std::clamp(QThread::idealThreadCount(), 1, maxDrawingPlaces))
    , m_startLimit(TestLimits::lowered(TestLimits::Limit::start, startLimit))
{
    // Drawing ends for good at a stop, with the renderers.
    m_stopHook = [this] { m_renderers->stopAll(); };
    // As many threads as drawing places, so a drawing let through by pump() does not queue behind
    // others. With 16 cores this is 4, with 2 cores 2.
    m_drawers.setMaxThreadCount(m_drawingPlaces);
    // Threads for the life of the service: libcups keeps its connection
    // per thread, and a new thread would open a new one.
    m_drawers.setExpiryTimeout(-1);
    // 16 printers preparing 4 raw jobs each fill these 64 threads; a further one queues inside the
    // pool, already counted as preparing.
    m_readers.setMaxThreadCount(maxThreadsPerPool);
    m_submitters.setMaxThreadCount(maxThreadsPerPool);
    m_startLimitSweep.setInterval(startLimitSweepMs);
    connect(&m_startLimitSweep, &QTimer::timeout, this, &PrintJobService::expireWaiting);
}

PrintJobService::~PrintJobService()
{
    // Nothing here runs the callbacks of jobs still in m_jobs; stop() is what answers them.
    m_stopped = true;
    m_renderers->stopAll();
    // While this object is still whole: a finishing job posts back to it.
    m_drawers.waitForDone();
    m_readers.waitForDone();
    m_submitters.waitForDone();
}

void PrintJobService::enqueue(PrintJob value, const Stages& stages, Done done)
{
    auto job = std::make_shared<Job>();
    job->labelType = value.request.labelType;
    job->printer = value.printer.value_or(QString());
    job->work = value.drawsPdf() ? Work::drawing : Work::raw;
    job->value = std::move(value);
    job->stages = &stages;
    job->done = std::move(done);
    job->startBy = now() + m_startLimit;
    // After a stop the callback runs before enqueue() returns, and the job never enters m_jobs.
    if (m_stopped) {
        job->value.failure = PrintFailure::notStarted(u"Lumetra quit before the job was printed."_s);
        finish(*job);
        return;
    }
    m_jobs.push_back(std::move(job));
    pump();
}

void PrintJobService::pump()
{
    if (m_stopped)
        return;
    // A callback run by end() below may enqueue another job and come back here. The nested call
    // only leaves a note for the outer one, which then makes another round, so the loops over
    // m_jobs are not disturbed.
    if (m_pumping) {
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    do {
        m_pumpAgain = false;
        // Counted afresh from the job states in each round, so there is no counter to keep in
        // step. With one raw job preparing and six waiting for a printer, three more start.
        std::map<QString, int> rawPreparing;
        for (const JobPtr& job : m_jobs) {
            if (job->work == Work::raw && job->state == Job::State::preparing)
                ++rawPreparing[job->printer];
        }
        for (const JobPtr& job : m_jobs) {
            if (job->state != Job::State::waiting || job->work != Work::raw)
                continue;
            int& preparing = rawPreparing[job->printer];
            if (preparing >= maxRawPreparingPerPrinter)
                continue;
            ++preparing;
            startPreparing(job);
        }
        while (m_drawing < m_drawingPlaces) {
            const JobPtr next = nextToDraw();
            if (!next)
                break;
            startPreparing(next);
        }
        // A job with nothing to submit ends at once; otherwise only each
        // printer's oldest job may be submitted, so that every printer takes
        // its jobs in arrival order.
        std::set<QString> seen;
        // Collected first, because end() removes jobs from m_jobs and would invalidate the loop
        // over it.
        std::vector<JobPtr> ready;
        for (const JobPtr& job : m_jobs) {
            // True for the first job met in each lane. A job being submitted is still in m_jobs
            // and still holds that place, so the next one of its printer waits even when it is
            // prepared.
            const bool oldest = seen.insert(job->printer).second;
            if (job->state == Job::State::prepared && (oldest || job->value.failure))
                ready.push_back(job);
        }
        for (const JobPtr& job : ready) {
            if (job->value.failure) {
                end(job);
                // The removal may have made a prepared job the oldest of its lane, which only
                // another round would notice.
                m_pumpAgain = true;
            } else {
                startSubmitting(job);
            }
        }
    } while (m_pumpAgain && !m_stopped);
    m_pumping = false;

    // A lane that empties loses its turn number and counts as never drawn when it returns.
    std::erase_if(m_lastDrawn, [this](const auto& lane) { return pendingJobs(lane.first) == 0; });
    const bool waiting = std::any_of(
        m_jobs.begin(), m_jobs.end(), [](const JobPtr& job) { return job->state == Job::State::waiting; });
    // Starting a running timer would begin its interval again, and frequent calls could then put
    // the sweep off without end.
    if (waiting && !m_stopped && !m_startLimitSweep.isActive())
        m_startLimitSweep.start();
    else if (!waiting)
        m_startLimitSweep.stop();
}

int PrintJobService::pendingJobs(const QString& printer) const
{
    // Counts jobs in all four states, not only the waiting ones.
    return int(std::count_if(m_jobs.begin(), m_jobs.end(), [&](const JobPtr& job) { return job->printer == printer; }));
}

PrintJobService::JobPtr PrintJobService::nextToDraw()
{
    // Each lane's oldest PDF waiting, the lanes in the order of those jobs.
    std::vector<JobPtr> heads;
    std::set<QString> seen;
    for (const JobPtr& job : m_jobs) {
        if (job->state == Job::State::waiting && job->work == Work::drawing && seen.insert(job->printer).second)
            heads.push_back(job);
    }
    if (heads.empty())
        return nullptr;
    // The lane drawn least lately; one never drawn (0) comes first.
    const auto lastDrawn = [this](const JobPtr& job) {
        const auto found = m_lastDrawn.find(job->printer);
        return found == m_lastDrawn.end() ? std::uint64_t(0) : found->second;
    };
    // min_element keeps the first of equals, so among lanes never drawn the one with the oldest
    // waiting PDF wins. With turns A=5, B=3 and C=0, C goes first, then B, then A.
    const JobPtr next = *std::min_element(heads.begin(), heads.end(),
        [&](const JobPtr& a, const JobPtr& b) { return lastDrawn(a) < lastDrawn(b); });
    // Incremented before use, so turns begin at 1 and 0 stays free for lanes never drawn.
    m_lastDrawn[next->printer] = ++m_drawTurn;
    return next;
}

void PrintJobService::startPreparing(const JobPtr& job)
{
    job->state = Job::State::preparing;
    const bool drawing = job->work == Work::drawing;
    if (drawing)
        ++m_drawing;
    // Must come before the move below, which empties `value`; endWithout() answers from this copy
    // if the job ends while a worker holds the document.
    job->receipt = job->value.withoutDocument();
    (drawing ? m_drawers : m_readers).start([this, job, value = std::move(job->value)]() mutable {
        PrintWorker worker(m_system, *m_renderers, m_spooler);
        worker.startJob();
        const auto announce = [this, job](const QString& printer) {
            QMetaObject::invokeMethod(
                this,
                [this, job, printer] {
                    if (job->ended)
                        return;
                    job->announced = true;
                    Q_EMIT jobStarted(job->labelType, printer);
                },
                Qt::QueuedConnection);
        };
        job->stages->prepare(value, worker, announce);
        // Posted after the announcements prepare() made on this thread, and so delivered after
        // them: jobStarted precedes the outcome.
        QMetaObject::invokeMethod(
            this,
            [this, job, value = std::move(value)]() mutable {
                // Comes before the `ended` check: a job ended during its drawing must still give
                // its place back.
                if (job->work == Work::drawing)
                    --m_drawing;
                if (job->ended)
                    return;
                job->value = std::move(value);
                job->state = Job::State::prepared;
                pump();
            },
            Qt::QueuedConnection);
    });
}

void PrintJobService::startSubmitting(const JobPtr& job)
{
    job->state = Job::State::submitting;
    job->receipt = job->value.withoutDocument();
    m_submitters.start([this, job, value = std::move(job->value)]() mutable {
        job->stages->submit(value, m_system, m_spooler);
        // Its document leaves the budget before the job is answered.
        value.ready = std::monostate {};
        QMetaObject::invokeMethod(
            this,
            [this, job, value = std::move(value)]() mutable {
                if (job->ended)
                    return;
                job->value = std::move(value);
                end(job);
                pump();
            },
            Qt::QueuedConnection);
    });
}

// The caller must pass a pointer of its own, not a reference to an element of m_jobs, since the
// erase would change it before finish() uses it.
void PrintJobService::end(const JobPtr& job)
{
    job->ended = true;
    std::erase(m_jobs, job);
    finish(*job);
}

void PrintJobService::expireWaiting()
{
    const auto at = now();
    std::vector<JobPtr> expired;
    for (const JobPtr& job : m_jobs) {
        if (job->state == Job::State::waiting && at >= job->startBy)
            expired.push_back(job);
    }
    // Whole seconds, rounded down: 30000 ms reads as 30.
    const QString message = u"The print job could not start within "_s
        + QString::number(std::chrono::duration_cast<std::chrono::seconds>(m_startLimit).count())
        + u" seconds and was not printed."_s;
    for (const JobPtr& job : expired)
        endWithout(job, PrintFailure::notStarted(message));
    pump();
}

bool PrintJobService::stop(const QString& reason)
{
    // One deadline for all three waits below. If the submissions take 1200 of the 1500 ms, drawers
    // and readers share the remaining 300.
    const auto deadline = now() + stopLimit;
    m_stopped = true;
    m_startLimitSweep.stop();
    std::vector<JobPtr> unsubmitted;
    for (const JobPtr& job : m_jobs) {
        // A job being submitted may already be with the print server, so it cannot be reported as
        // not printed; its real outcome is awaited below.
        if (job->state != Job::State::submitting)
            unsubmitted.push_back(job);
    }
    for (const JobPtr& job : unsubmitted)
        endWithout(job, PrintFailure::notStarted(reason));
    if (m_stopHook)
        m_stopHook();

    // Kept at 0 or above because waitForDone() takes -1 as no limit.
    const auto remainingMs = [&deadline] {
        return int(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()).count()));
    };
    bool idle = m_submitters.waitForDone(remainingMs());
    // Submissions that ended meanwhile posted their outcomes here.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // The wait stands left of && so that it happens even when an earlier pool was still busy.
    idle = m_drawers.waitForDone(remainingMs()) && idle;
    idle = m_readers.waitForDone(remainingMs()) && idle;
    return idle;
}

void PrintJobService::endWithout(const JobPtr& job, const PrintFailure& failure)
{
    // A job a worker still holds is told by its receipt.
    if (job->state == Job::State::preparing || job->state == Job::State::submitting)
        job->value = job->receipt;
    // finish() needs a printer to report jobFinished, so the lane's name stands in when the job
    // names none.
    if (!job->value.printer)
        job->value.printer = job->printer;
    job->value.failure = failure;
    end(job);
}

void PrintJobService::finish(Job& job)
{
    // Copied out first, since the callback takes the job by move and leaves nothing to read for
    // the signal.
    const std::optional<QString> printer = job.value.printer;
    const std::optional<PrintFailure> failure = job.value.failure;
    if (job.done)
        job.done(std::move(job.value));
    if (job.announced && printer)
        Q_EMIT jobFinished(job.labelType, *printer, !failure, failure ? failure->windowText() : QString());
}
