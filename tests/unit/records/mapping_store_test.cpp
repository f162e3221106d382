/*
 * Runs the store of printer settings against real files in a temporary directory and checks what
 * it loads, what it writes back and what becomes of a config.json it cannot use. Loading happens
 * while the store is constructed, so a test that starts from an existing file puts the bytes on
 * disk first. Changes go through update, setMapping or setLabelTypeCache, which have saved by the
 * time they return, so the file can be read without waiting. To prove that something was saved,
 * tests parse the file or build a second store over the same directory. A hand-driven clock fixes
 * the times in file names and fetch stamps, and a log capture shows what was reported.
 */
#include "mapping_store.h"
#include "records_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The log capture is a member, so it is in place before a test body constructs its store and is
// removed only after that store is gone. Lines logged during loading are therefore caught too.
class MappingStoreTest : public testing::Test {
protected:
    QString configPath() const { return dir.filePath(QStringLiteral("config.json")); }
    // The name carries the clock's current second, so it matches only while the clock has not
    // moved on since the store set the file aside. The suffix follows the number directly: "-2"
    // gives config.unreadable-<seconds>-2.json.
    QString backupPath(const QString& suffix = {}) const
    {
        return dir.filePath(QStringLiteral("config.unreadable-%1%2.json").arg(seconds()).arg(suffix));
    }
    qint64 seconds() const { return clock.wallNow().toSecsSinceEpoch(); }
    // Builds the whole expected log line, time included. The reason is filled in first and the
    // later arg calls scan the result again, so a reason must not itself contain a place marker
    // such as %2.
    QString unreadableLine(const QString& reason, const QString& suffix = {}) const
    {
        return QStringLiteral("MappingStore: config.json unreadable (%1); moved to config.unreadable-%2%3.json")
            .arg(reason)
            .arg(seconds())
            .arg(suffix);
    }

    QTemporaryDir dir;
    ManualClock clock;
    LogCapture log;
};

TEST_F(MappingStoreTest, NoFileGivesDefaultsAndWritesNothingUntilAChange)
{
    MappingStore store(dir.path(), clock);
    EXPECT_EQ(store.config(), AgentConfig());
    EXPECT_EQ(store.configPath(), configPath());
    EXPECT_FALSE(QFileInfo::exists(configPath()));

    store.update([](AgentConfig& c) { c.useZpl = true; });
    // Starting from defaults and changing one field means that a stray change to another field
    // would also fail the comparison.
    AgentConfig expected;
    expected.useZpl = true;
    // readBytes gives nullopt for a file that cannot be opened, so the dereference relies on
    // update having written the file before it returned.
    EXPECT_EQ(AgentConfig::fromJson(QJsonDocument::fromJson(*readBytes(configPath())).object()), expected);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MappingStoreTest, ReadableFileLoadsAndStaysPut)
{
    // The port differs from the default 38271, so it can only have come from the file. The fields
    // left out must come up as defaults.
    const QByteArray bytes = R"({"serverPort": 38273})";
    writeBytes(configPath(), bytes);
    MappingStore store(dir.path(), clock);
    AgentConfig expected;
    expected.serverPort = 38273;
    EXPECT_EQ(store.config(), expected);
    // Loading must not save: the store writes indented text with all its settings, so a rewrite
    // would change these compact bytes.
    EXPECT_EQ(readBytes(configPath()), bytes);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MappingStoreTest, NullServerHostIsWrittenBackAsLoopback)
{
    writeBytes(configPath(), R"({"serverHost": null})");
    MappingStore store(dir.path(), clock);
    EXPECT_EQ(store.config().serverHost, QStringLiteral("127.0.0.1"));
    // Removing a key that was never mapped leaves the settings alone but still makes the store
    // write its file, which is what the next check reads.
    store.setMapping(QStringLiteral("none"), std::nullopt);
    const QJsonObject saved = QJsonDocument::fromJson(*readBytes(configPath())).object();
    EXPECT_EQ(saved.value(u"serverHost").toString(), QStringLiteral("127.0.0.1"));
}

