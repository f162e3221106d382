/*
 * Drives JobFollower against a scripted print system: a test writes job states, the follower asks
 * for them in rounds, and the jobChanged signals, the open-job count and the round counter show
 * what it did. The script and its counters share one mutex, since a round may run on another
 * thread than the test's. Tests wait through spin() and spinUntil(), which keep the event loop
 * running meanwhile. The last tests need no loop: they check how a log entry is filled from a
 * status and how a job id is read from tool output.
 */
#include "clock.h"
#include "job_follower.h"
#include "print_worker.h"
#include "printing_test_support.h"
#include "qt_test_app.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>

#include <gtest/gtest.h>

#include <sched.h>

namespace {
using namespace Qt::StringLiterals;

// Answers job questions from a script the test sets, and counts them.
class ScriptedJobs : public FakePrintingSystem {
public:
    // An id the script does not hold is left out of the answer. One call counts as one round
    // however many ids it carries, which the test of the cap relies on.
    QHash<int, JobStatus> jobStatuses(const QList<int>& jobIds) override
    {
        QMutexLocker lock(&mutex);
        ++rounds;
        // Pid 0 means the calling thread, so this notes the policy of whichever thread asks, not
        // that of the test.
        policy = ::sched_getscheduler(0);
        QHash<int, JobStatus> answer;
        for (const int id : jobIds) {
            if (states.contains(id))
                answer.insert(id, states.value(id));
        }
        return answer;
    }
    void set(int id, JobStatus status)
    {
        QMutexLocker lock(&mutex);
        states.insert(id, std::move(status));
    }
    int roundsSoFar()
    {
        QMutexLocker lock(&mutex);
        return rounds;
    }
    int policySeen()
    {
        QMutexLocker lock(&mutex);
        return policy;
    }

private:
    QMutex mutex;
    QHash<int, JobStatus> states;
    int rounds = 0;
    int policy = -1;
};

// Runs events for the whole time, so timers and queued signals still arrive; a plain sleep would
// hold them back.
void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

// The condition is tested before each pass and once more at the end, so one that comes true in the
// last pass still counts.
template <typename Predicate>
bool spinUntil(Predicate done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

TEST(JobFollowerTest, FollowsAJobToItsEndAndAsksNothingWhileNoneIsOpen)
{
    qtTestApp();
    ScriptedJobs system;
    JobFollower follower(system);
    std::vector<std::pair<QUuid, JobStatus>> seen;
    QObject::connect(&follower, &JobFollower::jobChanged,
                     [&](const QUuid& key, const JobStatus& status) { seen.emplace_back(key, status); });

    spin(1500);
    EXPECT_EQ(system.roundsSoFar(), 0) << "no job, no question";

    const QUuid key = QUuid::createUuid();
    system.set(7, {JobStatus::State::processing, {u"connecting-to-device"_s}, u"The printer is not responding."_s, {}});
    follower.follow(key, 7);
    ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.back().first, key);
    EXPECT_EQ(seen.back().second.state, JobStatus::State::processing);
    EXPECT_EQ(system.policySeen(), SCHED_IDLE) << "the questions wait for a core nothing else wants";

    // While it is open it is asked after about once a second, as shipped.
    const int before = system.roundsSoFar();
    spin(3500);
    // 3.5 s at about one round a second gives three or four; the bounds leave room for a late
    // timer or a busy machine.
    EXPECT_GE(system.roundsSoFar() - before, 2);
    EXPECT_LE(system.roundsSoFar() - before, 5);

    system.set(7, {JobStatus::State::aborted, {u"aborted-by-system"_s}, {}, 1700000000});
    ASSERT_TRUE(spinUntil([&] { return seen.back().second.state == JobStatus::State::aborted; }));
    EXPECT_EQ(seen.size(), 2u) << "an unchanged state is told once";
    EXPECT_EQ(follower.openJobs(), 0);

    const int rounds = system.roundsSoFar();
    spin(2500);
    EXPECT_EQ(system.roundsSoFar(), rounds) << "the job has ended: no more questions";

    PrintLogEntry entry = PrintLogEntry::make(u"j"_s, u"ups"_s);
    JobFollower::record(seen.back().second, entry);
    EXPECT_EQ(entry.jobState, u"aborted"_s);
    EXPECT_EQ(entry.jobStateReasons, QStringList{u"aborted-by-system"_s});
    EXPECT_EQ(entry.finishedAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_EQ(PrintLogEntry::fromJson(entry.toJson()), entry) << "the log keeps the new fields";
}

// The shipped limit, on a clock the test moves: still followed a moment
// before ten minutes, let go at ten with its last state kept.
TEST(JobFollowerTest, AJobStillOpenAtTheLimitKeepsItsLastState)
{
    qtTestApp();
    ScriptedJobs system;
    ManualClock clock;
    JobFollower follower(system, JobFollower::defaultFollowMs, nullptr, clock);
    ASSERT_EQ(JobFollower::defaultFollowMs, 10 * 60 * 1000);
    int changes = 0;
    QObject::connect(&follower, &JobFollower::jobChanged, [&] { ++changes; });
    system.set(3, {JobStatus::State::held, {u"job-hold-until-specified"_s}, {}, {}});
    follower.follow(QUuid::createUuid(), 3);
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));

