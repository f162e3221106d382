#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace Text {
// Spaces, tabs and the other Unicode space separators; never line breaks.
bool isBlank(QChar c);
// `text` without blanks at either end.
QString trimmedBlanks(QStringView text);
// Strict UTF-8: overlong forms, surrogates and sequences cut off at the end
// fail. A leading byte-order mark is kept as U+FEFF.
std::optional<QString> decodeUtf8(QByteArrayView bytes);

// The longest text the agent repeats into an answer or a log, in UTF-16
// units: whatever a caller sent, what comes back out stays small.
inline constexpr qsizetype maxEchoedLength = 1000;
// `text` cut to maxEchoedLength, never inside a surrogate pair.
QString capped(const QString& text);
std::optional<QString> capped(const std::optional<QString>& text);
} // namespace Text
