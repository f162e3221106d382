// One agent per user: every further launch, from the same executable or
// another, hands off to the running one and quits without listening.
#include "agent_process.h"
#include "qt_test_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace Qt::StringLiterals;

// The first agent runs throughout each test and must exit with 0 in TearDown. A test that suspends
// it therefore has to resume it before it ends.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(first.start()) << first.output().toStdString(); }
    void TearDown() override { EXPECT_EQ(first.stop(), 0) << first.output().toStdString(); }

    // Another agent sharing the first one's per-user runtime folder.
    AgentProcess::Options sameUser(const QString& executable = {})
    {
        AgentProcess::Options options;
        // The runtime folder is what the two agents share. The data folder is not passed on, so
        // the copies must find each other through this folder alone.
        options.environment[u"XDG_RUNTIME_DIR"_s] = first.runtimeDirectory();
        options.executable = executable;
        return options;
    }

    AgentProcess first;
};

// A copy that quits after handing off: exit 0, never listening.
void expectHandedOff(AgentProcess& second, const QString& message)
{
    // False here means that the copy did not come up as listening.
    EXPECT_FALSE(second.start(15000));
    // The state is looked at first because waitForFinished() returns false for a process that has
    // already ended.
    ASSERT_TRUE(second.process().state() == QProcess::NotRunning || second.process().waitForFinished(15000));
    // An exit code has meaning only after a normal exit, so this is checked before the code.
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(second.output().contains(message)) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(u"listening"_s));
}

// Expected where the running copy answers. Where it stays silent or refuses, the tests look for
// "not starting a second copy" instead.
const QString handedOff = u"Lumetra is already running; asked it to come forward."_s;

TEST_F(SingleInstanceTest, EveryFurtherLaunchHandsOffAndQuits)
{
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(u"lumetra"_s);
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMETRA_BIN), copy));
    // The owner needs the execute bit to launch the copy.
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // The empty name stands for the default executable, the second is the same program under
    // another path.
    for (const QString& executable : {QString(), copy}) {
        SCOPED_TRACE(executable.isEmpty() ? "same executable" : "another executable");
        // The output of the first agent grows over both rounds, so each round counts from where
        // the last one ended and expects exactly one more.
        const qsizetype before = first.output().count(u"asked to come forward by another copy"_s);
        AgentProcess second(sameUser(executable));
        expectHandedOff(second, handedOff);
        // The second copy may quit before the first one's log line has been read, hence the wait.
        EXPECT_TRUE(waitUntil(
            [&] { return first.output().count(u"asked to come forward by another copy"_s) == before + 1; }, 5000))
            << first.output().toStdString();
    }
}

TEST_F(SingleInstanceTest, ABusyRunningCopyStillTakesTheHandOff)
{
    // Stopped, the running copy cannot answer for a while; the new copy
    // waits instead of starting next to it.
    ASSERT_EQ(::kill(pid_t(first.pid()), SIGSTOP), 0);
    // expectHandedOff() blocks this thread, so another one has to wake the first agent. The 3
    // seconds lie well below the 9 or more that a new copy waits in the next test.
    std::thread resume([pid = first.pid()] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ::kill(pid_t(pid), SIGCONT);
    });
    AgentProcess second(sameUser());
    expectHandedOff(second, handedOff);
    // A std::thread that is still joinable when destroyed ends the program. After the join the
    // first agent has also been resumed, as TearDown needs.
    resume.join();
}

TEST_F(SingleInstanceTest, ARunningCopyThatNeverAnswersIsNotJoinedByASecond)
{
    // A suspended process keeps its sockets open, so the new copy can still find it but gets no
    // reply.
    ASSERT_EQ(::kill(pid_t(first.pid()), SIGSTOP), 0);
    AgentProcess second(sameUser());
    const auto start = std::chrono::steady_clock::now();
    expectHandedOff(second, u"not starting a second copy"_s);
    // The new copy must have waited for an answer and not given up at once. The upper bound is the
    // timeout inside expectHandedOff().
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    // While suspended, the first agent could not react to the stop in TearDown.
    ASSERT_EQ(::kill(pid_t(first.pid()), SIGCONT), 0);
}

TEST_F(SingleInstanceTest, AHandOffFromAnotherUserIsRefused)
{
    // Changing to another user id needs root, so elsewhere the test is skipped and not failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a copy as another user needs root; this test runs as uid " << ::geteuid();
    // Open the rendezvous to everyone, as a careless setup might: the
    // running copy still checks who is calling.
    const QString runtime = first.runtimeDirectory();
    // All three matter: the caller must pass through both folders to reach the socket, and
    // connecting needs write permission on the socket itself.
    for (const QString& path : {QFileInfo(runtime).path(), runtime, runtime + u"/com.quarvel.lumetra.sock"_s})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0) << path.toStdString();

    QProcess stranger;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    env.remove(u"DISPLAY"_s);
    stranger.setProcessEnvironment(env);
    // Both output streams are merged, so the message is found whichever one it is written to.
    stranger.setProcessChannelMode(QProcess::MergedChannels);
    // setpriv changes the ids and then replaces itself with the agent, so the exit code read below
    // is the agent's own.
    stranger.start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                  QStringLiteral(LUMETRA_BIN), u"--headless"_s});
    ASSERT_TRUE(stranger.waitForFinished(20000));
    const QString output = QString::fromUtf8(stranger.readAll());
    EXPECT_EQ(stranger.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"not starting a second copy"_s)) << output.toStdString();
    EXPECT_TRUE(waitUntil([&] { return first.output().contains(u"SingleInstance.accept refused a hand-off from uid"_s); }))
        << first.output().toStdString();
    // Checked after the refusal has been logged; earlier, the text could be absent simply because
    // the call had not been handled yet.
    EXPECT_FALSE(first.output().contains(u"asked to come forward"_s));
}

TEST(SingleInstanceSocket, WithoutARuntimeFolderTheSocketLivesInTheDataFolder)
{
    QTemporaryDir temp;
    QTemporaryDir home;
    AgentProcess::Options options;
    // This subfolder does not exist yet. The agent creates it, so the mode checked below is the
    // agent's choice.
    options.dataDirectory = home.filePath(u"data"_s);
    options.environment[u"XDG_RUNTIME_DIR"_s] = QString();
    options.environment[u"TMPDIR"_s] = temp.path();
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(options.dataDirectory).constData(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits. With 0700 other
    // users cannot enter the folder, which also keeps them away from the socket inside.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(QFileInfo(options.dataDirectory + u"/com.quarvel.lumetra.sock"_s).exists());
    // Nothing in the shared temp folder.
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // The same options lead to the same data folder, and so to the same socket.
    AgentProcess second(options);
    expectHandedOff(second, handedOff);
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

} // namespace
