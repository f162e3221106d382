/*
 * Ties window requests from the services to one main window, built at the first request and
 * deleted when it closes. The constructor connects its handlers first and only then deals with a
 * request or a rejected pairing that is already there, so neither is missed.
 */
#include "desktop_shell.h"

#include "app_services.h"
#include "desktop_notifier.h"
#include "main_window.h"
#include "security_manager.h"
#include "tray_menu.h"

DesktopShell::DesktopShell(AppServices& services, bool trayAvailable, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_trayAvailable(trayAvailable)
    , m_tray(std::make_unique<TrayMenu>(services, trayAvailable))
    , m_notifier(std::make_unique<DesktopNotifier>(services))
{
    connect(&services, &AppServices::mainWindowRequested, this, &DesktopShell::showMainWindow);
    // Nothing prints once the pairing is revoked: the window comes up on
    // Settings, which says what to do, even after a quiet start at login.
    connect(&services.securityManager(), &SecurityManager::pairingRejectedChanged, this, [this]() {
        if (m_services.securityManager().pairingRejected() && !m_window)
            m_services.requestMainWindow(Pane::settings);
    });
    if (services.mainWindowRequest() >= 1)
        showMainWindow();
    else if (services.securityManager().pairingRejected())
        services.requestMainWindow(Pane::settings);
}

DesktopShell::~DesktopShell()
{
    // The window gets no parent, so one still open has to be deleted here; after a close the
    // QPointer is null and this does nothing.
    delete m_window;
}

void DesktopShell::showMainWindow()
{
    if (!m_window) {
        m_window = new MainWindow(m_services, !m_trayAvailable);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_window->show();
    // Clears only the minimized bit, so a maximized window comes back maximized.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}
