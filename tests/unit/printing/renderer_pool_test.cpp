// The renderer pool with real renderer processes: limits, deaths and stops
// fail their own job only, and the next job is drawn.

#include "hostile_pdf.h"
#include "printing_test_support.h"
#include "qt_test_app.h"
#include "renderer_pool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <set>
#include <thread>

namespace {

QByteArray ordinaryLabel()
{
    return handMadePdf({QStringLiteral("[0 0 288 432]")});
}

// Opens and draws `pdf` on a renderer of the pool: the drawn bytes' size,
// or the failure text with whether the agent is to blame.
struct Result {
    qsizetype drawnBytes = 0;
    QString error;
    bool agentFault = false;
};
Result drawOn(RendererPool& pool, const QByteArray& pdf)
{
    auto acquired = pool.acquire();
    if (const auto* error = std::get_if<PrintError>(&acquired))
        return {0, error->description(), error->isAgentFault()};
    auto& job = *std::get<0>(acquired);
    auto facts = job.open(pdf);
    if (const auto* error = std::get_if<PrintError>(&facts))
        return {0, error->description(), error->isAgentFault()};
    auto drawn = job.draw(QSizeF(288, 432));
    if (const auto* error = std::get_if<PrintError>(&drawn))
        return {0, error->description(), error->isAgentFault()};
    return {std::get<QByteArray>(drawn).size(), {}, false};
}

TEST(RendererPool, EachLimitFailsItsJobWithItsMessageAndTheNextJobIsDrawn)
{
    qtTestApp();
    struct Case {
        const char* name;
        RendererSettings settings;
        QByteArray pdf;
        QString message;
    };
    // Small limits, so each is reached quickly even on a busy machine.
    const std::vector<Case> cases{
        {"processor time", {{}, 1, 1024, 1, 600}, HostilePdf::nestedForms(),
         QStringLiteral("The PDF needs more than 1 seconds of processor time to draw.")},
        {"wall time", {{}, 1, 1024, 600, 1}, HostilePdf::nestedForms(),
         QStringLiteral("The PDF takes more than 1 seconds to draw.")},
        {"address space", {{}, 1, 512, 600, 600}, HostilePdf::contentStreamBomb(),
         QStringLiteral("The PDF needs more than 512 MB to draw.")},
    };
    for (const Case& c : cases) {
        RendererPool pool(c.settings);
        const Result hostile = drawOn(pool, c.pdf);
        EXPECT_EQ(hostile.error, c.message) << c.name;
        EXPECT_FALSE(hostile.agentFault) << c.name;
        const Result next = drawOn(pool, ordinaryLabel());
        EXPECT_EQ(next.error, QString()) << c.name;
        EXPECT_GT(next.drawnBytes, 0) << c.name;
    }
}

TEST(RendererPool, KilledRendererFailsItsJobAsTheAgentsFaultAndIsReplaced)
{
    qtTestApp();
    RendererPool pool(RendererSettings{{}, 1});
    auto result = std::async(std::launch::async, [&] { return drawOn(pool, HostilePdf::nestedForms()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const int pid : pool.processIds())
        ::kill(pid, SIGKILL);
    const Result killed = result.get();
    EXPECT_EQ(killed.error, QStringLiteral("The PDF renderer stopped unexpectedly."));
    EXPECT_TRUE(killed.agentFault);
    const Result next = drawOn(pool, ordinaryLabel());
    EXPECT_EQ(next.error, QString());
    EXPECT_GT(next.drawnBytes, 0);
}

TEST(RendererPool, StopAllEndsEveryJobAtOnce)
{
    qtTestApp();
    RendererPool pool(RendererSettings{{}, 2});
    std::vector<std::future<Result>> jobs;
    for (int i = 0; i < 2; ++i)
        jobs.push_back(std::async(std::launch::async, [&] { return drawOn(pool, HostilePdf::nestedForms()); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    QElapsedTimer clock;
    clock.start();
    pool.stopAll();
    for (auto& job : jobs) {
        const Result stopped = job.get();
        EXPECT_EQ(stopped.error, QStringLiteral("The PDF renderer was stopped because Lumetra is quitting."));
        EXPECT_TRUE(stopped.agentFault);
    }
    // At once, not at the drawings' limits (20 s and more).
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(drawOn(pool, ordinaryLabel()).error,
              QStringLiteral("The PDF renderer was stopped because Lumetra is quitting."));
}

TEST(RendererPool, JobsDrawInParallel)
{
    qtTestApp();
    RendererPool pool(RendererSettings{{}, 2});
    // Two jobs each holding a renderer at once: neither waits for the other.
    auto first = pool.acquire();
    auto second = pool.acquire();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(first));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(second));
    auto a = std::async(std::launch::async, [&] { return std::get<0>(first)->open(ordinaryLabel()); });
    auto b = std::async(std::launch::async, [&] { return std::get<0>(second)->open(pdfOfSize(100, 200)); });
    const auto factsA = a.get();
    const auto factsB = b.get();
    ASSERT_TRUE(std::holds_alternative<RendererWire::Facts>(factsA));
    ASSERT_TRUE(std::holds_alternative<RendererWire::Facts>(factsB));
    EXPECT_EQ(std::get<RendererWire::Facts>(factsB).pageSizes.value(0), QSizeF(100, 200));
    EXPECT_NE(pool.processIds().size(), 0u);
}

// Every job, a text page too, is drawn by a renderer of its own that was
// running before the job came (its replacement starts while it draws) and
// is gone when the job ends: no renderer sees two customers' labels.
TEST(RendererPool, EachJobHasARendererOfItsOwnThatEndsWithIt)
{
    qtTestApp();
    constexpr int size = 2;
    RendererPool pool(RendererSettings{{}, size});
    std::set<int> used;
    for (int i = 0; i < 5; ++i) {
        auto acquired = pool.acquire();
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(acquired)) << i;
        std::unique_ptr<RendererPool::Job> job = std::move(std::get<0>(acquired));
        const int pid = job->processId();
        EXPECT_TRUE(used.insert(pid).second) << "job " << i << " got the renderer of an earlier one";
        // The pool is full again while the job runs.
        QElapsedTimer waited;
        waited.start();
        while (pool.processIds().size() < size_t(size + 1) && waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(pool.processIds().size(), size_t(size + 1)) << i;

        const bool textPage = i % 2 == 1;
        std::variant<QByteArray, PrintError> drawn = PrintError::operationFailed();
        if (textPage) {
            drawn = job->drawTextPage({QSizeF(288, 432), {}});
        } else {
            ASSERT_TRUE(std::holds_alternative<RendererWire::Facts>(job->open(ordinaryLabel()))) << i;
            drawn = job->draw(QSizeF(288, 432));
        }
        ASSERT_TRUE(std::holds_alternative<QByteArray>(drawn)) << i;
        EXPECT_TRUE(std::get<QByteArray>(drawn).startsWith("%PDF")) << i;

        job.reset();
        const std::vector<int> running = pool.processIds();
        EXPECT_EQ(std::find(running.begin(), running.end(), pid), running.end()) << i;
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) << "renderer " << pid << " still runs";
    }
}

} // namespace

namespace {

// A line of /proc/<pid>/<file> that starts with `prefix`.
QString procLine(int pid, const QString& file, const QString& prefix)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(file));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QString& line : QString::fromLatin1(status.readAll()).split(u'\n')) {
        if (line.startsWith(prefix))
            return line.simplified();
    }
    return {};
}

TEST(RendererPool, RenderersRunWithoutNewPrivilegesCoresOrRoomAndFiltered)
{
    qtTestApp();
    RendererPool pool(RendererSettings{{}, 1, 256});
    // A renderer a job gets has said hello: its walls are up.
    auto acquired = pool.acquire();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(acquired));
    const std::vector<int> pids{std::get<0>(acquired)->processId()};
    EXPECT_EQ(procLine(pids[0], QStringLiteral("status"), QStringLiteral("NoNewPrivs:")), QStringLiteral("NoNewPrivs: 1"));
    EXPECT_EQ(procLine(pids[0], QStringLiteral("status"), QStringLiteral("Seccomp:")), QStringLiteral("Seccomp: 2"))
        << "this kernel refused the filter";
    EXPECT_EQ(procLine(pids[0], QStringLiteral("limits"), QStringLiteral("Max core file size")),
              QStringLiteral("Max core file size 0 0 bytes"));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(procLine(pids[0], QStringLiteral("limits"), QStringLiteral("Max address space")),
              QStringLiteral("Max address space 268435456 268435456 bytes"));
#endif
}

} // namespace
