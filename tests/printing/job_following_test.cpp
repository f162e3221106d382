// The real agent against a private CUPS scheduler: printer listings never
// hold up the event loop, queues report their state, and every job is
// followed to its end in the log and at GET /jobs/<id>.

#include "agent_process.h"
#include "paired_agent.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

using PairedAgent::token;
using PairedAgent::writeFile;


class JobFollowing : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        // The follower's questions are counted in the scheduler's log.
        cups.logEveryRequest = true;
        ASSERT_TRUE(cups.start()) << cups.error().toStdString();
        PairedAgent::writeData(data.path(),
                  R"({"mappings":{"zpl":{"printerName":"ZPL_Raw"},"held":{"printerName":"Held"},)"
                  R"("broken":{"printerName":"Broken"},"forgets":{"printerName":"Forgets"}}})");
    }
    void TearDown() override
    {
        if (cupsdStopped)
            ::kill(pid_t(cups.cupsdPid()), SIGCONT);
        if (agent)
            agent->stop();
        cups.stop();
    }
    // `limits` lowers some of the agent's limits (LUMETRA_TEST_LIMITS); by
    // default the follower asks four times a second, so a job's end shows
    // sooner than at the shipped once a second.
    void startAgent(const QString& limits = u"follow-interval=250"_s)
    {
        AgentProcess::Options options = PairedAgent::options(data.path(), cups.cupsServer());
        options.environment[u"LUMETRA_TEST_LIMITS"_s] = limits;
        agent = std::make_unique<AgentProcess>(options);
        ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    }
    void addQueue(const QString& name, const QStringList& options)
    {
        const auto added = cups.run(u"lpadmin"_s, QStringList{u"-p"_s, name, u"-E"_s} + options);
        ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    }

    RawResponse get(const QString& path, const QString& credential = token, int timeoutMs = 60000)
    {
        return RawHttp::exchange(agent->port(),
                                 RawHttp::request(u"GET"_s, path, {{u"Authorization"_s, u"Bearer "_s + credential}}),
                                 timeoutMs);
    }
    RawResponse print(const QString& labelType, const QString& jobId = {})
    {
        const QByteArray body = QJsonDocument(QJsonObject{{u"labelType"_s, labelType},
                                                          {u"jobId"_s, jobId.isEmpty() ? u"j-"_s + labelType : jobId},
                                                          {u"fileType"_s, u"zpl"_s},
                                                          {u"base64Content"_s, u"XlhBXlha"_s}})
                                    .toJson(QJsonDocument::Compact);
        return RawHttp::exchange(agent->port(),
                                 RawHttp::request(u"POST"_s, u"/print"_s, {{u"Authorization"_s, u"Bearer "_s + token}}, body),
                                 60000);
    }
    // GET /jobs/<id> until its jobState is one of `states`; the last answer.
    QJsonObject waitForJob(const QString& jobId, const QStringList& states, int timeoutMs = 60000)
    {
        QJsonObject answer;
        QDeadlineTimer deadline(timeoutMs);
        do {
            answer = get(u"/jobs/"_s + jobId).json();
            if (states.contains(answer.value(u"jobState"_s).toString()))
                break;
            QThread::msleep(200);
        } while (!deadline.hasExpired());
        return answer;
    }
    // The log entry on disk for a job id.
    QJsonObject logged(const QString& jobId)
    {
        QFile file(data.filePath(u"print-log.json"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array()) {
            if (entry.toObject().value(u"jobId"_s).toString() == jobId)
                return entry.toObject();
        }
        return {};
    }
    QJsonObject printerEntry(const QString& name)
    {
        for (const QJsonValue& printer : get(u"/printers"_s).json().value(u"printers"_s).toArray()) {
            if (printer.toObject().value(u"name"_s).toString() == name)
                return printer.toObject();
        }
        return {};
    }

    // Holds every job it gets until it is cancelled: each stays open.
    void addHeldQueue()
    {
        addQueue(u"Held"_s, {u"-v"_s, u"file:///dev/null"_s, u"-o"_s, u"job-hold-until-default=indefinite"_s});
    }
    static QString heldId(int i) { return u"held-"_s + QString::number(i); }
    void printHeld(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(print(u"held"_s, heldId(i)).status, 200) << i;
    }
    // How many of the scheduler's logged requests, from `from` on, are
    // `operation`.
    qsizetype requestsSince(const QStringList& log, qsizetype from, const QString& operation)
    {
        return log.mid(from).count(operation);
    }

    // Members are destroyed in reverse order, so the agent goes before the data directory and the
    // scheduler it was started with.
    PrivateCups cups;
    QTemporaryDir data;
    std::unique_ptr<AgentProcess> agent;
    bool cupsdStopped = false;
};

