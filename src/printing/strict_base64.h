#pragma once

#include <QByteArray>

#include <optional>

// Standard base64 with nothing else allowed: only the alphabet A-Z a-z 0-9
// + /, groups of four, "=" only to fill the last group. Any other byte,
// including white space and line breaks, gives none. "" decodes to "".
std::optional<QByteArray> decodeStrictBase64(const QByteArray& text);
