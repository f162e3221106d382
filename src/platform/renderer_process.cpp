/*
 * Starts PDF renderer processes, exchanges framed messages with them over a socket pair and
 * gathers their standard error and exit status. A process comes from start, which spawns the
 * program, or from forkJob, which passes the child's descriptors to a running template and takes
 * over the pid it answers with. Deadlines are absolute times on the clock of now; send and receive
 * wait in waitFor when the socket would block, and that wait also drains the log pipe. kill and
 * reap share a lock and m_reaped, so no signal goes to a pid already given back. reap blocks until
 * the process ends, so the destructor kills first.
 */
#include "renderer_process.h"

#include "renderer_template_wire.h"
#include "system_log.h"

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
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The highest descriptor the child keeps: start closes everything from this number plus one
// upwards, so a further channel would have to move that bound too.
constexpr int childChannel = 3;

// Takes the error number as an argument because the posix_spawn calls return theirs instead of
// setting errno.
QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What fontconfig reads of the environment: nothing else of the agent's
// reaches a renderer (no home, no session, no tokens).
std::vector<QByteArray> rendererEnvironment()
{
    std::vector<QByteArray> kept;
    for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT"
#if defined(__SANITIZE_ADDRESS__)
                             ,
                             "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"
#endif
         }) {
        // An unset variable is left out, while one set to nothing is passed on as "NAME=", so the
        // renderer sees the same difference.
        if (const char* value = ::getenv(name))
            kept.push_back(QByteArray(name) + '=' + value);
    }
    return kept;
}

} // namespace

// Milliseconds on a clock that setting the system time does not move, so deadlines hold. For
// example 5 s and 250000000 ns give 5250.
qint64 RendererProcess::now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Makes the socket pair for messages and the pipe for standard error. The descriptors close on
// exec, so a program started elsewhere in the agent does not inherit them. Only the agent's two
// ends are non-blocking; the child's ends block as a plain program expects. On failure nothing
// stays open.
std::variant<RendererProcess::Ends, QString> RendererProcess::makeEnds()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return reason(errno);
    int logEnds[2];
    if (::pipe2(logEnds, O_CLOEXEC) != 0) {
        // Kept before the closes, which may overwrite errno.
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return reason(error);
    }
    ::fcntl(logEnds[0], F_SETFL, ::fcntl(logEnds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return Ends{ends[0], ends[1], logEnds[0], logEnds[1]};
}

// Spawns the program with its limits as arguments. On success the returned object owns the agent's
// two ends; on each failure path all four descriptors are closed and the error text is returned.
std::variant<std::unique_ptr<RendererProcess>, QString> RendererProcess::start(const QString& program,
                                                                                const Limits& limits, Role role)
{
    auto made = makeEnds();
    if (const auto* error = std::get_if<QString>(&made))
        return *error;
    const auto [ours, theirs, logOurs, logTheirs] = std::get<Ends>(made);
    const auto closeAll = [&] {
        for (const int fd : {ours, theirs, logOurs, logTheirs})
            ::close(fd);
    };

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        closeAll();
        return reason(ENOMEM);
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        closeAll();
        return reason(ENOMEM);
    }
    // Standard input and output lead nowhere; standard error is the pipe;
    // the wire is descriptor 3 and nothing else of the agent's goes along.
    // Its own session keeps a terminal's Ctrl-C for the agent, which ends
    // its renderers itself, and leaves it no terminal to type into.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    // A signal ignored in the agent would stay ignored across exec, so SIGPIPE is set back to its
    // default in the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The file actions run in the order they are added. The log end goes to 2 before 3 is
    // overwritten, since it may itself be descriptor 3, and the closing from 4 upwards comes last,
    // once both copies are in place.
    const bool prepared = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
                          && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
                          && posix_spawn_file_actions_adddup2(&actions, logTheirs, 2) == 0
                          && posix_spawn_file_actions_adddup2(&actions, theirs, childChannel) == 0
                          && posix_spawn_file_actions_addclosefrom_np(&actions, childChannel + 1) == 0
                          && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK
                                                                       | POSIX_SPAWN_SETSIGDEF) == 0
                          && posix_spawnattr_setsigmask(&attributes, &noSignals) == 0
                          && posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;

    // argv holds pointers into these arrays, so they must live until posix_spawn returns. Limits
    // of 512 and 30 give "--address-space-mb 512 --cpu-seconds 30".
    QByteArray path = program.toLocal8Bit();
    QByteArray space = "--address-space-mb";
    QByteArray spaceValue = QByteArray::number(limits.addressSpaceMb);
    QByteArray cpu = "--cpu-seconds";
    QByteArray cpuValue = QByteArray::number(limits.cpuSeconds);
    QByteArray asTemplate = "--template";
    std::vector<char*> argv{path.data(), space.data(), spaceValue.data(), cpu.data(), cpuValue.data()};
    if (role == Role::jobTemplate)
        argv.push_back(asTemplate.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment = rendererEnvironment();
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // The path is used as given, with no search through PATH. A failed preparation is reported as
    // ENOMEM without spawning.
    const int spawned = prepared ? posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp.data())
                                 : ENOMEM;
    // Done with whether or not the spawn worked. The child's ends are closed next: while the agent
    // held copies, the socket and the pipe would never report that the renderer had ended.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    ::close(logTheirs);
    if (spawned != 0) {
        ::close(ours);
        ::close(logOurs);
        return reason(spawned);
    }
    return std::unique_ptr<RendererProcess>(new RendererProcess(pid, ours, logOurs, role));
}

