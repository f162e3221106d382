#include "agent_launch.h"
#include "agent_main.h"
#include "app_services.h"
#include "desktop_shell.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>

// The desktop agent: the same agent as the headless one, in a QApplication
// and with the window and tray.
extern "C" Q_DECL_EXPORT int lumetraDesktopMain(int argc, char** argv, bool autostart)
{
    QApplication app(argc, argv);
    AgentRun run;
    run.autostart = autostart;
    run.showRefusal = [](const QString& message) {
        QMessageBox::critical(nullptr, QStringLiteral("Lumetra"), message);
    };
    run.desktop = [](AppServices& services, AgentLaunch& launch) -> std::unique_ptr<QObject> {
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &launch, [&launch](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive)
                launch.becameActive();
        });
        // Tray hosts list the item by this name (StatusNotifierItem Id and
        // Title), not by the executable's.
        QCoreApplication::setApplicationName(QStringLiteral("Lumetra"));
        // Closing the window leaves the agent in the tray; only Quit ends it.
        QApplication::setQuitOnLastWindowClosed(false);
        const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        // Without a tray host the window is the agent's only face: it opens
        // at every launch, a quiet login launch included.
        if (!trayAvailable && services.mainWindowRequest() == 0)
            services.requestMainWindow();
        return std::make_unique<DesktopShell>(services, trayAvailable);
    };
    return runAgent(app, run);
}
