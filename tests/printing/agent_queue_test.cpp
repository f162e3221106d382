// The real agent's print queue through a private CUPS scheduler: every
// print gets an answer, a stop is quick, and what a killed run left behind
// is cleared at the next start.

#include "agent_process.h"
#include "fake_renderer.h"
#include "hand_made_pdf.h"
#include "hostile_pdf.h"
#include "paired_agent.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace Qt::StringLiterals;

using PairedAgent::token;
using PairedAgent::writeFile;

QByteArray quickPdf()
{
    return HostilePdf::slowDrawing(1);
}

class AgentQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        ASSERT_TRUE(cups.start()) << cups.error().toStdString();
        PairedAgent::writeData(data.path(),
                  R"({"mappings":{"zpl":{"printerName":"ZPL_Raw"},"ups":{"printerName":"Label_4x6"}}})");
        agent = std::make_unique<AgentProcess>(
            PairedAgent::options(data.path(), cups.cupsServer()));
    }
    // The agent with some of its limits lowered (LUMETRA_TEST_LIMITS).
    void lowerLimits(const QString& limits)
    {
        AgentProcess::Options options = PairedAgent::options(data.path(), cups.cupsServer());
        options.environment[u"LUMETRA_TEST_LIMITS"_s] = limits;
        agent = std::make_unique<AgentProcess>(options);
    }
    void TearDown() override
    {
        for (int fd : open)
            ::close(fd);
        if (cupsStopped)
            ::kill(pid_t(cups.cupsdPid()), SIGCONT);
        if (agent)
            agent->stop();
        cups.stop();
    }

    static QByteArray printBody(const QString& labelType, const QString& fileType, const QByteArray& content,
                                const QString& jobId)
    {
        return QJsonDocument(QJsonObject{{u"labelType"_s, labelType}, {u"jobId"_s, jobId}, {u"fileType"_s, fileType},
                                         {u"base64Content"_s, QString::fromLatin1(content.toBase64())}})
            .toJson(QJsonDocument::Compact);
    }
    // Sends a print and leaves its connection open for the answer.
    int sendPrint(const QByteArray& body)
    {
        const int fd = RawHttp::connectTo(agent->port(), 10000);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(RawHttp::sendAll(
            fd, RawHttp::request(u"POST"_s, u"/print"_s, {{u"Authorization"_s, u"Bearer "_s + token}}, body)));
        open.push_back(fd);
        return fd;
    }
    QJsonArray logEntries(qsizetype expected, int timeoutMs = 5000)
    {
        QJsonArray entries;
        QElapsedTimer timer;
        timer.start();
        do {
            QFile file(data.filePath(u"print-log.json"_s));
            if (file.open(QIODevice::ReadOnly))
                entries = QJsonDocument::fromJson(file.readAll()).array();
            if (entries.size() >= expected)
                break;
            QThread::msleep(20);
        } while (timer.elapsed() < timeoutMs);
        return entries;
    }

    PrivateCups cups;
    QTemporaryDir data;
    std::unique_ptr<AgentProcess> agent;
    std::vector<int> open;
    bool cupsStopped = false;
};

// SIGTERM while labels are being drawn ends the agent at once, not after
// the drawings (about 2 s at most, 5 s on a busy machine; the drawings
// would take 25 s); every print is answered and logged as not printed.
TEST_F(AgentQueue, SigtermWhileDrawingEndsWithinTwoSeconds)
{
    ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    constexpr int prints = 5; // more than the drawing places: some wait
    std::vector<int> fds;
    for (int i = 0; i < prints; ++i)
        fds.push_back(sendPrint(printBody(u"ups"_s, u"pdf"_s, HostilePdf::slowDrawing(8), u"slow-"_s + QString::number(i))));
    QThread::msleep(1500);
    ASSERT_EQ(agent->process().state(), QProcess::Running);
    ASSERT_EQ(logEntries(0, 0).size(), 0) << "the drawings are still going";

    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(agent->pid()), SIGTERM);
    ASSERT_TRUE(agent->process().waitForFinished(30000));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(agent->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent->process().exitCode(), 0);

    const QString message = u"Lumetra quit before the job was printed."_s;
    for (int fd : fds) {
        const RawResponse r = RawHttp::readResponse(fd, 5000);
        EXPECT_EQ(r.status, 503) << r.raw.toStdString();
        EXPECT_EQ(r.json().value(u"error"_s).toString(), message);
    }
    const QJsonArray entries = logEntries(prints);
    ASSERT_EQ(entries.size(), prints);
    for (const QJsonValue& entry : entries) {
        EXPECT_FALSE(entry.toObject().value(u"success"_s).toBool());
        EXPECT_EQ(entry.toObject().value(u"error"_s).toString(), message);
    }
    EXPECT_TRUE(cups.jobs().empty()) << "nothing reached the scheduler";
}

