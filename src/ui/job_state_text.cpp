/*
 * Turns a print log entry into short phrases for the window. summary() picks the line: a refused
 * entry goes through errorText(), a taken one is worded by its job state, with reason() explaining
 * why it didn't print. The functions keep no state and read a missing optional field as empty.
 */
#include "job_state_text.h"

#include "window_wording.h"

#include <QLocale>

#include <utility>

using namespace Qt::StringLiterals;

namespace JobStateText {

bool didNotPrint(const PrintLogEntry& entry)
{
    const QString state = entry.jobState.value_or(QString());
    // A refused entry is false here whatever its state, and so is a taken one without a state, as
    // the empty string matches none of these.
    return entry.success && (state == u"stopped" || state == u"canceled" || state == u"aborted");
}

bool isOpen(const PrintLogEntry& entry)
{
    const QString state = entry.jobState.value_or(QString());
    return entry.success && (state == u"pending" || state == u"held" || state == u"processing");
}

QString reason(const PrintLogEntry& entry)
{
    // The first reason that says something to a person at the packing table.
    static const std::pair<const char16_t*, const char16_t*> words[] = {
        { u"media-empty", u"out of labels" },
        { u"media-needed", u"out of labels" },
        { u"media-jam", u"labels jammed" },
        { u"door-open", u"printer cover open" },
        { u"cover-open", u"printer cover open" },
        { u"offline", u"printer offline" },
        { u"shutdown", u"printer offline" },
        { u"timed-out", u"printer offline" },
        { u"job-canceled-by-user", u"canceled" },
        { u"job-canceled-by-operator", u"canceled" },
        { u"job-canceled-at-device", u"canceled at the printer" },
        { u"paused", u"printer paused" },
        { u"printer-stopped", u"printer paused" },
        { u"aborted-by-system", u"stopped by the printing system" },
    };
    const QStringList reasons = entry.jobStateReasons.value_or(QStringList {});
    // The order of the table decides, not that of the job's reasons: with "paused" before
    // "media-empty" in the entry, the answer is still "out of labels".
    for (const auto& [keyword, text] : words) {
        if (reasons.contains(QString::fromUtf16(keyword)))
            return QString::fromUtf16(text);
    }
    if (entry.jobStateMessage && !entry.jobStateMessage->isEmpty())
        return *entry.jobStateMessage;
    const QString state = entry.jobState.value_or(QString());
    if (state == u"canceled")
        return u"canceled"_s;
    if (state == u"aborted")
        return u"the printing system gave up on it"_s;
    // Also the answer for states not named above, so callers check didNotPrint() first.
    return u"printer stopped"_s;
}

QString errorText(const PrintLogEntry& entry)
{
    // The text meant for the window wins; the general error is reworded before it is shown.
    if (entry.windowError && !entry.windowError->isEmpty())
        return *entry.windowError;
    if (entry.error && !entry.error->isEmpty())
        return WindowWording::forWindow(*entry.error);
    return u"unknown error"_s;
}

QString summary(const PrintLogEntry& entry)
{
    if (!entry.success)
        return u"Didn't print: "_s + errorText(entry);
    const QString state = entry.jobState.value_or(QString());
    const QString finished = entry.finishedAt
        ? QLocale().toString(entry.finishedAt->toLocalTime().time(), QLocale::ShortFormat)
        : QString();
    if (state.isEmpty())
        return u"Sent to the printer"_s;
    if (state == u"completed")
        return finished.isEmpty() ? u"Printed"_s : u"Printed, finished at "_s + finished;
    // State "stopped" with the reason "media-empty" gives "Didn't print: out of labels (stopped)".
    if (didNotPrint(entry))
        return u"Didn't print: "_s + reason(entry) + u" ("_s + state + u")"_s;
    if (state == u"held")
        return u"Held in the print queue"_s;
    if (state == u"processing")
        return u"Printing"_s;
    // Reached by "pending" and by any state not handled above.
    return u"Waiting to print"_s;
}

} // namespace JobStateText
