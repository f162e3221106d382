#pragma once

#include <QString>

#include <functional>

// Failures no caller is told about end here: one line on stderr (journald
// keeps it under systemd). The line starts with the fixed prefix that names
// the type and operation, e.g. "MappingStore.save failed: ".
void systemLog(const QString& line);

// Tests capture the lines instead of reading stderr. Pass an empty function
// to restore stderr.
void setSystemLogSink(std::function<void(const QString&)> sink);
