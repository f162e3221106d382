#pragma once

#include <QString>

#include <optional>

// The system's record of whether the agent opens at login.
enum class AutostartStatus {
    notRegistered,
    enabled,
    requiresApproval, // registered, waiting for the user's approval (never on Linux)
    notFound,         // the agent's own executable cannot be located
};

// Registration of the agent as a program opened at login.
class AutostartRegistration {
public:
    virtual ~AutostartRegistration() = default;

    virtual AutostartStatus status() const = 0;
    // None on success; on failure the error's description, which may be
    // empty.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
};
