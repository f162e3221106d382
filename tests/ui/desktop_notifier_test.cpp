// Desktop notifications over a private session bus with a stand-in
// notification service: what reaches it for a label that didn't print, a
// burst, a printer in trouble, with the setting off, without a service and
// with one that never answers.
#include "desktop_notifier.h"

#include "attention_state.h"
#include "mapping_store.h"
#include "notification_server.h"
#include "print_log_store.h"
#include "qt_test_app.h"
#include "system_log.h"
#include "ui_test_services.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// An upper limit for slow machines. waitUntil returns as soon as its condition holds, so a passing
// wait does not use it up.
constexpr int waitMs = 20000;

// A session bus of the test's own: a dbus-daemon that goes with it.
class PrivateBus {
public:
    // Starts the daemon and waits until it has printed its address. If it does not start, the
    // address stays empty, and SetUp checks for that before a test goes on.
    PrivateBus()
    {
        // With --nofork the daemon stays this QProcess's own child, so terminate() in the
        // destructor reaches it. The address goes to descriptor 1, its standard output, where it
        // can be read.
        m_daemon.start(u"dbus-daemon"_s, { u"--session"_s, u"--nofork"_s, u"--print-address=1"_s });
        if (!m_daemon.waitForStarted(waitMs))
            return;
        // Output may come in pieces and each read empties the buffer, so the pieces are collected;
        // the line break shows that the address is whole.
        QByteArray line;
        waitUntil([&] {
            line += m_daemon.readAllStandardOutput();
            return line.contains('\n');
        },
            waitMs);
        address = QString::fromUtf8(line.trimmed());
    }
    ~PrivateBus()
    {
        // Qt keeps named connections for the whole process and hands back an existing one when the
        // name is used again. Each test uses "server" and "agent", so without this the next test
        // would get a connection to a bus that is gone.
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    // A connection of its own, as another process would have.
    QDBusConnection connect(const QString& name)
    {
        // Noted so that the destructor can drop the connection again.
        m_names << name;
        return QDBusConnection::connectToBus(address, name);
    }

    QString address;

private:
    QProcess m_daemon;
    QStringList m_names;
};

// The framework makes a new fixture for each test, so no log, bus or received notification carries
// over. A notifier is a local of the test body and is therefore gone before the bus and the
// services.
class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing daemon gives one
        // clear message instead of a series of timeouts.
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
            GTEST_FAIL() << "dbus-daemon is missing (scripts/setup installs it)";
        ASSERT_FALSE(bus.address.isEmpty());
        // Gives the label types display names; the expected texts say "UPS Ground 4×6" and not
        // ups_ground.
        services->mappingStore().setLabelTypeCache(
            { { u"ups_ground"_s, u"UPS Ground 4×6"_s, u"4x6"_s, {}, u"domestic"_s },
                { u"fedex"_s, u"FedEx Home"_s, u"4x6"_s, {}, u"domestic"_s } });
    }

    // A label the scheduler took on Label_4x6 and then cancelled at the
    // printer, as the job follower writes it into the log.
    void cancelAtPrinter(const QString& labelType)
    {
        // Done in two steps because the failure comes as a change to a record already in the log.
        // At the append the job is still processing; only the update makes it a label that didn't
        // print.
        PrintLogEntry taken = PrintLogEntry::make(u"j"_s, labelType);
        taken.success = true;
        taken.printerName = u"Label_4x6"_s;
        taken.jobState = u"processing"_s;
        services->printLogStore().append(taken);
        services->printLogStore().update(taken.id, [](PrintLogEntry& entry) {
            entry.jobState = u"canceled"_s;
            entry.jobStateReasons = QStringList { u"job-canceled-at-device"_s };
        });
    }

    // A label refused before it reached the printer.
    void refuse(const QString& labelType, const QString& error)
    {
        // No job state is set, since the scheduler has never had this job; the error text is the
        // whole reason.
        PrintLogEntry refused = PrintLogEntry::make(u"r"_s, labelType);
        refused.printerName = u"Label_4x6"_s;
        refused.error = error;
        services->printLogStore().append(refused);
    }

    // Lets every merge window pass, so nothing more can arrive.
    void settle() { waitUntil([] { return false; }, 3 * DesktopNotifier::mergeMs); }

    UiTestServices services;
    PrivateBus bus;
    NotificationServer server;
};

