/*
 * Checks which folder the agent keeps its data in, that asking for it creates it, and when a
 * folder is refused. The fixture points the home and XDG variables into a temporary folder, so the
 * tests stay out of the real user's data. A test then lays its own variable over these and asks
 * for the directory, which follows the environment of that moment. Two stores are run on the
 * result to show that their files land there. Refusal is a separate question from resolving: a
 * folder that cannot be used is still returned.
 */
#include "agent_paths.h"
#include "mapping_store.h"
#include "print_log_store.h"
#include "records_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class AgentPathsTest : public testing::Test {
protected:
    QString xdgDefault() const { return dir.filePath(QStringLiteral("xdg/QuarvelLumetra")); }

    // Declared first because the two variables below take their paths from it. Neither of those
    // folders is made here, so one that exists later was created by the code under test.
    QTemporaryDir dir;
    ScopedEnv home{"HOME", dir.filePath(QStringLiteral("home")).toUtf8()};
    ScopedEnv xdg{"XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg")).toUtf8()};
};

struct DefaultCase {
    const char* name;
    std::optional<QByteArray> value;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

// Joins the shared fixture with a parameter, so these cases also run with the temporary home and
// XDG folders.
class DefaultDirectory : public AgentPathsTest, public testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultDirectory, IsTheXdgDataHomeFolderAndIsCreated)
{
    ScopedEnv env("QUARVEL_AGENT_DATA_DIR", GetParam().value);
    EXPECT_TRUE(AgentPaths::usesDefaultDirectory());
    // The folder is created by this call, so the check that it exists has to come after it.
    EXPECT_EQ(AgentPaths::dataDirectory(), xdgDefault());
    EXPECT_TRUE(QFileInfo(xdgDefault()).isDir());
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultDirectory,
                         testing::Values(DefaultCase{"Unset", std::nullopt}, DefaultCase{"Empty", QByteArray("")},
                                         DefaultCase{"SpacesAndTabs", QByteArray(" \t  ")}),
                         [](const testing::TestParamInfo<DefaultCase>& info) { return std::string(info.param.name); });

TEST_F(AgentPathsTest, WithoutXdgDataHomeTheHomeFolderIsUsed)
{
    // A relative XDG_DATA_HOME is treated like an unset one, as the XDG rules ask for an absolute
    // path; both lead to .local/share under the home folder.
    for (const std::optional<QByteArray>& value : {std::optional<QByteArray>(), std::optional(QByteArray("relative/dir"))}) {
        // Covers the fixture's own value for the length of one turn of the loop.
        ScopedEnv unset("XDG_DATA_HOME", value);
        EXPECT_EQ(AgentPaths::dataDirectory(), dir.filePath(QStringLiteral("home/.local/share/QuarvelLumetra")));
    }
}

TEST_F(AgentPathsTest, OverrideIsUsedExactlyAsSetWithParents)
{
    // A trailing space is part of the name: the value is not trimmed.
    const QString custom = dir.filePath(QStringLiteral("a/b/data dir "));
    ScopedEnv env("QUARVEL_AGENT_DATA_DIR", custom.toUtf8());
    EXPECT_FALSE(AgentPaths::usesDefaultDirectory());
    EXPECT_EQ(AgentPaths::dataDirectory(), custom);
    EXPECT_TRUE(QFileInfo(custom).isDir());
    // With the override in force the default folder must not even be created as a side effect.
    EXPECT_FALSE(QFileInfo::exists(xdgDefault()));
}

TEST_F(AgentPathsTest, StoresKeepTheirFilesInTheOverriddenDirectory)
{
    const QString custom = dir.filePath(QStringLiteral("custom"));
    ScopedEnv env("QUARVEL_AGENT_DATA_DIR", custom.toUtf8());
    const QString data = AgentPaths::dataDirectory();
    // This store takes the folder and names its file itself, while the log store below is given
    // the full path of its file.
    MappingStore mappings(data);
    mappings.update([](AgentConfig& c) { c.useZpl = true; });
    PrintLogStore log(QDir(data).filePath(QStringLiteral("print-log.json")));
    log.append(PrintLogEntry::make(QStringLiteral("job"), QStringLiteral("ups")));
    // The file is looked for right below, so the log's saving has to be finished first.
    log.waitForSaved();

    EXPECT_TRUE(QFileInfo::exists(custom + QStringLiteral("/config.json")));
    EXPECT_TRUE(QFileInfo::exists(custom + QStringLiteral("/print-log.json")));
    EXPECT_FALSE(QFileInfo::exists(xdgDefault()));
}

TEST_F(AgentPathsTest, UncreatableDirectoryIsStillReturned)
{
    // A plain file stands where a parent folder is needed, so creating the path fails even for
    // root, whom permissions would not stop.
    writeBytes(dir.filePath(QStringLiteral("file")), "x");
    const QString impossible = dir.filePath(QStringLiteral("file/data"));
    ScopedEnv env("QUARVEL_AGENT_DATA_DIR", impossible.toUtf8());
    EXPECT_EQ(AgentPaths::dataDirectory(), impossible);
}

} // namespace

namespace {

TEST_F(AgentPathsTest, OnlyAFolderOfThisUserIsUsed)
{
    const QString own = dir.filePath(QStringLiteral("own"));
    ASSERT_TRUE(QDir().mkpath(own));
    // No value means no objection; otherwise the value is the text that says why the folder is
    // refused.
    EXPECT_EQ(AgentPaths::refusal(own), std::nullopt);

    const QString file = dir.filePath(QStringLiteral("file"));
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(file).open(QIODevice::WriteOnly);
    ASSERT_TRUE(AgentPaths::refusal(file));
    EXPECT_TRUE(AgentPaths::refusal(file)->contains(QStringLiteral("not a folder")));

    // The checks above run for any user. The rest needs chown to another owner, which an ordinary
    // user may not do, so the test is then reported as skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const QString foreign = dir.filePath(QStringLiteral("foreign"));
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 2222, 2222), 0);
    // Open to everyone, so that the refusal below rests on the owner and not on a lack of access.
    // The last check looks at this write bit again to see that resolving the folder left it alone.
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0777), 0);
    // Resolving it neither takes it over nor tightens it.
    ScopedEnv override{"QUARVEL_AGENT_DATA_DIR", foreign.toUtf8()};
    EXPECT_EQ(AgentPaths::dataDirectory(), foreign);
    const auto refusal = AgentPaths::refusal(foreign);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->contains(QStringLiteral("belongs to another user (uid 2222)"))) << refusal->toStdString();
    EXPECT_EQ(QFileInfo(foreign).permissions() & QFileDevice::WriteOther, QFileDevice::WriteOther);
}

} // namespace
