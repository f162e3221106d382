#pragma once

#include <QObject>

class AppServices;
class SingleInstance;

// The launch sequence after the services exist: hand off to a running copy
// (when main has not already), or start the server and the pairing check, keep
// printers and the login item fresh whenever the agent becomes active, and
// ask for the main window unless a login launch finds the computer paired.
class AgentLaunch : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool launchedAsLoginItem = false; // started with --autostart
    };

    AgentLaunch(AppServices& services, SingleInstance& instance, QObject* parent = nullptr);

    // False when another copy took over and this process must quit.
    bool run(const Options& options);

    // What happens whenever the agent becomes active (window or tray
    // activated): fresh printers, then fresh login-item flags.
    void becameActive();

private:
    AppServices& m_services;
    SingleInstance& m_instance;
};
