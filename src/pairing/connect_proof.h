#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

// What the agent and the Quarvel service both derive from the pairing
// token. Texts are taken as their UTF-8 bytes; every hex text is lower case.
namespace ConnectProof {

// Domain labels shared byte for byte with the service.
inline constexpr std::string_view keyIdLabel = "quarvel-lumetra-pairing-key-id:";
inline constexpr std::string_view connectLabel = "quarvel-lumetra-browser-connect:";
static_assert(keyIdLabel.size() == 31 && keyIdLabel.back() == ':');
static_assert(connectLabel.size() == 32 && connectLabel.back() == ':');

// Each byte as two lower-case hex digits.
QString hex(const QByteArray& bytes);

// Hex of SHA-256 of the text (64 characters).
QString tokenHash(const QString& text);

// The first 32 hex characters of SHA-256(key-id label + token hash text).
QString keyId(const QString& tokenHash);

// Hex of HMAC-SHA-256 keyed with the 64 ASCII characters of the token hash
// text (not the 32 bytes they encode) over connect label + nonce.
QString grant(const QString& tokenHash, const QString& nonce);

// Equality of the UTF-8 bytes whose time, for equal lengths, does not depend
// on where the texts differ. Different lengths give false at once.
bool constantTimeEquals(const QString& a, const QString& b);

// `bytes` bytes from the system's cryptographically secure source, as hex.
QString randomHex(int bytes);

} // namespace ConnectProof
