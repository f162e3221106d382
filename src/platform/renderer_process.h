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
//
// A template (see renderer_template.h) starts the same way; its socket is
// its control channel, and `forkJob` asks it for a job renderer.
class RendererProcess {
public:
    struct Limits {
        int addressSpaceMb = 1024;
        int cpuSeconds = 20;
    };
    enum class Role { job, jobTemplate };
    // None, with the system's reason, when it cannot be started.
    static std::variant<std::unique_ptr<RendererProcess>, QString> start(const QString& program, const Limits& limits,
                                                                         Role role = Role::job);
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

    // For a template: a fresh job renderer forked from it, the agent's own
    // child, started as `start` starts one. Waits for the template to be
    // warm first. Without one, the reason, and whose failure it is.
    struct Forked {
        std::unique_ptr<RendererProcess> process;
        enum class Failure {
            none,
            here,       // this process could not make the job's descriptors
            refused,    // the template could not fork (it says why)
            broken,     // the template ended or broke the channel
            noTemplate, // the program does not serve as a template
        };
        Failure failure = Failure::none;
        QString error;
    };
    Forked forkJob(qint64 deadline);
    // Whether a template has said it is warm.
    bool templateReady() const { return m_templateReady; }

    pid_t pid() const { return m_pid; }
    static qint64 now();

    // What the agent's log takes of one renderer's standard error.
    static constexpr qsizetype maxLoggedBytes = 4096;
    static constexpr qsizetype maxLineBytes = 300;

private:
    RendererProcess(pid_t pid, int socket, int log, Role role = Role::job)
        : m_pid(pid), m_socket(socket), m_log(log), m_role(role)
    {
    }
    // A fresh socket pair and log pipe for a renderer: the agent's ends
    // (non-blocking), and the renderer's.
    struct Ends {
        int ours = -1;
        int theirs = -1;
        int logOurs = -1;
        int logTheirs = -1;
    };
    static std::variant<Ends, QString> makeEnds();
    bool waitFor(short events, qint64 deadline);
    Io readExactly(char* data, qint64 length, qint64 deadline);
    // Reads what the renderer wrote to standard error so far; at its end,
    // logs the unfinished line too.
    void readLog(bool atEnd = false);
    void logLine(const QByteArray& line);

    const pid_t m_pid;
    const int m_socket;
    int m_log; // -1 once closed
    const Role m_role;
    bool m_templateReady = false;
    QByteArray m_logLine;
    qsizetype m_logged = 0;
    bool m_logCut = false;
    std::mutex m_lock; // orders `kill` against reaping, so no reused pid is hit
    bool m_reaped = false;
    End m_end;
};
