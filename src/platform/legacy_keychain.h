#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The generic-password item in which earlier versions of the agent kept the
// pairing token. It is only ever read once (to move the token into the
// token file) and deleted.
class LegacyKeychain {
public:
    // The keychain's "item not found" status.
    static constexpr int itemNotFound = -25300;

    struct LookupResult {
        int status = itemNotFound;       // 0 is success
        std::optional<QByteArray> data;  // none when no data (or no item) came back
    };

    virtual ~LegacyKeychain() = default;
    virtual LookupResult lookupGenericPassword(const QString& service, const QString& account) = 0;
    // Deletes the item; whether anything was deleted is not reported.
    virtual void deleteGenericPassword(const QString& service, const QString& account) = 0;
};

// Linux has no such keychain item: nothing is ever found or deleted, so the
// migration never happens.
class NoLegacyKeychain final : public LegacyKeychain {
public:
    LookupResult lookupGenericPassword(const QString& service, const QString& account) override;
    void deleteGenericPassword(const QString& service, const QString& account) override;
};
