/*
 * Checks which ports the print server tries, in what order, and what it does when its listener
 * fails or it is started again. The candidate test is a plain table. The others start a real
 * server on a loopback port and watch its state and its QTcpServer children; failures are reported
 * by calling listenerFailed directly, so no real network fault is needed.
 */
#include "endpoint_fixture.h"
#include "label_printing.h"
#include "local_print_server.h"
#include "print_job_service.h"
#include "print_log_store.h"

#include <QTcpServer>

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAreArray;

TEST(LocalPrintServerCandidates, ConfiguredPortFirstWhenInTheWindow)
{
    struct Case {
        qint64 configured;
        std::vector<quint16> expected;
    };
    // A configured port from 38271 to 38275 moves to the front and the other four stay ascending.
    // Other values, such as the neighbour 38270 or a negative number, give the plain window.
    const std::vector<Case> cases{
        {38271, {38271, 38272, 38273, 38274, 38275}},
        {38273, {38273, 38271, 38272, 38274, 38275}},
        {38275, {38275, 38271, 38272, 38273, 38274}},
        {8080, {38271, 38272, 38273, 38274, 38275}},
        {38270, {38271, 38272, 38273, 38274, 38275}},
        {0, {38271, 38272, 38273, 38274, 38275}},
        {-38272, {38271, 38272, 38273, 38274, 38275}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(LocalPrintServer::candidatesFor(c.configured), ElementsAreArray(c.expected)) << c.configured;
}

class LocalPrintServerTest : public EndpointFixture {
protected:
    PrintLogStore log{dir.filePath(QStringLiteral("print-log.json"))};
    PrintJobService jobs{printing};
    LabelPrinting labels{mappings, log, jobs};
    RequestBudget budget;
    LocalPrintServer server{mappings, Router::Services{mappings, printers, security, log, labels, clock}, budget};

    // The one listening child; a replaced listener is closed at once and
    // deleted later.
    QTcpServer* currentListener()
    {
        QList<QTcpServer*> listening;
        for (QTcpServer* listener : server.findChildren<QTcpServer*>()) {
            if (listener->isListening())
                listening.append(listener);
        }
        // With two listeners open at once this is null as well, so the null checks below also
        // catch an old one left listening.
        return listening.size() == 1 ? listening.front() : nullptr;
    }
};

TEST_F(LocalPrintServerTest, OnlyTheCurrentListenerFailingRestartsTheServer)
{
    server.start();
    ASSERT_TRUE(server.state().isRunning()) << server.state().message.toStdString();
    const int port = server.state().port;
    // The port really taken is saved as the configured one, which puts it first among the
    // candidates at a restart.
    EXPECT_EQ(mappings.config().serverPort, port);
    QTcpServer* first = currentListener();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->serverAddress(), QHostAddress(QHostAddress::LocalHost));

    // Events of listeners that are not the current one change nothing.
    QTcpServer stranger;
    server.listenerFailed(&stranger, QStringLiteral("stale"));
    server.listenerFailed(nullptr, QStringLiteral("stale"));
    EXPECT_EQ(server.state(), ServerState::running(port));
    EXPECT_EQ(currentListener(), first);

    // The current one failing while serving: a new listener on the same
    // port, which is now the configured one.
    server.listenerFailed(first, QStringLiteral("network down"));
    EXPECT_EQ(server.state(), ServerState::running(port));
    QTcpServer* second = currentListener();
    ASSERT_NE(second, nullptr);
    // Deletion of the first is deferred, so its address is not reused yet and a different pointer
    // means a new listener.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->serverPort(), port);

    // The replaced listener's late failure is ignored.
    server.listenerFailed(first, QStringLiteral("late"));
    EXPECT_EQ(server.state(), ServerState::running(port));
}

TEST_F(LocalPrintServerTest, StartingTwiceKeepsTheListener)
{
    server.start();
    ASSERT_TRUE(server.state().isRunning());
    QTcpServer* listener = currentListener();
    server.start();
    // Comparing pointers shows a listener that was closed and replaced on the same port, which the
    // port number would hide.
    EXPECT_EQ(currentListener(), listener);
}

} // namespace
