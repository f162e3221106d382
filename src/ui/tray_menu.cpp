#include "tray_menu.h"

#include "app_services.h"
#include "attention_state.h"
#include "local_print_server.h"
#include "login_item_manager.h"
#include "mapping_store.h"
#include "printer_manager.h"
#include "security_manager.h"
#include "status_notifier_status.h"
#include "tray_panel.h"
#include "ui_pictures.h"
#include "x11_tray_colours.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEvent>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

TrayMenu::TrayMenu(AppServices& services, bool withIcon, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_menu(std::make_unique<QMenu>())
{
    // The most important line: drawn as a normal entry, not greyed out, and
    // choosing it opens the pane that explains it.
    m_status = m_menu->addAction(QString());
    QFont statusFont = m_status->font();
    statusFont.setWeight(QFont::DemiBold);
    m_status->setFont(statusFont);
    connect(m_status, &QAction::triggered, this, [this]() {
        const bool failed = m_services.server().state().kind == ServerState::Kind::failed;
        m_services.requestMainWindow(failed ? Pane::settings : Pane::printers);
    });
    m_menu->addSeparator();

    // No shortcuts here: a tray menu's keys work only inside the window,
    // which has them itself.
    QAction* open = m_menu->addAction(QStringLiteral("Open Lumetra…"));
    connect(open, &QAction::triggered, this, [this]() { m_services.requestMainWindow(Pane::printers); });

    QAction* settings = m_menu->addAction(QStringLiteral("Settings…"));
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
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    connect(&m_services.server(), &LocalPrintServer::stateChanged, this, &TrayMenu::updateStatus);
    connect(&m_services.printerManager(), &PrinterManager::printersChanged, this, &TrayMenu::updateStatus);
    connect(&m_services.mappingStore(), &MappingStore::configChanged, this, &TrayMenu::updateStatus);
    connect(&m_services.securityManager(), &SecurityManager::hasTokenChanged, this, &TrayMenu::updateStatus);
    connect(&m_services.securityManager(), &SecurityManager::pairingRejectedChanged, this,
        &TrayMenu::updateStatus);
    connect(&m_services.loginItemManager(), &LoginItemManager::isEnabledChanged, this,
        &TrayMenu::updateLoginItem);
    connect(&AttentionState::of(m_services), &AttentionState::changed, this, &TrayMenu::updateIcon);
    updateStatus();
    updateLoginItem();

    if (withIcon) {
        m_statusNotifier = panelIsStatusNotifierHost();
        m_icon = new QSystemTrayIcon(this);
        m_trayColours = new X11TrayColours(this);
        updateIcon();
        // A new colour scheme may come with a new panel colour; a tray
        // manager says so itself.
        qApp->installEventFilter(this);
        connect(m_trayColours, &X11TrayColours::changed, this, &TrayMenu::updateIcon, Qt::QueuedConnection);
        m_icon->setContextMenu(m_menu.get());
        // A left click opens the same menu, as a menu bar item would. A
        // StatusNotifierItem panel shows the menu itself on a right click
        // and asks with a left click for the item's main action: the window.
        connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason != QSystemTrayIcon::Trigger)
                    return;
                if (m_statusNotifier)
                    m_services.requestMainWindow(Pane::printers);
                else
                    m_menu->popup(QCursor::pos());
            });
        m_icon->show();
        if (m_statusNotifier) {
            m_itemStatus = new StatusNotifierStatus(this);
            m_itemStatus->attach();
            updateIcon();
        }
    }
}

QString TrayMenu::toolTip(const QString& attentionReason)
{
    return attentionReason.isEmpty() ? QStringLiteral("Lumetra") : QStringLiteral("Lumetra — ") + attentionReason;
}

bool TrayMenu::panelIsStatusNotifierHost()
{
    // The same question Qt asks when it chooses how to show the icon.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

bool TrayMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        updateIcon();
    return QObject::eventFilter(watched, event);
}

void TrayMenu::updateIcon()
{
    if (!m_icon)
        return;
    TrayPanel panel;
    panel.statusNotifier = m_statusNotifier;
    if (!m_statusNotifier)
        panel.trayForeground = TrayPanel::foregroundFromTrayColours(m_trayColours->read());
    panel.gnome = TrayPanel::isGnome(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    panel.darkPalette = TrayPanel::isDark(QGuiApplication::palette());
    const QString reason = AttentionState::of(m_services).reason();
    const QColor glyph = panel.glyphColour();
    m_icon->setIcon(reason.isEmpty() ? UiPictures::trayIcon(glyph) : UiPictures::trayAttentionIcon(glyph));
    m_icon->setToolTip(toolTip(reason));
    if (m_itemStatus)
        m_itemStatus->setAttention(!reason.isEmpty(), UiPictures::trayAttentionIcon(glyph));
}

TrayMenu::~TrayMenu()
{
    // Removing the actions one by one is what frees the items a D-Bus
    // panel's menu keeps for them; destroying the menu alone leaves them.
    m_menu->clear();
    // Qt's own item takes its bus object back before the icon goes.
    delete m_itemStatus;
    // The icon refers to the menu: it goes first.
    delete m_icon;
}

QString TrayMenu::printerTrouble(const AgentConfig& config, const QList<PrinterInfo>& printers)
{
    return AttentionState::printerTrouble(config, printers);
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
            return QStringLiteral("%1 — port %2").arg(printerTrouble).arg(state.port);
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
