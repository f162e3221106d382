/*
 * Turns log entries into an indented JSON array and passes the bytes to an atomic file write; an
 * empty list still gives a valid document.
 */
#include "activity_export.h"

#include "atomic_file.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace ActivityExport {

// At 00:30 local time in UTC+2 the name carries the previous day.
QString suggestedFileName(const QDateTime& now)
{
    return QStringLiteral("lumetra-log-") + now.toUTC().date().toString(Qt::ISODate)
        + QStringLiteral(".json");
}

QByteArray encode(const QList<PrintLogEntry>& entries)
{
    QJsonArray array;
    for (const PrintLogEntry& entry : entries)
        array.append(entry.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

std::optional<QString> write(const QString& path, const QList<PrintLogEntry>& entries)
{
    return writeFileAtomically(path, encode(entries));
}

} // namespace ActivityExport
