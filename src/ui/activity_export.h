#pragma once

#include "print_log_entry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Writing the activity log to a file the user picked.
namespace ActivityExport {
// "lumetra-log-" + the UTC calendar date of `now` + ".json".
QString suggestedFileName(const QDateTime& now);
// The entries in the log file's own record format, pretty-printed.
QByteArray encode(const QList<PrintLogEntry>& entries);
// Writes `encode(entries)` to `path` atomically, replacing any file there;
// the error's description on failure.
std::optional<QString> write(const QString& path, const QList<PrintLogEntry>& entries);
} // namespace ActivityExport
