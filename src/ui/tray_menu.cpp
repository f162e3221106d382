#include "tray_menu.h"

#include "app_services.h"
#include "local_print_server.h"
#include "login_item_manager.h"
#include "mapping_store.h"
#include "printer_manager.h"
#include "security_manager.h"
#include "ui_pictures.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

TrayMenu::TrayMenu(AppServices& services, bool withIcon, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_menu(std::make_unique<QMenu>())
{
    m_status = m_menu->addAction(QString());
    m_status->setEnabled(false);
    m_menu->addSeparator();

    QAction* open = m_menu->addAction(QStringLiteral("Open Lumetra…"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(open, &QAction::triggered, this, [this]() { m_services.requestMainWindow(Pane::printers); });

    QAction* settings = m_menu->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this]() { m_services.requestMainWindow(Pane::settings); });

    m_openAtLogin = m_menu->addAction(QStringLiteral("Open at Login"));
    m_openAtLogin->setCheckable(true);
    connect(m_openAtLogin, &QAction::triggered, this, [this](bool on) {
        // The outcome shows only as the check mark, which follows the
        // system's record whatever happened.
        m_services.loginItemManager().setEnabled(on);
        updateLoginItem();
    });
    m_menu->addSeparator();

    QAction* quit = m_menu->addAction(QStringLiteral("Quit Lumetra"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    connect(&m_services.server(), &LocalPrintServer::stateChanged, this, &TrayMenu::updateStatus);
    connect(&m_services.printerManager(), &PrinterManager::printersChanged, this, &TrayMenu::updateStatus);
    connect(&m_services.mappingStore(), &MappingStore::configChanged, this, &TrayMenu::updateStatus);
    connect(&m_services.securityManager(), &SecurityManager::hasTokenChanged, this, &TrayMenu::updateStatus);
    connect(&m_services.securityManager(), &SecurityManager::pairingRejectedChanged, this,
        &TrayMenu::updateStatus);
    connect(&m_services.loginItemManager(), &LoginItemManager::isEnabledChanged, this,
        &TrayMenu::updateLoginItem);
    updateStatus();
    updateLoginItem();

    if (withIcon) {
        m_icon = new QSystemTrayIcon(this);
        m_icon->setIcon(UiPictures::menuBarIcon(QApplication::palette().color(QPalette::WindowText)));
        m_icon->setToolTip(QStringLiteral("Lumetra"));
        m_icon->setContextMenu(m_menu.get());
        // A left click opens the same menu, as a menu bar item would.
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                m_menu->popup(QCursor::pos());
        });
        m_icon->show();
        // A switch between light and dark desktop colours re-tints the icon.
        qApp->installEventFilter(this);
    }
}

bool TrayMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && m_icon)
        m_icon->setIcon(UiPictures::menuBarIcon(QApplication::palette().color(QPalette::WindowText)));
    return QObject::eventFilter(watched, event);
}

TrayMenu::~TrayMenu()
{
    // The icon refers to the menu: it goes first.
    delete m_icon;
}

QString TrayMenu::printerTrouble(const AgentConfig& config, const QList<PrinterInfo>& printers)
{
    for (const PrinterInfo& printer : printers) {
        const QString trouble = printer.trouble();
        if (trouble.isEmpty())
            continue;
        for (const auto& entry : config.mappings) {
            if (entry.second.printerName == printer.name)
                return printer.name + QStringLiteral(": ") + trouble;
        }
    }
    return {};
}

QString TrayMenu::statusText(
    const ServerState& state, bool hasToken, bool pairingRejected, const QString& printerTrouble)
{
    switch (state.kind) {
    case ServerState::Kind::failed:
        return QStringLiteral("Couldn't start — open Lumetra for details");
    case ServerState::Kind::starting:
        return QStringLiteral("Starting…");
    case ServerState::Kind::stopped:
        return QStringLiteral("Stopped");
    case ServerState::Kind::running:
        if (pairingRejected)
            return QStringLiteral("Pairing revoked in Quarvel");
        if (!hasToken)
            return QStringLiteral("Not paired with Quarvel");
        if (!printerTrouble.isEmpty())
            return QStringLiteral("Ready on port %1 — %2").arg(state.port).arg(printerTrouble);
        return QStringLiteral("Ready on port %1").arg(state.port);
    }
    return {};
}

void TrayMenu::updateStatus()
{
    const SecurityManager& security = m_services.securityManager();
    m_status->setText(statusText(m_services.server().state(), security.hasToken(), security.pairingRejected(),
        printerTrouble(m_services.mappingStore().config(), m_services.printerManager().printers())));
}

void TrayMenu::updateLoginItem()
{
    m_openAtLogin->setChecked(m_services.loginItemManager().isEnabled());
}
