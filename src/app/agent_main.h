#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class AgentLaunch;
class AppServices;
class QCoreApplication;
class QObject;
class QString;

// The agent's life after its arguments are read: one copy per user, the
// services, the server, and the event loop until it quits. Shared by the
// headless executable and the desktop module, which adds the window and
// tray through `desktop`.
struct AgentRun {
    bool autostart = false;
    // Builds the desktop's face once the agent runs; none when headless.
    std::function<std::unique_ptr<QObject>(AppServices&, AgentLaunch&)> desktop;
    // Shows why the agent will not start (after it went to the log); none
    // when headless.
    std::function<void(const QString&)> showRefusal;
};

int runAgent(QCoreApplication& app, const AgentRun& run);

// Where the desktop module's entry point is found, by this name.
inline constexpr const char* desktopEntryName = "lumetraDesktopMain";
using DesktopEntry = int (*)(int argc, char** argv, bool autostart);
