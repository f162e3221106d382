// One agent per user: copies from another executable path hand off to the
// running one; a second process of the same executable starts fully.
#include "agent_process.h"
#include "qt_test_app.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(first.start()) << first.output().toStdString(); }
    void TearDown() override { EXPECT_EQ(first.stop(), 0) << first.output().toStdString(); }

    // Another agent sharing the first one's per-user runtime folder.
    AgentProcess::Options sameUser(const QString& executable = {})
    {
        AgentProcess::Options options;
        options.environment[u"XDG_RUNTIME_DIR"_s] = first.runtimeDirectory();
        options.executable = executable;
        return options;
    }

    AgentProcess first;
};

TEST_F(SingleInstanceTest, ACopyFromAnotherPathHandsOffAndQuits)
{
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(u"lumetra"_s);
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMETRA_BIN), copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    AgentProcess second(sameUser(copy));
    EXPECT_FALSE(second.start());
    ASSERT_TRUE(second.process().state() == QProcess::NotRunning || second.process().waitForFinished(10000));
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(second.output().contains(u"Lumetra is already running; asked it to come forward."))
        << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(u"listening"_s));
    EXPECT_TRUE(waitUntil([&] { return first.output().contains(u"asked to come forward by another copy"_s); }, 5000))
        << first.output().toStdString();
}

TEST_F(SingleInstanceTest, ASecondProcessOfTheSameExecutableStartsFully)
{
    AgentProcess second(sameUser());
    ASSERT_TRUE(second.start()) << second.output().toStdString();
    EXPECT_NE(second.port(), first.port());
    EXPECT_FALSE(first.output().contains(u"come forward"_s));
    EXPECT_EQ(second.stop(), 0);
}

} // namespace
