#include "main_window.h"

#include "activity_pane.h"
#include "app_services.h"
#include "attention_state.h"
#include "printer_manager.h"
#include "printers_pane.h"
#include "settings_pane.h"
#include "sidebar_status.h"
#include "ui_pictures.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QShowEvent>
#include <QHideEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QPushButton>
#include <QSettings>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The sidebar's rows are made in this order and later looked up by int(pane), so each pane's
// position here must equal its numeric value.
constexpr Pane panes[] { Pane::printers, Pane::activity, Pane::settings };
constexpr int sidebarMinimum = 180;
constexpr int sidebarIdeal = 200;
constexpr int sidebarMaximum = 260;
constexpr int sidebarIconSize = 16;

QString paneTitle(Pane pane)
{
    switch (pane) {
    case Pane::printers:
        return QStringLiteral("Printers");
    case Pane::activity:
        return QStringLiteral("Activity");
    case Pane::settings:
        return QStringLiteral("Settings");
    }
    // Reached only by a value outside the cases above. With no default case, compilers can warn
    // when a new pane is not handled.
    return {};
}

QSettings windowSettings()
{
    // QSettings cannot be copied, so it has to be returned as a temporary, built straight in the
    // caller. Each call opens the same store by these two names, so changing either would lose the
    // saved pane.
    return QSettings(QStringLiteral("QuarvelLumetra"), QStringLiteral("lumetra"));
}

// Shown only where no tray holds the agent: the window is then its only
// face, so it says how the agent is closed and reopened.
QWidget* noTrayNotice(QWidget* parent)
{
    auto* notice = new QWidget(parent);
    notice->setObjectName(QStringLiteral("noTrayNotice"));
    notice->setAutoFillBackground(true);
    QPalette palette = notice->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::AlternateBase));
    notice->setPalette(palette);
    auto* layout = new QHBoxLayout(notice);
    layout->setContentsMargins(16, 10, 16, 10);
    auto* text = new QLabel(
        QStringLiteral("This desktop has no system tray, so Lumetra opens this window at every "
                       "launch. Closing the window keeps Lumetra running; start Lumetra again to "
                       "bring it back. To quit, choose Quit Lumetra or press Ctrl+Q."),
        notice);
    text->setObjectName(QStringLiteral("noTrayText"));
    text->setWordWrap(true);
    auto* quit = new QPushButton(QStringLiteral("Quit Lumetra"), notice);
    // Queued, so the application quits from the event loop after the click has been fully handled,
    // not from inside the button's own signal.
    QObject::connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    layout->addWidget(text, 1);
    layout->addWidget(quit, 0, Qt::AlignVCenter);
    return notice;
}
} // namespace