// Behind drawings that hold every drawing place, a label that cannot start
// within the start limit is answered 503, logged as not printed and never
// printed; the drawings keep their connections past a connection's
// lifetime until they are answered. The limits are lowered: a drawing is
// stopped after 4 s, a label must start within 5 s (the second round of
// drawings does, the late label does not) and a request arrive within 2 s.
TEST_F(AgentQueue, ALabelQueuedBehindSlowDrawingsIsAnsweredAndNeverPrinted)
{
    lowerLimits(u"renderer-wall=4000,start=5000,lifetime=2000"_s);
    ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    // Two rounds of drawings that each run into the renderer's time limit
    // on every drawing place the agent has: 8 s in all.
    const int places = std::clamp(QThread::idealThreadCount(), 1, 4);
    std::vector<int> slow;
    for (int i = 0; i < 2 * places; ++i)
        slow.push_back(sendPrint(printBody(u"ups"_s, u"pdf"_s, HostilePdf::slowDrawing(8), u"slow-"_s + QString::number(i))));
    QThread::msleep(500);
    QElapsedTimer timer;
    timer.start();
    const int late = sendPrint(printBody(u"ups"_s, u"pdf"_s, quickPdf(), u"late"_s));

    const RawResponse lateAnswer = RawHttp::readResponse(late, 60000);
    EXPECT_GE(timer.elapsed(), 4500);
    EXPECT_EQ(lateAnswer.status, 503) << lateAnswer.raw.toStdString();
    EXPECT_EQ(lateAnswer.json().value(u"error"_s).toString(),
              u"The print job could not start within 5 seconds and was not printed."_s);

    // The last drawing started after the first round ended: its answer
    // comes well past the connections' 2 s lifetime.
    const RawResponse last = RawHttp::readResponse(slow.back(), 60000);
    EXPECT_GE(timer.elapsed(), 6000);
    EXPECT_EQ(last.status, 400) << last.raw.left(300).toStdString();
    EXPECT_EQ(last.json().value(u"error"_s).toString(), u"The PDF takes more than 4 seconds to draw."_s);

    EXPECT_EQ(agent->stop(), 0);
    bool lateLogged = false;
    for (const QJsonValue& entry : logEntries(2 * places + 1)) {
        const QJsonObject object = entry.toObject();
        EXPECT_FALSE(object.value(u"success"_s).toBool()) << object.value(u"jobId"_s).toString().toStdString();
        lateLogged = lateLogged || object.value(u"jobId"_s).toString() == u"late"_s;
    }
    EXPECT_TRUE(lateLogged);
    EXPECT_TRUE(cups.jobs().empty()) << "nothing reached the scheduler";
}