    clock.advance(std::chrono::minutes(10) - std::chrono::seconds(1));
    int rounds = system.roundsSoFar();
    // Two more rounds are awaited, because one may already have been under way when the clock
    // moved.
    ASSERT_TRUE(spinUntil([&] { return system.roundsSoFar() > rounds + 1; }));
    EXPECT_EQ(follower.openJobs(), 1) << "followed for ten minutes";

    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(spinUntil([&] { return follower.openJobs() == 0; }));
    EXPECT_EQ(changes, 1);
    rounds = system.roundsSoFar();
    spin(1500);
    EXPECT_EQ(system.roundsSoFar(), rounds);
}

// The shipped cap: 1,000 jobs are followed, each asked about in one round;
// the 1,001st lets the oldest go, which is told no more.
TEST(JobFollowerTest, AThousandJobsAreFollowedAndTheOldestIsLetGoFirst)
{
    qtTestApp();
    ScriptedJobs system;
    JobFollower follower(system);
    ASSERT_EQ(JobFollower::maxFollowed, 1000);
    QList<QUuid> seen;
    QObject::connect(&follower, &JobFollower::jobChanged, [&](const QUuid& key, const JobStatus&) { seen.append(key); });
    std::vector<QUuid> keys;
    // No events are run in this loop, so the 1,001st call is expected to drop job 1 before any
    // answer about it is delivered.
    for (int id = 1; id <= 1001; ++id) {
        system.set(id, {JobStatus::State::held, {}, {}, {}});
        keys.push_back(QUuid::createUuid());
        follower.follow(keys.back(), id);
    }
    EXPECT_EQ(follower.openJobs(), 1000);
    ASSERT_TRUE(spinUntil([&] { return seen.contains(keys.back()); }));
    const int rounds = system.roundsSoFar();
    // The states change one by one, so a round may fall in between and see only some of them
    // completed; a second round then finishes the rest, hence the limit of 2.
    for (int id = 1; id <= 1001; ++id)
        system.set(id, {JobStatus::State::completed, {}, {}, 1700000000});
    ASSERT_TRUE(spinUntil([&] { return follower.openJobs() == 0; }));
    EXPECT_LE(system.roundsSoFar() - rounds, 2) << "one question a round for all of them";
    EXPECT_FALSE(seen.contains(keys.front())) << "the oldest was let go before any answer";
    // Job 2 is now the oldest one kept; it must be told as often as the newest.
    EXPECT_EQ(seen.count(keys[1]), seen.count(keys.back()));
}

TEST(JobFollowerTest, TheSchedulersWordsAreCutBeforeTheyAreRecorded)
{
    JobStatus status;
    status.state = JobStatus::State::stopped;
    for (int i = 0; i < 1000; ++i)
        status.reasons.append(u"reason-%1-"_s.arg(i) + QString(5000, u'r'));
    status.printerMessage = QString(200000, u'm');
    PrintLogEntry entry;
    JobFollower::record(status, entry);
    ASSERT_TRUE(entry.jobStateReasons && entry.jobStateMessage);
    EXPECT_EQ(entry.jobStateReasons->size(), JobFollower::maxReasons);
    EXPECT_EQ(entry.jobStateReasons->front().size(), 1000);
    // The cut keeps the start: the 9 characters of "reason-0-" and 991 of the 5,000 r.
    EXPECT_TRUE(entry.jobStateReasons->front().startsWith(u"reason-0-"_s));
    EXPECT_EQ(entry.jobStateMessage->size(), 1000);
}

// The id is the number after the last dash of the request name, so Label-4x6-304 gives 304 and not
// 4. 0 means that no id was found; 99999999999 does not fit a 32-bit int and gives 0 too, instead
// of a wrapped number.
TEST(JobFollowerTest, TheSpoolerToolsRequestIdIsTheJobId)
{
    EXPECT_EQ(PrintWorker::requestIdOf("request id is ZPL_Raw-12 (1 file(s))\n"), 12);
    EXPECT_EQ(PrintWorker::requestIdOf("request id is Label-4x6-304 (0 file(s))\n"), 304);
    EXPECT_EQ(PrintWorker::requestIdOf("request id is Q-9"), 9);
    EXPECT_EQ(PrintWorker::requestIdOf(""), 0);
    EXPECT_EQ(PrintWorker::requestIdOf("lp: error - no default destination available.\n"), 0);
    EXPECT_EQ(PrintWorker::requestIdOf("request id is Q-99999999999 (1 file(s))"), 0);
}

} // namespace
