#pragma once

#include "renderer_process.h"

#include <QString>

#include <memory>
#include <mutex>
#include <variant>

// Starts job renderers. Each is forked from a renderer template (started
// clean, as any renderer, at construction) that has its libraries, fonts
// and the PDF library's data loaded already, so a start costs a fork, not
// a program's load. When the template ends or breaks, that start is a
// plain one (the program run anew) and a new template is started for the
// next; after a few failed forks in a row, or when the program cannot
// serve as a template, every start is a plain one, and the log says why
// once.
// `start` may come from any thread and blocks it up to the template's
// deadline; `stop` returns at once.
class RendererStarter {
public:
    RendererStarter(QString program, RendererProcess::Limits limits);
    // Kills the template.
    ~RendererStarter();
    RendererStarter(const RendererStarter&) = delete;
    RendererStarter& operator=(const RendererStarter&) = delete;

    // A job renderer, or the system's reason none could be started.
    std::variant<std::unique_ptr<RendererProcess>, QString> start();

    // Kills the template and starts no other; later starts are plain.
    void stop();

    // The template's pid, 0 while there is none (for tests).
    pid_t templatePid() const;

private:
    // Under m_stateLock: the template, started anew when there is none.
    std::shared_ptr<RendererProcess> currentTemplate();
    // A start the template failed: counted, and the template dropped when
    // it is of no further use.
    void failed(const std::shared_ptr<RendererProcess>& process, const RendererProcess::Forked& forked);

    const QString m_program;
    const RendererProcess::Limits m_limits;
    std::mutex m_forkLock; // one request to the template at a time
    mutable std::mutex m_stateLock;
    std::shared_ptr<RendererProcess> m_template;
    int m_failedInARow = 0;
    bool m_givenUp = false;
    bool m_stopped = false;
};
