#include "renderer_pool.h"

#include "renderer_process.h"
#include "renderer_starter.h"
#include "system_log.h"
#include "test_limits.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// A renderer loads its libraries and fonts before it says hello; on a
// loaded machine that can take a while.
constexpr qint64 startLimitMs = 20000;
// How long a job waits for a free renderer before it gives up.
constexpr qint64 freeRendererWaitMs = 60000;
constexpr int maxPoolSize = 4;
// Renderers starting at once at most, while jobs wait for them.
constexpr int maxStarting = 8;
constexpr qint64 mebibyte = 1024 * 1024;
// A drawing may be eight times its PDF, whose request the budget counted
// already: a small request cannot make the agent hold much more than it
// sent. The floor leaves room for a small PDF with an image on many pages.
constexpr qint64 drawnPerPdfByte = 8;
constexpr qint64 minDrawingCap = 8 * mebibyte;

QString stoppedMessage()
{
    return u"The PDF renderer was stopped because Lumetra is quitting."_s;
}

QString crashedMessage()
{
    return u"The PDF renderer stopped unexpectedly."_s;
}

QString cannotStartMessage()
{
    return u"The PDF renderer could not be started."_s;
}

QString noRoomMessage()
{
    return u"Too many print jobs waiting: there is no room to hold this label's drawing now."_s;
}

RendererSettings normalised(RendererSettings settings)
{
    if (settings.program.isEmpty())
        settings.program = RendererPool::defaultProgram();
    if (settings.size <= 0)
        settings.size = RendererPool::defaultSize();
    settings.size = std::clamp(settings.size, 1, maxPoolSize);
    using TestLimits::Limit;
    using std::chrono::seconds;
    // The processor limit is counted in whole seconds.
    const auto cpu = TestLimits::lowered(Limit::rendererCpu, seconds(settings.cpuSeconds));
    settings.cpuSeconds = int(std::max<qint64>(1, (cpu.count() + 999) / 1000));
    const auto wall = TestLimits::lowered(Limit::rendererWall, seconds(settings.wallSeconds));
    settings.wallSeconds = int(std::max<qint64>(1, (wall.count() + 999) / 1000));
    return settings;
}

} // namespace

int RendererPool::defaultSize()
{
    return std::clamp(QThread::idealThreadCount(), 1, maxPoolSize);
}

QString RendererPool::defaultProgram()
{
    const QString chosen = qEnvironmentVariable("LUMETRA_RENDERER");
    if (!chosen.isEmpty())
        return chosen;
    // Dropping the last path part leaves the executable's folder: /usr/bin/agent gives /usr/bin,
    // and with no renderer beside it the answer is /usr/lib/lumetra/lumetra-renderer, returned
    // without checking that it exists.
    const QString folder = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath().section(u'/', 0, -2);
    const QString beside = folder + u"/lumetra-renderer"_s;
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(folder + u"/../lib/lumetra/lumetra-renderer"_s);
}

qint64 RendererPool::drawingCap(qint64 pdfBytes)
{
    const qint64 scaled = (drawnPerPdfByte * pdfBytes + mebibyte - 1) / mebibyte * mebibyte;
    return std::clamp(scaled, minDrawingCap, RendererWire::maxDrawnBytes);
}

RendererPool::RendererPool(RendererSettings settings, RequestBudget* budget)
    : m_settings(normalised(std::move(settings)))
    , m_budget(budget)
    // The template starts here, before the agent opens its sockets (a child
    // holds the parent's descriptors until it runs its program); the
    // renderers forked from it never hold any of the agent's.
    , m_starter(std::make_unique<RendererStarter>(m_settings.program,
                                                  RendererProcess::Limits{m_settings.addressSpaceMb,
                                                                          m_settings.cpuSeconds}))
{
    // The first ones are started and greeted off this thread, which is the
    // event loop's: a start waits for the template to be warm.
    {
        std::lock_guard lock(m_lock);
        m_starting += m_settings.size;
        for (int i = 0; i < m_settings.size; ++i)
            m_toWarm.push_back(nullptr);
    }
    // One thread per renderer starting at once, each waiting for its own
    // renderer's hello. Plain threads made now and kept: a thread made
    // later may find no descriptor left for its event loop's wake-up pipe
    // (which ends the process), and plain ones need none.
    const int starters = std::clamp(QThread::idealThreadCount(), m_settings.size, maxStarting);
    for (int i = 0; i < starters; ++i)
        m_starters.emplace_back([this] { warmInTurn(); });
}

