/*
 * Checks the print history: how an entry turns into JSON and back, which damaged entries are
 * refused, and how the store orders, trims and saves its list. An appended entry goes to the front
 * of the list in memory at once, while the file is written in the background. Tests therefore call
 * waitForSaved, or let the store be destroyed, before they read the file or open a second store on
 * it. The entry helpers use fixed times but random ids, so a test keeps the entry it appended when
 * it wants to compare it later.
 */
#include "print_log_store.h"
#include "qt_test_app.h"
#include "records_test_support.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Text that does not parse becomes an empty object without complaint, so a case must hold
// well-formed JSON to test the field it is about.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A larger n is a later entry: entry(2) is job-2 at 14:07:11. The id is new on each call, so two
// calls with the same n give entries that share job id and time but are not equal.
PrintLogEntry entry(int n)
{
    PrintLogEntry e;
    e.id = QUuid::createUuid();
    e.timestamp = QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9), Qt::UTC).addSecs(n);
    e.jobId = QStringLiteral("job-%1").arg(n);
    e.labelType = QStringLiteral("ups");
    e.success = true;
    return e;
}

// A log file holding entries n-1 .. 0, newest first.
QByteArray logFile(int n)
{
    QJsonArray array;
    for (int i = n - 1; i >= 0; --i)
        array.append(entry(i).toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

TEST(PrintLogEntryJson, FullEntry)
{
    PrintLogEntry e;
    // Given in lower case here and expected in upper case in the JSON below, which pins the
    // written form of ids.
    e.id = QUuid::fromString(QStringLiteral("6f1c2b1e-3a0d-4c6b-9e7a-0b5d2c8f1a42"));
    e.timestamp = QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9), Qt::UTC);
    e.jobId = QStringLiteral("job-1");
    e.labelType = QStringLiteral("ups");
    e.printerName = QStringLiteral("Zebra");
    e.orderNumber = QStringLiteral("1001");
    e.carrier = QStringLiteral("ups");
    e.success = false;
    e.error = QStringLiteral("Printer is offline.");

    const QJsonObject json = e.toJson();
    // Comparing objects, not text, leaves key order and spacing out of this check.
    EXPECT_EQ(json, object(R"({"id":"6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42","timestamp":"2025-03-05T14:07:09Z",
                               "jobId":"job-1","labelType":"ups","printerName":"Zebra","orderNumber":"1001",
                               "carrier":"ups","success":false,"error":"Printer is offline."})"));
    EXPECT_EQ(PrintLogEntry::fromJson(json), e);
}

TEST(PrintLogEntryJson, EntryWithoutMetadataOmitsTheKeys)
{
    PrintLogEntry e = entry(0);
    // One optional field is set, so the test tells leaving out unset fields apart from leaving out
    // optional fields altogether.
    e.printerName = QStringLiteral("Zebra");
    const QJsonObject json = e.toJson();
    EXPECT_FALSE(json.contains(u"orderNumber"));
    EXPECT_FALSE(json.contains(u"carrier"));
    EXPECT_FALSE(json.contains(u"error"));
    EXPECT_TRUE(json.contains(u"printerName"));
}

