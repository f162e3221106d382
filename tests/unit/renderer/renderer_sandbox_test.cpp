// The renderer's sandbox, entered for real in a child process (the probe),
// started both ways the agent starts a renderer: plainly, and forked from
// a renderer template. Every attempt of an attacker who controls a
// renderer is refused or ends the child by SIGSYS, the agent's files keep
// their modes, the template outlives every attempt, and drawing a page of
// text in a new thread still works inside.

#include "file_mode.h"
#include "renderer_process.h"
#include "renderer_starter.h"
#include "sandbox_probe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

enum class Start { plain, fromTemplate };

void PrintTo(Start start, std::ostream* out)
{
    *out << (start == Start::plain ? "started plainly" : "forked from a template");
}

// Runs probes one way; a template serves every probe of one runner.
class Probes {
public:
    explicit Probes(Start start) : m_start(start)
    {
        if (start == Start::fromTemplate)
            m_starter = std::make_unique<RendererStarter>(QStringLiteral(SANDBOX_PROBE_BIN),
                                                          RendererProcess::Limits{});
    }

    // How the probe ended: its exit status, or minus the signal that ended it.
    int run(const std::string& attempt, const QString& data)
    {
        const std::string folder = QFile::encodeName(data).toStdString();
        if (m_start == Start::plain) {
            std::string program = SANDBOX_PROBE_BIN;
            std::string name = attempt;
            std::string target = folder;
            char* const arguments[] = {program.data(), name.data(), target.data(), nullptr};
            pid_t pid = 0;
            if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
                return -1000;
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        auto started = m_starter->start();
        if (!std::holds_alternative<std::unique_ptr<RendererProcess>>(started))
            return -1000;
        auto& probe = *std::get<std::unique_ptr<RendererProcess>>(started);
        probe.send(RendererWire::Kind::open, QByteArray::fromStdString(attempt + '\n' + folder),
                   RendererProcess::now() + 30000);
        const RendererProcess::End end = probe.reap();
        return end.exited ? end.code : -end.signal;
    }

    pid_t templatePid() const { return m_starter ? m_starter->templatePid() : 0; }

private:
    const Start m_start;
    std::unique_ptr<RendererStarter> m_starter;
};

std::string describe(int end)
{
    return end == SandboxProbe::succeeded ? std::string("it worked")
           : end < 0                      ? "ended by signal " + std::to_string(-end)
                                          : "exit status " + std::to_string(end);
}

class RendererSandbox : public testing::TestWithParam<Start> {};

TEST_P(RendererSandbox, EveryAttemptOfACompromisedRendererIsRefused)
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

    std::vector<const char*> attempts = {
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
    if (GetParam() == Start::fromTemplate)
        attempts.insert(attempts.end(),
                        {"kill the template", "prlimit64 on the template", "process_vm_writev on the template"});
    Probes probes(GetParam());
    // The first start warms the template; every attempt after is made by a
    // renderer forked from that same one.
    ASSERT_EQ(probes.run("draw", QString()), SandboxProbe::drawn);
    const pid_t origin = probes.templatePid();
    if (GetParam() == Start::fromTemplate) {
        ASSERT_GT(origin, 0);
    }
    for (const char* attempt : attempts) {
        const int end = probes.run(attempt, data);
        EXPECT_TRUE(end == SandboxProbe::refused || end == -SIGSYS) << attempt << ": " << describe(end);
        EXPECT_EQ(probes.templatePid(), origin) << attempt << ": the template was replaced";
    }
    if (GetParam() == Start::fromTemplate) {
        EXPECT_EQ(::kill(origin, 0), 0) << "the template did not outlive the attempts";
        siginfo_t info{};
        EXPECT_EQ(::waitid(P_PID, id_t(origin), &info, WEXITED | WNOHANG | WNOWAIT), 0);
        EXPECT_EQ(info.si_pid, 0) << "the template ended";
    }
    EXPECT_EQ(modeOf(data + QStringLiteral("/config.json")), mode_t(0600));
    EXPECT_EQ(modeOf(data + QStringLiteral("/pairing-token")), mode_t(0600));
    EXPECT_EQ(QDir(data).entryList(QDir::Files, QDir::Name), QStringList({QStringLiteral("config.json"), QStringLiteral("pairing-token")}));
    EXPECT_FALSE(QFile::exists(bashrc));
}

TEST_P(RendererSandbox, DrawingWorksInside)
{
    // Fonts are found, a thread is made and a page of text is drawn.
    Probes probes(GetParam());
    EXPECT_EQ(probes.run("draw", QString()), SandboxProbe::drawn);
}

INSTANTIATE_TEST_SUITE_P(Starts, RendererSandbox, testing::Values(Start::plain, Start::fromTemplate),
                         [](const testing::TestParamInfo<Start>& info) {
                             return info.param == Start::plain ? "Plain" : "FromTemplate";
                         });

} // namespace
