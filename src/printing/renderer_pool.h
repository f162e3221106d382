#pragma once

#include "print_failure.h"
#include "renderer_wire.h"
#include "request_budget.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

class RendererProcess;
class RendererStarter;

// How the renderer processes are run.
struct RendererSettings {
    // Empty: $LUMETRA_RENDERER when set, else lumetra-renderer next to the
    // running executable or in ../lib/lumetra from it.
    QString program;
    int size = 0; // 0: one per core, 1 to 4
    int addressSpaceMb = 1024;
    int cpuSeconds = 20;  // processor time per job
    int wallSeconds = 25; // time per job, after which the agent kills it
};

// A warm pool of PDF renderer processes: PDF reading and drawing never run
// in the agent. Each job takes a fresh renderer for its document, and the
// renderer is killed when the job ends, never given another: a renderer
// that a hostile PDF took over sees that one customer's label, not the
// next. A replacement is started and greeted in the background as soon as
// a job takes one, so a job pays no process start. A renderer that dies,
// passes a limit or is killed fails its job only. Every call blocks the
// calling thread (never the event loop's) up to the job's time limit and
// may come from any thread.
class RendererPool {
public:
    // The documents the renderers draw are counted in `budget` (when given)
    // while they are held; it must outlive the pool and every drawing.
    explicit RendererPool(RendererSettings settings = {}, RequestBudget* budget = nullptr);
    // Kills every renderer.
    ~RendererPool();
    RendererPool(const RendererPool&) = delete;
    RendererPool& operator=(const RendererPool&) = delete;

    // A drawn document, and its bytes held in the pool's budget (none
    // without one) until the last copy of `held` goes.
    struct Drawing {
        QByteArray document;
        std::shared_ptr<const RequestBudget::Share> held;
    };

    // The most a renderer may answer a drawing with, for a PDF of `pdfBytes`
    // (0 for a text page).
    static qint64 drawingCap(qint64 pdfBytes);

    // One renderer held for one document: open it, then draw it (or draw a
    // text page). Kills and reaps the renderer when it goes.
    class Job {
    public:
        ~Job();
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;

        // The document's page count and page sizes; invalidPdf when it
        // does not open, or a limit's failure.
        std::variant<RendererWire::Facts, PrintFailure> open(const QByteArray& pdf);
        // The document drawn onto pages of `pageArea` points, ready to submit;
        // pdfRefused past drawingCap, noRoom when the budget cannot hold it.
        std::variant<Drawing, PrintFailure> draw(QSizeF pageArea);
        // The document's pages laid out as `draw` lays them, as 1-bit images
        // at `dpi` for a label printer (a RendererWire::Bitmap), with the
        // same limits.
        std::variant<Drawing, PrintFailure> drawBitmap(QSizeF pageArea, int dpi);
        // A one-page PDF of text, the same way.
        std::variant<Drawing, PrintFailure> drawTextPage(const RendererWire::TextPage& page);
        // The process id of the job's renderer (for tests).
        int processId() const;

    private:
        friend class RendererPool;
        Job(RendererPool& pool, std::shared_ptr<RendererProcess> process);
        // `held`, when given, gets the answer's share of the budget.
        std::variant<QByteArray, PrintFailure> exchange(RendererWire::Kind kind, const QByteArray& payload,
                                                      RendererWire::Kind expected, qint64 maxAnswer,
                                                      std::shared_ptr<const RequestBudget::Share>* held = nullptr);
        std::variant<Drawing, PrintFailure> drawing(RendererWire::Kind kind, const QByteArray& payload);
        PrintFailure ended(bool timedOut);
        PrintFailure tooLarge() const;

        RendererPool& m_pool;
        std::shared_ptr<RendererProcess> m_process;
        qint64 m_pdfBytes = 0;
        qint64 m_spentMs = 0; // the job's renderer time so far
        bool m_broken = false;
    };

    // A fresh renderer for one job, once one is ready and fewer than `size`
    // jobs hold one; rendererFailed when none can be had in time, none could
    // be started, or the pool was stopped.
    std::variant<std::unique_ptr<Job>, PrintFailure> acquire();

    // Kills every renderer, so each job in progress fails at once, and
    // starts no more. For quitting.
    void stopAll();

    const RendererSettings& settings() const { return m_settings; }
    // The process ids of the renderers now running, those of jobs and those
    // ready or starting (for measurements).
    std::vector<int> processIds() const;
    // The process id of the template the renderers are forked from, 0
    // while there is none (for tests).
    int templateProcessId() const;
    // The pool size for this machine: one per core, 1 to 4.
    static int defaultSize();
    static QString defaultProgram();

private:
    // Under m_lock: starts in the background as many renderers as the
    // ready and starting ones fall short of `size`.
    void refill();
    // A starter thread: warms what is asked, until the pool stops.
    void warmInTurn();
    // One renderer (started here unless given) greeted, then ready; on a
    // starter thread.
    void warmOne(std::shared_ptr<RendererProcess> process);
    std::shared_ptr<RendererProcess> startOne();
    bool greet(RendererProcess& process);
    void release(std::shared_ptr<RendererProcess> process);

    const RendererSettings m_settings;
    RequestBudget* const m_budget;
    const std::unique_ptr<RendererStarter> m_starter;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<RendererProcess>> m_ready; // greeted, never used
    std::vector<std::shared_ptr<RendererProcess>> m_all;  // ready, starting and busy
    int m_starting = 0;
    int m_busy = 0;
    int m_waiting = 0; // jobs waiting in acquire
    int m_failedStarts = 0; // renderers that did not start or greet, ever
    bool m_stopped = false;
    bool m_filterNoted = false;
    bool m_filesNoted = false;
    // Replacements start on these: never on a job's thread nor the event
    // loop's. Null: one to start.
    std::deque<std::shared_ptr<RendererProcess>> m_toWarm;
    std::condition_variable m_warmWanted;
    std::vector<std::thread> m_starters;
};
