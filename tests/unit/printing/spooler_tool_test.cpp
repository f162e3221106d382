// A tool run that returns once the tool's output says its work is done,
// while the tool's end is still waited for, its time limit kept.
#include "printing_test_support.h"
#include "spooler_tool.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sched.h>

namespace {
using namespace Qt::StringLiterals;

// The tool names its process on its first line.
bool saidReady(const QByteArray& output)
{
    return output.startsWith("ready ") && output.endsWith('\n');
}

pid_t pidIn(const QByteArray& output)
{
    return pid_t(output.split(' ').value(1).trimmed().toInt());
}

// Gone for good: ended and waited for, not a zombie left behind.
bool reaped(pid_t pid, int withinMs)
{
    QDeadlineTimer deadline(withinMs);
    while (!deadline.hasExpired()) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        QThread::msleep(10);
    }
    return false;
}

TEST(SpoolerToolTest, DoneOutputEndsTheRunAndTheToolEndsInTheBackground)
{
    QTemporaryDir dir;
    const QString release = dir.filePath(u"release"_s);
    const QString tool = writeTool(dir.path(), u"tool"_s,
                                   "echo \"ready $$\"\nwhile [ ! -e \"$1\" ]; do sleep 0.01; done\nexit 3");

    const ToolRun run = runTool(tool, {release}, 30000, saidReady);
    ASSERT_TRUE(run.launched);
    EXPECT_TRUE(run.doneEarly);
    EXPECT_EQ(run.exitStatus, -1) << "no exit seen yet";
    EXPECT_FALSE(run.timedOut);
    const pid_t pid = pidIn(run.standardOutput);
    ASSERT_GT(pid, 0) << run.standardOutput.toStdString();
    EXPECT_EQ(::kill(pid, 0), 0) << "the tool still runs";
    EXPECT_EQ(::sched_getscheduler(pid), SCHED_IDLE) << "what is left of it takes no core anyone wants";

    QFile(release).open(QIODevice::WriteOnly);
    EXPECT_TRUE(reaped(pid, 10000));
}

// Without output that says done the run waits for the exit; with it, a
// tool that then hangs is still stopped at its time limit.
TEST(SpoolerToolTest, TheExitIsAwaitedUnlessDoneAndTheTimeLimitHoldsEither)
{
    struct Case {
        const char* name;
        QByteArray script;
        bool early;
        int exitStatus;
    };
    const Case cases[] = {
        {"never done", "echo \"readying $$\"\nexit 3", false, 3},
        {"done, then hung", "echo \"ready $$\"\nexec sleep 60", true, -1},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString tool = writeTool(dir.path(), u"tool"_s, c.script);
        const ToolRun run = runTool(tool, {}, 300, saidReady);
        ASSERT_TRUE(run.launched) << c.name;
        EXPECT_EQ(run.doneEarly, c.early) << c.name;
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.name;
        EXPECT_FALSE(run.timedOut) << c.name;
        const pid_t pid = pidIn(run.standardOutput);
        ASSERT_GT(pid, 0) << c.name << ": " << run.standardOutput.toStdString();
        EXPECT_TRUE(reaped(pid, 10000)) << c.name;
    }
}

} // namespace