// One unusable config.json and the text the log must give between the parentheses. With
// reasonIsPrefix set, that text only has to begin with the reason.
struct UnreadableCase {
    // Also becomes part of the gtest test name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    QByteArray bytes;
    const char* reason;
    // The JSON parser's own wording after the reason is not pinned down.
    bool reasonIsPrefix = false;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class UnreadableConfig : public MappingStoreTest, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableConfig, IsMovedAsideWithOneLogLineAndDefaultsTakeOver)
{
    const UnreadableCase& c = GetParam();
    writeBytes(configPath(), c.bytes);
    MappingStore store(dir.path(), clock);

    EXPECT_EQ(store.config(), AgentConfig());
    const QString reason = QString::fromUtf8(c.reason);
    // The expected line is cut at "); moved to ", and the logged line must begin with the first
    // part and end with the second. For "not valid JSON: " the parser's own words may stand
    // between that text and the closing parenthesis.
    if (c.reasonIsPrefix) {
        // This has to stop the test on failure, because first() below needs a line to be there.
        ASSERT_EQ(log.lines().size(), 1);
        const QString expected = unreadableLine(reason);
        const QString line = log.lines().first();
        const qsizetype split = expected.indexOf(QStringLiteral("); moved to "));
        EXPECT_TRUE(line.startsWith(expected.left(split))) << line.toStdString();
        EXPECT_TRUE(line.endsWith(expected.mid(split))) << line.toStdString();
    } else {
        EXPECT_EQ(log.lines(), QStringList{unreadableLine(reason)});
    }
    EXPECT_FALSE(QFileInfo::exists(configPath()));
    // For the Empty case this also proves that the backup exists: a missing file reads as nullopt,
    // which does not equal an empty byte array.
    EXPECT_EQ(readBytes(backupPath()), c.bytes) << "the backup keeps the unreadable bytes";

    // The next change writes a fresh file; the backup is kept.
    store.setMapping(QStringLiteral("ups"), PrinterMapping{QStringLiteral("Zebra"), {}, {}});
    EXPECT_TRUE(AgentConfig::fromJson(QJsonDocument::fromJson(*readBytes(configPath())).object()).has_value());
    EXPECT_EQ(readBytes(backupPath()), c.bytes);
}

// Some cases are JSON objects with one bad field, where the reason names the place, such as
// labelTypeCache[0]; the others are no JSON object at all. One bad field condemns the whole file:
// UseZplString also holds a good serverPort of 38272, yet the defaults must take over completely.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableConfig,
    testing::Values(
        UnreadableCase{"UseZplString", R"({"useZpl": "yes", "serverPort": 38272})", R"("useZpl" has the wrong type)"},
        UnreadableCase{"MappingWithoutPrinter", R"({"mappings": {"ups": {"paperSize": "4x6"}}})",
                       R"(mappings["ups"]: missing "printerName")"},
        UnreadableCase{"LabelTypeWithoutGroup", R"({"labelTypeCache": [{"key": "ups", "displayName": "UPS"}]})",
                       R"(labelTypeCache[0]: missing "group")"},
        UnreadableCase{"NotJson", "port=38271\n", "not valid JSON: ", true},
        UnreadableCase{"Empty", "", "not valid JSON: ", true},
        UnreadableCase{"Truncated", R"({"serverPort": 3827)", "not valid JSON: ", true},
        UnreadableCase{"TopLevelArray", "[]", "not a JSON object"}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

TEST_F(MappingStoreTest, ConfigThatCannotBeReadIsMovedAside)
{
    // A directory in place of the file fails to read even for root.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("config.json")));
    MappingStore store(dir.path(), clock);
    EXPECT_EQ(store.config(), AgentConfig());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("MappingStore: config.json unreadable (")));
    EXPECT_TRUE(log.lines().first().endsWith(QStringLiteral("); moved to config.unreadable-%1.json").arg(seconds())));
    // The directory itself has been moved, so setting the config aside does not depend on being
    // able to read it.
    EXPECT_TRUE(QFileInfo(backupPath()).isDir());
    EXPECT_FALSE(QFileInfo::exists(configPath()));
}

TEST_F(MappingStoreTest, ConfigWithoutReadPermissionIsMovedAside)
{
    // Permission bits do not stop root from reading, so under root the file would simply load.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    writeBytes(configPath(), R"({"serverPort": 38273})");
    // Only the owner's write bit is left. Renaming a file needs rights on its directory, not on
    // the file, so it can still be moved aside.
    ASSERT_TRUE(QFile::setPermissions(configPath(), QFileDevice::WriteOwner));
    MappingStore store(dir.path(), clock);
    EXPECT_EQ(store.config(), AgentConfig());
    EXPECT_EQ(log.lines(), QStringList{unreadableLine(QStringLiteral("Permission denied"))});
    // Only existence is checked, since a renamed file keeps its mode and its contents could not be
    // read here.
    EXPECT_TRUE(QFileInfo::exists(backupPath()));
}

