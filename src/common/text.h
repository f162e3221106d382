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
} // namespace Text