// Forty open jobs cost one question a round, not forty: about four Get-Jobs
// a second here (the round lowered to 250 ms), never a question per job;
// and the one answer still tells every job its end.
TEST_F(JobFollowing, EachRoundAsksOnceForAllOpenJobs)
{
    constexpr int jobs = 40;
    addHeldQueue();
    startAgent();
    printHeld(jobs);
    ASSERT_EQ(waitForJob(heldId(jobs - 1), {u"held"_s}).value(u"jobState"_s).toString(), u"held"_s);

    const qsizetype from = cups.requestsLogged().size();
    constexpr int watchMs = 3000;
    QThread::msleep(watchMs);
    const QStringList log = cups.requestsLogged();
    const qsizetype rounds = requestsSince(log, from, u"Get-Jobs"_s);
    const qsizetype perJob = requestsSince(log, from, u"Get-Job-Attributes"_s);
    std::printf("%d open jobs for %d ms: %lld Get-Jobs, %lld Get-Job-Attributes\n", jobs, watchMs,
                static_cast<long long>(rounds), static_cast<long long>(perJob));
    EXPECT_EQ(perJob, 0);
    EXPECT_GE(rounds, 1) << "the open jobs are still followed";
    // 12 rounds in 3 s; a question per job would be 480.
    EXPECT_LE(rounds, 2 * (watchMs / 250 + 2));

    ASSERT_EQ(cups.run(u"cancel"_s, {u"-a"_s, u"Held"_s}).exitCode, 0);
    for (int i = 0; i < jobs; ++i) {
        EXPECT_EQ(waitForJob(heldId(i), {u"canceled"_s}).value(u"jobState"_s).toString(), u"canceled"_s) << i;
    }
}