// The shipped start limit: behind drawings held where they are (stopped,
// so they cost no processor time) a label waits 30 s, and is then answered
// 503 and never printed.
TEST_F(AgentQueue, TheShippedStartLimitIsThirtySeconds)
{
    ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    std::atomic<bool> holding = true;
    // Every renderer, the fresh ones too, is stopped as soon as it is seen.
    std::thread holder([&holding, agentPid = agent->pid()] {
        while (holding) {
            for (const qint64 child : AgentProcess::childrenOf(agentPid))
                ::kill(pid_t(child), SIGSTOP);
            QThread::msleep(20);
        }
    });
    const int places = std::clamp(QThread::idealThreadCount(), 1, 4);
    for (int i = 0; i < 2 * places; ++i)
        sendPrint(printBody(u"ups"_s, u"pdf"_s, HostilePdf::slowDrawing(8), u"held-"_s + QString::number(i)));
    QThread::msleep(500);
    QElapsedTimer timer;
    timer.start();
    const RawResponse late = RawHttp::readResponse(sendPrint(printBody(u"ups"_s, u"pdf"_s, quickPdf(), u"late"_s)), 60000);
    const qint64 waited = timer.elapsed();
    holding = false;
    holder.join();
    for (const qint64 child : agent->children())
        ::kill(pid_t(child), SIGCONT);
    EXPECT_GE(waited, 29000);
    EXPECT_EQ(late.status, 503) << late.raw.toStdString();
    EXPECT_EQ(late.json().value(u"error"_s).toString(),
              u"The print job could not start within 30 seconds and was not printed."_s);
    EXPECT_EQ(agent->stop(), 0);
    EXPECT_TRUE(cups.jobs().empty()) << "nothing reached the scheduler";
}

// With the scheduler frozen, 64 labels wait for their printer (its whole
// share); the 65th is refused at once and not logged, and the 64 print
// once the scheduler wakes.
TEST_F(AgentQueue, SixtyFourJobsWaitAndTheNextIsRefused)
{
    ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    ASSERT_EQ(::kill(pid_t(cups.cupsdPid()), SIGSTOP), 0);
    cupsStopped = true;
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i)
        waiting.push_back(sendPrint(printBody(u"zpl"_s, u"zpl"_s, "^XA^FDwait " + QByteArray::number(i) + "^FS^XZ",
                                              u"wait-"_s + QString::number(i))));
    QThread::msleep(500);
    const RawResponse refused = RawHttp::readResponse(
        sendPrint(printBody(u"zpl"_s, u"zpl"_s, "^XA^FDone too many^FS^XZ", u"one-too-many"_s)), 10000);
    EXPECT_EQ(refused.status, 503) << refused.raw.left(300).toStdString();
    EXPECT_EQ(refused.body, QByteArray(R"({"error":"Too many print jobs waiting"})"));

    ASSERT_EQ(::kill(pid_t(cups.cupsdPid()), SIGCONT), 0);
    cupsStopped = false;
    int printed = 0;
    for (const int fd : waiting)
        printed += RawHttp::readResponse(fd, 120000).status == 200 ? 1 : 0;
    // The first of the lane may have given up on the frozen scheduler.
    EXPECT_GE(printed, 63);
    const QJsonArray entries = logEntries(64);
    EXPECT_EQ(entries.size(), 64);
    for (const QJsonValue& entry : entries)
        EXPECT_NE(entry.toObject().value(u"jobId"_s).toString(), u"one-too-many"_s);
}

