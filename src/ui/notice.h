#pragma once

#include <QString>

#include <optional>

struct ServerState;

// The one problem the mapping form reports above its groups.
struct Notice {
    enum class Kind { refreshFailed, serverFailed, loginItemNeedsApproval, loginItemOff };

    Kind kind;
    QString message; // the failure text of refreshFailed and serverFailed

    bool operator==(const Notice&) const = default;

    // The first that applies: a failed reload, a server that failed to
    // listen, a login item waiting for approval, a login item that is off.
    static std::optional<Notice> choose(const std::optional<QString>& refreshError, const ServerState& server,
        bool loginItemNeedsApproval, bool loginItemEnabled);
};
