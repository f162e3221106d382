// The running agent keeps its data folder and files to its own user, even
// under a permissive umask. Real binary, real files.
#include "agent_process.h"
#include "raw_http.h"

#include <QDir>
#include <QFile>

#include "file_mode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
using namespace Qt::StringLiterals;

// Runs the agent once with no data folder and once with one left open at 0755, each in a temporary
// home of its own. Both runs must end with the folder at 0700 and the files at 0600.
TEST(AgentFiles, TheDataFolderAndItsFilesAreOwnerOnly)
{
    // The agent inherits this mask. Under it a plain 0666 file comes out as 0644 and a 0777 folder
    // as 0755, so the stricter modes below cannot come from the mask.
    const mode_t previous = ::umask(022);
    struct Case {
        const char* name;
        bool folderExists;
    };
    for (const Case c : {Case{"new folder", false}, Case{"existing open folder", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString data = home.filePath(u"data"_s);
        if (c.folderExists) {
            ASSERT_TRUE(QDir().mkpath(data));
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
        }
        AgentProcess::Options options;
        options.dataDirectory = data;
        AgentProcess agent(options);
        ASSERT_TRUE(agent.start()) << agent.output().toStdString();
        EXPECT_EQ(modeOf(data), 0700u);
        // The message must appear exactly when the folder was there before: a new one has to be
        // created closed, not tightened afterwards.
        EXPECT_EQ(agent.output().contains(u"AgentPaths.dataDirectory tightened"_s), c.folderExists)
            << agent.output().toStdString();

        // Pair, then store a mapping: the token and the configuration.
        const QString nonce = RawHttp::exchange(agent.port(), RawHttp::request(u"GET"_s, u"/pair-init"_s))
                                  .json()
                                  .value(u"nonce")
                                  .toString();
        // The token sent with the nonce becomes the bearer token for the next request, so pairing
        // has to come first.
        const QByteArray token(40, 't');
        const QByteArray pair = R"({"nonce":")" + nonce.toUtf8() + R"(","token":")" + token + "\"}";
        ASSERT_EQ(RawHttp::exchange(agent.port(), RawHttp::request(u"POST"_s, u"/pair-finalize"_s, {}, pair)).status, 200);
        const RawResponse stored = RawHttp::exchange(
            agent.port(), RawHttp::request(u"POST"_s, u"/mappings"_s, {{u"Authorization"_s, u"Bearer "_s + QString::fromLatin1(token)}},
                                           R"({"mappings":{"A":{"printerName":"Office"}}})"));
        ASSERT_EQ(stored.status, 200) << stored.raw.toStdString();
        // Checked only after both requests succeeded, since they are what stores the two files.
        for (const char* file : {"pairing-token", "config.json"})
            EXPECT_EQ(modeOf(QDir(data).filePath(QString::fromLatin1(file))), 0600u) << file;
        EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
    }
    ::umask(previous);
}

} // namespace
