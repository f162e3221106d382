#pragma once

#include <QString>

// The shape of a pairing token typed or pasted by a user.
namespace PairingToken {

inline constexpr int minLength = 32;
inline constexpr int maxLength = 256;
// Bytes of UTF-8, checked first: counting characters of a huge text made of
// combining marks would cost more than refusing it.
inline constexpr int maxBytes = 1024;

// After trimming white space and line breaks at both ends: at most 1,024
// bytes of UTF-8, 32 to 256 user-perceived characters (extended grapheme
// clusters), no Unicode white space and no control character inside. The
// check for a token typed or pasted by a user.
bool isWellFormed(const QString& token);

// The rule for a token the service hands over through "/pair-finalize":
// after trimming, the length rules and no control character (which could
// not travel in the header the pairing check sends it in). A space inside
// is the service's to choose.
bool isAcceptedFromService(const QString& token);

// The length rules alone, for a token already trimmed.
bool hasAcceptedLength(const QString& trimmedToken);

// The number of user-perceived characters (extended grapheme clusters).
qsizetype characterCount(const QString& text);

} // namespace PairingToken
