#pragma once

#include "print_log_entry.h"

#include <QString>

// What the window says of a logged job once the print server has said what
// became of it.
namespace JobStateText {

// The job was taken but ended, or stands, stopped, canceled or aborted.
bool didNotPrint(const PrintLogEntry& entry);
// The job was taken and has not ended yet (pending, held, processing).
bool isOpen(const PrintLogEntry& entry);
// Why a taken job did not print, in a few plain words ("out of labels").
QString reason(const PrintLogEntry& entry);
// One line for the activity pane's hover help: the final state, or the
// refusal.
QString summary(const PrintLogEntry& entry);
// Why a job the agent could not hand over did not print, in the window's
// words; entries of earlier versions have only the browser's text.
QString errorText(const PrintLogEntry& entry);

} // namespace JobStateText
