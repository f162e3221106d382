// The renderer pool with real renderer processes: limits, deaths and stops
// fail their own job only, and the next job is drawn.

#include "fake_renderer.h"
#include "hostile_pdf.h"
#include "printing_test_support.h"
#include "qt_test_app.h"
#include "renderer_pool.h"
#include "system_log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

// 288 by 432 points is 4 by 6 inches at 72 points to the inch, the same size that drawOn asks the
// renderer to draw.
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
    if (const auto* error = std::get_if<PrintFailure>(&acquired))
        return {0, error->description(), (error->blame() == PrintFailure::Blame::agent)};
    auto& job = *std::get<0>(acquired);
    auto facts = job.open(pdf);
    if (const auto* error = std::get_if<PrintFailure>(&facts))
        return {0, error->description(), (error->blame() == PrintFailure::Blame::agent)};
    auto drawn = job.draw(QSizeF(288, 432));
    if (const auto* error = std::get_if<PrintFailure>(&drawn))
        return {0, error->description(), (error->blame() == PrintFailure::Blame::agent)};
    return {std::get<RendererPool::Drawing>(drawn).document.size(), {}, false};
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
        // Its renderer was forked from the template, which outlives it.
        EXPECT_NE(pool.templateProcessId(), 0) << c.name;
        EXPECT_EQ(hostile.error, c.message) << c.name;
        EXPECT_FALSE(hostile.agentFault) << c.name;
        const Result next = drawOn(pool, ordinaryLabel());
        EXPECT_EQ(next.error, QString()) << c.name;
        EXPECT_GT(next.drawnBytes, 0) << c.name;
    }
}

