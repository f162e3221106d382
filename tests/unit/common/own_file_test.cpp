// Files of the agent's own folder: read without following links or
// blocking on a FIFO, saved over a link rather than through it, and texts
// echoed back cut short.
#include "atomic_file.h"
#include "own_file.h"
#include "text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace Qt::StringLiterals;

// QFile follows links, so reading through a link shows its target's bytes. The link test therefore
// checks the file type separately.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class OwnFileTest : public testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(OwnFileTest, ReadsOnlyRegularFilesWithinTheLimit)
{
    write(path(u"plain"_s), "0123456789");
    write(path(u"target"_s), "someone else's");
    ASSERT_TRUE(QFile::link(path(u"target"_s), path(u"link"_s)));
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a blocking
    // open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(u"fifo"_s)).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder"_s));

    struct Case {
        const char* name;
        QString file;
        qint64 limit;
        // The bytes on success or a reason on failure, so one comparison checks both the kind of
        // result and its content.
        std::variant<QByteArray, QString> expected;
    };
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
    const std::vector<Case> cases{
        {"regular file", path(u"plain"_s), 10, QByteArray("0123456789")},
        {"one byte over the limit", path(u"plain"_s), 9, u"larger than 9 bytes"_s},
        {"symbolic link", path(u"link"_s), 100, u"a symbolic link, not followed"_s},
        {"FIFO without a writer", path(u"fifo"_s), 100, u"not a regular file"_s},
        {"folder", path(u"folder"_s), 100, u"not a regular file"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readOwnFile(c.file, c.limit), c.expected) << c.name;
    EXPECT_TRUE(std::holds_alternative<QString>(readOwnFile(path(u"missing"_s), 100)));
}

TEST_F(OwnFileTest, ASaveReplacesALinkAndLeavesItsTargetAlone)
{
    write(path(u"target"_s), "someone else's");
    // Differs from the mode the save asks for, so a permission change that went through the link
    // would show below.
    ASSERT_EQ(::chmod(QFile::encodeName(path(u"target"_s)).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(path(u"target"_s), path(u"config.json"_s)));

    ASSERT_EQ(writeFileAtomically(path(u"config.json"_s), "{}", QFileDevice::ReadOwner | QFileDevice::WriteOwner),
              std::nullopt);
    struct stat info {};
    // lstat describes the path itself. stat would follow a link that was still there and report
    // its target as a regular file.
    ASSERT_EQ(::lstat(QFile::encodeName(path(u"config.json"_s)).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(contents(path(u"config.json"_s)), "{}");
    EXPECT_EQ(contents(path(u"target"_s)), "someone else's");
    ASSERT_EQ(::stat(QFile::encodeName(path(u"target"_s)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(TextCapped, CutsAtOneThousandUnitsNeverInsideAPair)
{
    // One character made of two UTF-16 units. After 999 letters the total is 1001, and a cut at
    // 1000 would split the pair, so it goes entirely. After 998 letters the pair ends exactly at
    // 1000 and stays, and only the b is lost.
    const QString pair = u"\U0001F600"_s;
    EXPECT_EQ(Text::capped(QString(1000, u'a')), QString(1000, u'a'));
    EXPECT_EQ(Text::capped(QString(5000000, u'a')), QString(1000, u'a'));
    EXPECT_EQ(Text::capped(QString(999, u'a') + pair), QString(999, u'a'));
    EXPECT_EQ(Text::capped(QString(998, u'a') + pair + u'b'), QString(998, u'a') + pair);
    EXPECT_EQ(Text::capped(std::optional<QString>()), std::nullopt);
}

} // namespace
