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
// 0600, re-read at every use), the pairing flags and the browser passes.
// Main thread only.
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
    bool m_pairingRejected = false;
    BrowserPasses m_passes;
};
