#pragma once

#include "clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

// The labels kept so that a job can be printed again from the window: the
// newest 50, each for at most 24 hours, one file per label (mode 0600) in
// the folder "saved-labels" (0700) of the data folder, named by when it was
// kept and the log entry it belongs to. Past either bound a label's file
// is deleted. Files are written and read on a thread of the store's own
// (at idle priority), one at a time in the order asked, so the caller never
// waits on the disk and a read finds every label handed over before it.
// A file read back is taken for what it is: anything on disk may have been
// changed, so it is read only when it is this user's alone, within the
// size bound, and whole.
class SavedLabels : public QObject {
    Q_OBJECT
public:
    static constexpr int capacity = 50;
    static constexpr std::chrono::hours keepFor { 24 };
    // The largest label a print request may carry.
    static constexpr qint64 maxDocumentBytes = 10 * 1048576;
    // Labels handed over and not yet written; past it one is not kept, so
    // a slow disk never holds more of the agent's memory than this.
    static constexpr qint64 maxPendingBytes = 16 * 1048576;

    struct Label {
        QUuid entryId; // the log entry of the job that printed it
        QString jobId;
        QString labelType;
        QString fileType; // "pdf" or "zpl"
        qint64 copies = 1;
        std::optional<QString> orderNumber;
        std::optional<QString> carrier;
        QByteArray document;
        bool operator==(const Label&) const = default;
    };

    // `folder` is created (0700) at the first label kept. What a killed
    // run left there half-written is removed, and the bounds applied, now.
    explicit SavedLabels(const QString& folder, const Clock& clock = Clock::system(), QObject* parent = nullptr);
    // Finishes the writes under way.
    ~SavedLabels() override;

    QString folder() const { return m_folder; }

    // Keeps a label; any thread. A label that cannot be written (a full
    // disk) costs one log line, nothing else.
    void keep(Label label);
    // The label kept for the entry, read on the store's thread; `done` runs
    // on this object's thread with it, or with the window's text saying why
    // there is none.
    void read(const QUuid& entryId, std::function<void(std::variant<Label, QString>)> done);
    // Whether a label for the entry is kept (or being written); any thread.
    bool has(const QUuid& entryId) const;
    // Labels kept (or being written); any thread.
    int count() const;
    // Deletes every kept label (unpairing, or the user's choice).
    void clear();
    // Deletes the entry's label (one that could never print).
    void forget(const QUuid& entryId);
    // Deletes the labels past either bound now; also runs by itself about
    // once a minute while any is kept.
    void prune();
    // Blocks until everything asked so far is done; for tests and the stop.
    void waitForIdle();

    // A kept label's file: a header line of compact JSON, then the document.
    static QByteArray encode(const Label& label);
    static QByteArray encodeHeader(const Label& label);
    static std::optional<Label> decode(const QByteArray& bytes);

    static QString missingMessage();

Q_SIGNALS:
    // After labels were kept or deleted; on this object's thread.
    void countChanged();

private:
    struct Kept {
        QUuid entryId;
        qint64 savedAtMs = 0; // wall clock, ms since the epoch
        bool written = false;
    };

    QString pathOf(const Kept& kept) const;
    void scan();
    // On the store's thread, under no lock.
    void write(const Kept& kept, const Label& label);
    void removeFiles(const std::vector<Kept>& gone);
    // The labels past either bound, taken out of the index.
    std::vector<Kept> takeExpired();
    bool ensureFolder(QString& error);
    void announce();

    const QString m_folder;
    const Clock& m_clock;
    mutable std::mutex m_mutex;
    std::vector<Kept> m_kept; // oldest first
    qint64 m_pendingBytes = 0;
    QTimer m_pruneTimer;
    QThreadPool m_thread; // declared last: stops before the rest goes
};
