#pragma once

#include "print_log_entry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Writing the activity log to a file the user picked.
namespace ActivityExport {
enum class Format { json, csv };

// "lumetra-log-" + the UTC calendar date of `now` + ".json" (or ".csv").
QString suggestedFileName(const QDateTime& now, Format format = Format::json);
// What became of the job in the end, as the export says it: "printed",
// "notPrinted", "inProgress", or "sentToPrinter" when the print server
// took it and said nothing more.
QString outcome(const PrintLogEntry& entry);
// The entries in the log file's own record format, pretty-printed, each
// with its "outcome" (and "outcomeReason" when it didn't print).
QByteArray encode(const QList<PrintLogEntry>& entries);
// One header line, then one line per entry: comma-separated, quoted where
// needed, UTF-8 with a byte order mark so spreadsheets read accents.
QByteArray encodeCsv(const QList<PrintLogEntry>& entries);
// Writes the entries to `path` atomically, replacing any file there; the
// error's description on failure.
std::optional<QString> write(const QString& path, const QList<PrintLogEntry>& entries, Format format = Format::json);
} // namespace ActivityExport
