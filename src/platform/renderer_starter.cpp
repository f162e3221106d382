#include "renderer_starter.h"

#include "system_log.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A template loads its libraries and fonts before it is warm; on a loaded
// machine that can take a while. Once warm, it forks at once.
constexpr qint64 warmLimitMs = 20000;
constexpr qint64 forkLimitMs = 5000;
// Forks that may fail in a row (templates ended or refusing) before
// starts are plain for good.
constexpr int maxFailedInARow = 3;

} // namespace

RendererStarter::RendererStarter(QString program, RendererProcess::Limits limits)
    : m_program(std::move(program))
    , m_limits(limits)
{
    // Started now, with the agent's first renderers, before it opens its
    // sockets; it warms while the agent starts.
    std::lock_guard lock(m_stateLock);
    currentTemplate();
}

RendererStarter::~RendererStarter()
{
    stop();
}

std::shared_ptr<RendererProcess> RendererStarter::currentTemplate()
{
    if (m_template || m_givenUp || m_stopped)
        return m_template;
    // One that cannot be started now is tried again at the next start:
    // out of processes or descriptors, a plain start fails as well, and
    // says so.
    auto started = RendererProcess::start(m_program, m_limits, RendererProcess::Role::jobTemplate);
    if (auto* process = std::get_if<std::unique_ptr<RendererProcess>>(&started))
        m_template = std::move(*process);
    return m_template;
}

void RendererStarter::failed(const std::shared_ptr<RendererProcess>& process, const RendererProcess::Forked& forked)
{
    using Failure = RendererProcess::Forked::Failure;
    const bool dropped = forked.failure == Failure::broken || forked.failure == Failure::noTemplate;
    if (dropped)
        process->kill();
    std::lock_guard lock(m_stateLock);
    if (dropped && m_template == process)
        m_template.reset();
    if (m_stopped)
        return;
    const QString what = u"PDF renderer template "_s + QString::number(process->pid()) + u" failed: "_s
                         + forked.error;
    if (forked.failure == Failure::noTemplate || ++m_failedInARow >= maxFailedInARow) {
        m_givenUp = true;
        if (m_template) {
            m_template->kill();
            m_template.reset();
        }
        systemLog(what + u"; PDF renderers start each on its own from now on"_s);
        return;
    }
    if (!dropped) {
        systemLog(what);
        return;
    }
    systemLog(what + u"; a new one is started"_s);
    currentTemplate(); // warms while this start is a plain one
}

std::variant<std::unique_ptr<RendererProcess>, QString> RendererStarter::start()
{
    {
        std::unique_lock forking(m_forkLock);
        std::shared_ptr<RendererProcess> process;
        {
            std::lock_guard lock(m_stateLock);
            process = currentTemplate();
        }
        if (process) {
            const qint64 limit = process->templateReady() ? forkLimitMs : warmLimitMs;
            RendererProcess::Forked forked = process->forkJob(RendererProcess::now() + limit);
            if (forked.process) {
                std::lock_guard lock(m_stateLock);
                m_failedInARow = 0;
                return std::move(forked.process);
            }
            // Out of descriptors here: a plain start needs the same ones.
            if (forked.failure == RendererProcess::Forked::Failure::here)
                return forked.error;
            failed(process, forked);
        }
        std::lock_guard lock(m_stateLock);
        if (m_stopped)
            return u"the renderers were stopped"_s;
    }
    auto started = RendererProcess::start(m_program, m_limits);
    if (auto* process = std::get_if<std::unique_ptr<RendererProcess>>(&started))
        return std::move(*process);
    return std::get<QString>(started);
}

void RendererStarter::stop()
{
    std::shared_ptr<RendererProcess> process;
    {
        std::lock_guard lock(m_stateLock);
        m_stopped = true;
        process = std::exchange(m_template, nullptr);
    }
    // A start waiting on it sees its end at once; the last holder reaps it.
    if (process)
        process->kill();
}

pid_t RendererStarter::templatePid() const
{
    std::lock_guard lock(m_stateLock);
    return m_template ? m_template->pid() : 0;
}
