/*
 * Checks the main window, both built directly and opened by the desktop shell when the services
 * ask for it. A window takes its pane and its place from QSettings as it is constructed and writes
 * them back as they change or as it closes, so the tests store values first and build the window
 * after. Tests about listing printers start a private scheduler before the services, then run the
 * event loop until the listing has come in. The remaining tests cover the sidebar's status and
 * pictures, the keyboard, and the wording shown to the user.
 */
#include "main_window.h"
#include "security_manager.h"
#include "print_log_store.h"

#include "activity_pane.h"
#include "desktop_shell.h"
#include "printer_manager.h"
#include "printers_pane.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "settings_pane.h"
#include "sidebar_status.h"
#include "ui_test_services.h"

#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QListWidget>
#include <QtTest/QTest>

#include "ui_pictures.h"
#include "window_wording.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QAbstractButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {
using namespace Qt::StringLiterals;

// Returned by value although QSettings cannot be copied, which works because C++17 builds the
// result in place. Qt shares values between QSettings objects of the same name within a process,
// so a fresh object sees at once what the window wrote. The two names must stay those the window
// uses.
QSettings paneSettings()
{
    return QSettings(u"QuarvelLumetra"_s, u"lumetra"_s);
}

TEST(MainWindowTest, TitleSizeAndSidebar)
{
    UiTestServices services;
    MainWindow window(*services);
    EXPECT_EQ(window.windowTitle(), u"Lumetra"_s);
    EXPECT_EQ(window.minimumSize(), QSize(760, 500));

    QListWidget& sidebar = window.sidebar();
    // Fatal on a wrong count, because item() returns null for a row past the end and the loop
    // would dereference it.
    ASSERT_EQ(sidebar.count(), 3);
    const QString titles[] { u"Printers"_s, u"Activity"_s, u"Settings"_s };
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(sidebar.item(row)->text(), titles[row]);
        EXPECT_FALSE(sidebar.item(row)->icon().isNull()) << row;
    }
    // The notice exists only in a window told that there is no tray, which this one was not.
    EXPECT_EQ(window.findChild<QWidget*>(u"noTrayNotice"_s), nullptr);
}

TEST(MainWindowTest, RemembersThePaneUnderPane)
{
    struct Case {
        std::optional<QString> stored;
        Pane shown;
    };
    // Stored names are matched exactly: "Settings" with a capital and the unknown "logs" both fall
    // back to the printers pane. With nullopt, the test writes no key at all.
    const Case cases[] {
        { std::nullopt, Pane::printers },
        { u"printers"_s, Pane::printers },
        { u"activity"_s, Pane::activity },
        { u"settings"_s, Pane::settings },
        { u"Settings"_s, Pane::printers },
        { u"logs"_s, Pane::printers },
        { u""_s, Pane::printers },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(u"(none)"_s).toStdString());
        UiTestServices services;
        // Must come before the window is built, since the pane is checked straight after
        // construction with no event loop in between.
        if (c.stored)
            paneSettings().setValue(u"pane"_s, *c.stored);
        MainWindow window(*services);
        EXPECT_EQ(window.pane(), c.shown);
        // The enum's value doubles as the sidebar row, so the order of Pane and the order of the
        // rows have to change together.
        EXPECT_TRUE(window.sidebar().item(int(c.shown))->isSelected());
    }
}

TEST(MainWindowTest, SelectingARowShowsAndStoresItsPane)
{
    UiTestServices services;
    MainWindow window(*services);
    window.show();
    ASSERT_NE(qobject_cast<PrintersPane*>(window.paneWidget()), nullptr);

    // Selecting the item in code raises the same selection change as a click, so no mouse event is
    // needed.
    window.sidebar().item(1)->setSelected(true);
    EXPECT_NE(qobject_cast<ActivityPane*>(window.paneWidget()), nullptr);
    EXPECT_EQ(paneSettings().value(u"pane"_s).toString(), u"activity"_s);
    saveScreenshot(window, u"window-activity-empty"_s);

    window.sidebar().item(2)->setSelected(true);
    EXPECT_NE(qobject_cast<SettingsPane*>(window.paneWidget()), nullptr);
    EXPECT_EQ(paneSettings().value(u"pane"_s).toString(), u"settings"_s);

    // Selecting nothing is not a choice: the settings pane stays.
    window.sidebar().clearSelection();
    EXPECT_TRUE(window.sidebar().item(2)->isSelected());
    EXPECT_EQ(window.pane(), Pane::settings);
}

