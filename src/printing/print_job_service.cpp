#include "print_job_service.h"

PrintJobService::PrintJobService(
    PrintingSystem& system, SpoolerSettings spooler, QObject* parent, RendererSettings renderers)
    : QObject(parent)
    , m_spooler(spooler)
    , m_renderers(std::make_unique<RendererPool>(std::move(renderers)))
    , m_worker(system, *m_renderers, std::move(spooler))
{
    m_thread.setMaxThreadCount(1);
    // One thread for the life of the service: libcups keeps its connection
    // per thread, and a new thread would open a new one.
    m_thread.setExpiryTimeout(-1);
    // Every spooler run gets its own thread: a slow tool must not hold up
    // the jobs behind it.
    m_spoolers.setMaxThreadCount(64);
}

PrintJobService::~PrintJobService()
{
    m_thread.clear();
    m_renderers->stopAll();
    // While this object is still whole: a finishing job posts back to it.
    m_thread.waitForDone();
    m_spoolers.waitForDone();
}

void PrintJobService::enqueue(const QString& labelType, Steps steps, Done done)
{
    m_thread.start([this, labelType, steps = std::move(steps), done = std::move(done)]() mutable {
        m_worker.startJob();
        const auto announce = [this, labelType](const QString& printer) {
            QMetaObject::invokeMethod(
                this, [this, labelType, printer] { Q_EMIT jobStarted(labelType, printer); },
                Qt::QueuedConnection);
        };
        Outcome outcome = steps(m_worker, announce);
        if (!outcome.thenSpool) {
            QMetaObject::invokeMethod(
                this,
                [this, labelType, outcome = std::move(outcome), done = std::move(done)] {
                    finish(labelType, outcome, done);
                },
                Qt::QueuedConnection);
            return;
        }
        m_spoolers.start([this, labelType, outcome = std::move(outcome), done = std::move(done)]() mutable {
            outcome.error = outcome.thenSpool();
            outcome.thenSpool = nullptr;
            QMetaObject::invokeMethod(
                this,
                [this, labelType, outcome = std::move(outcome), done = std::move(done)] {
                    finish(labelType, outcome, done);
                },
                Qt::QueuedConnection);
        });
    });
}

void PrintJobService::finish(const QString& labelType, const Outcome& outcome, const Done& done)
{
    if (done)
        done(outcome);
    if (outcome.printer)
        Q_EMIT jobFinished(labelType, *outcome.printer, !outcome.error, outcome.error.value_or(QString()));
}
