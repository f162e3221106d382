/*
 * Decodes base64 only after checking its length, alphabet and padding itself, then has Qt do the
 * decoding.
 */
#include "strict_base64.h"

namespace {
bool inAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
} // namespace

std::optional<QByteArray> decodeStrictBase64(const QByteArray& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // At most two "=" count as padding: "QQ==" leaves two data characters, while "====" leaves two
    // that fail the alphabet check.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const qsizetype dataLength = text.size() - padding;
    for (qsizetype i = 0; i < dataLength; ++i) {
        if (!inAlphabet(text[i]))
            return std::nullopt;
    }
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(result.decoded);
}
