// The data folder and every file the stores write in it are the user's
// alone, whatever the umask.
#include "agent_paths.h"
#include "mapping_store.h"
#include "print_log_store.h"
#include "records_test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include "file_mode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
using namespace Qt::StringLiterals;

// Each test gets its own folder path through the environment variable, set before the test body
// runs. The members build on one another in order: data needs dir, and override needs data. The
// data folder itself is not created here.
class PrivateFilesTest : public testing::Test {
protected:
    // Under 022 an ordinary new file gets 0644 and a new folder 0755, so 0600 and 0700 can only
    // come from the code under test. The umask belongs to the whole process, so TearDown puts it
    // back.
    void SetUp() override { previousUmask = ::umask(022); }
    void TearDown() override { ::umask(previousUmask); }

    QTemporaryDir dir;
    QString data = dir.filePath(u"data"_s);
    ScopedEnv override{"QUARVEL_AGENT_DATA_DIR", data.toUtf8()};
    mode_t previousUmask = 0;
};

TEST_F(PrivateFilesTest, ANewDataFolderAndItsFilesAreOwnerOnly)
{
    const QString directory = AgentPaths::dataDirectory();
    EXPECT_EQ(modeOf(directory), 0700u);

    MappingStore store(directory);
    store.setMapping(u"A"_s, PrinterMapping{u"Zebra"_s, std::nullopt, std::nullopt});
    PrintLogStore log(QDir(directory).filePath(u"print-log.json"_s));
    log.append(PrintLogEntry::make(u"job-1"_s, u"A"_s));
    log.waitForSaved();
    EXPECT_EQ(modeOf(store.configPath()), 0600u);
    EXPECT_EQ(modeOf(log.filePath()), 0600u);
}

TEST_F(PrivateFilesTest, ExistingOpenFolderAndFilesAreTightened)
{
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    const QString config = QDir(data).filePath(u"config.json"_s);
    const QString logPath = QDir(data).filePath(u"print-log.json"_s);
    writeBytes(config, "{}");
    writeBytes(logPath, "[]");
    // Confirms the starting point: if the file were already private here, the later 0600 would
    // prove nothing.
    ASSERT_EQ(modeOf(config), 0644u);

    // Capturing starts before the call, since the tightening is logged while the folder is looked
    // up.
    LogCapture lines;
    EXPECT_EQ(AgentPaths::dataDirectory(), data);
    EXPECT_EQ(modeOf(data), 0700u);
    ASSERT_EQ(lines.lines().size(), 1);
    EXPECT_TRUE(lines.lines().front().startsWith(u"AgentPaths.dataDirectory tightened"_s)) << lines.lines().front().toStdString();
    EXPECT_TRUE(lines.lines().front().contains(u"0755"_s));

    // The next save of each file writes it owner-only.
    MappingStore store(data);
    store.update([](AgentConfig& c) { c.useZpl = true; });
    PrintLogStore log(logPath);
    log.append(PrintLogEntry::make(u"job-1"_s, u"A"_s));
    log.waitForSaved();
    // config.json was 0644 before this save, so the save must not carry over the old mode.
    EXPECT_EQ(modeOf(config), 0600u);
    EXPECT_EQ(modeOf(logPath), 0600u);

    // A folder that is already private is left alone, without a line.
    LogCapture quiet;
    AgentPaths::dataDirectory();
    EXPECT_TRUE(quiet.lines().isEmpty());
}

} // namespace
