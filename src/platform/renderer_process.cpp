#include "renderer_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int childChannel = 3;

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

qint64 RendererProcess::now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

std::variant<std::unique_ptr<RendererProcess>, QString> RendererProcess::start(const QString& program,
                                                                                const Limits& limits)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return reason(errno);
    const int ours = ends[0];
    const int theirs = ends[1];
    const auto closeBoth = [&] {
        ::close(ours);
        ::close(theirs);
    };

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        closeBoth();
        return reason(ENOMEM);
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        closeBoth();
        return reason(ENOMEM);
    }
    // Standard input and output lead nowhere; standard error is the
    // agent's own log. Its own process group keeps a terminal's Ctrl-C for
    // the agent, which ends its renderers itself.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    const bool prepared = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
                          && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
                          && posix_spawn_file_actions_adddup2(&actions, theirs, childChannel) == 0
                          && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK
                                                                       | POSIX_SPAWN_SETSIGDEF) == 0
                          && posix_spawnattr_setpgroup(&attributes, 0) == 0
                          && posix_spawnattr_setsigmask(&attributes, &noSignals) == 0
                          && posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;

    QByteArray path = program.toLocal8Bit();
    QByteArray space = "--address-space-mb";
    QByteArray spaceValue = QByteArray::number(limits.addressSpaceMb);
    QByteArray cpu = "--cpu-seconds";
    QByteArray cpuValue = QByteArray::number(limits.cpuSeconds);
    std::vector<char*> argv{path.data(), space.data(), spaceValue.data(), cpu.data(), cpuValue.data(), nullptr};

    pid_t pid = 0;
    const int spawned = prepared ? posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ)
                                 : ENOMEM;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    if (spawned != 0) {
        ::close(ours);
        return reason(spawned);
    }
    ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<RendererProcess>(new RendererProcess(pid, ours));
}

RendererProcess::~RendererProcess()
{
    kill();
    reap();
    ::close(m_socket);
}

bool RendererProcess::waitFor(short events, qint64 deadline)
{
    for (;;) {
        const qint64 left = deadline - now();
        if (left <= 0)
            return false;
        pollfd ready{m_socket, events, 0};
        const int result = ::poll(&ready, 1, int(std::min<qint64>(left, 1000)));
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return true; // the next call on the socket says what is wrong
    }
}

RendererProcess::Io RendererProcess::send(RendererWire::Kind kind, const QByteArray& payload, qint64 deadline)
{
    const QByteArray head = RendererWire::header(kind, payload.size());
    for (const QByteArray* part : {&head, &payload}) {
        qsizetype done = 0;
        while (done < part->size()) {
            const ssize_t sent = ::send(m_socket, part->constData() + done, size_t(part->size() - done), MSG_NOSIGNAL);
            if (sent > 0) {
                done += sent;
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(POLLOUT, deadline))
                    return Io::timedOut;
                continue;
            }
            return Io::closed;
        }
    }
    return Io::ok;
}

RendererProcess::Message RendererProcess::receive(qint64 deadline, qint64 maxPayload,
                                                  const std::function<bool(qint64 length)>& admit)
{
    Message message;
    const auto readExactly = [&](char* data, qint64 length) -> Io {
        while (length > 0) {
            const ssize_t got = ::recv(m_socket, data, size_t(std::min<qint64>(length, 1 << 20)), 0);
            if (got > 0) {
                data += got;
                length -= got;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(POLLIN, deadline))
                    return Io::timedOut;
                continue;
            }
            return Io::closed;
        }
        return Io::ok;
    };
    char head[RendererWire::headerBytes];
    message.io = readExactly(head, sizeof head);
    if (message.io != Io::ok)
        return message;
    const auto header = RendererWire::parseHeader(head);
    if (!header) {
        message.io = Io::closed;
        return message;
    }
    if (header->length > maxPayload || (admit && !admit(header->length))) {
        message.io = Io::tooLarge;
        return message;
    }
    message.kind = header->kind;
    message.payload = QByteArray(qsizetype(header->length), Qt::Uninitialized);
    message.io = readExactly(message.payload.data(), header->length);
    if (message.io != Io::ok)
        message.payload = QByteArray();
    return message;
}

bool RendererProcess::waiting()
{
    pollfd ready{m_socket, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
}

void RendererProcess::kill()
{
    std::lock_guard lock(m_lock);
    if (!m_reaped)
        ::kill(m_pid, SIGKILL);
}

RendererProcess::End RendererProcess::reap()
{
    {
        std::lock_guard lock(m_lock);
        if (m_reaped)
            return m_end;
    }
    // Waits without reaping, so the pid stays this process's while `kill`
    // may still be called; reaps under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(m_lock);
    int status = 0;
    rusage usage{};
    while (::wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    m_end.processorMs = qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
                        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    if (WIFEXITED(status)) {
        m_end.exited = true;
        m_end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        m_end.signal = WTERMSIG(status);
    }
    return m_end;
}
