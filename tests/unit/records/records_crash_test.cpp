// A writer killed at any moment must leave the old or the new file whole.

#include "mapping_store.h"
#include "print_log_store.h"
#include "records_test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int rounds = 30;

// Runs `work` in a child process and kills it after a delay that grows with
// the round, so kills land at many points of a save.
void killDuring(int round, const std::function<void()>& work)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        work();
        // _exit leaves at once, without running the exit handlers the child inherited from the
        // test process.
        _exit(0);
    }
    // Keeps the wait between 100 and 15099 microseconds: round 0 waits 100, round 1 waits 8019 and
    // round 2 waits 938.
    usleep(useconds_t(100 + (round * 7919) % 15000));
    kill(pid, SIGKILL);
    int status = 0;
    // Collects the dead child before returning, so nothing writes to the folder while the caller
    // checks it. A failed ASSERT ends only this helper, not the test.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

AgentConfig bigConfig(const QString& printer, int count)
{
    AgentConfig config;
    // The counts used below, 400 and 150, both give 38271; the two records are told apart by
    // printer name and number of rows.
    config.serverPort = 38271 + count % 5;
    for (int i = 0; i < count; ++i) {
        const QString key = QStringLiteral("label-%1").arg(i);
        config.mappings[key] = {printer, QStringLiteral("4x6"), {}};
        config.labelTypeCache.append({key, QStringLiteral("Label %1").arg(i), {}, QStringLiteral("ups"),
                                      QStringLiteral("Shipping")});
    }
    return config;
}

TEST(RecordsCrashSafety, KilledConfigWriterLeavesOneWholeRecord)
{
    QTemporaryDir dir;
    const AgentConfig a = bigConfig(QStringLiteral("Zebra"), 400);
    const AgentConfig b = bigConfig(QStringLiteral("Office"), 150);
    // Puts a whole record in place first, so a child killed before its first save still leaves a
    // file to check.
    MappingStore(dir.path()).update([&](AgentConfig& c) { c = a; });

    int sawA = 0;
    int sawB = 0;
    for (int round = 0; round < rounds; ++round) {
        killDuring(round, [&] {
            MappingStore store(dir.path());
            // Far more saves than fit before the kill, so the child is normally stopped while
            // still at work. The two records differ in size and take turns, so a mix of both would
            // match neither.
            for (int i = 0; i < 100000; ++i)
                store.update([&](AgentConfig& c) { c = i % 2 ? a : b; });
        });
        const auto bytes = readBytes(dir.filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(bytes.has_value()) << "round " << round;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "round " << round;
        const auto config = AgentConfig::fromJson(document.object());
        ASSERT_TRUE(config == a || config == b) << "round " << round;
        (config == a ? sawA : sawB)++;
    }
    // No backups: every child found a readable file.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("config.unreadable-*")}, QDir::AllEntries), QStringList());
    std::printf("config.json after kills: %d x first record, %d x second\n", sawA, sawB);
}

TEST(RecordsCrashSafety, KilledLogWriterLeavesOneWholeLog)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("print-log.json"));
    QJsonArray seed;
    // The seed makes the lower bound below possible: entries carry over from round to round, and a
    // log of 150 can only grow, up to the capacity.
    for (int i = 0; i < 150; ++i)
        seed.append(PrintLogEntry::make(QStringLiteral("seed-%1").arg(i), QStringLiteral("ups")).toJson());
    writeBytes(path, QJsonDocument(seed).toJson(QJsonDocument::Compact));

    for (int round = 0; round < rounds; ++round) {
        killDuring(round, [&] {
            // append does not wait for its save, so the kill may come while newer lists are still
            // unwritten; the file then holds an older but whole log.
            PrintLogStore store(path);
            for (int i = 0; i < 100000; ++i)
                store.append(PrintLogEntry::make(QStringLiteral("r%1-%2").arg(round).arg(i), QStringLiteral("ups")));
        });
        const auto bytes = readBytes(path);
        ASSERT_TRUE(bytes.has_value()) << "round " << round;
        QJsonParseError error{};
        const QJsonArray array = QJsonDocument::fromJson(*bytes, &error).array();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "round " << round;
        ASSERT_GE(array.size(), 150) << "round " << round;
        ASSERT_LE(array.size(), PrintLogStore::capacity) << "round " << round;
        // Every entry reads, so the store loads the whole file.
        EXPECT_EQ(PrintLogStore(path).entries().size(), array.size()) << "round " << round;
    }
}

} // namespace