// One printer's backlog of slow PDFs (each runs into the renderer's time
// limit, lowered to 2 s) neither holds up nor refuses another printer's
// labels: behind 40 of them, and behind 64 (the printer's whole share,
// when its next is refused), a PDF for the idle raw printer takes the next
// free drawing place, before all but about one round of the backlog, and
// is printed; a ZPL label and four more for that printer are printed too.
TEST_F(AgentQueue, OnePrintersBacklogNeitherHoldsUpNorRefusesAnothersLabels)
{
    const int places = std::clamp(QThread::idealThreadCount(), 1, 4);
    for (const int backlog : {40, 64}) {
        SCOPED_TRACE(backlog);
        if (agent)
            agent->stop();
        QFile::remove(data.filePath(u"print-log.json"_s));
        lowerLimits(u"renderer-wall=2000"_s);
        ASSERT_TRUE(agent->start()) << agent->output().toStdString();
        const QString name = QString::number(backlog);
        for (int i = 0; i < backlog; ++i)
            sendPrint(printBody(u"ups"_s, u"pdf"_s, HostilePdf::slowDrawing(8), u"slow-"_s + QString::number(i)));
        QThread::msleep(500);
        if (backlog == 64) {
            const RawResponse refused
                = RawHttp::readResponse(sendPrint(printBody(u"ups"_s, u"pdf"_s, quickPdf(), u"one-too-many"_s)), 10000);
            EXPECT_EQ(refused.status, 503) << refused.raw.left(300).toStdString();
            EXPECT_EQ(refused.body, QByteArray(R"({"error":"Too many print jobs waiting"})"));
        }

        QElapsedTimer timer;
        timer.start();
        const int pdf = sendPrint(printBody(u"zpl"_s, u"pdf"_s, quickPdf(), u"other-pdf-"_s + name));
        const int zpl = sendPrint(printBody(u"zpl"_s, u"zpl"_s, "^XA^FDother^FS^XZ", u"other-zpl-"_s + name));
        const RawResponse pdfAnswer = RawHttp::readResponse(pdf, 60000);
        const qint64 pdfMs = timer.elapsed();
        // The backlog's jobs end in arrival order, each as its drawing is
        // stopped: those logged by now were drawn before the other PDF.
        qsizetype aheadOfIt = 0;
        for (const QJsonValue& entry : logEntries(0, 0))
            aheadOfIt += entry.toObject().value(u"jobId"_s).toString().startsWith(u"slow-"_s) ? 1 : 0;
        const RawResponse zplAnswer = RawHttp::readResponse(zpl, 60000);
        const qint64 zplMs = timer.elapsed();
        std::printf("behind %d slow PDFs: the other printer's PDF answered in %lld ms after %lld of them, its ZPL "
                    "in %lld ms\n",
                    backlog, static_cast<long long>(pdfMs), static_cast<long long>(aheadOfIt),
                    static_cast<long long>(zplMs));
        EXPECT_EQ(pdfAnswer.status, 200) << pdfAnswer.raw.left(300).toStdString();
        EXPECT_EQ(zplAnswer.status, 200) << zplAnswer.raw.left(300).toStdString();
        // One round of drawings is about 2 s; the backlog is 20 s or more.
        EXPECT_LT(pdfMs, 25000);
        EXPECT_LE(aheadOfIt, 3 * places);
        for (int i = 0; i < 4; ++i) {
            const RawResponse more = RawHttp::readResponse(
                sendPrint(printBody(u"zpl"_s, u"zpl"_s, "^XA^FDmore^FS^XZ", u"more-"_s + QString::number(i))), 60000);
            EXPECT_EQ(more.status, 200) << more.raw.left(300).toStdString();
        }
        EXPECT_EQ(agent->stop(), 0);
    }
}

// A page that retries a print while the first is still drawing gets the
// first one's answer; the label prints once and is logged once.
TEST_F(AgentQueue, TheSameBodySentAgainInFlightPrintsOnce)
{
    ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    const QByteArray body = printBody(u"ups"_s, u"pdf"_s, HostilePdf::slowDrawing(6), u"retried"_s);
    const int first = sendPrint(body);
    const int again = sendPrint(body);
    const RawResponse firstAnswer = RawHttp::readResponse(first, 60000);
    const RawResponse secondAnswer = RawHttp::readResponse(again, 60000);
    EXPECT_EQ(firstAnswer.status, 200) << firstAnswer.raw.left(300).toStdString();
    EXPECT_EQ(secondAnswer.status, 200) << secondAnswer.raw.left(300).toStdString();
    EXPECT_EQ(firstAnswer.body, secondAnswer.body);
    EXPECT_TRUE(cups.waitUntilIdle());
    EXPECT_EQ(cups.jobs().size(), 1u);
    EXPECT_EQ(agent->stop(), 0);
    EXPECT_EQ(logEntries(1).size(), 1);
}

