#include "renderer_starter.h"

#include "system_log.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A template loads its libraries and fonts before it is warm; on a loaded
// machine that can take a while. Once warm, it forks at once.
constexpr qint64 warmLimitMs = 20000;
constexpr qint64 forkLimitMs = 5000;
// Templates that may fail in a row before starts are plain for good.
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
    auto started = RendererProcess::start(m_program, m_limits, RendererProcess::Role::jobTemplate);
    if (const auto* error = std::get_if<QString>(&started)) {
        // A program that cannot be started now fails its plain starts too,
        // and says so there.
        if (++m_failedInARow >= maxFailedInARow) {
            m_givenUp = true;
            systemLog(u"PDF renderers start each on its own: the template "_s + m_program
                      + u" could not be started: "_s + *error);
        }
        return nullptr;
    }
    m_template = std::move(std::get<std::unique_ptr<RendererProcess>>(started));
    return m_template;
}

void RendererStarter::dropTemplate(const std::shared_ptr<RendererProcess>& process, const QString& why,
                                   bool hopeless)
{
    process->kill();
    std::lock_guard lock(m_stateLock);
    if (m_template == process)
        m_template.reset();
    if (m_stopped)
        return;
    const QString what = u"PDF renderer template "_s + QString::number(process->pid()) + u" failed: "_s + why;
    if (hopeless || ++m_failedInARow >= maxFailedInARow) {
        m_givenUp = true;
        systemLog(what + u"; PDF renderers start each on its own from now on"_s);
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
            if (forked.templateBroken)
                dropTemplate(process, forked.error, forked.noTemplate);
            else
                systemLog(u"PDF renderer template "_s + QString::number(process->pid()) + u": "_s + forked.error);
        }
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