TEST(MainWindowTest, RequestsOpenTheWindowOnTheirPane)
{
    UiTestServices services;
    DesktopShell shell(*services, true);
    EXPECT_EQ(shell.window(), nullptr) << "nothing asked yet";

    // Settings… with the window closed.
    services->requestMainWindow(Pane::settings);
    ASSERT_NE(shell.window(), nullptr);
    EXPECT_TRUE(shell.window()->isVisible());
    EXPECT_EQ(shell.window()->pane(), Pane::settings);
    // Services keep a request until a window takes it. One left standing would still be there for
    // the next shell to act on.
    EXPECT_EQ(services->requestedPane(), std::nullopt) << "the window takes the request";
    EXPECT_EQ(paneSettings().value(u"pane"_s).toString(), u"settings"_s);

    // Open Lumetra… while it shows the settings.
    MainWindow* window = shell.window();
    services->requestMainWindow(Pane::printers);
    EXPECT_EQ(shell.window(), window) << "the same window comes forward";
    EXPECT_EQ(window->pane(), Pane::printers);

    // Closing discards the window; a plain request reopens it on the last pane.
    window->sidebar().item(2)->setSelected(true);
    window->close();
    // The closed window is deleted through deleteLater. No event loop runs in this test, so the
    // pending deletion is carried out here by hand; without it shell.window() would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shell.window(), nullptr);
    // A request without a pane leaves the choice to the stored one, which selecting row 2 before
    // the close set to settings.
    services->requestMainWindow();
    ASSERT_NE(shell.window(), nullptr);
    EXPECT_EQ(shell.window()->pane(), Pane::settings);
}

TEST(MainWindowTest, EarlierRequestIsHonouredWhenTheShellAppears)
{
    UiTestServices services;
    services->requestMainWindow(Pane::activity);
    // The request was made when nobody was listening, so the shell has to look for one in its
    // constructor as well as react to later ones.
    DesktopShell shell(*services, true);
    ASSERT_NE(shell.window(), nullptr);
    EXPECT_EQ(shell.window()->pane(), Pane::activity);
}

TEST(MainWindowTest, WithoutTraySaysHowToQuit)
{
    UiTestServices services;
    services.pair();
    services->server().start();
    // The second argument tells the window that there is no tray, which brings up the notice.
    MainWindow window(*services, true);
    window.show();
    auto* notice = window.findChild<QLabel*>(u"noTrayText"_s);
    ASSERT_NE(notice, nullptr);
    // isVisible is true only when the parents are shown too, so the window has to be shown before
    // this check.
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(u"Ctrl+Q"_s));
    saveScreenshot(window, u"window-without-tray"_s);
}

TEST(MainWindowTest, ShowingTheWindowRefreshesPrinters)
{
    // The application first: it outlives the scheduler's environment.
    widgetTestApp();
    PrivateCups cups;
    ASSERT_TRUE(cups.start()) << cups.error().toStdString();
    UiTestServices services;
    const auto names = [&]() {
        QStringList list;
        for (const PrinterInfo& printer : services->printerManager().printers())
            list << printer.name;
        return list;
    };
    // The listing at start comes in off the window's thread.
    const auto settle = [&] {
        QDeadlineTimer deadline(20000);
        // Results reach this thread through its event loop, so sleeping here instead would never
        // let them in.
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // An empty list counts as unsettled, which also covers a listing that has not begun. For
        // the second call to end early, the scheduler must still have another queue once Office is
        // deleted.
        while ((services->printerManager().isListing() || services->printerManager().printers().isEmpty())
            && !deadline.hasExpired());
    };
    settle();
    ASSERT_TRUE(names().contains(u"Office"_s));
    ASSERT_TRUE(cups.deletePrinter(u"Office"_s));
    EXPECT_TRUE(names().contains(u"Office"_s)) << "nobody looked yet";

    MainWindow window(*services);
    window.show();
    // Checked before any event is processed: show() itself has to start the listing and return
    // without its result.
    EXPECT_TRUE(services->printerManager().isListing()) << "the window is never held up by the listing";
    settle();
    EXPECT_FALSE(names().contains(u"Office"_s));
}