MainWindow::MainWindow(AppServices& services, bool withoutTray, QWidget* parent)
    : QMainWindow(parent)
    , m_services(services)
    , m_pane(storedPane())
{
    setWindowTitle(QStringLiteral("Lumetra"));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(minimumWidth, defaultHeight);

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    if (withoutTray)
        centralLayout->addWidget(noTrayNotice(central));

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: palette(mid); }"));
    centralLayout->addWidget(splitter, 1);

    auto* sidebar = new QWidget(splitter);
    // A shade darker than the panes, as sidebars are.
    sidebar->setAutoFillBackground(true);
    QPalette sidebarPalette = sidebar->palette();
    sidebarPalette.setColor(QPalette::Window, sidebarPalette.color(QPalette::Window).darker(106));
    sidebar->setPalette(sidebarPalette);
    sidebar->setMinimumWidth(sidebarMinimum);
    sidebar->setMaximumWidth(sidebarMaximum);
    auto* sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 8, 0, 0);
    sidebarLayout->setSpacing(0);
    m_sidebar = new QListWidget(sidebar);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setIconSize(QSize(sidebarIconSize, sidebarIconSize));
    m_sidebar->setSpacing(2);
    // The focused item wears a ring (the style's dotted one is off: it
    // would be drawn inside the ring), so a keyboard user always sees where
    // focus is.
    m_sidebar->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; outline: 0; }"
        "QListWidget::item { padding: 5px 8px; margin: 0 8px; border-radius: 6px;"
        " border: 2px solid transparent; }"
        "QListWidget::item:selected { background: palette(highlight); color: palette(highlighted-text); }"
        "QListWidget::item:focus { border: 2px solid palette(highlight); }"
        "QListWidget::item:selected:focus { border: 2px solid palette(text); }"));
    const QColor iconTint = palette().color(QPalette::WindowText);
    const QColor selectedTint = palette().color(QPalette::HighlightedText);
    for (Pane pane : panes) {
        const QIcon icon = UiPictures::paneIcon(pane, iconTint, selectedTint);
        auto* item = new QListWidgetItem(icon, paneTitle(pane), m_sidebar);
        item->setData(Qt::UserRole, paneName(pane));
    }
    sidebarLayout->addWidget(m_sidebar, 1);
    m_status = new SidebarStatus(services, sidebar);
    sidebarLayout->addWidget(m_status);

    auto* detail = new QWidget(splitter);
    detail->setAutoFillBackground(true);
    m_detail = new QVBoxLayout(detail);
    m_detail->setContentsMargins(0, 0, 0, 0);

    splitter->addWidget(sidebar);
    splitter->addWidget(detail);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({ sidebarIdeal, minimumWidth - sidebarIdeal });
    setCentralWidget(central);

    auto* settingsShortcut = new QAction(this);
    settingsShortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settingsShortcut, &QAction::triggered, this,
        [this]() { m_services.requestMainWindow(Pane::settings); });
    // The tray menu shows Ctrl+O; here it brings the printers pane forward.
    auto* openShortcut = new QAction(this);
    openShortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(openShortcut, &QAction::triggered, this,
        [this]() { m_services.requestMainWindow(Pane::printers); });
    auto* quitShortcut = new QAction(this);
    quitShortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitShortcut, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    auto* closeShortcut = new QAction(this);
    closeShortcut->setShortcut(QKeySequence::Close);
    connect(closeShortcut, &QAction::triggered, this, &QWidget::close);
    addActions({ openShortcut, settingsShortcut, quitShortcut, closeShortcut });

    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, [this]() {
        const QList<QListWidgetItem*> selected = m_sidebar->selectedItems();
        // One pane is always selected: an attempt to select nothing puts
        // the current one back.
        if (selected.isEmpty()) {
            m_sidebar->item(int(m_pane))->setSelected(true);
            return;
        }
        // A screen reader selects an entry without clearing the others:
        // the newly chosen one wins, and stays the only one.
        QListWidgetItem* chosen = selected.constFirst();
        for (QListWidgetItem* item : selected) {
            if (item != m_sidebar->item(int(m_pane)))
                chosen = item;
        }
        if (selected.size() > 1) {
            const QSignalBlocker blocker(m_sidebar);
            for (QListWidgetItem* item : selected)
                item->setSelected(item == chosen);
        }
        // The focus ring follows the selection, however it was made.
        if (m_sidebar->currentItem() != chosen) {
            const QSignalBlocker blocker(m_sidebar);
            m_sidebar->setCurrentItem(chosen);
        }
        if (const auto pane = paneFromName(chosen->data(Qt::UserRole).toString()))
            setPane(*pane);
    });
    connect(&services, &AppServices::requestedPaneChanged, this, &MainWindow::takeRequestedPane);
    connect(&AttentionState::of(services), &AttentionState::changed, this, [this]() {
        if (isActiveWindow())
            failuresMayBeSeen();
    });
    restoreGeometryOnScreen();

    // A request made while the window was closed takes effect now.
    if (const std::optional<Pane> requested = services.requestedPane()) {
        services.consumeRequestedPane();
        m_pane = *requested;
        storePane(m_pane);
    }
    showPane();
}

MainWindow::~MainWindow()
{
    AttentionState::of(m_services).setWindowShown(false);
}

QRect MainWindow::fittedInto(const QRect& wanted, const QRect& screen)
{
    QRect fitted(wanted.topLeft(), wanted.size().boundedTo(screen.size()));
    if (fitted.right() > screen.right())
        fitted.moveRight(screen.right());
    if (fitted.bottom() > screen.bottom())
        fitted.moveBottom(screen.bottom());
    if (fitted.left() < screen.left())
        fitted.moveLeft(screen.left());
    if (fitted.top() < screen.top())
        fitted.moveTop(screen.top());
    return fitted;
}

