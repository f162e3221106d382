/*
 * Derives values in a chain: the token text gives tokenHash, and that hash's hex text, not its raw
 * bytes, feeds both keyId and grant. Each of the two puts its own label before the input, which
 * keeps their results apart; changing a label or the order of the parts changes the result.
 */
#include "connect_proof.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <cstring>
#include <vector>

namespace ConnectProof {

namespace {
QByteArray bytesOf(std::string_view label)
{
    return QByteArray(label.data(), qsizetype(label.size()));
}
} // namespace

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString tokenHash(const QString& text)
{
    return hex(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256));
}

QString keyId(const QString& tokenHash)
{
    const QByteArray digest
        = QCryptographicHash::hash(bytesOf(keyIdLabel) + tokenHash.toUtf8(), QCryptographicHash::Sha256);
    // 32 hex characters keep the first 16 of the digest's 32 bytes.
    return hex(digest).left(32);
}

QString grant(const QString& tokenHash, const QString& nonce)
{
    return hex(QMessageAuthenticationCode::hash(bytesOf(connectLabel) + nonce.toUtf8(), tokenHash.toUtf8(),
                                                QCryptographicHash::Sha256));
}

bool constantTimeEquals(const QString& a, const QString& b)
{
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    if (left.size() != right.size())
        return false;
    // Every byte is looked at, whatever the first difference.
    unsigned char difference = 0;
    // OR only ever sets bits, so a difference found early survives to the end without an early
    // exit.
    for (qsizetype i = 0; i < left.size(); ++i)
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    return difference == 0;
}

QString randomHex(int bytes)
{
    if (bytes <= 0)
        return {};
    // Rounds up to whole 32-bit words: 32 bytes take 8 words, while 5 bytes take 2, of which the
    // copy leaves 3 bytes unused.
    std::vector<quint32> words((size_t(bytes) + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    QByteArray random(bytes, Qt::Uninitialized);
    std::memcpy(random.data(), words.data(), size_t(bytes));
    return hex(random);
}

} // namespace ConnectProof
