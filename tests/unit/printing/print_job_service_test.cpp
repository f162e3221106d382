#include "print_job_service.h"
#include "printing_test_support.h"
#include "qt_test_app.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// Counts listings and notes the thread each ran on.
class CountingPrintingSystem : public FakePrintingSystem {
public:
    PrinterListing listing() override
    {
        threads.append(QThread::currentThread());
        return FakePrintingSystem::listing();
    }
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

TEST_F(PrintJobServiceTest, JobsRunInOrderOnOneWorkerAndReportOnTheMainThread)
{
    Signals heard(service);
    std::vector<QString> order;
    const auto job = [&](const QString& name, std::optional<QString> error) {
        service.enqueue(
            name,
            [name, error](PrintWorker& worker, const Announce& announce) -> Outcome {
                // Two steps of one job share one listing.
                worker.listing();
                worker.listing();
                announce(u"Label"_s);
                QThread::msleep(name == u"a" ? 100 : 0);
                return {u"Label"_s, error, {}};
            },
            [&, name](const Outcome& outcome) {
                EXPECT_EQ(QThread::currentThread(), qtTestApp().thread());
                EXPECT_EQ(outcome.printer, u"Label"_s);
                order.push_back(name);
            });
    };
    job(u"a"_s, std::nullopt);
    job(u"b"_s, u"jammed"_s);
    job(u"c"_s, std::nullopt);
    EXPECT_TRUE(order.empty()) << "the caller never waits for a job";
    ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }, 10000));
    EXPECT_EQ(order, (std::vector<QString>{u"a"_s, u"b"_s, u"c"_s}));

    ASSERT_EQ(printing.threads.size(), 3) << "one listing per job";
    EXPECT_NE(printing.threads[0], qtTestApp().thread());
    EXPECT_EQ(printing.threads[1], printing.threads[0]);
    EXPECT_EQ(printing.threads[2], printing.threads[0]);

    EXPECT_EQ(heard.started, (QList<QStringList>{{u"a"_s, u"Label"_s}, {u"b"_s, u"Label"_s}, {u"c"_s, u"Label"_s}}));
    EXPECT_EQ(heard.finished, (QList<QStringList>{{u"a"_s, u"Label"_s, u"ok"_s, QString()},
                                                  {u"b"_s, u"Label"_s, u"failed"_s, u"jammed"_s},
                                                  {u"c"_s, u"Label"_s, u"ok"_s, QString()}}));
}

TEST_F(PrintJobServiceTest, JobWithoutPrinterIsNeverAnnounced)
{
    Signals heard(service);
    bool done = false;
    service.enqueue(u"x"_s, [](PrintWorker&, const Announce&) { return Outcome{}; }, [&](const Outcome&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    EXPECT_TRUE(heard.started.isEmpty());
    EXPECT_TRUE(heard.finished.isEmpty());
}

// A spooler run happens beside the worker: the job behind a slow one is
// done first, and the slow one still ends with its own outcome.
TEST_F(PrintJobServiceTest, SlowSpoolerRunDoesNotHoldUpTheNextJob)
{
    std::vector<QString> order;
    service.enqueue(
        u"slow"_s,
        [](PrintWorker&, const Announce& announce) -> Outcome {
            announce(u"Label"_s);
            return {u"Label"_s, std::nullopt, [](int&) {
                        QThread::msleep(500);
                        return std::optional<QString>(u"spooler said no"_s);
                    }};
        },
        [&](const Outcome& outcome) {
            EXPECT_EQ(outcome.error, u"spooler said no"_s);
            order.push_back(u"slow"_s);
        });
    service.enqueue(
        u"quick"_s, [](PrintWorker&, const Announce&) { return Outcome{u"Label"_s, std::nullopt, {}}; },
        [&](const Outcome&) { order.push_back(u"quick"_s); });
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }, 10000));
    EXPECT_EQ(order, (std::vector<QString>{u"quick"_s, u"slow"_s}));
}

} // namespace