TEST_F(MappingStoreTest, EarlierBackupsAreNeverOverwritten)
{
    // The clock stands still, so all the names share one second. The plain name and "-2" are
    // taken, which leaves "-3" for the new backup; the numbering has no "-1".
    writeBytes(backupPath(), "first");
    writeBytes(backupPath(QStringLiteral("-2")), "second");
    writeBytes(configPath(), "third");
    MappingStore store(dir.path(), clock);

    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().endsWith(QStringLiteral("); moved to config.unreadable-%1-3.json").arg(seconds())));
    EXPECT_EQ(readBytes(backupPath()), QByteArray("first"));
    EXPECT_EQ(readBytes(backupPath(QStringLiteral("-2"))), QByteArray("second"));
    EXPECT_EQ(readBytes(backupPath(QStringLiteral("-3"))), QByteArray("third"));
}

TEST_F(MappingStoreTest, FileIsPrettyPrintedWithKeysSortedAtEveryLevelAndReadsBackUnchanged)
{
    {
        MappingStore store(dir.path(), clock);
        // Matched against the expected text below, the third string is paperHint and the last one
        // is group.
        store.setLabelTypeCache({{QStringLiteral("ups"), QStringLiteral("UPS"), QStringLiteral("4x6"),
                                  QStringLiteral("ups"), QStringLiteral("Shipping")}});
        store.setMapping(QStringLiteral("ups"), PrinterMapping{QStringLiteral("Zebra"), QStringLiteral("4x6"),
                                                               QStringLiteral("portrait")});
        // An empty paper size and orientation must be left out of the file, not written as null or
        // "".
        store.setMapping(QStringLiteral("Dhl"), PrinterMapping{QStringLiteral("Office"), {}, {}});
        store.setMapping(QStringLiteral("amazon"), PrinterMapping{QStringLiteral("Brother"), {}, {}});
        store.update([](AgentConfig& c) {
            c.serverUrlOverride = QStringLiteral("https://staging.quarvel.com");
            c.useZpl = true;
        });
    }
    // Keys are sorted by character code, so "Dhl" stands before "amazon" because capitals precede
    // small letters. Settings never touched here, such as desktopNotifications and serverPort, are
    // written with their defaults, and the text ends with a newline.
    const QByteArray expected = R"({
    "desktopNotifications": true,
    "labelTypeCache": [
        {
            "carrier": "ups",
            "displayName": "UPS",
            "group": "Shipping",
            "key": "ups",
            "paperHint": "4x6"
        }
    ],
    "lastLabelTypeFetchAt": "2025-03-05T14:07:09Z",
    "mappings": {
        "Dhl": {
            "printerName": "Office"
        },
        "amazon": {
            "printerName": "Brother"
        },
        "ups": {
            "orientation": "portrait",
            "paperSize": "4x6",
            "printerName": "Zebra"
        }
    },
    "serverHost": "127.0.0.1",
    "serverPort": 38271,
    "serverUrlOverride": "https://staging.quarvel.com",
    "useZpl": true,
    "version": 1
}
)";
    EXPECT_EQ(readBytes(configPath()), expected);

    MappingStore reloaded(dir.path(), clock);
    EXPECT_EQ(reloaded.config().mappings.size(), 3u);
    // The change is empty, so a field lost or altered while loading would show up as a difference
    // in the bytes below.
    reloaded.update([](AgentConfig&) {});
    EXPECT_EQ(readBytes(configPath()), expected);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MappingStoreTest, RemovingAnUnmappedKeyStillRewritesTheFile)
{
    // The unknown key is accepted on load but not kept, so its absence afterwards shows that the
    // file was rewritten.
    writeBytes(configPath(), R"({"serverPort": 38272, "unknown": true})");
    MappingStore store(dir.path(), clock);
    int notified = 0;
    QObject::connect(&store, &MappingStore::configChanged, [&] { ++notified; });

    store.setMapping(QStringLiteral("never-mapped"), std::nullopt);
    const QJsonObject saved = QJsonDocument::fromJson(*readBytes(configPath())).object();
    EXPECT_FALSE(saved.contains(u"unknown")) << "the file was written again";
    EXPECT_EQ(saved.value(u"serverPort").toInteger(), 38272);
    EXPECT_EQ(notified, 1);
}

