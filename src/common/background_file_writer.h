#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Saves whole snapshots of one file on its own thread, at idle priority,
// so the caller never waits on the disk nor for a core. Each snapshot is
// written atomically (see writeFileAtomically); when several wait, only the
// newest is written, so the file only ever moves forward. Destruction
// writes what is pending.
class BackgroundFileWriter {
public:
    // `failed` runs on the writer's thread after a write fails; the texts
    // wait in takeErrors() for the owner's thread.
    BackgroundFileWriter(QString path, std::optional<QFileDevice::Permissions> permissions,
                         std::function<void()> failed = {});
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter&) = delete;
    BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

    void save(QByteArray bytes);
    // Renders the snapshot on the writer's thread, so the caller pays
    // nothing for it; a snapshot overtaken before it is written is never
    // rendered. `render` must be safe to run on another thread.
    void save(std::function<QByteArray()> render);
    // Blocks until every snapshot handed over so far is on disk.
    void flush();
    QStringList takeErrors();

private:
    void run();

    const QString m_path;
    const std::optional<QFileDevice::Permissions> m_permissions;
    const std::function<void()> m_failed;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<std::function<QByteArray()>> m_pending;
    bool m_writing = false;
    bool m_stopping = false;
    QStringList m_errors;
    std::thread m_thread;
};