// Stage times and the reprint mark are optional: entries written before
// them load, and a field of the wrong shape is left out, not the entry.
TEST(PrintLogEntryJson, TimingsReprintMarkAndWindowTextRoundTripAndStayOptional)
{
    PrintLogEntry e = entry(0);
    // The values stand for decoded, drawn, submitted, accepted and completed, in that order. They
    // all differ, so two swapped fields would show.
    e.timings = PrintTimings { 2, 40, 41, 63, 1210 };
    e.reprintOf = QUuid::fromString(QStringLiteral("6f1c2b1e-3a0d-4c6b-9e7a-0b5d2c8f1a42"));
    e.success = false;
    e.error = QStringLiteral("macOS rejected the print operation.");
    // Differs from error on purpose of the check: the two texts are separate fields and neither
    // may overwrite the other.
    e.windowError = QStringLiteral("The CUPS print system rejected the print operation.");
    const QJsonObject json = e.toJson();
    EXPECT_EQ(json.value(u"windowError").toString(), *e.windowError);
    EXPECT_EQ(json.value(u"timings").toObject(),
        object(R"({"decoded":2,"drawn":40,"submitted":41,"accepted":63,"completed":1210})"));
    EXPECT_EQ(json.value(u"reprintOf").toString(), QStringLiteral("6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42"));
    EXPECT_EQ(PrintLogEntry::fromJson(json), e);

    const PrintLogEntry plain = entry(1);
    EXPECT_FALSE(plain.toJson().contains(u"timings"));
    EXPECT_FALSE(plain.toJson().contains(u"reprintOf"));
    EXPECT_FALSE(plain.toJson().contains(u"windowError"));

    struct Case {
        // Pasted in just before the closing brace of a valid entry, so a text that is not empty
        // must start with a comma.
        const char* extra;
        std::optional<PrintTimings> timings;
        bool reprint;
    };
    // The timing fields are judged one by one. In the third case 1.5 is not whole, "7" is a string
    // and -1 is negative, so only accepted = 9 survives. When no field survives, as with the too
    // large 99999999999999 alone, timings as a whole is absent instead of present but empty.
    const Case cases[] {
        { "", std::nullopt, false },
        { R"(,"timings":{"decoded":3})", PrintTimings { 3, {}, {}, {}, {} }, false },
        { R"(,"timings":{"decoded":1.5,"drawn":"7","submitted":-1,"accepted":9})", PrintTimings { {}, {}, {}, 9, {} },
            false },
        { R"(,"timings":{})", std::nullopt, false },
        { R"(,"timings":[1,2])", std::nullopt, false },
        { R"(,"timings":{"completed":99999999999999})", std::nullopt, false },
        { R"(,"reprintOf":"not-a-uuid")", std::nullopt, false },
        { R"(,"reprintOf":"6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42")", std::nullopt, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        const QByteArray text = R"({"id":"6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42","timestamp":"2025-03-05T14:07:09Z",)"
                                R"("jobId":"j","labelType":"l","success":true)"
            + QByteArray(c.extra) + "}";
        const auto read = PrintLogEntry::fromJson(QJsonDocument::fromJson(text).object());
        // Stops the test before read is dereferenced below.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->timings, c.timings);
        EXPECT_EQ(read->reprintOf.has_value(), c.reprint);
        // What loads saves again unchanged.
        EXPECT_EQ(PrintLogEntry::fromJson(read->toJson()), read);
    }
}

TEST(PrintLogStoreLookup, TheSendersJobPassesOverReprints)
{
    // Declared before the store so that it outlives it: the store may still be writing its last
    // save while it is being destroyed.
    QTemporaryDir dir;
    PrintLogStore log(dir.filePath(QStringLiteral("print-log.json")));
    PrintLogEntry first = entry(0);
    // Both entries have job id job-0 and the same timestamp, so which one is newest can follow
    // only from the order of the append calls.
    PrintLogEntry again = entry(0);
    again.reprintOf = first.id;
    log.append(first);
    log.append(again);
    // Without the second argument a reprint counts like any other entry; passing false skips
    // entries that have reprintOf set.
    EXPECT_EQ(log.newestWithJobId(first.jobId)->id, again.id);
    EXPECT_EQ(log.newestWithJobId(first.jobId, false)->id, first.id);
    EXPECT_EQ(log.entryWithId(first.id)->id, first.id);
    // An unknown id gives a null pointer, so callers have to check before using the result.
    EXPECT_EQ(log.entryWithId(QUuid::createUuid()), nullptr);
}

struct EntryCase {
    const char* name;
    const char* json;
    // Whether fromJson must return an entry for this text or refuse it.
    bool reads;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class PrintLogEntryDecode : public testing::TestWithParam<EntryCase> {};

TEST_P(PrintLogEntryDecode, StrictReading)
{
    EXPECT_EQ(PrintLogEntry::fromJson(object(GetParam().json)).has_value(), GetParam().reads);
}

// Holds just the id member, without braces. The compiler joins neighbouring string literals, so
// "{" ID R"(,...})" becomes one JSON object. The cases about the form of the id spell it out
// themselves.
#define ID R"("id":"6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42")"
// A null optional field counts as absent, but an optional field of the wrong type, like carrier 5,
// refuses the entry; that is stricter than for timings, where only the bad field is dropped. A
// timestamp needs a zone and may have no fraction: 16:07:09+02:00 is accepted and is the same
// moment as 14:07:09Z. Ids may be in either letter case but must be complete and without braces.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintLogEntryDecode,
    testing::Values(
        EntryCase{"Minimal", "{" ID R"(,"timestamp":"2025-03-05T14:07:09Z","jobId":"j","labelType":"l","success":true})", true},
        EntryCase{"NullOptionals", "{" ID R"(,"timestamp":"2025-03-05T14:07:09Z","jobId":"j","labelType":"l","success":true,
                  "printerName":null,"orderNumber":null,"carrier":null,"error":null})", true},
        EntryCase{"OffsetTimestamp", "{" ID R"(,"timestamp":"2025-03-05T16:07:09+02:00","jobId":"j","labelType":"l","success":true})", true},
        EntryCase{"LowerCaseId", R"({"id":"6f1c2b1e-3a0d-4c6b-9e7a-0b5d2c8f1a42","timestamp":"2025-03-05T14:07:09Z","jobId":"j","labelType":"l","success":true})", true},
        EntryCase{"FractionalSeconds", "{" ID R"(,"timestamp":"2025-03-05T14:07:09.250Z","jobId":"j","labelType":"l","success":true})", false},
        EntryCase{"NoZone", "{" ID R"(,"timestamp":"2025-03-05T14:07:09","jobId":"j","labelType":"l","success":true})", false},
        EntryCase{"MissingJobId", "{" ID R"(,"timestamp":"2025-03-05T14:07:09Z","labelType":"l","success":true})", false},
        EntryCase{"NullJobId", "{" ID R"(,"timestamp":"2025-03-05T14:07:09Z","jobId":null,"labelType":"l","success":true})", false},
        EntryCase{"MissingSuccess", "{" ID R"(,"timestamp":"2025-03-05T14:07:09Z","jobId":"j","labelType":"l"})", false},
        EntryCase{"SuccessString", "{" ID R"(,"timestamp":"2025-03-05T14:07:09Z","jobId":"j","labelType":"l","success":"true"})", false},
        EntryCase{"CarrierNumber", "{" ID R"(,"timestamp":"2025-03-05T14:07:09Z","jobId":"j","labelType":"l","success":true,"carrier":5})", false},
        EntryCase{"BracedId", R"({"id":"{6F1C2B1E-3A0D-4C6B-9E7A-0B5D2C8F1A42}","timestamp":"2025-03-05T14:07:09Z","jobId":"j","labelType":"l","success":true})", false},
        EntryCase{"ShortId", R"({"id":"6F1C2B1E-3A0D-4C6B-9E7A","timestamp":"2025-03-05T14:07:09Z","jobId":"j","labelType":"l","success":true})", false}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });
#undef ID

TEST(PrintLogEntryMake, FreshIdAndNowInWholeSeconds)
{
    // make uses the real clock, so the seconds taken before and after it bound the timestamp.
    // Whole seconds on all sides keep the bounds valid even when a second passes in between.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const PrintLogEntry a = PrintLogEntry::make(QStringLiteral("job-1"), QStringLiteral("ups"));
    const PrintLogEntry b = PrintLogEntry::make(QStringLiteral("test"), QStringLiteral("ups"));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.timestamp.time().msec(), 0);
    EXPECT_GE(a.timestamp.toSecsSinceEpoch(), before);
    EXPECT_LE(a.timestamp.toSecsSinceEpoch(), after);
    EXPECT_EQ(a.jobId, QStringLiteral("job-1"));
    EXPECT_EQ(a.labelType, QStringLiteral("ups"));
    // A new entry stands as not successful until someone sets success.
    EXPECT_FALSE(a.success);
    // What is kept is what reads back.
    EXPECT_EQ(PrintLogEntry::fromJson(a.toJson()), a);
}

class PrintLogStoreTest : public testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("print-log.json")); }
    // Needs the file to exist, so a test must have waited for the save first.
    QJsonArray savedArray() const { return QJsonDocument::fromJson(*readBytes(path())).array(); }

    QTemporaryDir dir;
    LogCapture log;
};

