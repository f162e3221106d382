#include "agent_launch.h"
#include "app_info.h"
#include "app_services.h"
#include "clock.h"
#include "desktop_shell.h"
#include "local_print_server.h"
#include "single_instance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the services are torn down in
// order and the process exits 0.
void quitOnTerminationSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app]() {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void printLine(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

void reportServerState(const LocalPrintServer& server)
{
    const ServerState& state = server.state();
    switch (state.kind) {
    case ServerState::Kind::running:
        printLine(QStringLiteral("Lumetra listening on http://127.0.0.1:%1").arg(state.port));
        break;
    case ServerState::Kind::failed:
        printLine(QStringLiteral("Lumetra could not listen: ") + state.message);
        break;
    case ServerState::Kind::stopped:
    case ServerState::Kind::starting:
        break;
    }
}
} // namespace

int main(int argc, char** argv)
{
    bool headless = false;
    bool autostart = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--version") {
            std::printf("lumetra %s\n", qPrintable(AppInfo::version()));
            return 0;
        }
        if (arg == "--help") {
            std::printf("Usage: lumetra [--headless] [--autostart] [--version]\n"
                        "  --headless   run the agent without window or tray\n"
                        "  --autostart  mark a start at login\n");
            return 0;
        }
        if (arg == "--headless")
            headless = true;
        else if (arg == "--autostart")
            autostart = true;
        else {
            std::fprintf(stderr, "lumetra: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }

    // Without a display the desktop agent cannot show anything: it serves
    // headless rather than failing.
    const bool desktop = !headless && hasDisplay();
    std::unique_ptr<QCoreApplication> app = desktop ? std::make_unique<QApplication>(argc, argv)
                                                    : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumetra"));
    QCoreApplication::setApplicationVersion(AppInfo::version());
    quitOnTerminationSignals(*app);

    // Before any file is read: a second copy must touch nothing the running
    // one owns.
    SingleInstance instance(QCoreApplication::applicationFilePath(), SingleInstance::defaultSocketPath().value_or(QString()));
    switch (instance.claim()) {
    case SingleInstance::Outcome::handedOff:
        printLine(QStringLiteral("Lumetra is already running; asked it to come forward."));
        return 0;
    case SingleInstance::Outcome::unanswered:
        printLine(QStringLiteral("Lumetra is already running but did not answer; not starting a second copy."));
        return 0;
    case SingleInstance::Outcome::serving:
    case SingleInstance::Outcome::alone:
        break;
    }

    AppServices services(Clock::system());
    AgentLaunch launch(services, instance);

    QObject::connect(&services.server(), &LocalPrintServer::stateChanged, app.get(),
                     [&services]() { reportServerState(services.server()); });
    if (!desktop) {
        // Nothing to bring forward without a window; say that it was asked.
        QObject::connect(&instance, &SingleInstance::showRequested, app.get(), []() {
            printLine(QStringLiteral("Lumetra was asked to come forward by another copy."));
        });
    }
    if (!launch.run({autostart})) {
        printLine(QStringLiteral("Lumetra is already running; asked it to come forward."));
        return 0;
    }
    std::unique_ptr<DesktopShell> shell;
    if (desktop) {
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &launch, [&launch](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive)
                launch.becameActive();
        });
        // Closing the window leaves the agent in the tray; only Quit ends it.
        QApplication::setQuitOnLastWindowClosed(false);
        const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        // Without a tray host the window is the agent's only face: it opens
        // at every launch, a quiet login launch included.
        if (!trayAvailable && services.mainWindowRequest() == 0)
            services.requestMainWindow();
        shell = std::make_unique<DesktopShell>(services, trayAvailable);
    }
    return app->exec();
}