// A scheduler that hangs (SIGSTOP here) holds up no part of the window: the
// refresh returns at once with its button busy, the window keeps its events
// flowing, and the printers it knew stay listed once the listing times out.
TEST(MainWindowTest, AFrozenSchedulerLeavesTheWindowResponsive)
{
    widgetTestApp();
    PrivateCups cups;
    ASSERT_TRUE(cups.start()) << cups.error().toStdString();
    UiTestServices services;
    services.pair();
    MainWindow window(*services);
    window.show();
    PrinterManager& printers = services->printerManager();
    // The printers must be known before the scheduler is frozen, as the last check is that they
    // are still listed afterwards.
    ASSERT_TRUE(waitUntil([&] { return !printers.isListing() && !printers.printers().isEmpty(); }, 20000));
    QAbstractButton* refresh = nullptr;
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->text() == u"Refresh"_s)
            refresh = button;
    }
    ASSERT_NE(refresh, nullptr);
    // The label types' first load (which fails here) also keeps it busy.
    ASSERT_TRUE(waitUntil([&] { return refresh->isEnabled(); }, 20000));

    const pid_t scheduler = pid_t(cups.cupsdPid());
    // Wakes the scheduler on every way out, a failed ASSERT included. It is declared after cups
    // and so is destroyed before it; a stopped process does not act on a plain termination signal
    // until it is continued.
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{scheduler};
    ASSERT_EQ(::kill(scheduler, SIGSTOP), 0);

    QElapsedTimer clock;
    clock.start();
    refresh->click();
    // Milliseconds when it hands the listing over; 5 s when it waits.
    EXPECT_LT(clock.elapsed(), 1000) << "the click waited for the scheduler";
    EXPECT_TRUE(printers.isListing());
    EXPECT_FALSE(refresh->isEnabled()) << "Refresh shows it is busy";

    qint64 longestStall = 0;
    clock.restart();
    // The limit of 30 s turns a listing that never ends into a failed check below instead of a
    // hung test.
    while (printers.isListing() && clock.elapsed() < 30000) {
        const qint64 before = clock.elapsed();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // Times each pass on its own, so a single blocking handler shows up even when the total
        // looks normal.
        longestStall = std::max(longestStall, clock.elapsed() - before);
    }
    EXPECT_FALSE(printers.isListing()) << "the listing gives up within its timeout";
    // The clock was restarted a little after the click that began the listing, so slightly less
    // than 5 s may be measured.
    EXPECT_GE(clock.elapsed(), 4500) << "the scheduler is given its shipped 5 s";
    EXPECT_LT(longestStall, 1000) << "the window's events stalled";
    EXPECT_TRUE(waitUntil([&] { return refresh->isEnabled(); }, 20000));
    // A listing that failed must leave the last known printers in place rather than replace them
    // with an empty list.
    EXPECT_FALSE(printers.printers().isEmpty()) << "a hung scheduler does not unplug the printers";
}

// Asserts nothing itself: it saves one picture before pairing and one after, with the same window
// open throughout.
TEST(MainWindowTest, Screenshots)
{
    UiTestServices services;
    services->server().start();
    MainWindow window(*services);
    window.show();
    saveScreenshot(window, u"window-printers-unpaired"_s);
    services.pair();
    window.setPane(Pane::settings);
    saveScreenshot(window, u"window-settings-paired"_s);
}

// A label that didn't print shows at the sidebar's foot until the window
// shows the printers or the activity.
TEST(MainWindowTest, ALabelThatDidNotPrintShowsUntilSeen)
{
    UiTestServices services;
    services->server().start();
    services.pair();
    MainWindow window(*services);
    // Set before the label fails, because on the printers or activity pane the failure would count
    // as seen at once.
    window.setPane(Pane::settings);
    window.show();
    EXPECT_EQ(window.sidebarStatus().title(), u"Ready"_s);
    PrintLogEntry failed = PrintLogEntry::make(u"j"_s, u"ups"_s);
    failed.printerName = u"Label_4x6"_s;
    failed.error = u"The printer is out of labels."_s;
    services->printLogStore().append(failed);
    // No events are processed after the append, so the log's change has to reach the sidebar
    // directly.
    EXPECT_EQ(window.sidebarStatus().title(), u"Label didn't print"_s);
    saveScreenshot(window, u"window-label-failed"_s);
    window.setPane(Pane::activity);
    EXPECT_EQ(window.sidebarStatus().title(), u"Ready"_s);
}