TEST_F(MappingStoreTest, SetMappingReplacesAndRemoves)
{
    MappingStore store(dir.path(), clock);
    const PrinterMapping first{QStringLiteral("Zebra"), {}, {}};
    // Fills the fields that the first mapping leaves empty, so a replacement that took over only
    // the printer name would be noticed.
    const PrinterMapping second{QStringLiteral("Office"), QStringLiteral("A6"), QStringLiteral("landscape")};
    store.setMapping(QStringLiteral("ups"), first);
    store.setMapping(QStringLiteral("ups"), second);
    EXPECT_EQ(store.config().mappings.at(QStringLiteral("ups")), second);
    // The second store reads the disk while the first is still alive, so the change must have been
    // saved when setMapping returned.
    EXPECT_EQ(MappingStore(dir.path(), clock).config().mappings.at(QStringLiteral("ups")), second);

    store.setMapping(QStringLiteral("ups"), std::nullopt);
    EXPECT_TRUE(store.config().mappings.empty());
    EXPECT_TRUE(MappingStore(dir.path(), clock).config().mappings.empty());
}

TEST_F(MappingStoreTest, LabelTypeCacheNotifiesTwiceAndStampsWholeSeconds)
{
    MappingStore store(dir.path(), clock);
    // Happens before the observer is connected. It leaves one row and the fetch time 14:07:09 as
    // the state to change from.
    store.setLabelTypeCache({{QStringLiteral("ups"), QStringLiteral("UPS"), {}, {}, QStringLiteral("Shipping")}});
    clock.advance(std::chrono::milliseconds(61500));

    // Observers see each change: the rows first, then the fetch time.
    QList<std::pair<qsizetype, std::optional<QDateTime>>> seen;
    // The settings are read inside the handler, which runs during setLabelTypeCache. Reading them
    // afterwards would show only the final state twice.
    QObject::connect(&store, &MappingStore::configChanged, [&] {
        seen.append({store.config().labelTypeCache.size(), store.config().lastLabelTypeFetchAt});
    });
    store.setLabelTypeCache({});

    const QDateTime first(QDate(2025, 3, 5), QTime(14, 7, 9), Qt::UTC);
    // 61.5 seconds after 14:07:09 is past 14:08:10, and the fraction is dropped, not rounded up.
    const QDateTime now(QDate(2025, 3, 5), QTime(14, 8, 10), Qt::UTC);
    ASSERT_EQ(seen.size(), 2);
    // At the first notification the rows are already gone while the old fetch time still stands.
    EXPECT_EQ(seen[0], std::make_pair(qsizetype(0), std::optional(first)));
    EXPECT_EQ(seen[1], std::make_pair(qsizetype(0), std::optional(now)));

    const AgentConfig reloaded = MappingStore(dir.path(), clock).config();
    EXPECT_TRUE(reloaded.labelTypeCache.isEmpty());
    EXPECT_EQ(reloaded.lastLabelTypeFetchAt, now);
    // Equality holds only because memory keeps whole seconds as well; the saved time has no
    // fraction to restore one from.
    EXPECT_EQ(reloaded, store.config());
}

TEST_F(MappingStoreTest, UpdateNotifiesAndSaves)
{
    MappingStore store(dir.path(), clock);
    int notified = 0;
    QObject::connect(&store, &MappingStore::configChanged, [&] { ++notified; });
    store.update([](AgentConfig& c) { c.serverPort = 38274; });
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(MappingStore(dir.path(), clock).config().serverPort, 38274);
}

TEST_F(MappingStoreTest, SaveFailureIsLoggedAndMemoryKeepsTheChange)
{
    // A data directory below a regular file can be neither created nor
    // written, not even by root.
    writeBytes(dir.filePath(QStringLiteral("plain-file")), "x");
    // Loading from this impossible path counts as having no file. It must log nothing, because the
    // single line expected below belongs to the failed save.
    MappingStore store(dir.filePath(QStringLiteral("plain-file/QuarvelLumetra")), clock);
    EXPECT_EQ(store.config(), AgentConfig());

    store.setMapping(QStringLiteral("ups"), PrinterMapping{QStringLiteral("Zebra"), {}, {}});
    EXPECT_EQ(store.config().mappings.at(QStringLiteral("ups")).printerName, QStringLiteral("Zebra"));
    ASSERT_EQ(log.lines().size(), 1);
    const QString prefix = QStringLiteral("MappingStore.save failed: ");
    EXPECT_TRUE(log.lines().first().startsWith(prefix));
    EXPECT_GT(log.lines().first().size(), prefix.size()) << "names the error";
}

} // namespace
