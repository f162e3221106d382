/*
 * Describes the listener as a plain value: each factory sets only the detail belonging to its kind
 * and leaves the other at 0 or empty, so the defaulted comparison is not upset by leftovers.
 */
#pragma once

#include <QString>

// The observable state of the local server's listener.
struct ServerState {
    enum class Kind { stopped, starting, running, failed };

    Kind kind = Kind::stopped;
    int port = 0;    // when running
    QString message; // when failed

    static ServerState stopped() { return {}; }
    static ServerState starting() { return {Kind::starting, 0, {}}; }
    static ServerState running(int port) { return {Kind::running, port, {}}; }
    static ServerState failed(const QString& message) { return {Kind::failed, 0, message}; }

    bool isRunning() const { return kind == Kind::running; }
    bool operator==(const ServerState&) const = default;
};
