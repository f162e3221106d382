#pragma once

#include "print_job.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The printing service, scheduled like a spooler with one lane per
// printer. A job has two phases: it is prepared (checks, paper choice,
// drawing) on a worker thread, several jobs at once, then submitted to its
// printer in arrival order: each printer takes one submission at a time,
// and printers never wait for each other. Each lane holds its own share of
// the waiting jobs; the drawing places go round the lanes that have a PDF
// to draw, the one drawn least lately first, so a printer's first PDF
// waits for at most one drawing of each other printer's; a lane prepares
// a few raw jobs at once, so no printer's backlog takes every thread. The
// event loop hands a job over and hears back by a queued call; it never
// waits on a worker. A job that cannot start within its start limit ends
// without printing.
class PrintJobService : public QObject {
    Q_OBJECT
public:
    static constexpr int maxCopies = PrintWorker::maxCopies;
    // A job not started this long after it was queued is not printed.
    static constexpr std::chrono::milliseconds startLimit { 30000 };
    // Jobs that may wait for one printer at once.
    static constexpr int maxJobsPerPrinter = 64;
    // Raw jobs one printer prepares at once.
    static constexpr int maxRawPreparingPerPrinter = 4;
    // How long a stop waits for the work already running.
    static constexpr std::chrono::milliseconds stopLimit { 1500 };

    // The work a job does off the event loop, in its two turns. Both run
    // on threads of the service's own, never two at once for one job.
    class Stages {
    public:
        virtual ~Stages() = default;
        // On a worker thread, with a worker of its own: what must ask the
        // scheduler to resolve the job, then its drawing. `announce` tells
        // the service which printer the job goes to, once that is known.
        virtual void prepare(
            PrintJob& job, PrintWorker& worker, const std::function<void(const QString&)>& announce) const
            = 0;
        // In the printer's turn, for a job that was drawn: the handing over.
        virtual void submit(PrintJob& job, PrintingSystem& system, const SpoolerSettings& spooler) const = 0;
    };
    // On the main thread, with the ended job.
    using Done = std::function<void(PrintJob&& job)>;
    // What a job's preparation costs: a PDF is drawn, and only as many are
    // drawn at once as there are drawing places; a raw job only reads its
    // bytes.
    enum class Work { drawing, raw };

    // The documents drawn for jobs are counted in `budget` (when given)
    // until their jobs end; it must outlive the service.
    explicit PrintJobService(PrintingSystem& system, SpoolerSettings spooler = {}, QObject* parent = nullptr,
                             RendererSettings renderers = {}, RequestBudget* budget = nullptr);
    // Drops the jobs not yet started, kills the renderers so a drawing job
    // ends at once, and waits for the running ones.
    ~PrintJobService() override;

    // Queues a job in the lane of its printer. `done` runs on this object's
    // thread when it has ended; `stages` must outlive the job.
    void enqueue(PrintJob job, const Stages& stages, Done done);
    // Jobs queued and not ended yet.
    int pendingJobs() const { return int(m_jobs.size()); }
    // Those of them queued for `printer`.
    int pendingJobs(const QString& printer) const;
    // Whether `printer`'s share of the waiting jobs is taken: a job for it
    // now would be one too many.
    bool laneFull(const QString& printer) const { return pendingJobs(printer) >= maxJobsPerPrinter; }
    // How many PDFs are drawn at once: one per core, 1 to 4.
    int drawingPlaces() const { return m_drawingPlaces; }
    // Only tests shorten the start limit.
    void setStartLimit(std::chrono::milliseconds limit) { m_startLimit = limit; }

    // Called at a stop to end the drawing in progress at once, so that the
    // jobs drawing fail instead of being waited for.
    void setStopHook(std::function<void()> hook) { m_stopHook = std::move(hook); }
    // Ends every job not yet submitted as not printed (`done` runs for each,
    // now), stops the drawing through the stop hook, and waits up to the
    // stop limit for the submissions under way. False when work is still
    // running after that: the process must then end without destroying
    // this object.
    bool stop(const QString& reason);

    const SpoolerSettings& spooler() const { return m_spooler; }
    RendererPool& renderers() { return *m_renderers; }

Q_SIGNALS:
    void jobStarted(const QString& labelType, const QString& printerName);
    void jobFinished(
        const QString& labelType, const QString& printerName, bool succeeded, const QString& error);

private:
    struct Job;
    using JobPtr = std::shared_ptr<Job>;

    void pump();
    // The oldest PDF waiting in the lane whose turn it is to draw; none
    // when no PDF waits.
    JobPtr nextToDraw();
    void startPreparing(const JobPtr& job);
    void startSubmitting(const JobPtr& job);
    void end(const JobPtr& job);
    void expireWaiting();
    void finish(Job& job);
    // Ends a job that never ran to its end, whichever thread holds it.
    void endWithout(const JobPtr& job, const PrintFailure& failure);

    PrintingSystem& m_system;
    SpoolerSettings m_spooler;
    std::unique_ptr<RendererPool> m_renderers; // outlives every job using it
    int m_drawingPlaces = 1;
    int m_drawing = 0;
    // When each lane last had a drawing place, by printer; lanes with no
    // job are dropped.
    std::map<QString, std::uint64_t> m_lastDrawn;
    std::uint64_t m_drawTurn = 0;
    std::chrono::milliseconds m_startLimit;
    // Every job not ended, in arrival order.
    std::deque<JobPtr> m_jobs;
    std::uint64_t m_nextId = 1;
    bool m_pumping = false;
    bool m_pumpAgain = false;
    bool m_stopped = false;
    std::function<void()> m_stopHook;
    QTimer m_startLimitSweep;
    QThreadPool m_drawers;
    QThreadPool m_readers;
    QThreadPool m_submitters;
};
