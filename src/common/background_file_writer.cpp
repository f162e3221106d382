#include "background_file_writer.h"

#include "atomic_file.h"

#include <pthread.h>
#include <sched.h>

// m_thread is declared last in the class, so every member run() uses is built before the thread
// starts.
BackgroundFileWriter::BackgroundFileWriter(QString path, std::optional<QFileDevice::Permissions> permissions,
                                           std::function<void()> failed)
    : m_path(std::move(path))
    , m_permissions(permissions)
    , m_failed(std::move(failed))
    , m_thread([this] { run(); })
{
}

BackgroundFileWriter::~BackgroundFileWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BackgroundFileWriter::save(QByteArray bytes)
{
    save([bytes = std::move(bytes)] { return bytes; });
}

void BackgroundFileWriter::save(std::function<QByteArray()> render)
{
    {
        std::lock_guard lock(m_mutex);
        // With A being written and B waiting, saving C replaces B.
        m_pending = std::move(render);
    }
    m_wake.notify_one();
}

void BackgroundFileWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_pending && !m_writing; });
}

QStringList BackgroundFileWriter::takeErrors()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_errors, {});
}

void BackgroundFileWriter::run()
{
    // Nobody waits for a save but flush(): it runs only on a core nothing
    // else wants, so it never delays the answer to the request that caused
    // it, nor the programs that answer has to wait for.
    const sched_param idle {};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return; // stopping with nothing left to write
        const std::function<QByteArray()> render = *std::exchange(m_pending, std::nullopt);
        m_writing = true;
        lock.unlock();
        const QByteArray bytes = render();
        const auto error = writeFileAtomically(m_path, bytes, m_permissions);
        lock.lock();
        if (error) {
            m_errors.append(*error);
            if (m_failed) {
                // Still counted as writing, so flush() does not return (and
                // the owner go away) while the owner is being told.
                lock.unlock();
                m_failed();
                lock.lock();
            }
        }
        m_writing = false;
        if (!m_pending)
            m_idle.notify_all();
    }
}
