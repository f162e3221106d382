#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// How long a job took to reach each stage, in milliseconds from its
// request's arrival: the body decoded, the label drawn (PDFs only), handed
// to the print server, taken by it, and completed there. Only the stages
// the job reached are present.
struct PrintTimings {
    std::optional<qint64> decoded;
    std::optional<qint64> drawn;
    std::optional<qint64> submitted;
    std::optional<qint64> accepted;
    std::optional<qint64> completed;

    bool operator==(const PrintTimings&) const = default;
    bool empty() const { return !decoded && !drawn && !submitted && !accepted && !completed; }
    QJsonObject toJson() const;
    // A key of the wrong shape is left out; none when nothing is left.
    static std::optional<PrintTimings> fromJson(const QJsonValue& value);
};

// One print outcome in the activity log.
struct PrintLogEntry {
    QUuid id;
    QDateTime timestamp; // UTC, whole seconds
    QString jobId;
    QString labelType;
    std::optional<QString> printerName;
    std::optional<QString> orderNumber;
    std::optional<QString> carrier;
    bool success = false;
    std::optional<QString> error;
    // The same failure in the window's words; none in entries of earlier
    // versions.
    std::optional<QString> windowError;
    // What the print server last said of the job, once it was followed:
    // its state ("pending" ... "completed"), the job's and the printer's
    // reasons, the printer's own words, and when it ended.
    std::optional<QString> jobState;
    std::optional<QStringList> jobStateReasons;
    std::optional<QString> jobStateMessage;
    std::optional<QDateTime> finishedAt;
    std::optional<PrintTimings> timings;
    // Printed again from the window: the entry whose label this printed.
    std::optional<QUuid> reprintOf;

    bool operator==(const PrintLogEntry&) const = default;
    QJsonObject toJson() const;
    static std::optional<PrintLogEntry> fromJson(const QJsonObject& object);

    // A new entry with a fresh id and the current time.
    static PrintLogEntry make(const QString& jobId, const QString& labelType);
};