void MainWindow::restoreGeometryOnScreen()
{
    const QRect stored = windowSettings().value(QStringLiteral("windowGeometry")).toRect();
    QScreen* screen = stored.isValid() ? QGuiApplication::screenAt(stored.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame the window manager adds is not known before the first
    // show: leave room for a title bar.
    QRect room = screen->availableGeometry();
    room.setTop(room.top() + 32);
    QRect wanted = stored.isValid() ? stored : QRect(QPoint(), size());
    wanted.setSize(wanted.size().expandedTo(minimumSize()));
    if (!stored.isValid())
        wanted.moveCenter(room.center());
    const QRect fitted = fittedInto(wanted, room);
    resize(fitted.size().expandedTo(minimumSize()));
    if (stored.isValid() || fitted.topLeft() != wanted.topLeft())
        move(fitted.topLeft());
}

void MainWindow::rememberGeometry()
{
    // Only a window the user has seen has a place worth keeping.
    if (!isVisible() || isMinimized() || isMaximized() || isFullScreen())
        return;
    // Where its frame sits (what move() takes) and how big its inside is
    // (what resize() takes).
    windowSettings().setValue(QStringLiteral("windowGeometry"), QRect(frameGeometry().topLeft(), size()));
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    rememberGeometry();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    rememberGeometry();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    AttentionState::of(m_services).setWindowShown(false);
}

void MainWindow::failuresMayBeSeen()
{
    // The labels that didn't print show on their rows and in Activity.
    if (isVisible() && (m_pane == Pane::printers || m_pane == Pane::activity))
        AttentionState::of(m_services).markFailuresSeen();
}

Pane MainWindow::storedPane()
{
    // A stored name that matches no pane falls back to printers.
    return paneFromName(windowSettings().value(QStringLiteral("pane")).toString()).value_or(Pane::printers);
}

void MainWindow::storePane(Pane pane)
{
    windowSettings().setValue(QStringLiteral("pane"), paneName(pane));
}

void MainWindow::setPane(Pane pane)
{
    // Stored before the early return, so choosing the pane already on show still saves it. That
    // return also keeps the existing widget, and with it whatever the user is editing.
    storePane(pane);
    if (pane == m_pane && m_paneWidget)
        return;
    m_pane = pane;
    showPane();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A pane with a main action (the pairing view's) takes the first focus,
    // so Return acts on it; otherwise the sidebar has it.
    if (!m_shownBefore && !event->spontaneous()) {
        m_shownBefore = true;
        if (m_paneWidget && m_paneWidget->focusProxy())
            m_paneWidget->setFocus(Qt::OtherFocusReason);
        else
            m_sidebar->setFocus(Qt::OtherFocusReason);
    }
    m_services.printerManager().refresh();
    AttentionState::of(m_services).setWindowShown(true);
    failuresMayBeSeen();
}

void MainWindow::takeRequestedPane()
{
    const std::optional<Pane> requested = m_services.requestedPane();
    if (!requested)
        return;
    // Consumed before the switch, so the request is used once; a signal that arrives with no pane
    // waiting has already returned above.
    m_services.consumeRequestedPane();
    setPane(*requested);
}

void MainWindow::showPane()
{
    QListWidgetItem* item = m_sidebar->item(int(m_pane));
    if (!item->isSelected()) {
        const QSignalBlocker blocker(m_sidebar);
        m_sidebar->setCurrentItem(item);
        item->setSelected(true);
    }
    // A pane is made fresh each time it is chosen, so its editing state
    // never outlives it.
    delete m_paneWidget;
    QWidget* detail = m_detail->parentWidget();
    switch (m_pane) {
    case Pane::printers:
        m_paneWidget = new PrintersPane(m_services, detail);
        break;
    case Pane::activity: {
        auto* activity = new ActivityPane(m_services.printLogStore(), detail);
        activity->setLabelPrinting(&m_services.labelPrinting());
        m_paneWidget = activity;
        break;
    }
    case Pane::settings:
        m_paneWidget = new SettingsPane(m_services, detail);
        break;
    }
    m_detail->addWidget(m_paneWidget);
    // Shown now, not at the layout's next pass, so it is there at once.
    m_paneWidget->show();
    failuresMayBeSeen();
}