RendererPool::~RendererPool()
{
    stopAll();
    for (std::thread& starter : m_starters)
        starter.join();
}

void RendererPool::refill()
{
    if (m_stopped)
        return;
    // `size` stay ready; while jobs wait for one, as many more start as
    // wait, so that a burst of jobs is not held to `size` starts at once
    // (each job needs a renderer of its own).
    const int wanted = std::min(m_settings.size + m_waiting, int(m_starters.size()));
    const int missing = wanted - int(m_ready.size()) - m_starting;
    for (int i = 0; i < missing; ++i) {
        ++m_starting;
        m_toWarm.push_back(nullptr);
    }
    if (missing > 0)
        m_warmWanted.notify_all();
}

void RendererPool::warmInTurn()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_warmWanted.wait(lock, [&] { return m_stopped || !m_toWarm.empty(); });
        if (m_stopped)
            return;
        std::shared_ptr<RendererProcess> process = std::move(m_toWarm.front());
        m_toWarm.pop_front();
        lock.unlock();
        warmOne(std::move(process));
        lock.lock();
    }
}

void RendererPool::warmOne(std::shared_ptr<RendererProcess> process)
{
    if (!process)
        process = startOne();
    const bool ready = process && greet(*process);
    std::unique_lock lock(m_lock);
    --m_starting;
    if (ready && !m_stopped) {
        m_ready.push_back(std::move(process));
    } else {
        ++m_failedStarts;
        if (process) {
            process->kill();
            std::erase(m_all, process);
        }
    }
    m_changed.notify_all();
    lock.unlock();
    process.reset(); // reaps a failed one outside the lock
}

std::shared_ptr<RendererProcess> RendererPool::startOne()
{
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return nullptr;
    }
    auto started = m_starter->start();
    if (const auto* error = std::get_if<QString>(&started)) {
        std::lock_guard lock(m_lock);
        if (!m_stopped)
            systemLog(u"The PDF renderer "_s + m_settings.program + u" could not be started: "_s + *error);
        return nullptr;
    }
    std::shared_ptr<RendererProcess> process = std::move(std::get<std::unique_ptr<RendererProcess>>(started));
    std::lock_guard lock(m_lock);
    m_all.push_back(process);
    if (m_stopped)
        process->kill();
    return process;
}

bool RendererPool::greet(RendererProcess& process)
{
    const auto message = process.receive(RendererProcess::now() + startLimitMs, 64 * 1024);
    if (message.io != RendererProcess::Io::ok || message.kind != RendererWire::Kind::hello)
        return false;
    const auto hello = RendererWire::decodeHello(message.payload);
    if (!hello)
        return false;
    std::lock_guard lock(m_lock);
    if (!hello->filtered && !m_filterNoted) {
        m_filterNoted = true;
        systemLog(u"PDF renderers run without their system-call filter: "_s + hello->note);
    }
    if (!hello->confined && !m_filesNoted) {
        m_filesNoted = true;
        systemLog(u"PDF renderers may read files outside the font and PDF data folders: "_s + hello->filesNote);
    }
    return true;
}

std::variant<std::unique_ptr<RendererPool::Job>, PrintFailure> RendererPool::acquire()
{
    const qint64 deadline = RendererProcess::now() + freeRendererWaitMs;
    std::unique_lock lock(m_lock);
    // When the renderers this job asked for failed to start, none can be
    // had now: it fails instead of waiting out its time.
    bool asked = false;
    int failedBefore = 0;
    for (;;) {
        if (m_stopped)
            return PrintFailure::rendererFailed(stoppedMessage());
        if (m_busy < m_settings.size && !m_ready.empty()) {
            std::shared_ptr<RendererProcess> process = std::move(m_ready.front());
            m_ready.pop_front();
            ++m_busy;
            refill(); // its replacement starts now, while this job runs
            lock.unlock();
            if (process->waiting())
                return std::unique_ptr<Job>(new Job(*this, std::move(process)));
            // Died while it waited: the job takes another.
            release(std::move(process));
            lock.lock();
            continue;
        }
        if (m_busy < m_settings.size && m_ready.empty() && m_starting == 0) {
            if (asked && m_failedStarts != failedBefore)
                return PrintFailure::rendererFailed(cannotStartMessage());
            asked = true;
            failedBefore = m_failedStarts;
            refill();
        }
        const qint64 left = deadline - RendererProcess::now();
        if (left <= 0)
            return PrintFailure::rendererFailed(cannotStartMessage());
        ++m_waiting;
        refill();
        m_changed.wait_for(lock, std::chrono::milliseconds(left));
        --m_waiting;
    }
}

