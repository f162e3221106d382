// Hostile PDFs against the real agent and a private CUPS scheduler: each is
// refused with a message naming the limit it passed, while the agent keeps
// answering, stays small and prints the next label. The renderers' time
// limits are lowered for these tests, but for one that shows the shipped
// ones.

#include "agent_process.h"
#include "paired_agent.h"
#include "hand_made_pdf.h"
#include "hostile_pdf.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>

namespace {
using namespace Qt::StringLiterals;

using PairedAgent::token;
using PairedAgent::writeFile;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory and its quarantine of freed blocks: the
// budget proper holds in the normal build; here the agent must still stay
// far from the gigabytes it once reached.
constexpr qint64 maxAgentRssKb = 400 * 1024;
#else
constexpr qint64 maxAgentRssKb = 60 * 1024;
#endif
// /status answers in milliseconds while a renderer draws; an agent that
// waited for the drawing would take seconds. How fast it answers is
// bench/run's to measure.
constexpr qint64 maxStatusMs = 1000;
// Low enough that each hostile PDF meets them within seconds, high enough
// that reading the page list of one that passes a page limit never does,
// even in the sanitizer build on a busy machine.
const QString loweredLimits = QStringLiteral("renderer-cpu=6000,renderer-wall=10000");


// A field of /proc/<pid>/status in kB; 0 when it cannot be read.
qint64 statusKb(qint64 pid, const QByteArray& field)
{
    QFile file(u"/proc/%1/status"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QByteArray labelPdf()
{
    return handMadePdf({QStringLiteral("[0 0 283.46 425.2]")}, {}, {}, "0 g 20 20 100 100 re f");
}

class HostilePdfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        ASSERT_TRUE(cups.start()) << cups.error().toStdString();
        PairedAgent::writeData(data.path(),
                  R"({"mappings":{"ups":{"printerName":"Label_4x6","paperSize":"100x150"}}})");
    }
    void startAgent(const QString& limits = loweredLimits)
    {
        AgentProcess::Options options = PairedAgent::options(data.path(), cups.cupsServer());
        if (!limits.isEmpty())
            options.environment[u"LUMETRA_TEST_LIMITS"_s] = limits;
        agent = std::make_unique<AgentProcess>(options);
        ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    }
    void TearDown() override
    {
        if (agent)
            agent->stop();
        cups.stop();
    }

    static QByteArray printBody(const QByteArray& content, const QString& jobId)
    {
        return QJsonDocument(QJsonObject{{u"labelType"_s, u"ups"_s}, {u"jobId"_s, jobId},
                                         {u"fileType"_s, u"pdf"_s}, {u"copies"_s, 1},
                                         {u"base64Content"_s, QString::fromLatin1(content.toBase64())}})
            .toJson(QJsonDocument::Compact);
    }
    RawResponse print(const QByteArray& content, const QString& jobId)
    {
        return RawHttp::exchange(
            agent->port(),
            RawHttp::request(u"POST"_s, u"/print"_s, {{u"Authorization"_s, u"Bearer "_s + token}},
                             printBody(content, jobId)),
            120000);
    }

    // What the agent did while one print was under way.
    struct Watched {
        RawResponse answer;
        qint64 slowestStatusMs = 0;
        qint64 slowestIdleStatusMs = 0; // before the print, for comparison
        qint64 peakRssKb = 0;
        qint64 elapsedMs = 0;
    };
    // Sends the print on a thread of its own and meanwhile asks /status and
    // reads the agent's resident memory; `during` runs once, mid-way.
    Watched watch(const QByteArray& content, const QString& jobId, const std::function<void()>& during = {})
    {
        Watched watched;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer status;
            status.start();
            RawHttp::exchange(agent->port(), RawHttp::request(u"GET"_s, u"/status"_s));
            watched.slowestIdleStatusMs = std::max(watched.slowestIdleStatusMs, status.elapsed());
        }
        QElapsedTimer clock;
        clock.start();
        auto answer = std::async(std::launch::async, [&] { return print(content, jobId); });
        bool ran = false;
        while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            QElapsedTimer status;
            status.start();
            const RawResponse r = RawHttp::exchange(agent->port(), RawHttp::request(u"GET"_s, u"/status"_s));
            EXPECT_EQ(r.status, 200);
            watched.slowestStatusMs = std::max(watched.slowestStatusMs, status.elapsed());
            watched.peakRssKb = std::max(watched.peakRssKb, statusKb(agent->pid(), "VmHWM"));
            if (during && !ran && clock.elapsed() > 1000) {
                ran = true;
                during();
            }
        }
        watched.answer = answer.get();
        watched.peakRssKb = std::max(watched.peakRssKb, statusKb(agent->pid(), "VmHWM"));
        watched.elapsedMs = clock.elapsed();
        return watched;
    }
    // The agent saves its log just after answering: waits for `expected`
    // entries and returns what is there.
    QJsonArray logEntries(qsizetype expected)
    {
        QJsonArray entries;
        for (int tries = 0; tries < 250; ++tries) {
            QFile file(data.filePath(u"print-log.json"_s));
            if (file.open(QIODevice::ReadOnly))
                entries = QJsonDocument::fromJson(file.readAll()).array();
            if (entries.size() >= expected)
                break;
            QThread::msleep(20);
        }
        return entries;
    }
    void expectOrdinaryLabelPrints(const QString& jobId)
    {
        const RawResponse r = print(labelPdf(), jobId);
        EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    }

    PrivateCups cups;
    QTemporaryDir data;
    std::unique_ptr<AgentProcess> agent;
};