// A followed job the scheduler forgets (purged with its queue's history)
// holds up none of the others: they are still followed to their end, and
// it keeps the last state seen.
TEST_F(JobFollowing, AJobTheSchedulerForgetsHoldsUpNoOther)
{
    addHeldQueue();
    addQueue(u"Forgets"_s, {u"-v"_s, u"file:///dev/null"_s, u"-o"_s, u"job-hold-until-default=indefinite"_s});
    startAgent();
    ASSERT_EQ(print(u"forgets"_s, u"forgotten"_s).status, 200);
    printHeld(2);
    ASSERT_EQ(waitForJob(heldId(1), {u"held"_s}).value(u"jobState"_s).toString(), u"held"_s);
    ASSERT_EQ(waitForJob(u"forgotten"_s, {u"held"_s}).value(u"jobState"_s).toString(), u"held"_s);
    ASSERT_EQ(cups.run(u"cancel"_s, {u"-a"_s, u"-x"_s, u"Forgets"_s}).exitCode, 0);
    const std::vector<PrivateCups::Job> left = cups.jobs();
    ASSERT_TRUE(std::none_of(left.begin(), left.end(), [](const PrivateCups::Job& job) { return job.printer == u"Forgets"_s; }))
        << "the scheduler still knows the purged job";

    ASSERT_EQ(cups.run(u"cancel"_s, {u"-a"_s, u"Held"_s}).exitCode, 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(waitForJob(heldId(i), {u"canceled"_s}).value(u"jobState"_s).toString(), u"canceled"_s) << i;
    EXPECT_EQ(get(u"/jobs/forgotten"_s).json().value(u"jobState"_s).toString(), u"held"_s);
}

// At most the cap (lowered to 5) is followed: each job past it lets the
// oldest go, with a log line, and that job keeps the last state seen
// while the five newest are followed to their end.
TEST_F(JobFollowing, AtMostTheCapIsFollowedTheOldestLetGoFirst)
{
    constexpr int cap = 5;
    constexpr int jobs = 8;
    addHeldQueue();
    startAgent(u"follow-interval=250,follow-jobs=5"_s);
    printHeld(jobs);
    ASSERT_EQ(waitForJob(heldId(jobs - 1), {u"held"_s}).value(u"jobState"_s).toString(), u"held"_s);

    ASSERT_EQ(cups.run(u"cancel"_s, {u"-a"_s, u"Held"_s}).exitCode, 0);
    for (int i = jobs - cap; i < jobs; ++i)
        EXPECT_EQ(waitForJob(heldId(i), {u"canceled"_s}).value(u"jobState"_s).toString(), u"canceled"_s) << i;
    // Several more rounds: the jobs let go are asked about no more.
    QThread::msleep(1500);
    for (int i = 0; i < jobs - cap; ++i) {
        const QString state = get(u"/jobs/"_s + heldId(i)).json().value(u"jobState"_s).toString();
        EXPECT_TRUE(state == u"pending"_s || state == u"held"_s) << i << ": " << state.toStdString();
    }
    EXPECT_EQ(agent->stop(), 0);
    const QString output = agent->output();
    EXPECT_EQ(output.count(u"is no longer followed: 5 newer jobs are open."_s), jobs - cap) << output.toStdString();
}

TEST_F(JobFollowing, EachJobIsFollowedToItsEnd)
{
    // The default hold applies to jobs that bring no hold option of their own, so a plain print
    // stays held until it is cancelled.
    addQueue(u"Held"_s, {u"-v"_s, u"file:///dev/null"_s, u"-o"_s, u"job-hold-until-default=indefinite"_s});
    // Nothing listens there: the scheduler's socket backend keeps trying.
    addQueue(u"Broken"_s, {u"-v"_s, u"socket://127.0.0.1:9"_s, u"-o"_s, u"printer-error-policy=abort-job"_s});
    startAgent();

    const RawResponse unknown = get(u"/jobs/nothing-yet"_s);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json().value(u"error"_s).toString(), u"No print job with this id in the activity log."_s);
    // No job has been printed yet, so 401 rather than 404 shows that the credential is judged
    // before the job is looked up.
    EXPECT_EQ(get(u"/jobs/j-zpl"_s, u"wrong"_s).status, 401);

    // A raw job that completes.
    ASSERT_EQ(print(u"zpl"_s).status, 200);
    QJsonObject job = waitForJob(u"j-zpl"_s, {u"completed"_s});
    EXPECT_EQ(job.value(u"jobState"_s).toString(), u"completed") << QJsonDocument(job).toJson().toStdString();
    EXPECT_EQ(job.value(u"success"_s), QJsonValue(true));
    EXPECT_EQ(job.value(u"printer"_s).toString(), u"ZPL_Raw");
    EXPECT_TRUE(job.contains(u"finishedAt"_s));

    // A queue that holds its jobs: "held", then "canceled" once cancelled.
    ASSERT_EQ(print(u"held"_s).status, 200);
    // The hold must be seen before the cancel below, or the job could go to canceled without the
    // agent ever having reported held.
    job = waitForJob(u"j-held"_s, {u"held"_s});
    EXPECT_EQ(job.value(u"jobState"_s).toString(), u"held") << QJsonDocument(job).toJson().toStdString();
    ASSERT_EQ(cups.run(u"cancel"_s, {u"-a"_s, u"Held"_s}).exitCode, 0);
    job = waitForJob(u"j-held"_s, {u"canceled"_s});
    EXPECT_EQ(job.value(u"jobState"_s).toString(), u"canceled") << QJsonDocument(job).toJson().toStdString();

    // A device that fails: what the scheduler says, by the queue's policy.
    ASSERT_EQ(print(u"broken"_s).status, 200);
    QDeadlineTimer deadline(90000);
    do {
        job = get(u"/jobs/j-broken"_s).json();
        const QString state = job.value(u"jobState"_s).toString();
        // Processing ends the wait only with a message: a bare "processing" just means the device
        // has not failed yet, so polling goes on for up to 90 seconds.
        if (state == u"aborted" || state == u"stopped" || (state == u"processing" && job.contains(u"jobStateMessage"_s)))
            break;
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    std::printf("a job on a failing device: %s\n", QJsonDocument(job).toJson(QJsonDocument::Compact).constData());
    const QString state = job.value(u"jobState"_s).toString();
    EXPECT_TRUE(state == u"aborted" || state == u"stopped" || state == u"processing")
        << QJsonDocument(job).toJson().toStdString();
    if (state != u"aborted") {
        // One explanation is enough: empty reasons with a message pass, and so do reasons without
        // a message; only having neither fails.
        EXPECT_FALSE(job.value(u"jobStateReasons"_s).toArray().isEmpty() && !job.contains(u"jobStateMessage"_s));
    }

    // The log keeps the same.
    for (const QString& id : {u"j-zpl"_s, u"j-held"_s, u"j-broken"_s}) {
        const QJsonObject entry = logged(id);
        const QJsonObject answer = get(u"/jobs/"_s + id).json();
        EXPECT_EQ(entry.value(u"jobState"_s), answer.value(u"jobState"_s)) << id.toStdString();
        EXPECT_EQ(entry.value(u"jobStateReasons"_s), answer.value(u"jobStateReasons"_s)) << id.toStdString();
    }
}

TEST_F(JobFollowing, APausedQueueListsAsStoppedAndNotAcceptingJobs)
{
    startAgent();
    QJsonObject printer = printerEntry(u"Label_4x6"_s);
    EXPECT_EQ(printer.value(u"status"_s).toString(), u"available");
    EXPECT_EQ(printer.value(u"state"_s).toString(), u"idle");
    EXPECT_EQ(printer.value(u"acceptingJobs"_s), QJsonValue(true));
    EXPECT_EQ(printer.value(u"stateReasons"_s).toArray(), QJsonArray{});

    // The two commands change separate settings: cupsdisable stops the queue from printing, seen
    // in state, and cupsreject makes it refuse new jobs, seen in acceptingJobs.
    ASSERT_EQ(cups.run(u"cupsdisable"_s, {u"Label_4x6"_s}).exitCode, 0);
    ASSERT_EQ(cups.run(u"cupsreject"_s, {u"Label_4x6"_s}).exitCode, 0);
    printer = printerEntry(u"Label_4x6"_s);
    EXPECT_EQ(printer.value(u"status"_s).toString(), u"available");
    EXPECT_EQ(printer.value(u"state"_s).toString(), u"stopped");
    // Compared as a JSON value because toBool() would also give false for a missing field.
    EXPECT_EQ(printer.value(u"acceptingJobs"_s), QJsonValue(false));
    EXPECT_TRUE(printer.value(u"stateReasons"_s).toArray().contains(u"paused"_s))
        << QJsonDocument(printer).toJson().toStdString();
    const QJsonArray listed = get(u"/status"_s).json().value(u"printers"_s).toArray();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const QJsonValue& p) {
        return p.toObject().value(u"name"_s) == u"Label_4x6"_s && p.toObject().value(u"state"_s) == u"stopped"_s;
    }));
}

