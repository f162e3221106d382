#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class AppServices;
class QAction;
class QMenu;
class StatusNotifierStatus;
class X11TrayColours;
struct AgentConfig;
struct PrinterInfo;
struct ServerState;

// The tray icon and its menu: one status line that says whether labels can
// print, then the window, settings, open-at-login and quit commands. The
// menu follows the server, the pairing flags and the login item live.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    // `withIcon` false builds the menu without a tray icon (no tray host).
    TrayMenu(AppServices& services, bool withIcon, QObject* parent = nullptr);
    ~TrayMenu() override;

    // The status line for a server state and the pairing flags; a revoked
    // pairing outranks a missing token.
    // `printerTrouble` ("Label_4x6: out of labels") takes the place of
    // "Ready": the agent listens, but that printer's labels don't print.
    static QString statusText(const ServerState& state, bool hasToken, bool pairingRejected,
        const QString& printerTrouble = {});
    // The first mapped printer that needs attention, as "name: trouble";
    // empty when none does.
    static QString printerTrouble(const AgentConfig& config, const QList<PrinterInfo>& printers);

    // The desktop shows tray icons as StatusNotifierItems over D-Bus.
    static bool panelIsStatusNotifierHost();

    // "Lumetra", or "Lumetra — " and what is wrong.
    static QString toolTip(const QString& attentionReason);

    QMenu& menu() { return *m_menu; }
    QSystemTrayIcon* icon() const { return m_icon; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateStatus();
    void updateLoginItem();
    // Draws the glyph for the panel as it is now.
    void updateIcon();

    AppServices& m_services;
    std::unique_ptr<QMenu> m_menu;
    QPointer<QSystemTrayIcon> m_icon;
    QAction* m_status = nullptr;
    QAction* m_openAtLogin = nullptr;
    bool m_statusNotifier = false;
    X11TrayColours* m_trayColours = nullptr;
    StatusNotifierStatus* m_itemStatus = nullptr;
};
