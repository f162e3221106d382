#pragma once

#include "print_log_entry.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class BackgroundFileWriter;

// The newest 200 print outcomes, newest first, kept in print-log.json
// (mode 0600: order numbers and printer names are private).
// Main thread only.
class PrintLogStore : public QObject {
    Q_OBJECT
public:
    static constexpr int capacity = 200;

    explicit PrintLogStore(const QString& filePath, QObject* parent = nullptr);
    ~PrintLogStore() override;

    const QList<PrintLogEntry>& entries() const { return m_entries; }
    QString filePath() const { return m_filePath; }

    // Adds an entry at the front, trims to the cap and hands the whole list
    // to a background writer: saves land in order, the newest wins, and
    // destruction waits for the last one.
    void append(const PrintLogEntry& entry);
    // Changes the entry with this id in place and saves the list the same
    // way; false when the entry is no longer in the log.
    bool update(const QUuid& id, const std::function<void(PrintLogEntry&)>& change);
    // The newest entry with this job id, or none; with `reprints` false,
    // the newest the job's sender made (printed again from the window ones
    // are passed over).
    const PrintLogEntry* newestWithJobId(const QString& jobId, bool reprints = true) const;
    const PrintLogEntry* entryWithId(const QUuid& id) const;
    // Blocks until every append so far is on disk (and its failure logged).
    void waitForSaved();

    // print-log.json's contents: the whole list, or none when anything in
    // it is malformed.
    static std::optional<QList<PrintLogEntry>> decode(const QByteArray& bytes);
    static QByteArray encode(const QList<PrintLogEntry>& entries);

Q_SIGNALS:
    void entriesChanged();
    // After entriesChanged for an append: the new entry is at the front and
    // `droppedOldest` entries fell off the end, so a view can update in place.
    void entryAdded(int droppedOldest);
    // After entriesChanged for an update: the entry at `row` changed.
    void entryUpdated(int row);

private:
    void load();
    void logSaveErrors();
    void save();

    QString m_filePath;
    QList<PrintLogEntry> m_entries;
    std::unique_ptr<BackgroundFileWriter> m_writer;
};
