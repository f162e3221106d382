#pragma once

#include "browser_passes.h"
#include "clock.h"
#include "legacy_keychain.h"

#include <QObject>
#include <QString>

#include <optional>
#include <variant>

enum class PassRefusal { notPaired, grantMismatch };

// Owns the pairing token (the file "pairing-token" in the data directory,
// 0600), the pairing flags and the browser passes. Credentials are checked
// against the token's hash kept in memory, read when the manager starts and
// replaced whenever the token is stored or cleared. Main thread only.
class SecurityManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY hasTokenChanged)
    Q_PROPERTY(bool pairingRejected READ pairingRejected WRITE setPairingRejected NOTIFY pairingRejectedChanged)
public:
    // Migrates a legacy keychain token when `usesDefaultDirectory`, then
    // sets hasToken from the file.
    SecurityManager(const QString& dataDirectory, bool usesDefaultDirectory, LegacyKeychain& keychain,
                    const Clock& clock = Clock::system(), QObject* parent = nullptr);

    // The read rule: whole file, UTF-8, trimmed; none when missing,
    // unreadable, not UTF-8 or empty.
    std::optional<QString> readToken() const;
    QString tokenPath() const { return m_tokenPath; }
    // The hash (ConnectProof::tokenHash) of the token, kept in memory.
    const std::optional<QString>& tokenHash() const { return m_tokenHash; }

    void storeToken(const QString& token);
    void clearToken();

    bool hasToken() const { return m_hasToken; }
    bool pairingRejected() const { return m_pairingRejected; }
    void setPairingRejected(bool rejected);
    // Empties the browser passes (token stored, cleared or rejected).
    void clearPasses();

    std::variant<QString, PassRefusal> issuePass(const QString& nonce, const QString& grant);
    bool validatePrintBearer(const std::optional<QString>& bearer) const;
    bool validateTokenBearer(const std::optional<QString>& bearer) const;

Q_SIGNALS:
    void hasTokenChanged();
    void pairingRejectedChanged();

private:
    void setHasToken(bool has);
    void migrateFromKeychainIfNeeded();

    QString m_tokenPath;
    bool m_usesDefaultDirectory;
    LegacyKeychain& m_keychain;
    const Clock& m_clock;
    bool m_hasToken = false;
    std::optional<QString> m_tokenHash;
    bool m_pairingRejected = false;
    BrowserPasses m_passes;
};
