#pragma once

#include "print_worker.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

// The printing service: all print work (printer listing, PDF parsing,
// drawing and submission, raw ZPL, the test page) runs on its one worker
// thread, one job after another in arrival order, like a spooler. The
// event loop hands a job over and hears back by a queued call; it never
// waits on the worker. The spooler tool of a ZPL job runs beside the
// worker, so a slow tool holds up neither the jobs behind it nor the loop.
class PrintJobService : public QObject {
    Q_OBJECT
public:
    static constexpr int maxCopies = PrintWorker::maxCopies;

    // What a job's steps found: the printer it went to (none when none
    // could be chosen, and then it was never announced), the failure text,
    // and for a raw job the tool run still to do off the worker.
    struct Outcome {
        std::optional<QString> printer;
        std::optional<QString> error;
        std::function<std::optional<QString>()> thenSpool;
        bool agentFault = false; // the error is the agent's, not the request's
    };
    // A job's steps, run on the worker thread. `announce` tells the service
    // which printer the job goes to, once that is known.
    using Steps
        = std::function<Outcome(PrintWorker& worker, const std::function<void(const QString&)>& announce)>;
    // On the main thread, with the finished job's printer and failure.
    using Done = std::function<void(const Outcome&)>;

    explicit PrintJobService(PrintingSystem& system, SpoolerSettings spooler = {}, QObject* parent = nullptr,
                             RendererSettings renderers = {});
    // Drops the jobs not yet started, kills the renderers so a drawing job
    // ends at once, and waits for the running ones; a spooler tool is
    // stopped at its time limit, so this is bounded.
    ~PrintJobService() override;

    // Queues a job. `done` runs on this object's thread when it has ended.
    void enqueue(const QString& labelType, Steps steps, Done done);

    const SpoolerSettings& spooler() const { return m_spooler; }
    RendererPool& renderers() { return *m_renderers; }

Q_SIGNALS:
    void jobStarted(const QString& labelType, const QString& printerName);
    void jobFinished(
        const QString& labelType, const QString& printerName, bool succeeded, const QString& error);

private:
    void finish(const QString& labelType, const Outcome& outcome, const Done& done);

    SpoolerSettings m_spooler;
    std::unique_ptr<RendererPool> m_renderers; // outlives every job using it
    PrintWorker m_worker; // used on the worker thread only
    QThreadPool m_thread; // the one worker thread
    QThreadPool m_spoolers;
};
