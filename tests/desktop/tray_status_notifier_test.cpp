#include "agent_process.h"
#include "notification_server.h"
#include "qt_test_app.h"
#include "raw_http.h"
#include "status_notifier_watcher.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <functional>

// The desktop agent's tray icon on a desktop that shows tray icons as
// StatusNotifierItems over D-Bus (KDE Plasma, GNOME with AppIndicator), and
// its desktop notifications, on a private session bus (the test runs under
// dbus-run-session) and a virtual screen.
namespace {
using namespace Qt::StringLiterals;

constexpr int waitMs = 30000;

// One entry of a com.canonical.dbusmenu layout: (ia{sv}av).
struct MenuEntry {
    int id = 0;
    QVariantMap properties;
    QList<MenuEntry> children;
};

// The argument is a cursor, so the reads must follow the signature exactly: id, property map, then
// children. Each child is a variant that wraps another structure of the same shape, which the
// recursion unpacks; an entry with an empty child array ends it.
MenuEntry readEntry(const QDBusArgument& argument)
{
    MenuEntry entry;
    argument.beginStructure();
    argument >> entry.id;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        entry.properties.insert(key, value.variant());
    }
    argument.endMap();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        entry.children << readEntry(child.variant().value<QDBusArgument>());
    }
    argument.endArray();
    argument.endStructure();
    return entry;
}

