#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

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
    // What the print server last said of the job, once it was followed:
    // its state ("pending" ... "completed"), the job's and the printer's
    // reasons, the printer's own words, and when it ended.
    std::optional<QString> jobState;
    std::optional<QStringList> jobStateReasons;
    std::optional<QString> jobStateMessage;
    std::optional<QDateTime> finishedAt;

    bool operator==(const PrintLogEntry&) const = default;
    QJsonObject toJson() const;
    static std::optional<PrintLogEntry> fromJson(const QJsonObject& object);

    // A new entry with a fresh id and the current time.
    static PrintLogEntry make(const QString& jobId, const QString& labelType);
};
