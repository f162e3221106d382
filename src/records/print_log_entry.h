#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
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

    bool operator==(const PrintLogEntry&) const = default;
    QJsonObject toJson() const;
    static std::optional<PrintLogEntry> fromJson(const QJsonObject& object);

    // A new entry with a fresh id and the current time.
    static PrintLogEntry make(const QString& jobId, const QString& labelType);
};
