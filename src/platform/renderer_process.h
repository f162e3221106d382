#pragma once

#include "renderer_wire.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <variant>

// One PDF renderer process and the socket to it (its descriptor 3). It
// starts clean: in a session of its own (no controlling terminal), with
// standard input and output on /dev/null, standard error a pipe whose lines
// go to the agent's log (bounded, and marked as the renderer's), no other
// descriptor of the agent's, and only the environment fontconfig needs.
// The calls that talk to it block the calling thread up to a deadline
// (CLOCK_MONOTONIC milliseconds) and are for one thread at a time; `kill`
// may come from any thread. The process is killed and reaped when the
// object goes.
class RendererProcess {
public:
    struct Limits {
        int addressSpaceMb = 1024;
        int cpuSeconds = 20;
    };
    // None, with the system's reason, when it cannot be started.
    static std::variant<std::unique_ptr<RendererProcess>, QString> start(const QString& program, const Limits& limits);
    ~RendererProcess();
    RendererProcess(const RendererProcess&) = delete;
    RendererProcess& operator=(const RendererProcess&) = delete;

    enum class Io { ok, closed, timedOut, tooLarge };
    Io send(RendererWire::Kind kind, const QByteArray& payload, qint64 deadline);
    struct Message {
        Io io = Io::closed;
        RendererWire::Kind kind = RendererWire::Kind::failed;
        QByteArray payload;
    };
    // A message longer than `maxPayload` is not read (tooLarge), nor one
    // whose length `admit`, asked before the payload is read, refuses.
    Message receive(qint64 deadline, qint64 maxPayload, const std::function<bool(qint64 length)>& admit = {});

    // Whether a renderer between jobs still waits for one: one that died
    // (or says something unasked) does not.
    bool waiting();

    // SIGKILL, unless it was reaped already.
    void kill();
    // How it ended: waits for it, so only after `kill` or a closed socket.
    struct End {
        bool exited = false; // else ended by `signal`
        int code = 0;
        int signal = 0;
        qint64 processorMs = 0; // the processor time it used
    };
    End reap();

    pid_t pid() const { return m_pid; }
    static qint64 now();

    // What the agent's log takes of one renderer's standard error.
    static constexpr qsizetype maxLoggedBytes = 4096;
    static constexpr qsizetype maxLineBytes = 300;

private:
    RendererProcess(pid_t pid, int socket, int log) : m_pid(pid), m_socket(socket), m_log(log) {}
    bool waitFor(short events, qint64 deadline);
    // Reads what the renderer wrote to standard error so far; at its end,
    // logs the unfinished line too.
    void readLog(bool atEnd = false);
    void logLine(const QByteArray& line);

    const pid_t m_pid;
    const int m_socket;
    int m_log; // -1 once closed
    QByteArray m_logLine;
    qsizetype m_logged = 0;
    bool m_logCut = false;
    std::mutex m_lock; // orders `kill` against reaping, so no reused pid is hit
    bool m_reaped = false;
    End m_end;
};