// Get wraps the value in a D-Bus variant, which is unwrapped here. An error, a timeout or an empty
// reply gives an invalid QVariant, so the caller's comparison fails on an empty string.
QVariant itemProperty(const QString& service, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.kde.StatusNotifierItem"_s << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, waitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

class TrayStatusNotifier : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (the test runs under dbus-run-session)";
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            GTEST_FAIL() << "Xvfb is missing (scripts/setup installs it)";
        // The object goes up before the name, so a client that sees the name appear can call the
        // object at once.
        ASSERT_TRUE(QDBusConnection::sessionBus().registerObject(u"/StatusNotifierWatcher"_s, &watcher));
        ASSERT_TRUE(QDBusConnection::sessionBus().registerService(u"org.kde.StatusNotifierWatcher"_s));
        startScreen();
    }

    void TearDown() override
    {
        QDBusConnection::sessionBus().unregisterService(u"org.kde.StatusNotifierWatcher"_s);
        QDBusConnection::sessionBus().unregisterObject(u"/StatusNotifierWatcher"_s);
        // TearDown also runs when SetUp skipped or failed early, and then there may be no server
        // to stop.
        if (screen.state() != QProcess::NotRunning) {
            screen.terminate();
            screen.waitForFinished(5000);
        }
    }

    // Letting the server choose a free display number keeps it from clashing with other X servers.
    // A started process is not yet a usable screen; display() waits for that.
    void startScreen()
    {
        // -displayfd 1: the server writes its display number to stdout.
        screen.start(u"Xvfb"_s,
            { u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1024x720x24"_s, u"-nolisten"_s, u"tcp"_s });
        ASSERT_TRUE(screen.waitForStarted(waitMs));
    }

    QString display()
    {
        if (m_display.isEmpty()) {
            waitUntil(
                [&] {
                    // The number may arrive in pieces, so output is collected until the newline
                    // shows it is complete: "99" and a newline become ":99". Later calls use the
                    // stored name.
                    m_displayOutput += screen.readAllStandardOutput();
                    return m_displayOutput.contains('\n');
                },
                waitMs);
            m_display = u":"_s + QString::fromLatin1(m_displayOutput.trimmed());
        }
        return m_display;
    }

    bool windowShown()
    {
        QProcess search;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display());
        search.setProcessEnvironment(env);
        // xdotool prints the id of each match, so empty output means no visible window. The
        // anchors rule out titles that merely contain the name.
        search.start(u"xdotool"_s, { u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Lumetra$"_s });
        search.waitForFinished(10000);
        return !search.readAllStandardOutput().trimmed().isEmpty();
    }

    StatusNotifierWatcher watcher;
    QProcess screen;
    QByteArray m_displayOutput;
    QString m_display;
};

TEST_F(TrayStatusNotifier, ItemRegistersWithItsNameMenuAndActivation)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QFile token(data.filePath(u"pairing-token"_s));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX");
    token.close();

    // A paired login launch: only the tray item shows, no window.
    AgentProcess::Options options;
    options.arguments = { u"--autostart"_s };
    options.dataDirectory = data.path();
    // The agent gets the test's own bus address, so that its item registers with this watcher, and
    // the display that windowShown() searches.
    options.environment = { { u"DISPLAY"_s, display() }, { u"QT_QPA_PLATFORM"_s, u"xcb"_s },
        { u"DBUS_SESSION_BUS_ADDRESS"_s, qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") } };
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start(waitMs)) << agent.output().toStdString();

    ASSERT_TRUE(waitUntil([&] { return !watcher.items.isEmpty(); }, waitMs)) << agent.output().toStdString();
    const QString service = watcher.items.constFirst();
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(service));
    // Checked before the activation, since the window found at the end proves something only if it
    // was not there already.
    EXPECT_FALSE(windowShown());

    // The tray's settings list shows the item by these, not the executable's name.
    EXPECT_EQ(itemProperty(service, u"Id"_s).toString(), u"Lumetra"_s);
    EXPECT_EQ(itemProperty(service, u"Title"_s).toString(), u"Lumetra"_s);

    // The menu: the status line, then the four commands, in order.
    const QString menuPath = itemProperty(service, u"Menu"_s).value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath.isEmpty());
    QDBusMessage getLayout = QDBusMessage::createMethodCall(
        service, menuPath, u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
    // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
    // properties. The reply holds a revision number and then the layout, hence the two arguments
    // expected below.
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage layout = QDBusConnection::sessionBus().call(getLayout, QDBus::Block, waitMs);
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    ASSERT_EQ(layout.arguments().size(), 2);
    const MenuEntry root = readEntry(layout.arguments().at(1).value<QDBusArgument>());
    QStringList labels;
    for (const MenuEntry& entry : root.children) {
        if (entry.properties.value(u"type"_s).toString() == u"separator")
            continue;
        // The menu protocol leaves out properties that have their default value, so a missing
        // "visible" counts as true.
        if (!entry.properties.value(u"visible"_s, true).toBool())
            continue;
        // An underscore in a label marks the access key, so "_Settings…" is compared as
        // "Settings…".
        labels << entry.properties.value(u"label"_s).toString().remove(u'_');
    }
    ASSERT_EQ(labels.size(), 5) << labels.join(u" | "_s).toStdString();
    EXPECT_TRUE(labels[0].startsWith(u"Ready on port "_s)) << labels[0].toStdString();
    EXPECT_EQ(labels.mid(1), (QStringList { u"Open Lumetra…"_s, u"Settings…"_s, u"Open at Login"_s,
                                 u"Quit Lumetra"_s }));

    // Activating the item (a left click in the panel) opens the window.
    QDBusMessage activate = QDBusMessage::createMethodCall(
        service, u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s, u"Activate"_s);
    // The two arguments are screen coordinates, a hint for where to place a window.
    activate << 0 << 0;
    const QDBusMessage activated = QDBusConnection::sessionBus().call(activate, QDBus::Block, waitMs);
    EXPECT_EQ(activated.type(), QDBusMessage::ReplyMessage) << activated.errorMessage().toStdString();
    // The reply to the call does not say the window is mapped yet, so the screen is polled.
    EXPECT_TRUE(waitUntil([&] { return windowShown(); }, waitMs)) << agent.output().toStdString();

    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

// The tooltip's title: (sa(iiay)ss), icon name, pictures, title, text.
QString toolTipTitle(const QVariant& value)
{
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
}

// The largest picture of an icon property (a(iiay)), as an image.
QImage largestPicture(const QVariant& value)
{
    const QDBusArgument argument = value.value<QDBusArgument>();
    QImage largest;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        if (width <= largest.width() || bytes.size() != qsizetype(width) * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* in = reinterpret_cast<const quint32*>(bytes.constData());
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = qFromBigEndian(*in++);
        }
        largest = image;
    }
    argument.endArray();
    return largest;
}

// The agent cannot listen: the item asks for attention and says why, and
// a desktop notification tells it; clicking it opens the window.
TEST_F(TrayStatusNotifier, TroubleSetsNeedsAttentionWithItsReason)
{
    NotificationServer notifications;
    ASSERT_TRUE(notifications.serveOn(QDBusConnection::sessionBus()));
    // Every port of the agent's window is taken (this test has a network
    // namespace of its own).
    std::vector<std::unique_ptr<QTcpServer>> taken;
    for (quint16 port = 38271; port <= 38275; ++port) {
        taken.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(taken.back()->listen(QHostAddress::LocalHost, port));
    }
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QFile token(data.filePath(u"pairing-token"_s));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX");
    token.close();

    AgentProcess::Options options;
    options.arguments = { u"--autostart"_s };
    options.dataDirectory = data.path();
    options.waitForListening = false;
    options.environment = { { u"DISPLAY"_s, display() }, { u"QT_QPA_PLATFORM"_s, u"xcb"_s },
        { u"DBUS_SESSION_BUS_ADDRESS"_s, qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") } };
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start(waitMs)) << agent.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !watcher.items.isEmpty(); }, waitMs)) << agent.output().toStdString();
    const QString service = watcher.items.constFirst();

    ASSERT_TRUE(waitUntil([&] { return itemProperty(service, u"Status"_s).toString() == u"NeedsAttention"_s; },
        waitMs))
        << itemProperty(service, u"Status"_s).toString().toStdString() << agent.output().toStdString();
    EXPECT_EQ(toolTipTitle(itemProperty(service, u"ToolTip"_s)),
        u"Lumetra — Not listening: the local server couldn't start"_s);
    // The attention picture carries the red dot the plain one has not.
    const QImage attention = largestPicture(itemProperty(service, u"AttentionIconPixmap"_s));
    ASSERT_FALSE(attention.isNull());
    const QColor corner = attention.pixelColor(attention.width() * 3 / 4 + 1, attention.height() / 4);
    EXPECT_GT(corner.red(), 200);
    EXPECT_LT(corner.green(), 120);
    EXPECT_FALSE(largestPicture(itemProperty(service, u"IconPixmap"_s)).isNull());
    // The item's own answers still come from it.
    EXPECT_EQ(itemProperty(service, u"Id"_s).toString(), u"Lumetra"_s);

    ASSERT_TRUE(waitUntil([&] { return !notifications.received.isEmpty(); }, waitMs));
    EXPECT_EQ(notifications.received[0].summary, u"Lumetra isn't listening"_s);
    EXPECT_FALSE(windowShown());
    notifications.click(notifications.received[0].id);
    EXPECT_TRUE(waitUntil([&] { return windowShown(); }, waitMs)) << agent.output().toStdString();

    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

