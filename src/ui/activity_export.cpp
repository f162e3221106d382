/*
 * Turns print log entries into JSON or CSV bytes and saves them to a chosen path. The write
 * function picks the encoder for the format and hands the finished bytes to writeFileAtomically.
 * Both encoders take their verdict from outcome, so the two formats agree on what became of a job.
 */
#include "activity_export.h"

#include "atomic_file.h"
#include "attention_state.h"
#include "iso_date.h"
#include "job_state_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace ActivityExport {
namespace {
    // A spreadsheet runs a cell that starts like a formula: order numbers
    // and label names come from outside, so such a cell is kept as text.
    QString csvCell(QString text)
    {
        // The apostrophe goes in before the quoting, so it ends up inside the quotes: =A1,"x"
        // becomes "'=A1,""x""". A plain -5 becomes '-5.
        if (!text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.at(0)))
            text.prepend(u'\'');
        if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r')) {
            // Inner quotes are doubled before the outer pair is added; the other way round would
            // double the outer pair too.
            text.replace(u"\""_s, u"\"\""_s);
            return u'"' + text + u'"';
        }
        return text;
    }
} // namespace

QString suggestedFileName(const QDateTime& now, Format format)
{
    // Late in the evening west of Greenwich the name carries tomorrow's date: 23:30 on 1 March at
    // UTC-5 gives 2 March.
    return u"lumetra-log-"_s + now.toUTC().date().toString(Qt::ISODate)
        + (format == Format::csv ? u".csv"_s : u".json"_s);
}

QString outcome(const PrintLogEntry& entry)
{
    // The first match wins, so a job that did not print is reported as such whatever its job state
    // says.
    if (AttentionState::didNotPrint(entry))
        return u"notPrinted"_s;
    if (JobStateText::isOpen(entry))
        return u"inProgress"_s;
    if (entry.jobState == u"completed"_s)
        return u"printed"_s;
    return u"sentToPrinter"_s;
}

QByteArray encode(const QList<PrintLogEntry>& entries)
{
    QJsonArray array;
    for (const PrintLogEntry& entry : entries) {
        QJsonObject object = entry.toJson();
        object.insert(u"outcome"_s, outcome(entry));
        if (AttentionState::didNotPrint(entry))
            object.insert(u"outcomeReason"_s, AttentionState::failureReason(entry));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray encodeCsv(const QList<PrintLogEntry>& entries)
{
    // The heading names and the cells below are matched by position alone: a column added, moved
    // or removed here needs the same change there.
    QStringList lines { u"time,order,labelType,printer,outcome,reason,jobState,finishedAt,jobId,carrier"_s };
    for (const PrintLogEntry& entry : entries) {
        const bool failed = AttentionState::didNotPrint(entry);
        const QStringList cells {
            formatIsoUtc(entry.timestamp),
            entry.orderNumber.value_or(QString()),
            entry.labelType,
            entry.printerName.value_or(QString()),
            outcome(entry),
            failed ? AttentionState::failureReason(entry) : QString(),
            entry.jobState.value_or(QString()),
            entry.finishedAt ? formatIsoUtc(*entry.finishedAt) : QString(),
            entry.jobId,
            entry.carrier.value_or(QString()),
        };
        QStringList line;
        for (const QString& cell : cells)
            line << csvCell(cell);
        lines << line.join(u',');
    }
    // The join puts line ends between lines, so the last one is added by hand. An empty log still
    // gives the header line.
    return QByteArray("\xEF\xBB\xBF") + lines.join(u"\r\n"_s).toUtf8() + "\r\n";
}

std::optional<QString> write(const QString& path, const QList<PrintLogEntry>& entries, Format format)
{
    return writeFileAtomically(path, format == Format::csv ? encodeCsv(entries) : encode(entries));
}

} // namespace ActivityExport