// A job renderer killed mid-job fails that job only: a job drawing beside
// it and the next job are drawn, from the same template.
TEST(RendererPool, KilledRendererFailsItsJobAsTheAgentsFaultAndIsReplaced)
{
    qtTestApp();
    RendererPool pool(RendererSettings{{}, 2});
    auto hostile = pool.acquire();
    auto beside = pool.acquire();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(hostile));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(beside));
    RendererPool::Job& doomed = *std::get<0>(hostile);
    RendererPool::Job& other = *std::get<0>(beside);
    const int origin = pool.templateProcessId();
    ASSERT_GT(origin, 0);
    auto result = std::async(std::launch::async, [&] {
        auto facts = doomed.open(HostilePdf::nestedForms());
        if (const auto* error = std::get_if<PrintFailure>(&facts))
            return *error;
        auto drawn = doomed.draw(QSizeF(288, 432));
        if (const auto* error = std::get_if<PrintFailure>(&drawn))
            return *error;
        return PrintFailure::operationFailed();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(doomed.processId(), SIGKILL);
    const PrintFailure killed = result.get();
    EXPECT_EQ(killed.description(), QStringLiteral("The PDF renderer stopped unexpectedly."));
    EXPECT_TRUE(killed.blame() == PrintFailure::Blame::agent);

    ASSERT_TRUE(std::holds_alternative<RendererWire::Facts>(other.open(ordinaryLabel())));
    EXPECT_TRUE(std::holds_alternative<RendererPool::Drawing>(other.draw(QSizeF(288, 432))));
    std::get<0>(hostile).reset();
    std::get<0>(beside).reset();
    const Result next = drawOn(pool, ordinaryLabel());
    EXPECT_EQ(next.error, QString());
    EXPECT_GT(next.drawnBytes, 0);
    EXPECT_EQ(pool.templateProcessId(), origin);
}

// The template that renderers are forked from dies: a job holding one of
// its renderers still draws, every later job is drawn, and a new template
// takes its place.
TEST(RendererPool, JobsStillPrintWhenTheTemplateDies)
{
    qtTestApp();
    RendererPool pool(RendererSettings{{}, 1});
    for (int round = 0; round < 2; ++round) {
        auto acquired = pool.acquire();
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(acquired)) << round;
        RendererPool::Job& job = *std::get<0>(acquired);
        const int origin = pool.templateProcessId();
        ASSERT_GT(origin, 0) << round;
        ASSERT_EQ(::kill(origin, SIGKILL), 0) << round;
        ASSERT_TRUE(std::holds_alternative<RendererWire::Facts>(job.open(ordinaryLabel()))) << round;
        EXPECT_TRUE(std::holds_alternative<RendererPool::Drawing>(job.draw(QSizeF(288, 432)))) << round;
        std::get<0>(acquired).reset();

        for (int i = 0; i < 3; ++i) {
            const Result next = drawOn(pool, ordinaryLabel());
            EXPECT_EQ(next.error, QString()) << round << ", job " << i;
            EXPECT_GT(next.drawnBytes, 0) << round << ", job " << i;
        }
        QElapsedTimer waited;
        waited.start();
        while ((pool.templateProcessId() == origin || pool.templateProcessId() == 0) && waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(pool.templateProcessId(), origin) << round;
        EXPECT_NE(pool.templateProcessId(), 0) << round;
    }
}

// A renderer program that cannot serve as a template (here a stand-in) is
// run plainly for every job, and the log says so once.
TEST(RendererPool, AProgramThatIsNoTemplateIsRunPlainly)
{
    qtTestApp();
    QStringList lines;
    std::mutex lock;
    setSystemLogSink([&](const QString& line) {
        std::lock_guard held(lock);
        lines.append(line);
    });
    {
        QTemporaryDir folder;
        RendererPool pool(RendererSettings{fakeRendererProgram(folder.path(), 1000), 1});
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(drawOn(pool, ordinaryLabel()).error, QString()) << i;
        EXPECT_EQ(pool.templateProcessId(), 0);
    }
    setSystemLogSink({});
    EXPECT_EQ(lines.filter(QStringLiteral("start each on its own")).size(), 1) << lines.join(u'\n').toStdString();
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
    // The lambdas below use std::get<0>, which throws if the variant holds an error, so both are
    // checked first.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(first));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(second));
    auto a = std::async(std::launch::async, [&] { return std::get<0>(first)->open(ordinaryLabel()); });
    auto b = std::async(std::launch::async, [&] { return std::get<0>(second)->open(pdfOfSize(100, 200)); });
    const auto factsA = a.get();
    const auto factsB = b.get();
    ASSERT_TRUE(std::holds_alternative<RendererWire::Facts>(factsA));
    ASSERT_TRUE(std::holds_alternative<RendererWire::Facts>(factsB));
    // value(0) gives a default size when the list is empty, so a missing page fails the comparison
    // instead of reading out of range.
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
        std::variant<RendererPool::Drawing, PrintFailure> drawn = PrintFailure::operationFailed();
        if (textPage) {
            drawn = job->drawTextPage({QSizeF(288, 432), {}});
        } else {
            ASSERT_TRUE(std::holds_alternative<RendererWire::Facts>(job->open(ordinaryLabel()))) << i;
            drawn = job->draw(QSizeF(288, 432));
        }
        ASSERT_TRUE(std::holds_alternative<RendererPool::Drawing>(drawn)) << i;
        EXPECT_TRUE(std::get<RendererPool::Drawing>(drawn).document.startsWith("%PDF")) << i;

        job.reset();
        const std::vector<int> running = pool.processIds();
        EXPECT_EQ(std::find(running.begin(), running.end(), pid), running.end()) << i;
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) << "renderer " << pid << " still runs";
    }
}

constexpr qint64 mebibyte = 1024 * 1024;

// The pool's renderers are fake ones that answer every drawing with
// `drawnBytes` bytes, as a renderer a hostile PDF took over could.
struct FakeRenderers {
    explicit FakeRenderers(qint64 drawnBytes)
        : program(fakeRendererProgram(folder.path(), drawnBytes))
    {
    }
    RendererSettings settings(int size) const { return RendererSettings{program, size}; }
    QTemporaryDir folder;
    QString program;
};

// A PDF of `size` bytes for the fake renderers, which read none of it.
QByteArray pdfBytes(qint64 size)
{
    return ordinaryLabel().leftJustified(qsizetype(size), ' ');
}

