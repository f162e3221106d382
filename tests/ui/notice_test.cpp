/*
 * Runs Notice::choose over a table of inputs to pin which single problem is reported when several
 * exist at once. The order is a refresh error, a failed server, a login item awaiting approval,
 * then a login item that is off; with none of these the result is empty.
 */
#include "notice.h"
#include "server_state.h"

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

TEST(Notice, FirstProblemWins)
{
    using Kind = Notice::Kind;
    struct Case {
        const char* name;
        std::optional<QString> refreshError;
        ServerState server;
        bool needsApproval;
        bool enabled;
        std::optional<Notice> expected;
    };
    const ServerState failed = ServerState::failed(u"No free port"_s);
    const ServerState running = ServerState::running(38271);
    // The two booleans are needsApproval, then enabled. The third row has true and false, so both
    // login item problems apply and approval has to win.
    const Case cases[] {
        { "everything wrong", u"Server returned HTTP 500."_s, failed, true, false,
            Notice { Kind::refreshFailed, u"Server returned HTTP 500."_s } },
        { "server and login item", std::nullopt, failed, false, false,
            Notice { Kind::serverFailed, u"No free port"_s } },
        { "approval before off", std::nullopt, running, true, false,
            Notice { Kind::loginItemNeedsApproval, {} } },
        { "login item off", std::nullopt, running, false, false, Notice { Kind::loginItemOff, {} } },
        { "starting is no failure", std::nullopt, ServerState::starting(), false, true, std::nullopt },
        { "all well", std::nullopt, running, false, true, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Notice::choose(c.refreshError, c.server, c.needsApproval, c.enabled), c.expected);
    }
}

} // namespace