// Asks this template for a new process and returns it, or the kind of failure with its text. The
// exchange is strictly one request and one answer, after a single greeting that is read on the
// first call.
RendererProcess::Forked RendererProcess::forkJob(qint64 deadline)
{
    using RendererTemplateWire::Word;
    using Failure = Forked::Failure;
    Forked forked;
    const auto fail = [&](Failure failure, const QString& error) {
        forked.failure = failure;
        forked.error = error;
        return std::move(forked);
    };
    // Its next record, or why there is none.
    bool spoken = m_templateReady;
    const auto next = [&]() -> std::variant<RendererTemplateWire::Record, Forked> {
        char bytes[RendererTemplateWire::recordBytes];
        switch (readExactly(bytes, sizeof bytes, deadline)) {
        case Io::ok:
            break;
        case Io::timedOut:
            return fail(Failure::broken, u"it did not answer in time"_s);
        case Io::closed:
        case Io::tooLarge:
            return fail(Failure::broken, u"it ended"_s);
        }
        if (const auto record = RendererTemplateWire::decode(bytes))
            return *record;
        // A program that speaks no template's channel says so at once.
        return fail(spoken ? Failure::broken : Failure::noTemplate, u"it does not serve as a template"_s);
    };
    // The greeting arrives once per template, so a later call must not wait for it again.
    if (!m_templateReady) {
        auto greeting = next();
        if (auto* failed = std::get_if<Forked>(&greeting))
            return std::move(*failed);
        if (std::get<RendererTemplateWire::Record>(greeting).word != Word::ready)
            return fail(Failure::noTemplate, u"it cannot serve as a template"_s);
        m_templateReady = true;
        // The lambda sees this by reference: from here on an unreadable record means a broken
        // template, no longer a program that is none.
        spoken = true;
    }

    auto made = makeEnds();
    if (const auto* error = std::get_if<QString>(&made))
        return fail(Failure::here, *error);
    const auto [ours, theirs, logOurs, logTheirs] = std::get<Ends>(made);
    // Returns 0 or an error number. A full socket is retried until the deadline; other errors end
    // the attempt.
    int sent = RendererTemplateWire::sendForkRequest(m_socket, theirs, logTheirs);
    while (sent == EAGAIN && waitFor(POLLOUT, deadline))
        sent = RendererTemplateWire::sendForkRequest(m_socket, theirs, logTheirs);
    // The template has its own copies now, in the request.
    ::close(theirs);
    ::close(logTheirs);
    auto answer = sent == 0 ? next() : fail(Failure::broken, u"it ended"_s);
    const auto* record = std::get_if<RendererTemplateWire::Record>(&answer);
    // Only a child of this process's is one: a pid that is not could be
    // anyone's.
    siginfo_t info{};
    // WNOHANG and WNOWAIT make this a mere question: it succeeds for a child that is running or
    // has ended, leaves its status for reap, and fails for a pid that is not a child.
    const bool child = record && record->word == Word::started && record->value > 0
                       && ::waitid(P_PID, id_t(record->value), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
    if (child) {
        // The new object takes over both of the agent's ends, so they are closed below only when
        // there is no process.
        forked.process.reset(new RendererProcess(pid_t(record->value), ours, logOurs));
        return forked;
    }
    ::close(ours);
    ::close(logOurs);
    if (auto* failed = std::get_if<Forked>(&answer))
        return std::move(*failed);
    // The record's value depends on its word: an error number here, a pid after started.
    if (record->word == Word::failed)
        return fail(Failure::refused, reason(record->value));
    if (record->word == Word::started)
        return fail(Failure::broken, u"it named a process that is not the agent's"_s);
    return fail(Failure::broken, u"it answered out of turn"_s);
}

// Killing first keeps reap from waiting on a renderer that is still at work. reap may already have
// closed the log, which m_log then shows as -1.
RendererProcess::~RendererProcess()
{
    kill();
    reap();
    ::close(m_socket);
    if (m_log >= 0)
        ::close(m_log);
}

// Waits until the socket has one of the events, or an error or hang-up, and returns false once the
// deadline has passed. Log output is read along the way but does not end the wait.
bool RendererProcess::waitFor(short events, qint64 deadline)
{
    for (;;) {
        const qint64 left = deadline - now();
        if (left <= 0)
            return false;
        pollfd ready[2]{{m_socket, events, 0}, {m_log, POLLIN, 0}};
        // Sleeps at most a second per round, which also keeps the value within an int: 2500 ms
        // left become waits of 1000, 1000 and 500. Without a log only the first entry is polled.
        const int result = ::poll(ready, m_log >= 0 ? 2 : 1, int(std::min<qint64>(left, 1000)));
        if (result > 0 && ready[1].revents != 0)
            readLog();
        if (result > 0 && ready[0].revents != 0)
            return true;
        if (result < 0 && errno != EINTR)
            return true; // the next call on the socket says what is wrong
    }
}

// Splits standard error into lines, keeping an unfinished one in m_logLine for the next call. A
// normal call takes at most 16 chunks of 4096 bytes, 64 KiB.
void RendererProcess::readLog(bool atEnd)
{
    // A renderer that writes without end holds up no wait: a pipe's worth
    // at a time, and all that is left once it has ended.
    for (int chunks = 0; m_log >= 0 && (atEnd || chunks < 16); ++chunks) {
        char chunk[4096];
        const ssize_t got = ::read(m_log, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file or a real error: no more can come, so the unfinished line is written out
        // below.
        if (got <= 0) {
            ::close(m_log);
            m_log = -1;
            atEnd = true;
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            // Bytes beyond maxLineBytes are dropped up to the next newline, which bounds the
            // memory an endless line can take.
            if (chunk[i] == '\n') {
                logLine(std::exchange(m_logLine, QByteArray()));
            } else if (m_logLine.size() < maxLineBytes) {
                m_logLine.append(chunk[i]);
            }
        }
    }
    if (atEnd && !m_logLine.isEmpty())
        logLine(std::exchange(m_logLine, QByteArray()));
}

void RendererProcess::logLine(const QByteArray& line)
{
    if (m_logCut)
        return;
    const QString prefix = (m_role == Role::jobTemplate ? u"PDF renderer template "_s : u"PDF renderer "_s)
                           + QString::number(m_pid) + u": "_s;
    // The first line that does not fit silences all later ones, even short ones: with 10 bytes
    // left, a line of 12 sets m_logCut.
    if (m_logged + line.size() > maxLoggedBytes) {
        m_logCut = true;
        systemLog(prefix + u"further output not logged"_s);
        return;
    }
    m_logged += line.size();
    // Its words, not its terminal codes.
    QString text = QString::fromUtf8(line);
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    }
    systemLog(prefix + text);
}

// Sends header and payload, picking up after partial writes. The deadline is looked at only when
// the socket is full. After a timeout part of a message may be on the wire, and nothing here
// resumes it.
RendererProcess::Io RendererProcess::send(RendererWire::Kind kind, const QByteArray& payload, qint64 deadline)
{
    const QByteArray head = RendererWire::header(kind, payload.size());
    for (const QByteArray* part : {&head, &payload}) {
        qsizetype done = 0;
        while (done < part->size()) {
            // Without MSG_NOSIGNAL, writing to a renderer that has ended would raise SIGPIPE in
            // the agent instead of returning an error.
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

// Fills exactly the given length or says why not; on failure the bytes already read are lost to
// the caller. Data that has already arrived is taken even after the deadline.
RendererProcess::Io RendererProcess::readExactly(char* data, qint64 length, qint64 deadline)
{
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
}

// Reads one message, checking the announced length against maxPayload and then admit before
// allocating anything for it.
RendererProcess::Message RendererProcess::receive(qint64 deadline, qint64 maxPayload,
                                                  const std::function<bool(qint64 length)>& admit)
{
    Message message;
    char head[RendererWire::headerBytes];
    message.io = readExactly(head, sizeof head, deadline);
    if (message.io != Io::ok)
        return message;
    const auto header = RendererWire::parseHeader(head);
    if (!header) {
        // Without a valid header the start of the next message is unknown, so the channel counts
        // as closed.
        message.io = Io::closed;
        return message;
    }
    if (header->length > maxPayload || (admit && !admit(header->length))) {
        // The payload stays unread in the socket, so a further receive would take its bytes for a
        // header.
        message.io = Io::tooLarge;
        return message;
    }
    message.kind = header->kind;
    message.payload = QByteArray(qsizetype(header->length), Qt::Uninitialized);
    message.io = readExactly(message.payload.data(), header->length, deadline);
    if (message.io != Io::ok)
        message.payload = QByteArray();
    return message;
}

// True while the renderer is silent: no bytes to read and no hang-up. It looks without waiting.
bool RendererProcess::waiting()
{
    pollfd ready{m_socket, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
}

void RendererProcess::kill()
{
    std::lock_guard lock(m_lock);
    // Once reaped, the pid may belong to another process. Until then a signal to one that has
    // already ended does nothing.
    if (!m_reaped)
        ::kill(m_pid, SIGKILL);
}

// Waits for the end and returns how it came about; later calls return the stored result.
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
    // Read before taking the lock, after the process has ended, so its last words are in the pipe.
    readLog(true);
    std::lock_guard lock(m_lock);
    int status = 0;
    rusage usage{};
    while (::wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    // User and system time together: 1.6 s and 0.7 s give 1000 ms from the whole seconds plus 1300
    // ms from the microseconds, 2300 in all.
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
