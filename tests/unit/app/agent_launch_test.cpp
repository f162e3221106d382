/*
 * Runs the launch sequence over real services whose data and config folders are moved into a
 * temporary folder through environment variables. The fixture sets those variables in its
 * constructor, so they are in place before a test builds AppServices. A test then makes a
 * SingleInstance on its own socket path, joins both in an AgentLaunch, calls run() and reads the
 * outcome back from the services. The order matters, because the launch works on services that
 * must already exist.
 */
#include "agent_launch.h"
#include "app_services.h"
#include "clock.h"
#include "local_print_server.h"
#include "login_item_manager.h"
#include "pairing_check.h"
#include "qt_test_app.h"
#include "security_manager.h"
#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// The services in private folders; the single-instance socket in a temp
// folder of the test's own.
class AgentLaunchTest : public ::testing::Test {
protected:
    AgentLaunchTest()
    {
        qtTestApp();
        qputenv("QUARVEL_AGENT_DATA_DIR", QFile::encodeName(home.filePath(u"data"_s)));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    }
    ~AgentLaunchTest() override
    {
        qunsetenv("QUARVEL_AGENT_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    void pairBeforeLaunch()
    {
        // The environment variable only names the data folder, and QFile::open does not create
        // missing parents.
        QDir().mkpath(home.filePath(u"data"_s));
        QFile token(home.filePath(u"data/pairing-token"_s));
        ASSERT_TRUE(token.open(QIODevice::WriteOnly));
        token.write("tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX");
    }

    QString socketPath() const { return home.filePath(u"instance.sock"_s); }

    QTemporaryDir home;
    ManualClock clock;
};

TEST_F(AgentLaunchTest, WindowRequestFollowsLoginLaunchAndPairing)
{
    struct Case {
        bool paired;
        bool loginItem;
        qint64 windowRequests;
    };
    const Case cases[]{
        {false, false, 1},
        {false, true, 1},
        {true, false, 1},
        {true, true, 0}, // a login launch on a paired computer stays quiet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "paired " << c.paired << ", login item " << c.loginItem);
        // Removing the folder at the start of a pass keeps a token from an earlier pass out of
        // this one.
        QDir(home.filePath(u"data"_s)).removeRecursively();
        if (c.paired)
            pairBeforeLaunch();
        AppServices services(clock);
        // Confirms the setup itself: a wrong token state here would make the window count below
        // meaningless.
        ASSERT_EQ(services.securityManager().hasToken(), c.paired);
        SingleInstance instance(u"/opt/lumetra/lumetra"_s, socketPath());
        AgentLaunch launch(services, instance);

        ASSERT_TRUE(launch.run({c.loginItem}));
        EXPECT_TRUE(services.server().state().isRunning()) << services.server().state().message.toStdString();
        EXPECT_TRUE(services.pairingCheck().isStarted());
        EXPECT_EQ(services.mainWindowRequest(), c.windowRequests);
    }
}

TEST_F(AgentLaunchTest, ConstructingTheServicesStartsNothing)
{
    AppServices services(clock);
    EXPECT_EQ(services.server().state(), ServerState::stopped());
    EXPECT_FALSE(services.pairingCheck().isStarted());
    EXPECT_EQ(services.mainWindowRequest(), 0);
}

TEST_F(AgentLaunchTest, BecomingActiveRereadsTheLoginItem)
{
    AppServices services(clock);
    SingleInstance instance(u"/opt/lumetra/lumetra"_s, socketPath());
    AgentLaunch launch(services, instance);
    ASSERT_TRUE(launch.run({false}));
    ASSERT_FALSE(services.loginItemManager().isEnabled());

    // The user adds the entry by hand (or another tool does) while the
    // agent sits in the background.
    const QString autostart = home.filePath(u"config/autostart"_s);
    ASSERT_TRUE(QDir().mkpath(autostart));
    QFile entry(autostart + u"/lumetra.desktop"_s);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Lumetra\nExec=/opt/lumetra/lumetra --autostart\n");
    // Closing flushes the buffered text, so a later read finds the whole entry on disk.
    entry.close();
    // The entry is on disk, yet the flag still holds the value from the earlier read. Only the
    // becameActive() call below brings the two together.
    EXPECT_FALSE(services.loginItemManager().isEnabled());

    launch.becameActive();
    EXPECT_TRUE(services.loginItemManager().isEnabled());
}

} // namespace