TEST_F(HostilePdfs, EachIsRefusedByItsLimitAndTheAgentCarriesOn)
{
    startAgent();
    struct Case {
        const char* name;
        QByteArray pdf;
        QString message; // a pattern
    };
    const QString drawingLimit
        = u"^The PDF (needs more than 1024 MB|needs more than 6 seconds of processor time|takes more than 10 "
          u"seconds) to draw\\.$"_s;
    const std::vector<Case> cases{
        {"content-stream bomb", HostilePdf::contentStreamBomb(), drawingLimit},
        {"nested forms", HostilePdf::nestedForms(), drawingLimit},
        {"huge declared image", HostilePdf::hugeImage(), drawingLimit},
        {"one page listed 100,000 times", HostilePdf::onePageListed(),
         u"^The PDF has 100000 pages; at most 500 pages can be printed in one job\\.$"_s},
        {"1e30 MediaBox", HostilePdf::mediaBox(u"1000000000000000000000000000000"_s),
         u"^Page 1 of the PDF is 1e\\+30 x 1e\\+30 points; each side must be between 1 and 14,400 points\\.$"_s},
        {"0.001 MediaBox", HostilePdf::mediaBox(u"0.001"_s),
         u"^Page 1 of the PDF is 0.001 x 0.001 points; each side must be between 1 and 14,400 points\\.$"_s},
        {"501 pages", HostilePdf::pages(501),
         u"^The PDF has 501 pages; at most 500 pages can be printed in one job\\.$"_s},
    };
    int logged = 0;
    for (const Case& c : cases) {
        const QString jobId = u"hostile-"_s + QString::number(logged);
        const Watched watched = watch(c.pdf, jobId);
        EXPECT_EQ(watched.answer.status, 400) << c.name << "\n" << watched.answer.raw.left(400).toStdString();
        const QString error = watched.answer.json().value(u"error"_s).toString();
        EXPECT_TRUE(QRegularExpression(c.message).match(error).hasMatch()) << c.name << ": " << error.toStdString();
        EXPECT_LT(watched.elapsedMs, 60000) << c.name;
        EXPECT_LT(watched.slowestStatusMs, maxStatusMs)
            << c.name << " (slowest before the print: " << watched.slowestIdleStatusMs << " ms)";
        EXPECT_LT(watched.peakRssKb, maxAgentRssKb) << c.name;
        ++logged;
        const QJsonArray entries = logEntries(logged);
        ASSERT_GE(entries.size(), logged) << c.name;
        EXPECT_EQ(entries[0].toObject().value(u"error"_s).toString(), error) << c.name;
        EXPECT_EQ(entries[0].toObject().value(u"success"_s).toBool(), false) << c.name;

        expectOrdinaryLabelPrints(u"after-"_s + jobId);
        ++logged;
    }
    EXPECT_EQ(agent->process().state(), QProcess::Running);
}