// A drawing is refused past its job's cap, eight times its PDF within 8 to
// 32 MiB, without being read: nothing of it stays counted.
TEST(RendererPool, ADrawingPastItsJobsCapFailsThatJob)
{
    qtTestApp();
    struct Case {
        const char* name;
        qint64 pdfBytes; // 0: a text page
        qint64 drawnBytes;
        QString error; // empty: drawn
    };
    const std::vector<Case> cases{
        {"a small PDF's floor", 1000, 8 * mebibyte + 1, QStringLiteral("The drawn PDF is larger than 8 MB.")},
        {"exactly the floor", 1000, 8 * mebibyte, {}},
        {"a text page's floor", 0, 8 * mebibyte + 1, QStringLiteral("The drawn PDF is larger than 8 MB.")},
        {"eight times a larger PDF", 2 * mebibyte, 16 * mebibyte + 1,
         QStringLiteral("The drawn PDF is larger than 16 MB.")},
        {"within eight times", 2 * mebibyte, 16 * mebibyte, {}},
        {"the renderers' own limit", 10 * mebibyte, 32 * mebibyte + 1,
         QStringLiteral("The drawn PDF is larger than 32 MB.")},
    };
    for (const Case& c : cases) {
        const FakeRenderers fake(c.drawnBytes);
        RequestBudget budget;
        RendererPool pool(fake.settings(1), &budget);
        auto acquired = pool.acquire();
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererPool::Job>>(acquired)) << c.name;
        RendererPool::Job& job = *std::get<0>(acquired);
        std::variant<RendererPool::Drawing, PrintFailure> drawn = PrintFailure::operationFailed();
        if (c.pdfBytes == 0) {
            drawn = job.drawTextPage({QSizeF(288, 432), {}});
        } else {
            ASSERT_TRUE(std::holds_alternative<RendererWire::Facts>(job.open(pdfBytes(c.pdfBytes)))) << c.name;
            drawn = job.draw(QSizeF(288, 432));
        }
        if (c.error.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<RendererPool::Drawing>(drawn)) << c.name;
            EXPECT_EQ(std::get<RendererPool::Drawing>(drawn).document.size(), c.drawnBytes) << c.name;
            EXPECT_EQ(budget.held(), c.drawnBytes) << c.name << ": counted while it is held";
            drawn = PrintFailure::operationFailed();
        } else {
            ASSERT_TRUE(std::holds_alternative<PrintFailure>(drawn)) << c.name;
            const PrintFailure& error = std::get<PrintFailure>(drawn);
            EXPECT_EQ(error.description(), c.error) << c.name;
            EXPECT_EQ(error.kind(), PrintFailure::Kind::pdfRefused) << c.name;
        }
        EXPECT_EQ(budget.held(), 0) << c.name;
    }
}

// Many jobs at once whose drawings are all kept cannot hold more than the
// budget: the drawings that fit are kept, each one after fails its job with
// the budget's message, and the budget is whole again once they go.
TEST(RendererPool, DrawingsHeldTogetherStayWithinTheBudget)
{
    qtTestApp();
    constexpr qint64 drawnBytes = 7 * mebibyte;
    constexpr int jobs = 16;
    constexpr int fit = int(RequestBudget::defaultCap / drawnBytes); // 9
    const FakeRenderers fake(drawnBytes);
    RequestBudget budget;
    std::vector<RendererPool::Drawing> kept;
    std::vector<PrintFailure> failed;
    {
        RendererPool pool(fake.settings(4), &budget);
        std::mutex lock;
        std::vector<std::thread> threads;
        for (int i = 0; i < jobs; ++i) {
            threads.emplace_back([&] {
                auto acquired = pool.acquire();
                std::variant<RendererPool::Drawing, PrintFailure> drawn = PrintFailure::operationFailed();
                if (auto* error = std::get_if<PrintFailure>(&acquired)) {
                    drawn = *error;
                } else {
                    auto& job = *std::get<0>(acquired);
                    auto facts = job.open(ordinaryLabel());
                    if (auto* error = std::get_if<PrintFailure>(&facts))
                        drawn = *error;
                    else
                        drawn = job.draw(QSizeF(288, 432));
                }
                std::lock_guard held(lock);
                EXPECT_LE(budget.held(), budget.cap());
                if (auto* drawing = std::get_if<RendererPool::Drawing>(&drawn))
                    kept.push_back(std::move(*drawing));
                else
                    failed.push_back(std::get<PrintFailure>(drawn));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(kept.size(), size_t(fit));
    EXPECT_EQ(budget.held(), fit * drawnBytes);
    ASSERT_EQ(failed.size(), size_t(jobs - fit));
    for (const PrintFailure& error : failed) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("Too many print jobs waiting: there is no room to hold this label's drawing now."));
        EXPECT_TRUE(error.kind() == PrintFailure::Kind::noRoom);
    }
    kept.clear();
    EXPECT_EQ(budget.held(), 0);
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
