// The labels kept for Print Again: their bounds, their files' modes, and a
// file on disk read back as anything but what the store wrote.
#include "saved_labels.h"

#include "file_mode.h"
#include "qt_test_app.h"
#include "records_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace Qt::StringLiterals;

// The content is one letter repeated and chosen by n, so label(1) is all "B" and its neighbours
// differ from it. The id is new on each call, even for the same n.
SavedLabels::Label label(int n, qsizetype size = 64)
{
    return { QUuid::createUuid(), u"job-%1"_s.arg(n), u"ups"_s, u"zpl"_s, 1, u"1001"_s, std::nullopt,
        QByteArray(size, char('A' + n % 26)) };
}

class SavedLabelsTest : public testing::Test {
protected:
    void SetUp() override { qtTestApp(); }

    QStringList files() const
    {
        // Hidden and system entries are included, so leftovers such as half-written files or
        // broken links are counted too.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // The one file kept for `id`.
    QString fileOf(const QUuid& id) const
    {
        // The store's file names end in a dash, the id in upper case and ".label"; what stands
        // before the dash is left open. No match, or more than one, gives an empty string, which
        // callers check for.
        const QStringList names = QDir(folder).entryList(
            { u"*-"_s + id.toString(QUuid::WithoutBraces).toUpper() + u".label"_s }, QDir::Files);
        return names.size() == 1 ? QDir(folder).filePath(names.front()) : QString();
    }
    std::variant<SavedLabels::Label, QString> readBack(SavedLabels& labels, const QUuid& id)
    {
        // The outer optional tells a callback that never ran apart from a read that failed. The
        // callback writes into this local, so waitForIdle must finish before the function returns.
        std::optional<std::variant<SavedLabels::Label, QString>> result;
        labels.read(id, [&](std::variant<SavedLabels::Label, QString> read) { result = std::move(read); });
        labels.waitForIdle();
        EXPECT_TRUE(result.has_value());
        return result ? *result : std::variant<SavedLabels::Label, QString>(QString());
    }

    QTemporaryDir dir;
    // Built from dir, which therefore has to be declared first. The directory is not created here,
    // so the store has to make it. One test points this at another place so that fileOf looks
    // there.
    QString folder = dir.filePath(u"saved-labels"_s);
    ManualClock clock;
};

TEST_F(SavedLabelsTest, AKeptLabelReadsBackWholeFromAPrivateFile)
{
    // With this mask new files are normally readable by others, so the modes checked below must
    // come from the store. The mask belongs to the whole process, and it is put back only after
    // the background write has finished.
    const mode_t previous = ::umask(022);
    SavedLabels labels(folder, clock);
    const SavedLabels::Label kept = label(1, 300000);
    labels.keep(kept);
    labels.waitForIdle();
    ::umask(previous);

    EXPECT_EQ(labels.count(), 1);
    EXPECT_TRUE(labels.has(kept.entryId));
    EXPECT_EQ(modeOf(folder), 0700u);
    ASSERT_FALSE(fileOf(kept.entryId).isEmpty()) << files().join(u' ').toStdString();
    EXPECT_EQ(modeOf(fileOf(kept.entryId)), 0600u);
    const auto read = readBack(labels, kept.entryId);
    ASSERT_TRUE(std::holds_alternative<SavedLabels::Label>(read));
    EXPECT_EQ(std::get<SavedLabels::Label>(read), kept);

    // A new store over the same folder finds it.
    SavedLabels again(folder, clock);
    EXPECT_TRUE(again.has(kept.entryId));
    // An id without a kept label still gets an answer: the message, not silence.
    const auto unknown = readBack(again, QUuid::createUuid());
    EXPECT_EQ(std::get<QString>(unknown), SavedLabels::missingMessage());
}

TEST_F(SavedLabelsTest, TheNewestFiftyAreKeptForTwentyFourHours)
{
    SavedLabels labels(folder, clock);
    std::vector<QUuid> ids;
    // Keeps 53 labels, one a minute. Waiting and then moving the clock gives them distinct times,
    // so it is certain that the first three are the ones dropped.
    for (int i = 0; i < SavedLabels::capacity + 3; ++i) {
        SavedLabels::Label l = label(i);
        ids.push_back(l.entryId);
        labels.keep(std::move(l));
        labels.waitForIdle();
        clock.advance(std::chrono::minutes(1));
    }
    EXPECT_EQ(labels.count(), SavedLabels::capacity);
    EXPECT_EQ(files().size(), SavedLabels::capacity);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(labels.has(ids[size_t(i)])) << i;
    EXPECT_TRUE(labels.has(ids[3]));
    EXPECT_TRUE(labels.has(ids.back()));

    // The oldest left was kept 50 minutes ago: ten minutes short of a day
    // it is still there, at a day it goes, and the newer ones stay.
    clock.advance(std::chrono::hours(24) - std::chrono::minutes(60));
    // ids[3] was kept at minute 3 and the loop ended at minute 53. After the 23 hours added above
    // it is 23 hours 50 minutes old and must survive; ten minutes later it is exactly 24 hours old
    // and must go.
    labels.prune();
    labels.waitForIdle();
    EXPECT_TRUE(labels.has(ids[3]));
    clock.advance(std::chrono::minutes(10));
    labels.prune();
    labels.waitForIdle();
    EXPECT_FALSE(labels.has(ids[3]));
    // The newest label was kept a minute before the loop ended, so it is only 23 hours 11 minutes
    // old here.
    EXPECT_TRUE(labels.has(ids.back()));
    EXPECT_EQ(files().size(), labels.count());
    const auto expired = readBack(labels, ids[3]);
    EXPECT_EQ(std::get<QString>(expired), SavedLabels::missingMessage());

    // A store started a day later keeps none of them, and deletes them.
    clock.advance(std::chrono::hours(24));
    SavedLabels later(folder, clock);
    EXPECT_EQ(later.count(), 0);
    EXPECT_EQ(files(), QStringList());

    // Nor one kept under a clock since set back a day.
    later.keep(label(99));
    later.waitForIdle();
    clock.setWall(clock.wallNow().addDays(-1));
    // The label's time now lies a day in the future. Going by age alone it would stay for two
    // days, so such a label is dropped at start.
    SavedLabels setBack(folder, clock);
    EXPECT_EQ(setBack.count(), 0);
}

TEST_F(SavedLabelsTest, ClearDeletesEveryLabelAndWhatAKilledSaveLeft)
{
    {
        SavedLabels labels(folder, clock);
        labels.keep(label(1));
        labels.keep(label(2));
        labels.waitForIdle();
        ASSERT_EQ(files().size(), 2);
    }
    // A save killed mid-way, and a file that is none of the store's.
    const QString name = files().front();
    // The name of a real label file with an extra ending, as a temporary file has before it is
    // renamed into place.
    writeBytes(QDir(folder).filePath(name + u".a1B2c3"_s), "half");
    writeBytes(QDir(folder).filePath(u"notes.txt"_s), "mine");
    SavedLabels labels(folder, clock);
    EXPECT_EQ(labels.count(), 2);
    // The two labels and notes.txt remain. A file the store does not recognise must be left alone.
    EXPECT_EQ(files().size(), 3) << "the half-written save is gone at start";
    int changes = 0;
    QObject::connect(&labels, &SavedLabels::countChanged, [&] { ++changes; });
    // One label forgotten alone, as one that could never print is.
    SavedLabels::Label third = label(3);
    labels.keep(third);
    // Called without waiting for the save, so forgetting must also win over a write that is still
    // under way.
    labels.forget(third.entryId);
    labels.waitForIdle();
    EXPECT_FALSE(labels.has(third.entryId));
    EXPECT_EQ(labels.count(), 2);
    EXPECT_EQ(files().size(), 3);
    labels.clear();
    labels.waitForIdle();
    EXPECT_EQ(labels.count(), 0);
    // Only a lower bound, since how many signals the steps above give is not fixed.
    EXPECT_GE(changes, 1);
    EXPECT_EQ(files(), QStringList { u"notes.txt"_s });
}

// Anything on disk may have been changed behind the agent's back: such a
// label is not printed, and its file goes.
TEST_F(SavedLabelsTest, AFileChangedOnDiskIsNotReadBack)
{
    // Each change is applied to the stored file after the save has finished, and kept is the label
    // it holds.
    struct Case {
        const char* name;
        std::function<void(const QString& path, const SavedLabels::Label& kept)> change;
    };
    // In the first and last cases the bytes stay correct, so the file's mode or its being a link
    // must be enough to refuse it. In the second the document is valid but names another entry, so
    // its id has to be compared with the one asked for.
    const Case cases[] {
        { "open to others", [](const QString& path, const auto&) { ::chmod(QFile::encodeName(path).constData(), 0644); } },
        { "another entry's", [](const QString& path, const SavedLabels::Label& kept) {
             SavedLabels::Label other = kept;
             other.entryId = QUuid::createUuid();
             writeBytes(path, SavedLabels::encode(other));
         } },
        { "cut short", [](const QString& path, const auto&) {
             QFile file(path);
             // One missing byte no longer agrees with the length given in the header.
             file.resize(file.size() - 1);
         } },
        { "too large", [](const QString& path, const auto&) {
             QFile file(path);
             file.resize(SavedLabels::maxDocumentBytes + 64 * 1024);
         } },
        { "a link", [](const QString& path, const auto&) {
             const QString target = path + u".target"_s;
             QFile::rename(path, target);
             QFile::link(target, path);
         } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir own;
        const QString where = own.filePath(u"saved-labels"_s);
        // fileOf searches the fixture's folder, so it has to follow the store of this case.
        folder = where;
        SavedLabels labels(where, clock);
        const SavedLabels::Label kept = label(1);
        labels.keep(kept);
        labels.waitForIdle();
        const QString path = fileOf(kept.entryId);
        ASSERT_FALSE(path.isEmpty());
        c.change(path, kept);
        // Created after the label was kept, so the count below covers only what reading it back
        // logs.
        LogCapture log;
        const auto read = readBack(labels, kept.entryId);
        ASSERT_TRUE(std::holds_alternative<QString>(read));
        EXPECT_EQ(std::get<QString>(read),
            u"The kept copy of this label could not be read, so it cannot be printed again."_s);
        EXPECT_FALSE(labels.has(kept.entryId));
        // exists() follows links and would call a dangling link absent, so the link itself is
        // checked for as well.
        EXPECT_FALSE(QFileInfo(path).exists() || QFileInfo(path).isSymLink());
        EXPECT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();
    }
}

TEST_F(SavedLabelsTest, DecodeRefusesWhatTheStoreNeverWrites)
{
    const SavedLabels::Label kept = label(1);
    const QByteArray good = SavedLabels::encode(kept);
    EXPECT_EQ(SavedLabels::decode(good), kept);
    const QByteArray body = QByteArray(64, 'B');
    // A stored document is one line of JSON, a newline and then the label's bytes. The body is 64
    // bytes long, so "bytes" must say 64.
    const auto withHeader = [&](const char* header) { return QByteArray(header) + '\n' + body; };
    // The headers that are JSON objects each have one fault: an unknown file type, 11 copies, a
    // length of 63, a braced id or no jobId.
    const QByteArray bad[] {
        "",
        body,
        withHeader("[]"),
        withHeader(R"({"entryId":"6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42","jobId":"j","labelType":"l","fileType":"png","copies":1,"bytes":64})"),
        withHeader(R"({"entryId":"6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42","jobId":"j","labelType":"l","fileType":"zpl","copies":11,"bytes":64})"),
        withHeader(R"({"entryId":"6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42","jobId":"j","labelType":"l","fileType":"zpl","copies":1,"bytes":63})"),
        withHeader(R"({"entryId":"{6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42}","jobId":"j","labelType":"l","fileType":"zpl","copies":1,"bytes":64})"),
        withHeader(R"({"entryId":"6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42","labelType":"l","fileType":"zpl","copies":1,"bytes":64})"),
        QByteArray(20000, ' ') + '\n' + body,
    };
    for (const QByteArray& bytes : bad)
        EXPECT_FALSE(SavedLabels::decode(bytes).has_value()) << bytes.left(200).toStdString();
    // The same kind of header without a fault is accepted, which shows that the refusals above
    // come from the changed field and not from the optional fields left out.
    EXPECT_TRUE(SavedLabels::decode(withHeader(
        R"({"entryId":"6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42","jobId":"j","labelType":"l","fileType":"pdf","copies":1,"bytes":64})")));
}

// A label that cannot be written (here the folder's name is taken by a
// file, as a full disk refuses it too) is one log line and nothing more.
TEST_F(SavedLabelsTest, ALabelThatCannotBeWrittenIsOneLogLine)
{
    // Takes the folder's name before the store is constructed, so the store can neither create the
    // folder nor write into it.
    writeBytes(folder, "in the way");
    SavedLabels labels(folder, clock);
    LogCapture log;
    const SavedLabels::Label kept = label(1);
    labels.keep(kept);
    labels.waitForIdle();
    // A label that could not be written is not held in memory either, so has() never offers one
    // that cannot be read back.
    EXPECT_FALSE(labels.has(kept.entryId));
    EXPECT_EQ(labels.count(), 0);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().front().startsWith(u"SavedLabels.keep failed: the label of job job-1 is not kept"_s))
        << log.lines().front().toStdString();
}

} // namespace