TEST_F(DesktopNotifierTest, ACancelledJobGivesOneNotificationAndItsClickOpensActivity)
{
    ASSERT_TRUE(server.serveOn(bus.connect(u"server"_s)));
    // Has a connection apart from the server's, so each call and click really crosses the bus as
    // between two processes.
    DesktopNotifier notifier(*services, bus.connect(u"agent"_s));

    cancelAtPrinter(u"ups_ground"_s);
    // Waits for the first notification, then lets the merge windows pass: the first wait shows
    // that one came, the second that no other followed.
    ASSERT_TRUE(waitUntil([&] { return !server.received.isEmpty(); }, waitMs));
    settle();
    ASSERT_EQ(server.received.size(), 1);
    const NotificationServer::Notification& shown = server.received.constFirst();
    EXPECT_EQ(shown.appName, u"Lumetra"_s);
    EXPECT_EQ(shown.summary, u"UPS Ground 4×6 didn't print"_s);
    EXPECT_EQ(shown.body, u"Label_4x6: canceled at the printer"_s);
    // Desktop services use the key "default" for a click on the notification itself; the click
    // below relies on it.
    EXPECT_TRUE(shown.actions.contains(u"default"_s));
    EXPECT_EQ(shown.hints.value(u"desktop-entry"_s).toString(), u"lumetra"_s);

    // A click opens the window on the pane that lists the label.
    const qint64 requests = services->mainWindowRequest();
    server.click(shown.id);
    // The click travels over the bus and arrives later, so the request counter is compared with
    // its value from before the click.
    ASSERT_TRUE(waitUntil([&] { return services->mainWindowRequest() > requests; }, waitMs));
    EXPECT_EQ(services->requestedPane(), Pane::activity);
}

TEST_F(DesktopNotifierTest, ABurstIsOneNotificationAndLaterOnesUpdateIt)
{
    ASSERT_TRUE(server.serveOn(bus.connect(u"server"_s)));
    DesktopNotifier notifier(*services, bus.connect(u"agent"_s));

    const QString outOfLabels = u"The printer is out of labels."_s;
    // Alternates between two label types, six of each, so the twelve failures share printer and
    // reason but not type. The body must name each type once, while the summary counts labels.
    for (int i = 0; i < 12; ++i)
        refuse(i % 2 ? u"ups_ground"_s : u"fedex"_s, outOfLabels);
    ASSERT_TRUE(waitUntil([&] { return !server.received.isEmpty(); }, waitMs));
    settle();
    ASSERT_EQ(server.received.size(), 1);
    EXPECT_EQ(server.received[0].summary, u"12 labels didn't print on Label_4x6: The printer is out of labels."_s);
    EXPECT_EQ(server.received[0].body, u"FedEx Home, UPS Ground 4×6"_s);

    // More of the same while it is shown: the same notification, counted on.
    for (int i = 0; i < 3; ++i)
        refuse(u"ups_ground"_s, outOfLabels);
    // The three new failures are merged among themselves too: one more message arrives, not three.
    ASSERT_TRUE(waitUntil([&] { return server.received.size() == 2; }, waitMs));
    settle();
    ASSERT_EQ(server.received.size(), 2);
    // Carrying the id of the first makes the service change it in place. The count goes on from
    // there, 12 + 3 = 15.
    EXPECT_EQ(server.received[1].replacesId, server.received[0].id);
    EXPECT_EQ(server.received[1].summary, u"15 labels didn't print on Label_4x6: The printer is out of labels."_s);

    // Another reason is news of its own.
    refuse(u"fedex"_s, u"The printer is offline."_s);
    ASSERT_TRUE(waitUntil([&] { return server.received.size() == 3; }, waitMs));
    // Zero asks the service for a new notification. The count starts afresh as well, so a single
    // label is named in the summary.
    EXPECT_EQ(server.received[2].replacesId, 0u);
    EXPECT_EQ(server.received[2].summary, u"FedEx Home didn't print"_s);
}

TEST_F(DesktopNotifierTest, NothingIsSentWhileTurnedOff)
{
    ASSERT_TRUE(server.serveOn(bus.connect(u"server"_s)));
    // Turned off before the notifier exists, so it must heed the stored setting from the start and
    // not only later changes.
    services->mappingStore().update([](AgentConfig& config) { config.desktopNotifications = false; });
    DesktopNotifier notifier(*services, bus.connect(u"agent"_s));

    cancelAtPrinter(u"ups_ground"_s);
    refuse(u"fedex"_s, u"The printer is offline."_s);
    settle();
    EXPECT_TRUE(server.received.isEmpty());
    // The tray still says so.
    EXPECT_EQ(AttentionState::of(*services).unseenFailures(), 2);

    // Turned on again while the notifier is running; the next failure must get through without a
    // new one being made.
    services->mappingStore().update([](AgentConfig& config) { config.desktopNotifications = true; });
    refuse(u"fedex"_s, u"The printer is offline."_s);
    EXPECT_TRUE(waitUntil([&] { return server.received.size() == 1; }, waitMs));
}

