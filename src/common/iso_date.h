#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <QString>

#include <optional>

// UTC as QDateTime takes it: Qt 6.5 and later take a time zone and deprecate
// Qt::UTC, which is all Qt 6.4 has.
inline auto utcZone()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QTimeZone(QTimeZone::UTC);
#else
    return Qt::UTC;
#endif
}

// ISO 8601 internet date-time in UTC with whole seconds: 2025-03-05T14:07:09Z.
QString formatIsoUtc(const QDateTime& when);

// Reads the same form; a numeric offset (+02:00) in place of Z also reads.
// Fractional seconds, missing seconds or any other shape give none.
std::optional<QDateTime> parseIsoUtc(const QString& text);
