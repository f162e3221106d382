#include "agent_main.h"

#include "agent_launch.h"
#include "agent_paths.h"
#include "app_info.h"
#include "app_services.h"
#include "clock.h"
#include "local_print_server.h"
#include "single_instance.h"
#include "system_log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

int runAgent(QCoreApplication& app, const AgentRun& run)
{
    QCoreApplication::setApplicationName(QStringLiteral("lumetra"));
    QCoreApplication::setApplicationVersion(AppInfo::version());
    quitOnTerminationSignals(app);

    // A folder someone else owns could have its files swapped under the
    // agent: nothing in it is read or written.
    std::optional<QString> dataDirectory;
    const auto checkDataDirectory = [&run, &dataDirectory]() {
        dataDirectory = AgentPaths::dataDirectory();
        const auto refusal = AgentPaths::refusal(*dataDirectory);
        if (refusal) {
            systemLog(*refusal);
            if (run.showRefusal)
                run.showRefusal(*refusal);
        }
        return !refusal;
    };

    // Before any file is read: a second copy must touch nothing the running
    // one owns. Without a runtime folder the rendezvous is in the data
    // folder, which is then checked first.
    std::optional<QString> socketPath = SingleInstance::runtimeSocketPath();
    if (!socketPath) {
        if (!checkDataDirectory())
            return 1;
        socketPath = SingleInstance::dataFolderSocketPath(*dataDirectory);
    }
    SingleInstance instance(QCoreApplication::applicationFilePath(), *socketPath);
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
    if (!dataDirectory && !checkDataDirectory())
        return 1;

    AppServices services(Clock::system());
    AgentLaunch launch(services, instance);

    QObject::connect(&services.server(), &LocalPrintServer::stateChanged, &app,
                     [&services]() { reportServerState(services.server()); });
    if (!run.desktop) {
        // Nothing to bring forward without a window; say that it was asked.
        QObject::connect(&instance, &SingleInstance::showRequested, &app, []() {
            printLine(QStringLiteral("Lumetra was asked to come forward by another copy."));
        });
    }
    if (!launch.run({run.autostart})) {
        printLine(QStringLiteral("Lumetra is already running; asked it to come forward."));
        return 0;
    }
    std::unique_ptr<QObject> face;
    if (run.desktop)
        face = run.desktop(services, launch);
    const int status = app.exec();
    if (!services.stop()) {
        // A drawing that cannot be interrupted would hold the teardown up:
        // everything owed is answered and on disk, so the process ends here.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
