/*
 * Turns the registration's status into two flags and passes requests to switch it on or off.
 * Construction and setEnabled() both end up in refresh(), so the flags show what the registration
 * reports, not what was asked for.
 */
#include "login_item_manager.h"

#include "autostart_desktop_entry.h"

LoginItemManager::LoginItemManager(QObject* parent)
    : LoginItemManager(AutostartDesktopEntry::forThisExecutable(), parent)
{
}

LoginItemManager::LoginItemManager(std::unique_ptr<AutostartRegistration> registration, QObject* parent)
    : QObject(parent), m_registration(std::move(registration))
{
    refresh();
}

LoginItemManager::~LoginItemManager() = default;

void LoginItemManager::refresh()
{
    bool enabled = false;
    bool approval = false;
    // At most one flag ends up true: an entry waiting for approval does not count as enabled.
    switch (m_registration->status()) {
    case AutostartStatus::notRegistered: break;
    case AutostartStatus::enabled: enabled = true; break;
    case AutostartStatus::requiresApproval: approval = true; break;
    case AutostartStatus::notFound: break;
    }
    // Both members are assigned before either signal goes out, so a slot on the first signal never
    // reads a stale second flag.
    m_isEnabled = enabled;
    m_needsApproval = approval;
    Q_EMIT isEnabledChanged();
    Q_EMIT needsApprovalChanged();
}

LoginItemManager::Result LoginItemManager::setEnabled(bool on)
{
    const std::optional<QString> error = on ? m_registration->registerItem() : m_registration->unregisterItem();
    refresh();
    if (!error)
        return {true, std::nullopt};
    return {false, error->isEmpty() ? QString::fromUtf16(fallbackError) : *error};
}