void RendererPool::release(std::shared_ptr<RendererProcess> process)
{
    process->kill();
    {
        std::lock_guard lock(m_lock);
        --m_busy;
        std::erase(m_all, process);
        m_changed.notify_all();
    }
    process.reset(); // reaps it
}

void RendererPool::stopAll()
{
    m_starter->stop();
    std::lock_guard lock(m_lock);
    m_stopped = true;
    for (const auto& process : m_all)
        process->kill();
    m_ready.clear();
    m_changed.notify_all();
    m_warmWanted.notify_all();
}

int RendererPool::templateProcessId() const
{
    return int(m_starter->templatePid());
}

std::vector<int> RendererPool::processIds() const
{
    std::lock_guard lock(m_lock);
    std::vector<int> ids;
    for (const auto& process : m_all)
        ids.push_back(int(process->pid()));
    return ids;
}

RendererPool::Job::Job(RendererPool& pool, std::shared_ptr<RendererProcess> process)
    : m_pool(pool)
    , m_process(std::move(process))
{
}

RendererPool::Job::~Job()
{
    m_pool.release(std::move(m_process));
}

int RendererPool::Job::processId() const
{
    return int(m_process->pid());
}

PrintFailure RendererPool::Job::ended(bool timedOut)
{
    m_broken = true;
    // A renderer that closed its end is ending already: the kill changes
    // nothing of how it ended and keeps the wait for it short.
    m_process->kill();
    const RendererProcess::End end = m_process->reap();
    bool stopped = false;
    {
        std::lock_guard lock(m_pool.m_lock);
        stopped = m_pool.m_stopped;
    }
    const RendererSettings& settings = m_pool.m_settings;
    if (timedOut)
        return PrintFailure::pdfRefused(u"The PDF takes more than "_s + QString::number(settings.wallSeconds)
                                      + u" seconds to draw."_s);
    if (end.exited && end.code == RendererWire::outOfMemoryExit)
        return PrintFailure::pdfRefused(u"The PDF needs more than "_s + QString::number(settings.addressSpaceMb)
                                      + u" MB to draw."_s);
    // Its processor limit is a hard one: the kernel ends it with SIGKILL
    // there (SIGXCPU where a soft limit is passed).
    const bool outOfProcessorTime
        = !end.exited
          && (end.signal == SIGXCPU
              || (end.signal == SIGKILL && end.processorMs >= qint64(settings.cpuSeconds) * 1000));
    if (outOfProcessorTime)
        return PrintFailure::pdfRefused(u"The PDF needs more than "_s + QString::number(settings.cpuSeconds)
                                      + u" seconds of processor time to draw."_s);
    if (stopped)
        return PrintFailure::rendererFailed(stoppedMessage());
    systemLog(u"PDF renderer "_s + QString::number(m_process->pid()) + u" ended "_s
              + (end.exited ? u"with status "_s + QString::number(end.code)
                            : u"by signal "_s + QString::number(end.signal)));
    return PrintFailure::rendererFailed(crashedMessage());
}

PrintFailure RendererPool::Job::tooLarge() const
{
    return PrintFailure::pdfRefused(u"The drawn PDF is larger than "_s
                                  + QString::number(drawingCap(m_pdfBytes) / mebibyte) + u" MB."_s);
}

