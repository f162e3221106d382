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

using Outcome = PrintJobService::Outcome;

// The service's signals as they arrive, with the thread they arrive on.
struct Signals {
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

class PrintJobServiceTest : public ::testing::Test {
protected:
    PrintJobServiceTest()
    {
        qtTestApp();
        printing.addPrinter(u"Label"_s);
    }

    QTemporaryDir temp;
    CountingPrintingSystem printing;
    PrintJobService service{printing, SpoolerSettings{u"/bin/true"_s, temp.path()}};
};

// Jobs of one printer are submitted in arrival order, though the later ones
// were ready first; a job that fails before submission ends at once.
TEST_F(PrintJobServiceTest, JobsOfOnePrinterAreSubmittedInArrivalOrderAndReportOnTheMainThread)
{
    Signals heard(service);
    std::vector<QString> order;
    const auto job = [&](const QString& name, std::optional<QString> error) {
        service.enqueue(
            name, u"Label"_s,
            [name, error](PrintWorker& worker, const Announce& announce) -> Outcome {
                // Two steps of one job share one listing.
                worker.listing();
                worker.listing();
                announce(u"Label"_s);
                QThread::msleep(name == u"a" ? 300 : 0);
                if (error)
                    return {u"Label"_s, error, {}};
                return {u"Label"_s, std::nullopt, [](int& cupsJobId) {
                            cupsJobId = 7;
                            return std::optional<QString>();
                        }};
            },
            [&, name](const Outcome& outcome) {
                EXPECT_EQ(QThread::currentThread(), qtTestApp().thread());
                EXPECT_EQ(outcome.printer, u"Label"_s);
                EXPECT_EQ(outcome.cupsJobId, outcome.error ? 0 : 7) << "the id the submission learnt";
                order.push_back(name);
            });
    };
    job(u"a"_s, std::nullopt);
    job(u"b"_s, u"jammed"_s);
    job(u"c"_s, std::nullopt);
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
    service.enqueue(u"x"_s, QString(), [](PrintWorker&, const Announce&) { return Outcome{}; },
                    [&](const Outcome&) { done = true; });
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
    const auto job = [&](const QString& name, const QString& printer, int prepareMs, int submitMs,
                         PrintJobService::Work work) {
        service.enqueue(
            name, printer,
            [&trace, name, printer, prepareMs, submitMs](PrintWorker&, const Announce& announce) -> Outcome {
                announce(printer);
                trace.add(u"prepare "_s + name);
                QThread::msleep(prepareMs);
                trace.add(u"prepared "_s + name);
                return {printer, std::nullopt, [&trace, name, submitMs](int&) -> std::optional<QString> {
                            trace.add(u"submit "_s + name);
                            QThread::msleep(submitMs);
                            trace.add(u"submitted "_s + name);
                            return std::nullopt;
                        }};
            },
            [&done, name](const Outcome& outcome) {
                EXPECT_FALSE(outcome.error) << name.toStdString();
                done.push_back(name);
            },
            work);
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
    const auto job = [&](const QString& name, const QString& printer, bool blocks, PrintJobService::Work work) {
        service.enqueue(
            name, printer,
            [&trace, &busy, name, printer, blocks](PrintWorker&, const Announce& announce) -> Outcome {
                announce(printer);
                trace.add(name);
                if (blocks)
                    busy.acquire();
                return {printer, std::nullopt, [](int&) { return std::optional<QString>(); }};
            },
            [&ended](const Outcome&) { ++ended; }, work);
    };
    const auto drawing = PrintJobService::Work::drawing;
    const auto raw = PrintJobService::Work::raw;
    for (int i = 0; i < 3 * places; ++i)
        job(u"A"_s + QString::number(i), u"A"_s, true, drawing);
    job(u"B"_s, u"B"_s, false, drawing);
    job(u"C"_s, u"C"_s, false, drawing);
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
        job(u"raw A"_s + QString::number(i), u"A"_s, true, raw);
    job(u"raw B"_s, u"B"_s, false, raw);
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
    std::vector<Outcome> outcomes(size_t(service.drawingPlaces() + 1));
    std::vector<bool> ended(outcomes.size(), false);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        service.enqueue(
            u"pdf"_s, u"Label"_s,
            [&](PrintWorker&, const Announce& announce) -> Outcome {
                ++ran;
                announce(u"Label"_s);
                release.acquire();
                return {u"Label"_s, std::nullopt, [](int&) { return std::optional<QString>(); }};
            },
            [&, i](const Outcome& outcome) {
                outcomes[i] = outcome;
                ended[i] = true;
            });
    }
    ASSERT_TRUE(waitUntil([&] { return ended.back(); }, 10000));
    EXPECT_TRUE(outcomes.back().notStarted);
    EXPECT_EQ(outcomes.back().printer, u"Label"_s);
    EXPECT_TRUE(outcomes.back().error.value_or(QString()).endsWith(u"was not printed."_s));
    EXPECT_EQ(ran.load(), service.drawingPlaces()) << "the late job never ran";
    EXPECT_EQ(service.pendingJobs(), service.drawingPlaces());

    release.release(service.drawingPlaces());
    ASSERT_TRUE(waitUntil([&] { return std::all_of(ended.begin(), ended.end(), [](bool e) { return e; }); }, 10000));
    for (size_t i = 0; i + 1 < outcomes.size(); ++i)
        EXPECT_FALSE(outcomes[i].error) << i;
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
    std::vector<Outcome> outcomes;
    bool submitted = false;
    for (int i = 0; i < service.drawingPlaces() + 2; ++i) {
        service.enqueue(
            u"pdf"_s, u"Label"_s,
            [&](PrintWorker&, const Announce&) -> Outcome {
                drawing.release();
                release.acquire();
                return {u"Label"_s, std::nullopt, [&submitted](int&) {
                            submitted = true;
                            return std::optional<QString>();
                        }};
            },
            [&](const Outcome& outcome) { outcomes.push_back(outcome); });
    }
    ASSERT_TRUE(drawing.tryAcquire(service.drawingPlaces(), 10000));
    EXPECT_TRUE(service.stop(u"Stopped."_s));
    EXPECT_TRUE(hookCalled);
    ASSERT_EQ(outcomes.size(), size_t(service.drawingPlaces() + 2));
    for (const Outcome& outcome : outcomes) {
        EXPECT_TRUE(outcome.notStarted);
        EXPECT_EQ(outcome.error, u"Stopped."_s);
    }
    qtTestApp().processEvents();
    EXPECT_FALSE(submitted);
    EXPECT_EQ(service.pendingJobs(), 0);
}

} // namespace
