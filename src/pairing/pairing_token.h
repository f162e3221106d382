#pragma once

#include <QString>

// The shape of a pairing token typed or pasted by a user.
namespace PairingToken {

inline constexpr int minLength = 32;
inline constexpr int maxLength = 256;

// After trimming white space and line breaks at both ends: 32 to 256
// user-perceived characters (extended grapheme clusters) and no Unicode
// white space inside.
bool isWellFormed(const QString& token);

// The number of user-perceived characters (extended grapheme clusters).
qsizetype characterCount(const QString& text);

} // namespace PairingToken
