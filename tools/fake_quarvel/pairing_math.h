#pragma once

#include <QByteArray>
#include <QString>

// The service's side of the pairing derivations. Written apart from the
// agent's own code on purpose: the tests compare the two.
namespace PairingMath {
inline constexpr char keyIdLabel[] = "quarvel-lumetra-pairing-key-id:";
inline constexpr char connectLabel[] = "quarvel-lumetra-browser-connect:";

// Hex SHA-256 of the token's UTF-8 bytes (64 lower-case hex digits).
QByteArray tokenHash(const QString& token);
// First 32 hex digits of SHA-256(key-id label + token hash text).
QByteArray keyId(const QByteArray& tokenHash);
// Hex HMAC-SHA-256 keyed with the 64 ASCII bytes of the token hash over
// connect label + nonce.
QByteArray grant(const QByteArray& tokenHash, const QString& nonce);
// 64 characters of [A-Za-z0-9] from the system CSPRNG.
QString newToken();
} // namespace PairingMath
