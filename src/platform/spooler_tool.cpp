#include "spooler_tool.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// posix_spawn file actions that free themselves.
class FileActions {
public:
    // The destructor frees the object only if init succeeded, so callers must check ok() before
    // using get().
    FileActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions()
    {
        if (m_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions {};
    bool m_ok = false;
};

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// posix_spawn attributes that free themselves.
class SpawnAttributes {
public:
    SpawnAttributes() { m_ok = posix_spawnattr_init(&m_attributes) == 0; }
    ~SpawnAttributes()
    {
        if (m_ok)
            posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool ok() const { return m_ok; }
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes {};
    bool m_ok = false;
};

qint64 monotonicMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

constexpr qsizetype maxOutputBytes = 65536;

ToolRun launchFailure(int error)
{
    ToolRun run;
    run.launchError = QString::fromLocal8Bit(std::strerror(error));
    return run;
}

// A tool started and not waited for yet: its process and the read ends of
// its standard error and output.
struct Running {
    Running(pid_t pid, int error, int output, qint64 deadline)
        : pid(pid)
        , error(error)
        , output(output)
        , deadline(deadline)
    {
    }
    pid_t pid;
    Fd error;
    Fd output;
    qint64 deadline; // monotonic ms; -1: none
};

// Reads both pipes until both are closed, or until `done` holds for the
// standard output so far (then true); output past the cap is read and
// dropped, so the tool never blocks on it. Kills the tool at its deadline.
bool follow(Running& running, ToolRun& run, const std::function<bool(const QByteArray&)>& done)
{
    char buffer[4096];
    bool errorOpen = running.error.get() >= 0;
    bool outputOpen = running.output.get() >= 0;
    while (errorOpen || outputOpen) {
        const int wait
            = running.deadline < 0 ? -1 : int(std::max<qint64>(0, running.deadline - monotonicMs()));
        pollfd pipes[2] { { errorOpen ? running.error.get() : -1, POLLIN, 0 },
            { outputOpen ? running.output.get() : -1, POLLIN, 0 } };
        const int ready = ::poll(pipes, 2, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            ::kill(-running.pid, SIGKILL);
            run.timedOut = true;
            break;
        }
        if (ready < 0)
            break;
        bool gotOutput = false;
        for (int i = 0; i < 2; ++i) {
            if (pipes[i].revents == 0)
                continue;
            const ssize_t got = ::read(pipes[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                (i == 0 ? errorOpen : outputOpen) = false;
                continue;
            }
            QByteArray& kept = i == 0 ? run.standardError : run.standardOutput;
            if (i == 0 || kept.size() < maxOutputBytes)
                kept.append(buffer, got);
            gotOutput |= i == 1;
        }
        if (gotOutput && done && done(run.standardOutput))
            return true;
    }
    return false;
}

void reap(Running& running, ToolRun& run)
{
    int status = 0;
    while (::waitpid(running.pid, &status, 0) < 0) {
        if (errno != EINTR)
            return;
    }
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.exitStatus = WTERMSIG(status);
}

// Where the runs that were done early are waited for to their end.
// Nothing waits on them there: they must not take a core from what does.
QThreadPool& finishingRuns()
{
    struct Lowered : QThreadPool {
        Lowered() { setThreadPriority(QThread::IdlePriority); }
    };
    static Lowered pool;
    return pool;
}

} // namespace

ToolRun runTool(const QString& program, const QStringList& arguments, int timeLimitMs,
    const std::function<bool(const QByteArray& standardOutput)>& done)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return launchFailure(errno);
    Fd readEnd(pipeEnds[0]);
    Fd writeEnd(pipeEnds[1]);
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return launchFailure(errno);
    Fd outReadEnd(pipeEnds[0]);
    Fd outWriteEnd(pipeEnds[1]);

    FileActions actions;
    if (!actions.ok() || posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0
        || posix_spawn_file_actions_adddup2(actions.get(), outWriteEnd.get(), 1) != 0
        || posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2) != 0)
        return launchFailure(ENOMEM);
    // Its own process group, so a kill at the time limit also reaches
    // whatever the tool started.
    SpawnAttributes attributes;
    if (!attributes.ok() || posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP) != 0
        || posix_spawnattr_setpgroup(attributes.get(), 0) != 0)
        return launchFailure(ENOMEM);

    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> storage;
    storage.reserve(size_t(arguments.size()) + 1);
    storage.push_back(path);
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned
        = posix_spawn(&pid, path.constData(), actions.get(), attributes.get(), argv.data(), environ);
    writeEnd.reset();
    outWriteEnd.reset();
    if (spawned != 0)
        return launchFailure(spawned);

    ToolRun run;
    run.launched = true;
    auto running = std::make_shared<Running>(
        pid, readEnd.release(), outReadEnd.release(), timeLimitMs < 0 ? -1 : monotonicMs() + timeLimitMs);
    if (follow(*running, run, done)) {
        run.doneEarly = true;
        // What is left of its run (its exit) is background work now.
        const sched_param idle {};
        ::sched_setscheduler(pid, SCHED_IDLE, &idle);
        // The tool's end is waited for (and its time limit kept) where it
        // costs the caller nothing.
        finishingRuns().start([running] {
            ToolRun rest;
            follow(*running, rest, {});
            reap(*running, rest);
        });
        return run;
    }
    reap(*running, run);
    return run;
}