// A pairing found revoked while the window is closed (a quiet start at
// login) brings the window up on Settings.
TEST(MainWindowTest, ARevokedPairingBringsTheWindowUpOnSettings)
{
    UiTestServices services;
    services.pair();
    DesktopShell shell(*services, false);
    EXPECT_EQ(shell.window(), nullptr);
    // Setting the flag is all that happens here; the shell must hear of it and open the window
    // without any request for a pane.
    services->securityManager().setPairingRejected(true);
    ASSERT_NE(shell.window(), nullptr);
    EXPECT_TRUE(shell.window()->isVisible());
    EXPECT_EQ(shell.window()->pane(), Pane::settings);
}

// The window reopens where it was, as large as it was, and never runs
// past the screen.
TEST(MainWindowTest, TheWindowKeepsItsPlaceWithinTheScreen)
{
    struct Case {
        QRect wanted;
        QRect screen;
        QRect fitted;
    };
    // The size is cut to the screen first and the position moved after. In the second case 1080 -
    // 600 puts the top at 480. In the third a height of 1400 becomes 768, which leaves only the
    // screen's own top, 32. In the last only x changes, from -900 to 0.
    const Case cases[] {
        { { 100, 100, 800, 600 }, { 0, 0, 1920, 1080 }, { 100, 100, 800, 600 } },
        // Past the bottom: moved up.
        { { 100, 700, 800, 600 }, { 0, 0, 1920, 1080 }, { 100, 480, 800, 600 } },
        // Taller than the screen: as tall as it, at its top.
        { { 0, 300, 800, 1400 }, { 0, 32, 1280, 768 }, { 0, 32, 800, 768 } },
        // Off to the left of a second screen.
        { { -900, 50, 800, 600 }, { 0, 0, 1280, 1024 }, { 0, 50, 800, 600 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::fittedInto(c.wanted, c.screen), c.fitted) << c.wanted.y();

    UiTestServices services;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    // The margins leave room for what follows: 5 + 10 across fits in 40, and 40 + 20 down fits in
    // 100 with some left for a title bar. On a smaller screen the window would be moved or shrunk
    // and the comparison would mean nothing.
    if (room.width() < MainWindow::minimumWidth + 40 || room.height() < MainWindow::minimumHeight + 100)
        GTEST_SKIP() << "the screen is smaller than the window can be";
    QRect placed;
    {
        MainWindow window(*services);
        window.show();
        window.resize(MainWindow::minimumWidth + 10, MainWindow::minimumHeight + 20);
        window.move(room.left() + 5, room.top() + 40);
        // Lets the resize and the move take effect before the place is read.
        QCoreApplication::processEvents();
        // Takes the corner of the frame but the size without it, because pos() and size() of the
        // reopened window are measured in just that way.
        placed = QRect(window.frameGeometry().topLeft(), window.size());
        window.close();
    }
    MainWindow reopened(*services);
    EXPECT_EQ(QRect(reopened.pos(), reopened.size()), placed);
    // A place stored past the screen's bottom comes back inside it.
    QSettings(u"QuarvelLumetra"_s, u"lumetra"_s)
        .setValue(u"windowGeometry"_s, QRect(room.left(), room.bottom() - 100, 800, 600));
    // The stored top is 100 above the screen's bottom with a height of 600, so the window has to
    // be moved up or cut.
    MainWindow fitted(*services);
    // QRect::bottom() is top + height - 1: a screen 1080 high from 0 has bottom 1079, while a
    // window that just fits ends at 1080.
    EXPECT_LE(fitted.pos().y() + fitted.height(), room.bottom() + 1);
}

// The rectangle of pixels with any ink.
TEST(MainWindowTest, SidebarPicturesAreSharpAtEveryScale)
{
    widgetTestApp();
    for (const Pane pane : { Pane::printers, Pane::activity, Pane::settings }) {
        SCOPED_TRACE(paneName(pane).toStdString());
        const QIcon icon = UiPictures::paneIcon(pane, Qt::black, Qt::white);
        const QRect single = inkBox(icon.pixmap(QSize(16, 16), 1.0).toImage());
        for (const QIcon::Mode mode : { QIcon::Normal, QIcon::Selected }) {
            // 16 logical pixels at a scale of 1.5 make 24 real ones.
            EXPECT_EQ(icon.pixmap(QSize(16, 16), 1.5, mode).toImage().size(), QSize(24, 24));
            const QImage twice = icon.pixmap(QSize(16, 16), 2.0, mode).toImage();
            ASSERT_EQ(twice.size(), QSize(32, 32));
            const QRect ink = inkBox(twice);
            // Twice the box of the 1x picture, in the same place.
            EXPECT_GE(ink.width(), 2 * single.width() - 2);
            EXPECT_GE(ink.height(), 2 * single.height() - 2);
            EXPECT_LE(std::abs(ink.center().x() - 2 * single.center().x()), 2);
        }
    }
}

TEST(MainWindowTest, KeyboardPathsAndVisibleFocus)
{
    UiTestServices services;
    services.pair();
    MainWindow window(*services);
    window.setPane(Pane::settings);
    window.show();
    // A widget gets the keyboard focus only inside the active window, so the checks below depend
    // on this.
    QApplication::setActiveWindow(&window);
    settledGrab(window);

    // Ctrl+O, shown in the tray menu, brings the printers pane forward.
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(window.pane(), Pane::printers);

    // The sidebar shows where focus is.
    QListWidget& sidebar = window.sidebar();
    sidebar.setFocus();
    const QImage focused = settledGrab(sidebar);
    window.paneWidget()->setFocus();
    // Makes sure that the sidebar has lost the focus even if the pane's widget does not accept it.
    sidebar.clearFocus();
    const QImage unfocused = settledGrab(sidebar);
    // Nothing but the focus has changed between the two pictures, so any difference comes from how
    // it is drawn.
    EXPECT_NE(focused, unfocused) << "no focus ring in the sidebar";
}

TEST(MainWindowTest, SidebarDotSitsLevelWithItsTitle)
{
    UiTestServices services;
    MainWindow window(*services);
    window.show();
    settledGrab(window);
    const SidebarStatus& status = window.sidebarStatus();
    const auto* dot = status.findChild<QWidget*>(u"statusDot"_s);
    ASSERT_TRUE(dot);
    QLabel* title = nullptr;
    for (QLabel* label : status.findChildren<QLabel*>()) {
        if (label->text() == status.title())
            title = label;
    }
    ASSERT_TRUE(title);
    // Both centres are mapped into the status widget, because positions inside two different
    // parents could not be compared.
    const int dotCentre = dot->mapTo(&status, dot->rect().center()).y();
    const int titleCentre = title->mapTo(&status, title->rect().center()).y();
    EXPECT_LE(std::abs(dotCentre - titleCentre), 2) << dotCentre << " vs " << titleCentre;
}

TEST(MainWindowTest, WindowWordingSpeaksOfThisComputer)
{
    // Messages worded for a Mac are changed only for display. Capitals and possessives are kept,
    // as in "This Mac" and "this Mac's". The last case must come through unchanged, which
    // replacing the bare letters "Mac" would break.
    const std::pair<QString, QString> cases[] {
        { u"Printer 'Office' is no longer installed on this Mac."_s,
            u"Printer 'Office' is no longer installed on this computer."_s },
        { u"Printer 'Office' is not installed on this Mac."_s, u"Printer 'Office' is not installed on this computer."_s },
        { u"macOS rejected the print operation."_s, u"The CUPS print system rejected the print operation."_s },
        { u"Quarvel no longer recognises this Mac's pairing. Unpair it in Settings, then pair it again."_s,
            u"Quarvel no longer recognises this computer's pairing. Unpair it in Settings, then pair it again."_s },
        { u"This Mac isn't paired with Quarvel."_s, u"This computer isn't paired with Quarvel."_s },
        { u"Pair this Mac with Quarvel first."_s, u"Pair this computer with Quarvel first."_s },
        { u"Machine and MacBook names stay."_s, u"Machine and MacBook names stay."_s },
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(WindowWording::forWindow(given), shown);
}

} // namespace