// A notification service that takes the name and never answers, with the
// agent's deadline for it lowered to 2 s: the agent keeps serving, gives
// every call up at the deadline with one log line for all, keeps no more
// than DesktopNotifier's four calls out at once, and still sends what
// comes after.
TEST_F(TrayStatusNotifier, ANotificationServiceThatNeverAnswersHoldsNothingUp)
{
    constexpr int deadlineMs = 2000;
    constexpr int callsAtOnce = 4;
    const QString pairingToken = u"tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"_s;
    NotificationServer notifications;
    notifications.answering = false;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    QObject::connect(&notifications, &NotificationServer::notified, [&] { arrivals << clock.elapsed(); });
    ASSERT_TRUE(notifications.serveOn(QDBusConnection::sessionBus()));
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QFile token(data.filePath(u"pairing-token"_s));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write(pairingToken.toLatin1());
    token.close();

    AgentProcess::Options options;
    options.arguments = { u"--autostart"_s };
    options.dataDirectory = data.path();
    options.environment = { { u"DISPLAY"_s, display() }, { u"QT_QPA_PLATFORM"_s, u"xcb"_s },
        { u"DBUS_SESSION_BUS_ADDRESS"_s, qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") },
        { u"LUMETRA_TEST_LIMITS"_s, u"notify=%1"_s.arg(deadlineMs) } };
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start(waitMs)) << agent.output().toStdString();
    // The item registers with a call the agent waits on: answered before
    // this thread blocks in a request of its own.
    ASSERT_TRUE(waitUntil([&] { return !watcher.items.isEmpty(); }, waitMs)) << agent.output().toStdString();
    const auto print = [&](const QString& labelType) {
        const QByteArray body
            = QJsonDocument(QJsonObject { { u"labelType"_s, labelType }, { u"jobId"_s, u"j-"_s + labelType },
                                { u"fileType"_s, u"zpl"_s }, { u"base64Content"_s, u"XlhBXlha"_s } })
                  .toJson(QJsonDocument::Compact);
        return RawHttp::exchange(agent.port(),
            RawHttp::request(
                u"POST"_s, u"/print"_s, { { u"Authorization"_s, u"Bearer "_s + pairingToken } }, body));
    };

    // Waits for `count` calls in all, asking the agent's /status meanwhile.
    qint64 slowestStatus = 0;
    const auto callsReach = [&](qsizetype count, int withinMs) {
        QElapsedTimer waited;
        waited.start();
        while (arrivals.size() < count && waited.elapsed() < withinMs) {
            QElapsedTimer asked;
            asked.start();
            const RawResponse status
                = RawHttp::exchange(agent.port(), RawHttp::request(u"GET"_s, u"/status"_s));
            slowestStatus = std::max(slowestStatus, asked.elapsed());
            EXPECT_EQ(status.status, 200) << status.raw.toStdString();
            waitUntil([] { return false; }, 100);
        }
        return arrivals.size() >= count;
    };

    // Twelve label types no printer was assigned: twelve notifications of
    // their own, three deadlines' worth at four at a time.
    constexpr int burst = 12;
    for (int i = 0; i < burst; ++i) {
        const RawResponse refused = print(u"type-%1"_s.arg(i));
        ASSERT_EQ(refused.status, 400) << refused.raw.toStdString();
    }
    ASSERT_TRUE(callsReach(1, waitMs)) << agent.output().toStdString();
    ASSERT_TRUE(callsReach(callsAtOnce + 1, 10 * deadlineMs)) << "the first calls were never given up";
    // Two more deadlines, four more calls each.
    ASSERT_TRUE(callsReach(burst, 10 * 2 * deadlineMs)) << "calls stuck: " << agent.output().toStdString();
    EXPECT_LT(slowestStatus, deadlineMs / 2) << "the agent waited on the notification service";
    // A call is out for a deadline: more than four within half of one
    // would be more than four out at once.
    qsizetype mostAtOnce = 0;
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        mostAtOnce = std::max(mostAtOnce,
            qsizetype(std::count_if(arrivals.begin() + i, arrivals.end(),
                [&](qint64 at) { return at - arrivals[i] < deadlineMs / 2; })));
    }
    EXPECT_LE(mostAtOnce, callsAtOnce);

    // Once the burst is given up, the next failure is still told.
    ASSERT_TRUE(
        waitUntil([&] { return clock.elapsed() > arrivals.constLast() + deadlineMs; }, 10 * deadlineMs));
    ASSERT_EQ(print(u"later"_s).status, 400);
    ASSERT_TRUE(waitUntil([&] { return arrivals.size() == burst + 1; }, 10 * deadlineMs))
        << agent.output().toStdString();
    EXPECT_EQ(notifications.received.constLast().summary, u"later didn't print"_s);

    // Its deadline passes too, with no second line.
    ASSERT_TRUE(waitUntil(
        [&] { return clock.elapsed() > arrivals.constLast() + deadlineMs + 500; }, 10 * deadlineMs));
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
    const QString output = agent.output();
    EXPECT_EQ(
        output.count(u"DesktopNotifier: the desktop notification service did not answer within 2 s"_s), 1)
        << output.toStdString();
}

} // namespace
