#include "print_job_service.h"
#include "printing_test_support.h"
#include "qt_test_app.h"

#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// Counts listings and notes the thread each ran on. Jobs list side by
// side, so the notes are taken under a lock.
class CountingPrintingSystem : public FakePrintingSystem {
public:
    PrinterListing listing() override
    {
        {
            QMutexLocker lock(&mutex);
            threads.append(QThread::currentThread());
        }
        return FakePrintingSystem::listing();
    }
    QMutex mutex;
    QList<QThread*> threads;
};


// The service's signals as they arrive, with the thread they arrive on.
struct Signals {
    // Without a context object these lambdas run directly on the emitting thread, so the checks
    // inside prove where the service emits. They keep this, so the object must stay in place until
    // the last signal has come.
    explicit Signals(PrintJobService& service)
    {
        QObject::connect(&service, &PrintJobService::jobStarted, [this](const QString& label, const QString& printer) {
            EXPECT_EQ(QThread::currentThread(), qtTestApp().thread());
            started.append(QStringList{label, printer});
        });
        QObject::connect(&service, &PrintJobService::jobFinished,
                         [this](const QString& label, const QString& printer, bool ok, const QString& error) {
                             EXPECT_EQ(QThread::currentThread(), qtTestApp().thread());
                             finished.append(QStringList{label, printer, ok ? u"ok"_s : u"failed"_s, error});
                         });
    }
    QList<QStringList> started;
    QList<QStringList> finished;
};
using Announce = std::function<void(const QString&)>;

// Stages a test scripts in place of the real drawing and handing over.
struct ScriptedStages final : PrintJobService::Stages {
    std::function<void(PrintJob&, PrintWorker&, const Announce&)> onPrepare;
    std::function<void(PrintJob&)> onSubmit;
    void prepare(PrintJob& job, PrintWorker& worker, const Announce& announce) const override
    {
        if (onPrepare)
            onPrepare(job, worker, announce);
    }
    void submit(PrintJob& job, PrintingSystem&, const SpoolerSettings&) const override
    {
        if (onSubmit)
            onSubmit(job);
    }
};

// A job named `name` (its label type and job id) for `printer`'s lane.
PrintJob namedJob(const QString& name, const QString& printer, PrintJobService::Work work = PrintJobService::Work::drawing)
{
    PrintJob job;
    job.request.labelType = name;
    job.request.jobId = name;
    if (!printer.isEmpty())
        job.printer = printer;
    job.zpl = work == PrintJobService::Work::raw;
    return job;
}

class PrintJobServiceTest : public ::testing::Test {
protected:
    PrintJobServiceTest()
    {
        qtTestApp();
        printing.addPrinter(u"Label"_s);
    }

    QTemporaryDir temp;
    CountingPrintingSystem printing;
    // Declared last because it uses the printing system and the folder path; members are destroyed
    // in reverse, so the service goes first.
    PrintJobService service{printing, SpoolerSettings{u"/bin/true"_s, temp.path()}};
};

// Jobs of one printer are submitted in arrival order, though the later ones
// were ready first; a job that fails before submission ends at once.
TEST_F(PrintJobServiceTest, JobsOfOnePrinterAreSubmittedInArrivalOrderAndReportOnTheMainThread)
{
    Signals heard(service);
    std::vector<QString> order;
    ScriptedStages stages;
    stages.onPrepare = [](PrintJob& job, PrintWorker& worker, const Announce& announce) {
        // Two stages of one job share one listing.
        worker.listing();
        worker.listing();
        announce(u"Label"_s);
        QThread::msleep(job.request.jobId == u"a" ? 300 : 0);
        if (job.request.jobId == u"b")
            job.failure = PrintFailure::other(u"jammed"_s);
    };
    stages.onSubmit = [](PrintJob& job) { job.schedulerJobId = 7; };
    for (const QString& name : {u"a"_s, u"b"_s, u"c"_s}) {
        service.enqueue(namedJob(name, u"Label"_s), stages, [&, name](PrintJob&& job) {
            EXPECT_EQ(QThread::currentThread(), qtTestApp().thread());
            EXPECT_EQ(job.printer, u"Label"_s);
            EXPECT_EQ(job.schedulerJobId, job.failure ? 0 : 7) << "the id the submission learnt";
            order.push_back(name);
        });
    }
    EXPECT_TRUE(order.empty()) << "the caller never waits for a job";
    ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }, 10000));
    const auto at = [&](const QString& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(at(u"a"_s), at(u"c"_s));
    if (service.drawingPlaces() > 1) {
        EXPECT_EQ(order, (std::vector<QString>{u"b"_s, u"a"_s, u"c"_s})) << "c was ready before a";
    }

    ASSERT_EQ(printing.threads.size(), 3) << "one listing per job";
    for (QThread* thread : printing.threads)
        EXPECT_NE(thread, qtTestApp().thread());

    // Jobs start as drawing places free up, side by side.
    QList<QStringList> started = heard.started;
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (QList<QStringList>{{u"a"_s, u"Label"_s}, {u"b"_s, u"Label"_s}, {u"c"_s, u"Label"_s}}));
    QList<QStringList> finished = heard.finished;
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, (QList<QStringList>{{u"a"_s, u"Label"_s, u"ok"_s, QString()},
                                            {u"b"_s, u"Label"_s, u"failed"_s, u"jammed"_s},
                                            {u"c"_s, u"Label"_s, u"ok"_s, QString()}}));
}

