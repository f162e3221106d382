#include "connect_proof.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

bool isLowerHex(const QString& text, qsizetype length)
{
    static const QRegularExpression lowerHex(u"\\A[0-9a-f]*\\z"_s);
    return text.size() == length && lowerHex.match(text).hasMatch();
}

// Computed independently with coreutils and OpenSSL:
//   h=$(printf '%s' "$token" | sha256sum | cut -c1-64)
//   printf '%s%s' 'quarvel-lumetra-pairing-key-id:' "$h" | sha256sum | cut -c1-32
//   printf '%s%s' 'quarvel-lumetra-browser-connect:' "$nonce" | openssl dgst -sha256 -hmac "$h"
//   printf '%s%s' 'quarvel-lumetra-browser-connect:' "$nonce" |
//       openssl dgst -sha256 -mac HMAC -macopt hexkey:"$h"        (raw-byte key, must differ)
struct ProofVector {
    QString token;
    QString tokenHash;
    QString keyId;
    QString grant;
    QString grantWithRawKey;
};

const QString vectorNonce = u"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"_s;

const std::vector<ProofVector> proofVectors = {
    { u"abc"_s, u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s,
      u"713e0f72b6153b088503f47f5e091a22"_s,
      u"6dd7f0e24c8fc4c8e25f2c40c79390be188f5ad746d6917aaf11810d6a01fe69"_s,
      u"93a4412b7a9cb3a7afb4507a2cae3222a1c13f0d8b50dba21cc6e33087cb05fb"_s },
    { u"lumetra-pairing-token-0123456789abcdef"_s,
      u"ff3b442930b040450d8bcc49f0e778d0764732f917c706f93823e8e83ce62622"_s,
      u"b59a8265083b2b1a6f68b11f53e7b3ef"_s,
      u"1c3f781a4ccb1bede3780f4f7ae2088bf817782be15912ef7000dc1af6f44454"_s,
      u"d139029b3d9400655203ae84b144badd14a69ae3d90922480e55b7197285e056"_s },
    // Non-ASCII: hashed as its UTF-8 bytes 50 c3a4 72 2d 74 c3b8 6b 65 6e 2d e29c93.
    { u"P\u00e4r-t\u00f8ken-\u2713"_s, u"6dace1b21dd9a1b8a3b75f2c3dd5fd7b8b226b6c9fa179306318da7a8402413e"_s,
      u"4f590a454874372c444bc1449c11388e"_s,
      u"665de354afcef6320018d1b9266432f26cf93d50cbf97941d76ac29d1a323feb"_s,
      u"c0fae410e14a02d36fe439e290fbe1760f039491c7ef47961ff5b9dff21a1489"_s },
};

TEST(ConnectProofTest, KnownAnswers)
{
    for (const ProofVector& v : proofVectors) {
        SCOPED_TRACE(v.token.toStdString());
        EXPECT_EQ(ConnectProof::tokenHash(v.token), v.tokenHash);
        EXPECT_EQ(ConnectProof::keyId(v.tokenHash), v.keyId);
        EXPECT_EQ(ConnectProof::grant(v.tokenHash, vectorNonce), v.grant);
        // Keying with the 32 digest bytes gives another grant, one the
        // service would not match.
        EXPECT_NE(v.grant, v.grantWithRawKey);
        const QByteArray rawKey = QByteArray::fromHex(v.tokenHash.toLatin1());
        const QByteArray message = QByteArray(ConnectProof::connectLabel.data(), qsizetype(ConnectProof::connectLabel.size())) + vectorNonce.toUtf8();
        EXPECT_EQ(QString::fromLatin1(
                      QMessageAuthenticationCode::hash(message, rawKey, QCryptographicHash::Sha256).toHex()),
                  v.grantWithRawKey);
    }
}

TEST(ConnectProofTest, FormsOfTheDerivedTexts)
{
    for (const QString& token : { QString(), u"x"_s, u"\U0001F1E9\U0001F1EA token"_s }) {
        const QString hash = ConnectProof::tokenHash(token);
        EXPECT_TRUE(isLowerHex(hash, 64)) << hash.toStdString();
        const QString key = ConnectProof::keyId(hash);
        EXPECT_TRUE(isLowerHex(key, 32)) << key.toStdString();
        // The label is hashed with the token hash, so the key id is not
        // simply the start of the token hash.
        EXPECT_FALSE(hash.startsWith(key));
        EXPECT_TRUE(isLowerHex(ConnectProof::grant(hash, u"n"_s), 64));
    }
}

TEST(ConnectProofTest, GrantDependsOnNonceAndHash)
{
    const QString hash = ConnectProof::tokenHash(u"token"_s);
    EXPECT_NE(ConnectProof::grant(hash, u"a"_s), ConnectProof::grant(hash, u"b"_s));
    EXPECT_NE(ConnectProof::grant(hash, u"a"_s), ConnectProof::grant(ConnectProof::tokenHash(u"other"_s), u"a"_s));
}

TEST(ConnectProofTest, Hex)
{
    EXPECT_EQ(ConnectProof::hex(QByteArray()), QString());
    EXPECT_EQ(ConnectProof::hex(QByteArray("\x00\x0f\xa0\xff", 4)), u"000fa0ff"_s);
}

TEST(ConnectProofTest, ConstantTimeEquals)
{
    struct Case {
        QString a;
        QString b;
        bool equal;
    };
    const std::vector<Case> cases = {
        { QString(), QString(), true },
        { QString(), u""_s, true },
        { u"abc"_s, u"abc"_s, true },
        { u"abc"_s, u"abd"_s, false },
        { u"abc"_s, u"xbc"_s, false },
        { u"abc"_s, u"ab"_s, false },
        { u""_s, u"a"_s, false },
        { u"ABC"_s, u"abc"_s, false },
        // Compared as UTF-8: "é" precomposed is 2 bytes, decomposed 3.
        { u"\u00e9"_s, u"e\u0301"_s, false },
        { u"\u00e9"_s, u"\u00e9"_s, true },
        // Same UTF-16 length, different UTF-8 length.
        { u"\u00e9a"_s, u"aa"_s, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectProof::constantTimeEquals(c.a, c.b), c.equal) << c.a.toStdString() << " / "
                                                                        << c.b.toStdString();
        EXPECT_EQ(ConnectProof::constantTimeEquals(c.b, c.a), c.equal);
    }
}

TEST(ConnectProofTest, RandomHex)
{
    EXPECT_TRUE(ConnectProof::randomHex(0).isEmpty());
    for (int bytes : { 1, 3, 4, 5, 32 })
        EXPECT_TRUE(isLowerHex(ConnectProof::randomHex(bytes), 2 * bytes)) << bytes;
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(ConnectProof::randomHex(32));
    EXPECT_EQ(seen.size(), 200);
    // Odd byte counts must not leave a fixed tail from partial words.
    QSet<QString> lastBytes;
    for (int i = 0; i < 200; ++i)
        lastBytes.insert(ConnectProof::randomHex(5).right(2));
    EXPECT_GT(lastBytes.size(), 50);
}

} // namespace
