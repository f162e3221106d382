#pragma once

#include "autostart_registration.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// Whether the agent opens at login, as two observable flags read from the
// system's registration (never from a copy of our own), and turning it on
// and off. Main thread only.
class LoginItemManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool needsApproval READ needsApproval NOTIFY needsApprovalChanged)
public:
    struct Result {
        bool ok = false;
        std::optional<QString> error;
    };

    // Shown in the window, so it names the desktop's own facility.
    static constexpr char16_t fallbackError[] =
        u"Couldn't update the Login Item. Open your desktop's autostart settings to manage it manually.";

    // The XDG autostart entry of this executable.
    explicit LoginItemManager(QObject* parent = nullptr);
    // Reads the status at once, so the flags are right before anyone looks.
    explicit LoginItemManager(std::unique_ptr<AutostartRegistration> registration, QObject* parent = nullptr);
    ~LoginItemManager() override;

    bool isEnabled() const { return m_isEnabled; }
    bool needsApproval() const { return m_needsApproval; }

    // Re-reads the status and assigns both flags, notifying every time.
    void refresh();
    // Registers (on) or unregisters; refreshes whatever happens. A failure
    // without a description gets the fixed fallback text.
    Result setEnabled(bool on);

Q_SIGNALS:
    void isEnabledChanged();
    void needsApprovalChanged();

private:
    std::unique_ptr<AutostartRegistration> m_registration;
    bool m_isEnabled = false;
    bool m_needsApproval = false;
};
