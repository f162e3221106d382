/*
 * Trims, decodes and shortens text. Trimming here removes blanks but stops at a line break, unlike
 * QString::trimmed. Decoding refuses malformed input as a whole instead of returning a repaired
 * text.
 */
#include "text.h"

#include <QStringDecoder>

namespace Text {

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    // For text made only of blanks, begin has already reached end, so this loop does not run and
    // the result is empty.
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Stateless: an incomplete sequence at the end is an error instead of
    // being held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace Text

QString Text::capped(const QString& text)
{
    if (text.size() <= maxEchoedLength)
        return text;
    qsizetype end = maxEchoedLength;
    // A high surrogate at index 999 would lose its partner at 1000, so the cut moves back and 999
    // units remain.
    if (text[end - 1].isHighSurrogate())
        --end;
    return text.first(end);
}

std::optional<QString> Text::capped(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return capped(*text);
}