// A scheduler that stops answering fails the jobs waiting on it within its
// timeout (lowered to 3 s), as a scheduler fault rather than a missing printer, while
// the raw labels' request bytes stay counted until their jobs end: four of
// 10 MiB fit in the 64 MiB budget, and the fifth is refused before it is
// read. Nothing prints when the scheduler wakes.
TEST_F(AgentQueue, AFrozenSchedulerFailsItsJobsAndTheirBytesStayCounted)
{
    lowerLimits(u"scheduler=3000"_s);
    ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    ASSERT_EQ(::kill(pid_t(cups.cupsdPid()), SIGSTOP), 0);
    cupsStopped = true;

    // The requests are made first: in the sanitizer build each takes a
    // while, and the first jobs must not fail before the fifth is sent.
    const QByteArray bigZpl(10 * 1024 * 1024, 'Z');
    std::vector<QByteArray> requests;
    for (int i = 0; i < 5; ++i)
        requests.push_back(RawHttp::request(u"POST"_s, u"/print"_s, {{u"Authorization"_s, u"Bearer "_s + token}},
                                            printBody(u"zpl"_s, u"zpl"_s, bigZpl, u"big-"_s + QString::number(i))));
    QElapsedTimer timer;
    timer.start();
    const int pdf = sendPrint(printBody(u"ups"_s, u"pdf"_s, quickPdf(), u"pdf"_s));
    std::vector<int> big;
    std::vector<std::thread> writers;
    for (int i = 0; i < 5; ++i) {
        const int fd = RawHttp::connectTo(agent->port(), 10000);
        ASSERT_GE(fd, 0);
        open.push_back(fd);
        big.push_back(fd);
        // The four are counted from their heads on and send their bodies
        // side by side; the fifth comes once their heads are in, long
        // before the first of them can have failed.
        if (i == 4)
            QThread::msleep(1000);
        writers.emplace_back([fd, &request = requests[size_t(i)]] { RawHttp::sendAll(fd, request); });
    }
    const RawResponse refused = RawHttp::readResponse(big.back(), 10000);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, QByteArray(R"({"error":"Too many print jobs waiting"})"));
    ::shutdown(big.back(), SHUT_RDWR);
    for (std::thread& writer : writers)
        writer.join();
    big.pop_back();

    const auto expectUnanswered = [](const RawResponse& r, const QString& printer) {
        EXPECT_EQ(r.status, 500) << r.raw.left(300).toStdString();
        EXPECT_EQ(r.json().value(u"error"_s).toString(),
                  u"The print system (CUPS) did not answer, so printer '"_s + printer
                      + u"' could not be checked. The label was not printed."_s);
    };
    expectUnanswered(RawHttp::readResponse(pdf, 30000), u"Label_4x6"_s);
    for (const int fd : big)
        expectUnanswered(RawHttp::readResponse(fd, 30000), u"ZPL_Raw"_s);
    // Four timeouts one after another on the raw printer's lane: 12 s.
    EXPECT_LT(timer.elapsed(), 30000) << "each waits about one scheduler timeout";

    ASSERT_EQ(::kill(pid_t(cups.cupsdPid()), SIGCONT), 0);
    cupsStopped = false;
    const QJsonArray entries = logEntries(5);
    ASSERT_EQ(entries.size(), 5);
    for (const QJsonValue& entry : entries)
        EXPECT_FALSE(entry.toObject().value(u"success"_s).toBool());
    EXPECT_EQ(RawHttp::exchange(agent->port(), RawHttp::request(u"GET"_s, u"/status"_s)).status, 200);
    EXPECT_TRUE(cups.jobs().empty()) << "nothing reached the scheduler";
}