TEST_F(DesktopNotifierTest, ARevokedPairingIsToldAndOpensSettings)
{
    ASSERT_TRUE(server.serveOn(bus.connect(u"server"_s)));
    DesktopNotifier notifier(*services, bus.connect(u"agent"_s));
    // A pairing has to exist before it can be rejected.
    services.pair();
    services->securityManager().setPairingRejected(true);
    ASSERT_TRUE(waitUntil([&] { return server.received.size() == 1; }, waitMs));
    EXPECT_EQ(server.received[0].summary, u"Pairing revoked in Quarvel"_s);
    const qint64 requests = services->mainWindowRequest();
    server.click(server.received[0].id);
    ASSERT_TRUE(waitUntil([&] { return services->mainWindowRequest() > requests; }, waitMs));
    // Unlike a failed label, this leads to the settings pane.
    EXPECT_EQ(services->requestedPane(), Pane::settings);
}

TEST_F(DesktopNotifierTest, WithoutAServiceOneLogLineSaysSo)
{
    QStringList lines;
    // The sink writes into a local list, so it is taken off again before the test ends. The inner
    // block makes sure the notifier is gone by then.
    setSystemLogSink([&](const QString& line) { lines << line; });
    {
        DesktopNotifier notifier(*services, bus.connect(u"agent"_s));
        refuse(u"fedex"_s, u"The printer is offline."_s);
        ASSERT_TRUE(waitUntil([&] { return !lines.isEmpty(); }, waitMs));
        // Has another reason than the first, so it counts as news and is not merely added to the
        // earlier one; even so no second line may be logged.
        refuse(u"fedex"_s, u"The printer is out of labels."_s);
        settle();
        // Leaves half a second more after the merge windows for a late log line.
        waitUntil([] { return false; }, 500);
    }
    setSystemLogSink({});
    ASSERT_EQ(lines.size(), 1) << lines.join(u"\n"_s).toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"DesktopNotifier: no desktop notification service"_s)) << lines[0].toStdString();
}

// A service that takes the name and never answers, at the shipped 5 s:
// the loop runs on meanwhile, the call is given up with one log line, and
// the next notification is still sent.
TEST_F(DesktopNotifierTest, AServiceThatNeverAnswersIsGivenUpOnAndTheNextIsStillSent)
{
    // Set before the service takes its name, so not even the first call gets an answer.
    server.answering = false;
    ASSERT_TRUE(server.serveOn(bus.connect(u"server"_s)));
    QStringList lines;
    setSystemLogSink([&](const QString& line) { lines << line; });
    // A failed ASSERT returns from the function at once, so the sink is removed in a destructor.
    // It is declared after the list, to run while the list still exists, and before the notifier,
    // which is destroyed ahead of it.
    struct Unhook {
        ~Unhook() { setSystemLogSink({}); }
    } unhook;
    DesktopNotifier notifier(*services, bus.connect(u"agent"_s));

    refuse(u"fedex"_s, u"The printer is offline."_s);
    ASSERT_TRUE(waitUntil([&] { return server.received.size() == 1; }, waitMs));
    QElapsedTimer clock;
    clock.start();
    qint64 longestStall = 0;
    // Runs the event loop by hand to time each pass. A blocking call in the notifier would hold
    // one pass until its timeout and show up as the longest stall. The 60 s limit ends the loop if
    // no line is ever logged.
    while (lines.isEmpty() && clock.elapsed() < 60000) {
        const qint64 before = clock.elapsed();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        longestStall = std::max(longestStall, clock.elapsed() - before);
    }
    ASSERT_EQ(lines.size(), 1) << "the call was never given up";
    EXPECT_EQ(lines[0],
        u"DesktopNotifier: the desktop notification service did not answer within 5 s; later notifications "
        u"are still sent, and labels that didn't print show in the window and the tray"_s);
    // The clock starts only once the call has arrived, a little after it was sent, so slightly
    // less than 5 s may be measured.
    EXPECT_GE(clock.elapsed(), 4500) << "the service is given its shipped 5 s";
    EXPECT_LT(longestStall, 1000) << "the loop stalled while the call was out";

    // The service is still silent; the timeout of one call must not stop the notifier from making
    // the next.
    refuse(u"fedex"_s, u"The printer is out of labels."_s);
    ASSERT_TRUE(waitUntil([&] { return server.received.size() == 2; }, waitMs));
    EXPECT_EQ(server.received[1].summary, u"FedEx Home didn't print"_s);
    EXPECT_EQ(server.received[1].body, u"Label_4x6: The printer is out of labels."_s);
}

} // namespace
