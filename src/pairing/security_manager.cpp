#include "security_manager.h"

#include "atomic_file.h"
#include "own_file.h"
#include "connect_proof.h"
#include "system_log.h"
#include "text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QString tokenFileName = QStringLiteral("pairing-token");
const QString keychainService = QStringLiteral("com.quarvel.lumetra.pairing");
const QString keychainAccount = QStringLiteral("default");
} // namespace

SecurityManager::SecurityManager(const QString& dataDirectory, bool usesDefaultDirectory, LegacyKeychain& keychain,
                                 const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_tokenPath(QDir(dataDirectory).filePath(tokenFileName))
    , m_usesDefaultDirectory(usesDefaultDirectory)
    , m_keychain(keychain)
    , m_clock(clock)
{
    if (m_usesDefaultDirectory)
        migrateFromKeychainIfNeeded();
    if (const auto token = readToken())
        m_tokenHash = ConnectProof::tokenHash(*token);
    setHasToken(m_tokenHash.has_value());
}

namespace {
// Compares a presented credential with the token through their hashes:
// the same answer as comparing the texts, in time independent of the token.
bool matchesTokenHash(const std::optional<QString>& bearer, const std::optional<QString>& tokenHash)
{
    return bearer && tokenHash && ConnectProof::constantTimeEquals(ConnectProof::tokenHash(*bearer), *tokenHash);
}
} // namespace

std::optional<QString> SecurityManager::readToken() const
{
    // A token is at most a few kilobytes, and a link is none of ours.
    constexpr qint64 maxTokenFileBytes = 65536;
    const auto bytes = readOwnFile(m_tokenPath, maxTokenFileBytes);
    if (!std::holds_alternative<QByteArray>(bytes))
        return std::nullopt;
    const std::optional<QString> text = Text::decodeUtf8(std::get<QByteArray>(bytes));
    if (!text)
        return std::nullopt;
    QString token = text->trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

void SecurityManager::storeToken(const QString& token)
{
    const QString trimmed = token.trimmed();
    if (trimmed.isEmpty())
        return;
    // The mode is set on the temporary file before the token is written.
    const std::optional<QString> error = writeFileAtomically(m_tokenPath, trimmed.toUtf8(),
                                                             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (error) {
        systemLog(QStringLiteral("SecurityManager.storeToken failed: ") + *error);
        return;
    }
    m_tokenHash = ConnectProof::tokenHash(trimmed);
    setHasToken(true);
    clearPasses();
    setPairingRejected(false);
}

void SecurityManager::clearToken()
{
    QFile::remove(m_tokenPath);
    m_tokenHash.reset();
    setHasToken(false);
    clearPasses();
    setPairingRejected(false);
    if (m_usesDefaultDirectory)
        m_keychain.deleteGenericPassword(keychainService, keychainAccount);
}

void SecurityManager::setPairingRejected(bool rejected)
{
    if (m_pairingRejected == rejected)
        return;
    m_pairingRejected = rejected;
    Q_EMIT pairingRejectedChanged();
}

void SecurityManager::clearPasses()
{
    m_passes.clear();
}

std::variant<QString, PassRefusal> SecurityManager::issuePass(const QString& nonce, const QString& grant)
{
    if (!m_tokenHash)
        return PassRefusal::notPaired;
    const QString expected = ConnectProof::grant(*m_tokenHash, nonce);
    if (!ConnectProof::constantTimeEquals(expected, grant))
        return PassRefusal::grantMismatch;
    // A grant only the service can compute shows the pairing still stands.
    setPairingRejected(false);
    return m_passes.issue(m_clock.monotonicNow());
}

bool SecurityManager::validatePrintBearer(const std::optional<QString>& bearer) const
{
    if (!m_pairingRejected && matchesTokenHash(bearer, m_tokenHash))
        return true;
    if (m_pairingRejected || !m_hasToken)
        return false;
    return m_passes.isLive(bearer, m_clock.monotonicNow());
}

bool SecurityManager::validateTokenBearer(const std::optional<QString>& bearer) const
{
    return !m_pairingRejected && matchesTokenHash(bearer, m_tokenHash);
}

void SecurityManager::setHasToken(bool has)
{
    if (m_hasToken == has)
        return;
    m_hasToken = has;
    Q_EMIT hasTokenChanged();
}

void SecurityManager::migrateFromKeychainIfNeeded()
{
    // A token file wins: the keychain is not even read.
    if (QFileInfo::exists(m_tokenPath))
        return;
    const LegacyKeychain::LookupResult item = m_keychain.lookupGenericPassword(keychainService, keychainAccount);
    if (item.status != 0 || !item.data)
        return;
    const std::optional<QString> token = Text::decodeUtf8(*item.data);
    if (!token)
        return;
    storeToken(*token);
    // Only once the file holds the token may the item go; otherwise the next
    // start tries again.
    if (QFileInfo::exists(m_tokenPath))
        m_keychain.deleteGenericPassword(keychainService, keychainAccount);
}
