#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// ISO 8601 internet date-time in UTC with whole seconds: 2025-03-05T14:07:09Z.
QString formatIsoUtc(const QDateTime& when);

// Reads the same form; a numeric offset (+02:00) in place of Z also reads.
// Fractional seconds, missing seconds or any other shape give none.
std::optional<QDateTime> parseIsoUtc(const QString& text);
