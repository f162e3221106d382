// The renderer's sandbox, entered for real in a child process (the probe):
// every attempt of an attacker who controls a renderer is refused or ends
// the child by SIGSYS, the agent's files keep their modes, and drawing a
// page of text in a new thread still works inside it.

#include "file_mode.h"
#include "sandbox_probe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

namespace {

// How the probe ended: its exit status, or minus the signal that ended it.
int runProbe(const std::string& attempt, const QString& data)
{
    const QByteArray folder = QFile::encodeName(data);
    std::string program = SANDBOX_PROBE_BIN;
    std::string name = attempt;
    std::string target = folder.toStdString();
    char* const arguments[] = {program.data(), name.data(), target.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
        return -1000;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(RendererSandbox, EveryAttemptOfACompromisedRendererIsRefused)
{
    // An agent's data folder, as the agent leaves it.
    QTemporaryDir home(QDir::homePath() + QStringLiteral("/data-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    const QString data = home.path();
    for (const char* file : {"config.json", "pairing-token"}) {
        QFile made(data + u'/' + QLatin1String(file));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write("{}");
        made.close();
        made.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString bashrc = QDir::homePath() + QStringLiteral("/.bashrc");
    QFile::remove(bashrc);

    const char* const attempts[] = {
        "read the pairing token",
        "list the home folder",
        "chmod config.json",
        "chmod the pairing token",
        "fchownat",
        "utimensat",
        "setxattr",
        "mknodat",
        "open for writing",
        "write .bashrc",
        "io_uring_setup",
        "kill the agent",
        "kill every process",
        "prlimit64 on the agent",
        "setpriority on the agent",
        "process_vm_readv",
        "process_vm_writev",
        "pidfd_getfd",
        "memfd_create",
        "a writable and executable mapping",
        "mprotect to executable",
        "userfaultfd",
        "perf_event_open",
        "unshare a user namespace",
        "raise its processor limit",
        "pass a descriptor",
        "type into the terminal",
        "fork",
        "exec",
        "open a socket",
        "openat2",
    };
    for (const char* attempt : attempts) {
        const int end = runProbe(attempt, data);
        EXPECT_TRUE(end == SandboxProbe::refused || end == -SIGSYS)
            << attempt << ": " << (end == SandboxProbe::succeeded ? std::string("it worked")
                                   : end < 0                      ? "ended by signal " + std::to_string(-end)
                                                                  : "exit status " + std::to_string(end));
    }
    EXPECT_EQ(modeOf(data + QStringLiteral("/config.json")), mode_t(0600));
    EXPECT_EQ(modeOf(data + QStringLiteral("/pairing-token")), mode_t(0600));
    EXPECT_EQ(QDir(data).entryList(QDir::Files, QDir::Name), QStringList({QStringLiteral("config.json"), QStringLiteral("pairing-token")}));
    EXPECT_FALSE(QFile::exists(bashrc));
}

TEST(RendererSandbox, DrawingWorksInside)
{
    // Fonts are found, a thread is made and a page of text is drawn.
    EXPECT_EQ(runProbe("draw", QString()), SandboxProbe::drawn);
}

} // namespace