// A listing is answered from the last good one once it takes longer than
// 300 ms here (2 s as shipped), while the scheduler's own timeout stays at
// the shipped 5 s: nothing waits for it.
TEST_F(JobFollowing, AFrozenSchedulerHoldsUpNoAnswer)
{
    startAgent(u"listing=300"_s);
    // A listing that succeeded, to answer from.
    ASSERT_EQ(get(u"/status"_s).json().value(u"printers"_s).toArray().size(), 3);

    ASSERT_EQ(::kill(pid_t(cups.cupsdPid()), SIGSTOP), 0);
    cupsdStopped = true;
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer timer;
        timer.start();
        const RawResponse status = get(u"/status"_s, token, 30000);
        const qint64 statusMs = timer.elapsed();
        EXPECT_EQ(status.status, 200);
        EXPECT_LT(statusMs, 3000) << "round " << round;
        EXPECT_EQ(status.json().value(u"printers"_s).toArray().size(), 3) << "the last listing that succeeded";

        // Sent while a listing waits on the frozen scheduler.
        std::thread slowAsker([&] { get(u"/printers"_s, token, 30000); });
        QThread::msleep(100);
        timer.restart();
        const RawResponse mappings = get(u"/mappings"_s, token, 30000);
        const qint64 mappingsMs = timer.elapsed();
        slowAsker.join();
        EXPECT_EQ(mappings.status, 200);
        EXPECT_LT(mappingsMs, 1000) << "round " << round;
        std::printf("frozen scheduler, round %d: /status %lld ms, /mappings %lld ms\n", round,
                    static_cast<long long>(statusMs), static_cast<long long>(mappingsMs));
    }

    // A second agent starting meanwhile listens at once.
    QTemporaryDir otherData;
    AgentProcess other(
        PairedAgent::options(otherData.path(), cups.cupsServer()));
    QElapsedTimer startup;
    startup.start();
    EXPECT_TRUE(other.start(30000)) << other.output().toStdString();
    std::printf("frozen scheduler: startup to listening %lld ms\n", static_cast<long long>(startup.elapsed()));
    EXPECT_LT(startup.elapsed(), 4000) << "the start waited for the scheduler";
    other.stop();
}

} // namespace
