#include "printer_manager.h"
#include "printing_test_support.h"
#include "qt_test_app.h"
#include "system_log.h"

#include <QElapsedTimer>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>

namespace {
using namespace Qt::StringLiterals;

// A scheduler whose listings the test lets through one at a time, and which
// can fail them as a timeout would.
class GatedListings : public FakePrintingSystem {
public:
    PrinterListing listing() override
    {
        ++asked;
        gate.acquire();
        if (fail)
            return {{}, {}, {}, std::nullopt, false};
        return FakePrintingSystem::listing();
    }
    std::atomic<int> asked = 0;
    std::atomic<bool> fail = false;
    QSemaphore gate;
};

QStringList namesOf(const QList<PrinterInfo>& printers)
{
    QStringList names;
    for (const PrinterInfo& printer : printers)
        names.append(printer.name);
    return names;
}

TEST(PrinterManagerTest, AskersShareOneListingAndAFrozenOneIsAnsweredFromTheLastGood)
{
    qtTestApp();
    QStringList logged;
    setSystemLogSink([&](const QString& line) { logged.append(line); });
    GatedListings system;
    system.addPrinter(u"Office"_s);
    system.addPrinter(u"ZPL_Raw"_s);
    PrinterManager manager(system);

    // With no listing yet, a frozen scheduler's askers get an empty list.
    std::optional<QStringList> early;
    QElapsedTimer clock;
    clock.start();
    manager.requestPrinters([&](const QList<PrinterInfo>& printers) { early = namesOf(printers); });
    ASSERT_TRUE(waitUntil([&] { return early.has_value(); }));
    EXPECT_GE(clock.elapsed(), PrinterManager::answerWithinMs * 9 / 10); // a coarse timer
    EXPECT_TRUE(early->isEmpty());
    EXPECT_TRUE(manager.isListing());
    system.gate.release();
    ASSERT_TRUE(waitUntil([&] { return !manager.isListing(); }));
    EXPECT_EQ(namesOf(manager.printers()), QStringList({u"Office"_s, u"ZPL_Raw"_s}));

    // Three askers at once: one listing, the same answer for each.
    const int before = system.asked;
    QList<QStringList> answers;
    for (int i = 0; i < 3; ++i)
        manager.requestPrinters([&](const QList<PrinterInfo>& printers) { answers.append(namesOf(printers)); });
    system.gate.release();
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(system.asked, before + 1);
    for (const QStringList& answer : answers)
        EXPECT_EQ(answer, QStringList({u"Office"_s, u"ZPL_Raw"_s}));

    // Frozen, then timed out: askers and the window keep the last good
    // listing, and the slowness is logged once.
    system.fail = true;
    logged.clear();
    answers.clear();
    manager.requestPrinters([&](const QList<PrinterInfo>& printers) { answers.append(namesOf(printers)); });
    manager.requestPrinters([&](const QList<PrinterInfo>& printers) { answers.append(namesOf(printers)); });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.front(), QStringList({u"Office"_s, u"ZPL_Raw"_s}));
    system.gate.release();
    ASSERT_TRUE(waitUntil([&] { return !manager.isListing(); }));
    EXPECT_EQ(namesOf(manager.printers()), QStringList({u"Office"_s, u"ZPL_Raw"_s}));
    EXPECT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged.value(0).contains(u"within 2 s"_s));

    // A scheduler that refuses at once has no printers to offer.
    manager.refresh();
    system.gate.release();
    ASSERT_TRUE(waitUntil([&] { return !manager.isListing(); }));
    EXPECT_TRUE(manager.printers().isEmpty());
    setSystemLogSink({});
}

// The words a row, its picker and the tray show for a queue in trouble.
TEST(PrinterManagerTest, QueueTroubleInPlainWords)
{
    struct Case {
        QueueState::Kind kind;
        QStringList reasons;
        bool accepting;
        QString words;
    };
    const std::vector<Case> cases{
        {QueueState::Kind::idle, {}, true, {}},
        {QueueState::Kind::printing, {}, true, {}},
        {QueueState::Kind::stopped, {u"paused"_s}, true, u"Paused"_s},
        {QueueState::Kind::idle, {u"offline"_s}, true, u"Offline"_s},
        {QueueState::Kind::stopped, {u"timed-out"_s}, true, u"Offline"_s},
        {QueueState::Kind::idle, {u"media-empty"_s}, true, u"Out of labels"_s},
        {QueueState::Kind::stopped, {u"media-needed"_s, u"paused"_s}, true, u"Out of labels"_s},
        {QueueState::Kind::idle, {u"media-jam"_s}, true, u"Labels jammed"_s},
        {QueueState::Kind::idle, {}, false, u"Not accepting jobs"_s},
        {QueueState::Kind::stopped, {}, false, u"Paused"_s},
    };
    for (const Case& c : cases) {
        PrinterInfo info{u"P"_s, false, u"available"_s, QueueState{c.kind, c.reasons, c.accepting}};
        EXPECT_EQ(info.trouble(), c.words) << c.reasons.join(u',').toStdString() << " accepting " << c.accepting;
    }
    EXPECT_EQ((PrinterInfo{u"P"_s}).trouble(), QString());
}

} // namespace
