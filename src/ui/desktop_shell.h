#pragma once

#include "main_window.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AppServices;
class DesktopNotifier;
class TrayMenu;

// The agent's face on a desktop: the tray icon with its menu (where a tray
// host exists) and the one main window, opened or brought forward on every
// main-window request and discarded when closed.
class DesktopShell : public QObject {
    Q_OBJECT
public:
    // Honours a window request made before the shell existed.
    DesktopShell(AppServices& services, bool trayAvailable, QObject* parent = nullptr);
    ~DesktopShell() override;

    MainWindow* window() const { return m_window; }
    TrayMenu& trayMenu() { return *m_tray; }

private:
    void showMainWindow();

    AppServices& m_services;
    bool m_trayAvailable;
    std::unique_ptr<TrayMenu> m_tray;
    std::unique_ptr<DesktopNotifier> m_notifier;
    QPointer<MainWindow> m_window;
};