TEST_F(PrintLogStoreTest, MissingFileIsAnEmptyLog)
{
    PrintLogStore store(path());
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_EQ(store.filePath(), path());
}

TEST_F(PrintLogStoreTest, AppendPutsNewestFirstSavesCompactlyAndNotifies)
{
    PrintLogStore store(path());
    int notified = 0;
    QObject::connect(&store, &PrintLogStore::entriesChanged, [&] { ++notified; });
    const PrintLogEntry first = entry(1);
    const PrintLogEntry second = entry(2);
    store.append(first);
    store.append(second);
    // Both checks of the file below depend on this wait, since append returns before its save is
    // finished.
    store.waitForSaved();

    // One notification comes from each append; finishing a save adds none.
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(store.entries(), (QList<PrintLogEntry>{second, first}));
    QJsonArray expected{second.toJson(), first.toJson()};
    EXPECT_EQ(readBytes(path()), QJsonDocument(expected).toJson(QJsonDocument::Compact));
    EXPECT_EQ(PrintLogStore(path()).entries(), store.entries());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(PrintLogStoreTest, FullLogDropsTheOldestOnAppend)
{
    // Fills the log exactly to its limit with job-199 down to job-0. Appending job-200 must then
    // push out job-0 and leave job-1 as the oldest.
    writeBytes(path(), logFile(200));
    PrintLogStore store(path());
    ASSERT_EQ(store.entries().size(), 200);
    EXPECT_EQ(store.entries().last().jobId, QStringLiteral("job-0"));

    store.append(entry(200));
    store.waitForSaved();
    ASSERT_EQ(store.entries().size(), 200);
    EXPECT_EQ(store.entries().first().jobId, QStringLiteral("job-200"));
    EXPECT_EQ(store.entries().last().jobId, QStringLiteral("job-1"));
    EXPECT_EQ(savedArray().size(), 200);
}

TEST_F(PrintLogStoreTest, OversizedFileLoadsInFullAndIsTrimmedByTheNextAppend)
{
    writeBytes(path(), logFile(250));
    PrintLogStore store(path());
    // The limit is not applied while loading, so all 250 entries are there until something is
    // appended.
    ASSERT_EQ(store.entries().size(), 250);
    EXPECT_EQ(store.entries().first().jobId, QStringLiteral("job-249"));

    store.append(entry(250));
    store.waitForSaved();
    ASSERT_EQ(store.entries().size(), 200);
    EXPECT_EQ(store.entries().first().jobId, QStringLiteral("job-250"));
    // The append makes 251 entries, job-250 to job-0. Keeping the newest 200 ends the list at 250
    // - 199 = 51.
    EXPECT_EQ(store.entries().last().jobId, QStringLiteral("job-51"));
    const QJsonArray saved = savedArray();
    ASSERT_EQ(saved.size(), 200);
    EXPECT_EQ(saved.last().toObject().value(u"jobId").toString(), QStringLiteral("job-51"));
}

TEST_F(PrintLogStoreTest, ABadFileLoadsAsEmptyAndStaysUntilTheNextAppend)
{
    // The array holds job-2, job-1 and job-0, so index 1 is the middle entry. Its timestamp gets a
    // fraction, which entry reading refuses.
    QJsonArray withBadEntry = QJsonDocument::fromJson(logFile(3)).array();
    QJsonObject bad = withBadEntry[1].toObject();
    bad.insert(QStringLiteral("timestamp"), QStringLiteral("2025-03-05T14:07:09.5Z"));
    withBadEntry[1] = bad;
    QJsonArray withoutJobId = QJsonDocument::fromJson(logFile(3)).array();
    QJsonObject noJob = withoutJobId[2].toObject();
    noJob.remove(QStringLiteral("jobId"));
    withoutJobId[2] = noJob;

    // In the first two files the other two entries are good, yet one bad entry makes the whole
    // file load as empty.
    const QList<QByteArray> files{QJsonDocument(withBadEntry).toJson(), QJsonDocument(withoutJobId).toJson(),
                                  "[1]", R"({"entries":[]})", "not json", ""};
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.left(80).toStdString());
        writeBytes(path(), bytes);
        PrintLogStore store(path());
        EXPECT_TRUE(store.entries().isEmpty());
        // Unlike an unusable config.json, a bad log is neither moved aside nor reported; it stays
        // as it is until a save replaces it.
        EXPECT_EQ(readBytes(path()), bytes);

        // The next append replaces the damaged file.
        const PrintLogEntry e = entry(9);
        store.append(e);
        store.waitForSaved();
        EXPECT_EQ(PrintLogStore(path()).entries(), QList<PrintLogEntry>{e});
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(PrintLogStoreTest, SaveFailureIsLoggedAndTheEntryStaysInMemory)
{
    // A path below a regular file fails to write, even for root.
    writeBytes(dir.filePath(QStringLiteral("plain-file")), "x");
    PrintLogStore store(dir.filePath(QStringLiteral("plain-file/print-log.json")));
    const PrintLogEntry e = entry(1);
    store.append(e);
    // No event loop runs in this test, so the wait itself must also deliver the failure to the log
    // before it returns.
    store.waitForSaved();

    EXPECT_EQ(store.entries(), QList<PrintLogEntry>{e});
    ASSERT_EQ(log.lines().size(), 1);
    const QString prefix = QStringLiteral("PrintLogStore.save failed: ");
    EXPECT_TRUE(log.lines().first().startsWith(prefix));
    EXPECT_GT(log.lines().first().size(), prefix.size()) << "names the error";
}

TEST_F(PrintLogStoreTest, SavesLandInOrderAndDestructionWritesTheLast)
{
    QList<PrintLogEntry> appended;
    {
        PrintLogStore store(path());
        for (int i = 0; i < 300; ++i) {
            // Mirrors what the store should hold: the newest first, but without a limit.
            appended.prepend(entry(i));
            store.append(appended.first());
        }
        // No wait: the store's end must still write the newest list.
    }
    // Of 300 entries the first 200 remain, job-299 to job-100. An older save landing last would
    // leave a different list in the file.
    EXPECT_EQ(PrintLogStore(path()).entries(), appended.mid(0, PrintLogStore::capacity));
    // Qt's permission flags are hexadecimal digits, not octal ones: 0x0070 covers the group and
    // 0x0007 all others.
    EXPECT_EQ(QFileInfo(path()).permissions() & 0x0077, 0) << "owner only";
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(PrintLogStoreTest, AFailedBackgroundSaveIsLoggedFromTheEventLoop)
{
    // The failure has to arrive through the event loop here, so the application must exist before
    // the store does.
    qtTestApp();
    writeBytes(dir.filePath(QStringLiteral("plain-file")), "x");
    PrintLogStore store(dir.filePath(QStringLiteral("plain-file/print-log.json")));
    store.append(entry(1));
    // Told without anyone waiting: the loop delivers the failure once.
    EXPECT_TRUE(waitUntil([&] { return !log.lines().isEmpty(); }));
    // Waiting after the failure was already delivered must not report it a second time, which the
    // count below checks.
    store.waitForSaved();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("PrintLogStore.save failed: ")));
}

} // namespace

namespace {

TEST(PrintLogStoreCap, TextsAreCutAtOneThousandCharacters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("print-log.json"));
    {
        PrintLogStore log(path);
        PrintLogEntry entry = PrintLogEntry::make(QString(3000, u'j'), QString(3000, u'l'));
        entry.error = QString(5000000, u'e');
        entry.printerName = QString(2000, u'p');
        log.append(entry);
        // Refers to the entry inside the store's list, so it must not be used after another
        // append.
        const PrintLogEntry& kept = log.entries().front();
        // The cut is already made in memory when append returns, before anything is saved.
        EXPECT_EQ(kept.jobId.size(), 1000);
        EXPECT_EQ(kept.labelType.size(), 1000);
        EXPECT_EQ(kept.error->size(), 1000);
        EXPECT_EQ(kept.printerName->size(), 1000);
        log.waitForSaved();
    }
    // Four texts of 1000 one-byte characters make 4000 bytes, which leaves room for the keys, the
    // id and the time. A single uncut field would not fit: the error alone had 5000000 characters.
    EXPECT_LT(QFileInfo(path).size(), 6000);
}

} // namespace