TEST_F(PrintJobServiceTest, JobWithoutPrinterIsNeverAnnounced)
{
    Signals heard(service);
    bool done = false;
    ScriptedStages stages;
    service.enqueue(namedJob(u"x"_s, QString()), stages, [&](PrintJob&&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    EXPECT_TRUE(heard.started.isEmpty());
    EXPECT_TRUE(heard.finished.isEmpty());
}

// What a job did and when, as the threads saw it.
struct Trace {
    QMutex mutex;
    QStringList events;
    void add(const QString& event)
    {
        QMutexLocker lock(&mutex);
        events.append(event);
    }
    // Returns a copy made under the lock, so the caller can search it while other threads may
    // still add.
    QStringList snapshot()
    {
        QMutexLocker lock(&mutex);
        return events;
    }
};

// Preparation runs side by side; each printer still takes its jobs one at a
// time in arrival order, and a slow printer holds up no other printer.
TEST_F(PrintJobServiceTest, PrintersTakeJobsInArrivalOrderWithoutWaitingForEachOther)
{
    Trace trace;
    std::vector<QString> done;
    std::map<QString, std::pair<int, int>> times; // prepare and submit, in ms
    ScriptedStages stages;
    stages.onPrepare = [&trace, &times](PrintJob& job, PrintWorker&, const Announce& announce) {
        const QString name = job.request.jobId;
        announce(*job.printer);
        trace.add(u"prepare "_s + name);
        QThread::msleep(times.at(name).first);
        trace.add(u"prepared "_s + name);
    };
    stages.onSubmit = [&trace, &times](PrintJob& job) {
        const QString name = job.request.jobId;
        trace.add(u"submit "_s + name);
        QThread::msleep(times.at(name).second);
        trace.add(u"submitted "_s + name);
    };
    const auto job = [&](const QString& name, const QString& printer, int prepareMs, int submitMs,
                         PrintJobService::Work work) {
        times[name] = {prepareMs, submitMs};
        service.enqueue(namedJob(name, printer, work), stages, [&done, name](PrintJob&& job) {
            EXPECT_FALSE(job.failure) << name.toStdString();
            done.push_back(name);
        });
    };
    const auto drawing = PrintJobService::Work::drawing;
    job(u"slow"_s, u"Office"_s, 300, 600, drawing);
    job(u"quick"_s, u"Office"_s, 0, 0, drawing);
    job(u"label"_s, u"Label"_s, 0, 0, PrintJobService::Work::raw);
    ASSERT_TRUE(waitUntil([&] { return done.size() == 3; }, 10000));
    EXPECT_EQ(done, (std::vector<QString>{u"label"_s, u"slow"_s, u"quick"_s}));

    const QStringList events = trace.snapshot();
    EXPECT_LT(events.indexOf(u"submitted slow"_s), events.indexOf(u"submit quick"_s))
        << events.join(u", "_s).toStdString();
    EXPECT_LT(events.indexOf(u"submitted label"_s), events.indexOf(u"submitted slow"_s));
    if (service.drawingPlaces() > 1) {
        EXPECT_LT(events.indexOf(u"prepared quick"_s), events.indexOf(u"prepared slow"_s))
            << "the quick job is drawn while the slow one still is";
    }
}

// The drawing places go round the printers with PDFs waiting: behind a
// printer with three rounds of drawings queued, each other printer's PDF
// takes the next free place, before that printer's next one. Raw jobs are
// prepared a few per printer at once, so another printer's label starts
// while one printer's many wait.
TEST_F(PrintJobServiceTest, DrawingPlacesGoRoundThePrintersWithWork)
{
    const int places = service.drawingPlaces();
    Trace trace;
    QSemaphore busy;
    int ended = 0;
    ScriptedStages stages;
    stages.onPrepare = [&trace, &busy](PrintJob& job, PrintWorker&, const Announce& announce) {
        announce(*job.printer);
        trace.add(job.request.jobId);
        // Jobs of printer A are held until released.
        if (job.printer == u"A")
            busy.acquire();
    };
    const auto job = [&](const QString& name, const QString& printer, PrintJobService::Work work) {
        service.enqueue(namedJob(name, printer, work), stages, [&ended](PrintJob&&) { ++ended; });
    };
    const auto drawing = PrintJobService::Work::drawing;
    const auto raw = PrintJobService::Work::raw;
    for (int i = 0; i < 3 * places; ++i)
        job(u"A"_s + QString::number(i), u"A"_s, drawing);
    job(u"B"_s, u"B"_s, drawing);
    job(u"C"_s, u"C"_s, drawing);
    ASSERT_TRUE(waitUntil([&] { return trace.snapshot().size() == places; }, 10000));
    busy.release(1);
    ASSERT_TRUE(waitUntil([&] { return trace.snapshot().size() == places + 3; }, 10000))
        << trace.snapshot().join(u", "_s).toStdString();
    const QStringList order = trace.snapshot();
    EXPECT_EQ(order.mid(places), (QStringList{u"B"_s, u"C"_s, u"A"_s + QString::number(places)}))
        << order.join(u", "_s).toStdString();
    busy.release(3 * places - 1);
    ASSERT_TRUE(waitUntil([&] { return ended == 3 * places + 2; }, 10000));

    trace.events.clear();
    for (int i = 0; i < 10; ++i)
        job(u"raw A"_s + QString::number(i), u"A"_s, raw);
    job(u"raw B"_s, u"B"_s, raw);
    ASSERT_TRUE(waitUntil([&] { return trace.snapshot().contains(u"raw B"_s); }, 10000));
    QThread::msleep(100);
    EXPECT_EQ(trace.snapshot().size(), PrintJobService::maxRawPreparingPerPrinter + 1)
        << trace.snapshot().join(u", "_s).toStdString();
    busy.release(10);
    ASSERT_TRUE(waitUntil([&] { return ended == 3 * places + 2 + 11; }, 10000));
    EXPECT_EQ(trace.snapshot().size(), 11);
}

// A job that cannot start in time is answered without printing; the jobs
// drawing keep going.
TEST_F(PrintJobServiceTest, JobNotStartedInTimeEndsUnprinted)
{
    Signals heard(service);
    // Long enough for the first jobs to start on a busy machine.
    service.setStartLimit(std::chrono::milliseconds(3000));
    QSemaphore release;
    std::atomic<int> ran = 0;
    std::vector<PrintJob> outcomes(size_t(service.drawingPlaces() + 1));
    std::vector<bool> ended(outcomes.size(), false);
    ScriptedStages stages;
    stages.onPrepare = [&](PrintJob&, PrintWorker&, const Announce& announce) {
        ++ran;
        announce(u"Label"_s);
        release.acquire();
    };
    for (size_t i = 0; i < outcomes.size(); ++i) {
        service.enqueue(namedJob(u"pdf"_s, u"Label"_s), stages, [&, i](PrintJob&& job) {
            outcomes[i] = std::move(job);
            ended[i] = true;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return ended.back(); }, 10000));
    ASSERT_TRUE(outcomes.back().failure);
    EXPECT_EQ(outcomes.back().failure->kind(), PrintFailure::Kind::notStarted);
    EXPECT_EQ(outcomes.back().printer, u"Label"_s);
    EXPECT_TRUE(outcomes.back().failure->description().endsWith(u"was not printed."_s));
    EXPECT_EQ(ran.load(), service.drawingPlaces()) << "the late job never ran";
    EXPECT_EQ(service.pendingJobs(), service.drawingPlaces());

    release.release(service.drawingPlaces());
    ASSERT_TRUE(waitUntil([&] { return std::all_of(ended.begin(), ended.end(), [](bool e) { return e; }); }, 10000));
    for (size_t i = 0; i + 1 < outcomes.size(); ++i)
        EXPECT_FALSE(outcomes[i].failure) << i;
    EXPECT_EQ(ran.load(), service.drawingPlaces());
    EXPECT_EQ(heard.finished.size(), service.drawingPlaces()) << "the unannounced late job sends no signal";
}

// A stop answers every job not yet submitted at once, as not printed; the
// stop hook is what ends a drawing in progress.
TEST_F(PrintJobServiceTest, StopEndsJobsNotSubmittedAndCallsTheHook)
{
    QSemaphore drawing;
    QSemaphore release;
    bool hookCalled = false;
    service.setStopHook([&] {
        hookCalled = true;
        release.release(100);
    });
    std::vector<PrintJob> outcomes;
    bool submitted = false;
    ScriptedStages stages;
    stages.onPrepare = [&](PrintJob&, PrintWorker&, const Announce&) {
        drawing.release();
        release.acquire();
    };
    stages.onSubmit = [&submitted](PrintJob&) { submitted = true; };
    for (int i = 0; i < service.drawingPlaces() + 2; ++i)
        service.enqueue(namedJob(u"pdf"_s, u"Label"_s), stages, [&](PrintJob&& job) { outcomes.push_back(std::move(job)); });
    ASSERT_TRUE(drawing.tryAcquire(service.drawingPlaces(), 10000));
    EXPECT_TRUE(service.stop(u"Stopped."_s));
    EXPECT_TRUE(hookCalled);
    ASSERT_EQ(outcomes.size(), size_t(service.drawingPlaces() + 2));
    for (const PrintJob& outcome : outcomes) {
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), PrintFailure::Kind::notStarted);
        EXPECT_EQ(outcome.failure->description(), u"Stopped."_s);
    }
    qtTestApp().processEvents();
    EXPECT_FALSE(submitted);
    EXPECT_EQ(service.pendingJobs(), 0);
}

} // namespace