std::variant<QByteArray, PrintFailure> RendererPool::Job::exchange(RendererWire::Kind kind, const QByteArray& payload,
                                                                 RendererWire::Kind expected, qint64 maxAnswer,
                                                                 std::shared_ptr<const RequestBudget::Share>* held)
{
    if (m_broken)
        return PrintFailure::rendererFailed(crashedMessage());
    const qint64 started = RendererProcess::now();
    const qint64 deadline = started + qint64(m_pool.m_settings.wallSeconds) * 1000 - m_spentMs;
    const RendererProcess::Io sent = m_process->send(kind, payload, deadline);
    // The answer is counted before it is read: what does not fit is never
    // read at all.
    bool noRoom = false;
    const auto admit = [&](qint64 length) {
        if (!held || !m_pool.m_budget || length > maxAnswer)
            return true;
        *held = m_pool.m_budget->take(length);
        noRoom = !*held;
        return !noRoom;
    };
    RendererProcess::Message answer;
    if (sent == RendererProcess::Io::ok)
        answer = m_process->receive(deadline, maxAnswer, admit);
    else
        answer.io = sent;
    m_spentMs += RendererProcess::now() - started;
    if (answer.io != RendererProcess::Io::ok || answer.kind != expected) {
        if (held)
            held->reset();
    }

    switch (answer.io) {
    case RendererProcess::Io::ok:
        break;
    case RendererProcess::Io::closed:
        return ended(false);
    case RendererProcess::Io::timedOut:
        return ended(true);
    case RendererProcess::Io::tooLarge:
        m_broken = true;
        m_process->kill();
        if (noRoom)
            return PrintFailure::noRoom(noRoomMessage());
        return tooLarge();
    }
    if (answer.kind == expected)
        return std::move(answer.payload);
    if (answer.kind == RendererWire::Kind::failed) {
        if (const auto failure = RendererWire::decodeFailure(answer.payload)) {
            switch (*failure) {
            case RendererWire::Failure::tooLarge:
                return tooLarge();
            case RendererWire::Failure::drawingFailed:
                systemLog(u"PrintJobService.print failed: the label pages could not be drawn"_s);
                return PrintFailure::operationFailed();
            case RendererWire::Failure::notOpened:
                break;
            }
        }
    }
    // Not the conversation the agent holds.
    m_broken = true;
    m_process->kill();
    m_process->reap();
    return PrintFailure::rendererFailed(crashedMessage());
}

std::variant<RendererWire::Facts, PrintFailure> RendererPool::Job::open(const QByteArray& pdf)
{
    constexpr qint64 maxFactsBytes = 64 * 1024;
    m_pdfBytes = pdf.size();
    auto answer = exchange(RendererWire::Kind::open, pdf, RendererWire::Kind::facts, maxFactsBytes);
    if (const auto* error = std::get_if<PrintFailure>(&answer))
        return *error;
    const auto facts = RendererWire::decodeFacts(std::get<QByteArray>(answer));
    if (!facts) {
        m_broken = true;
        m_process->kill();
        m_process->reap();
        return PrintFailure::rendererFailed(crashedMessage());
    }
    if (!facts->opened)
        return PrintFailure::invalidPdf();
    return *facts;
}

std::variant<RendererPool::Drawing, PrintFailure> RendererPool::Job::drawing(RendererWire::Kind kind,
                                                                           const QByteArray& payload)
{
    Drawing drawn;
    auto answer = exchange(kind, payload, RendererWire::Kind::drawn, drawingCap(m_pdfBytes), &drawn.held);
    if (auto* error = std::get_if<PrintFailure>(&answer))
        return *error;
    drawn.document = std::move(std::get<QByteArray>(answer));
    return drawn;
}

std::variant<RendererPool::Drawing, PrintFailure> RendererPool::Job::draw(QSizeF pageArea)
{
    return drawing(RendererWire::Kind::draw, RendererWire::encodeSize(pageArea));
}

std::variant<RendererPool::Drawing, PrintFailure> RendererPool::Job::drawBitmap(QSizeF pageArea, int dpi)
{
    return drawing(RendererWire::Kind::bitmap, RendererWire::encode(RendererWire::BitmapRequest{pageArea, dpi}));
}

std::variant<RendererPool::Drawing, PrintFailure> RendererPool::Job::drawTextPage(const RendererWire::TextPage& page)
{
    return drawing(RendererWire::Kind::textPage, RendererWire::encode(page));
}