TEST_F(HostilePdfs, RendererKilledMidJobFailsThatJobOnly)
{
    // The bomb must still be drawing when it is killed, a second in.
    startAgent(u"renderer-cpu=5000,renderer-wall=6000"_s);
    // The bomb keeps its renderer busy long enough to be killed mid-way.
    const Watched watched = watch(HostilePdf::contentStreamBomb(), u"killed"_s, [&] {
        // Every renderer but the one drawing sits idle; killing them all
        // hits the busy one too.
        for (const qint64 child : agent->children())
            ::kill(pid_t(child), SIGKILL);
    });
    EXPECT_EQ(watched.answer.status, 500) << watched.answer.raw.left(400).toStdString();
    EXPECT_EQ(watched.answer.json().value(u"error"_s).toString(), u"The PDF renderer stopped unexpectedly."_s);
    const QJsonArray entries = logEntries(1);
    ASSERT_GE(entries.size(), 1);
    EXPECT_EQ(entries[0].toObject().value(u"error"_s).toString(), u"The PDF renderer stopped unexpectedly."_s);
    expectOrdinaryLabelPrints(u"next"_s);
    ASSERT_TRUE(cups.waitUntilIdle());
    EXPECT_TRUE(cups.waitForOutput(u"Label_4x6.zpl"_s));
}

// The shipped limits, unlowered: a drawing that burns processor time is
// stopped at 20 s of it (or at 25 s in all, when a busy machine gives it
// less than a core), and one that is held without drawing is stopped at 25 s.
// The drawings paint nothing, so they reach the time limits and not the
// memory limit.
TEST_F(HostilePdfs, TheShippedTimeLimitsHold)
{
    startAgent(QString());
    // Renderers that draw spend processor time; idle ones sit in a read.
    const auto ticks = [&] {
        std::map<qint64, qint64> spent;
        for (const qint64 child : agent->children()) {
            QFile stat(u"/proc/%1/stat"_s.arg(child));
            if (stat.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> fields = stat.readAll().split(')').value(1).split(' ');
                spent[child] = fields.value(12).toLongLong() + fields.value(13).toLongLong(); // utime + stime
            }
        }
        return spent;
    };
    const auto busyRenderers = [&] {
        const std::map<qint64, qint64> before = ticks();
        QThread::msleep(500);
        QList<qint64> busy;
        for (const auto& [child, spent] : ticks()) {
            if (before.contains(child) && spent - before.at(child) >= 5)
                busy.append(child);
        }
        return busy;
    };
    // The pool's renderers load their fonts as they start (slowly in the
    // sanitizer build): only the two drawings may be busy below.
    for (int tries = 0; tries < 60 && !busyRenderers().isEmpty(); ++tries) {
    }

    QElapsedTimer clock;
    clock.start();
    const QByteArray slow = HostilePdf::slowDrawing(8);
    auto burning = std::async(std::launch::async, [&] { return print(slow, u"burning"_s); });
    auto held = std::async(std::launch::async, [&] { return print(slow, u"held"_s); });
    // Both renderers draw; one of them is stopped where it is.
    QList<qint64> drawing;
    for (int tries = 0; tries < 30 && drawing.size() != 2; ++tries)
        drawing = busyRenderers();
    ASSERT_EQ(drawing.size(), 2) << "two renderers drawing";
    ASSERT_EQ(::kill(pid_t(drawing.front()), SIGSTOP), 0);

    const RawResponse first = burning.get();
    const RawResponse second = held.get();
    EXPECT_GE(clock.elapsed(), 20000);
    const QStringList errors{first.json().value(u"error"_s).toString(), second.json().value(u"error"_s).toString()};
    EXPECT_EQ(first.status, 400) << first.raw.left(300).toStdString();
    EXPECT_EQ(second.status, 400) << second.raw.left(300).toStdString();
    EXPECT_TRUE(errors.contains(u"The PDF takes more than 25 seconds to draw."_s)) << errors.join(u" | "_s).toStdString();
    for (const QString& error : errors) {
        EXPECT_TRUE(error == u"The PDF takes more than 25 seconds to draw."_s
                    || error == u"The PDF needs more than 20 seconds of processor time to draw."_s)
            << error.toStdString();
    }
    expectOrdinaryLabelPrints(u"after"_s);
}

} // namespace