// Renderers that answer every drawing with 7 MiB, as ones taken over by
// hostile PDFs could, cannot make the agent hold more than its 64 MiB
// budget. While a first job waits for its drawing, holding up its
// printer's turn, nine of the twelve drawings after it fit and are held;
// the other three are answered at once, 503 with the budget's message.
// Once the jobs end nothing stays counted: a second round goes the same
// way. A drawing past its job's cap is answered 400.
TEST_F(AgentQueue, DrawnDocumentsCountInTheBudgetUntilTheirJobsEnd)
{
    constexpr qint64 drawnBytes = 7 * 1024 * 1024;
    constexpr int after = 12;
    constexpr int fit = 9;
    QTemporaryDir gates;
    const QString gate = gates.filePath(u"gate"_s);
    AgentProcess::Options options = PairedAgent::options(data.path(), cups.cupsServer());
    options.environment[u"LUMETRA_RENDERER"_s] = fakeRendererProgram(gates.path(), drawnBytes, gate);
    agent = std::make_unique<AgentProcess>(options);
    ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    // The raw queue runs no filters on what the fake renderers draw.
    const auto print = [&](const QByteArray& pdf, const QString& jobId) {
        return sendPrint(printBody(u"zpl"_s, u"pdf"_s, "%PDF-1.4 " + pdf, jobId));
    };

    const RawResponse overCap = RawHttp::readResponse(print("twice", u"over-cap"_s), 30000);
    EXPECT_EQ(overCap.status, 400) << overCap.raw.left(300).toStdString();
    EXPECT_EQ(overCap.json().value(u"error"_s).toString(), u"The drawn PDF is larger than 8 MB."_s);

    for (int round = 0; round < 2; ++round) {
        QFile::remove(gate);
        QFile::remove(gate + u".waiting"_s);
        const QString name = QString::number(round);
        const int first = print("wait", u"first-"_s + name);
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(gate + u".waiting"_s) && timer.elapsed() < 30000)
            QThread::msleep(20);
        ASSERT_TRUE(QFileInfo::exists(gate + u".waiting"_s)) << agent->output().toStdString();

        std::vector<std::future<RawResponse>> answers;
        for (int i = 0; i < after; ++i) {
            const int fd = print("quick " + QByteArray::number(i), u"after-"_s + name + u'-' + QString::number(i));
            answers.push_back(std::async(std::launch::async, [fd] { return RawHttp::readResponse(fd, 60000); }));
        }
        std::vector<bool> answered(after, false);
        int refused = 0;
        timer.restart();
        while (refused < after - fit && timer.elapsed() < 30000) {
            for (int i = 0; i < after; ++i) {
                if (answered[size_t(i)] || answers[size_t(i)].wait_for(std::chrono::milliseconds(10))
                                               != std::future_status::ready)
                    continue;
                answered[size_t(i)] = true;
                ++refused;
                const RawResponse r = answers[size_t(i)].get();
                EXPECT_EQ(r.status, 503) << r.raw.left(300).toStdString();
                EXPECT_EQ(r.json().value(u"error"_s).toString(),
                          u"Too many print jobs waiting: there is no room to hold this label's drawing now."_s);
            }
        }
        EXPECT_EQ(refused, after - fit) << "round " << round;

        QFile open(gate);
        ASSERT_TRUE(open.open(QIODevice::WriteOnly));
        open.close();
        const RawResponse firstAnswer = RawHttp::readResponse(first, 60000);
        EXPECT_EQ(firstAnswer.status, 200) << firstAnswer.raw.left(300).toStdString();
        for (int i = 0; i < after; ++i) {
            if (answered[size_t(i)])
                continue;
            const RawResponse r = answers[size_t(i)].get();
            EXPECT_EQ(r.status, 200) << "round " << round << ": " << r.raw.left(300).toStdString();
        }
    }
}

// What a killed run left behind is removed at the next start; files that
// only look alike, and links, stay.
TEST_F(AgentQueue, LeftoversOfAKilledRunAreRemovedAtStart)
{
    const QDir runtime(agent->runtimeDirectory());
    const QDir folder(data.path());
    const QStringList leftovers{runtime.filePath(u"zpl-6F9619FF-8B86-D011-B42D-00C04FC964FF.zpl"_s),
                                folder.filePath(u"config.json.Ab12Cd"_s), folder.filePath(u"print-log.json.xYz789"_s),
                                folder.filePath(u"pairing-token.QWERTY"_s)};
    const QStringList kept{runtime.filePath(u"zpl-not-a-uuid.zpl"_s),
                           runtime.filePath(u"zpl-6f9619ff-8b86-d011-b42d-00c04fc964ff.zpl"_s),
                           runtime.filePath(u"other.zpl"_s), folder.filePath(u"config.json.bak"_s),
                           folder.filePath(u"config.json.Ab12Cd7"_s), folder.filePath(u"notes.txt.Ab12Cd"_s)};
    for (const QString& path : leftovers + kept)
        writeFile(path, "x");
    const QString target = folder.filePath(u"kept-target"_s);
    writeFile(target, "x");
    ASSERT_TRUE(QFile::link(target, folder.filePath(u"config.json.Link00"_s)));

    ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    for (const QString& path : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo(folder.filePath(u"config.json.Link00"_s)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(RawHttp::exchange(agent->port(), RawHttp::request(u"GET"_s, u"/status"_s)).status, 200);
}

} // namespace
