/*
 * Picks at most one notice by returning at the first test that matches, so a failed reload hides a
 * failed server until a call comes without a reload error.
 */
#include "notice.h"

#include "server_state.h"

std::optional<Notice> Notice::choose(const std::optional<QString>& refreshError, const ServerState& server,
    bool loginItemNeedsApproval, bool loginItemEnabled)
{
    if (refreshError)
        return Notice { Kind::refreshFailed, *refreshError };
    if (server.kind == ServerState::Kind::failed)
        return Notice { Kind::serverFailed, server.message };
    // Tested before the enabled flag, so an entry awaiting approval is not reported as merely off.
    if (loginItemNeedsApproval)
        return Notice { Kind::loginItemNeedsApproval, {} };
    if (!loginItemEnabled)
        return Notice { Kind::loginItemOff, {} };
    return std::nullopt;
}
