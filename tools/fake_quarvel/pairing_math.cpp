/*
 * Derives pairing values from a token: keyId and grant both take the hex text that tokenHash
 * returns, not the token itself.
 */
#include "pairing_math.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

// sizeof counts the terminating NUL, hence the minus one; a label edit that changes its length
// stops the build.
static_assert(sizeof(PairingMath::keyIdLabel) - 1 == 31);
static_assert(sizeof(PairingMath::connectLabel) - 1 == 32);

namespace PairingMath {

QByteArray tokenHash(const QString& token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QByteArray keyId(const QByteArray& tokenHash)
{
    const QByteArray message = QByteArray(keyIdLabel) + tokenHash;
    return QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex().left(32);
}

QByteArray grant(const QByteArray& tokenHash, const QString& nonce)
{
    const QByteArray message = QByteArray(connectLabel) + nonce.toUtf8();
    // Message comes first, key second; both are QByteArray, so swapping them would still compile.
    return QMessageAuthenticationCode::hash(message, tokenHash, QCryptographicHash::Sha256).toHex();
}

QString newToken()
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Drops the NUL: 63 - 1 = 62, so bounded() yields indexes 0 to 61.
    constexpr int alphabetSize = sizeof(alphabet) - 1;
    QString token;
    token.reserve(64);
    for (int i = 0; i < 64; ++i)
        token.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(alphabetSize)]));
    return token;
}

} // namespace PairingMath
