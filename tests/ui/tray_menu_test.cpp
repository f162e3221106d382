#include "tray_menu.h"

#include "agent_config.h"
#include "attention_state.h"
#include "print_log_store.h"
#include "login_item_manager.h"
#include "printer_manager.h"
#include "sidebar_status.h"
#include "tray_panel.h"
#include "ui_pictures.h"
#include "ui_test_services.h"

#include <QAction>
#include <QDir>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

QStringList actionTexts(QMenu& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions())
        texts << (action->isSeparator() ? u"---"_s : action->text());
    return texts;
}

TEST(TrayMenuTest, CommandsInOrderWithoutShortcuts)
{
    UiTestServices services;
    TrayMenu tray(*services, false);
    QMenu& menu = tray.menu();

    EXPECT_EQ(actionTexts(menu),
        (QStringList { u"Stopped"_s, u"---"_s, u"Open Lumetra…"_s, u"Settings…"_s, u"Open at Login"_s,
            u"---"_s, u"Quit Lumetra"_s }));
    const QList<QAction*> actions = menu.actions();
    // The status line reads as the menu's first line, not as greyed-out
    // text; choosing it opens the window where it is explained.
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_GE(actions[0]->font().weight(), QFont::DemiBold);
    const int requests = services->mainWindowRequest();
    actions[0]->trigger();
    EXPECT_EQ(services->mainWindowRequest(), requests + 1);
    // The window's keys work only in the window: the tray shows none.
    for (QAction* action : actions)
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    EXPECT_TRUE(actions[4]->isCheckable());
    saveScreenshot(menu, u"tray-menu"_s);
}

// The menu's first line and the sidebar summary read the same state, with
// the same order of precedence.
TEST(TrayMenuTest, StatusFollowsServerAndPairing)
{
    enum class Server { stopped, running, failed };
    struct Case {
        Server server;
        bool paired;
        bool rejected;
        QString menuLine; // %1: the port
        SidebarStatus::Tone tone;
        QString title;
        QString detail;
    };
    const Case cases[] {
        { Server::stopped, true, false, u"Stopped"_s, SidebarStatus::Tone::gray, u"Stopped"_s, u" "_s },
        { Server::failed, true, false, u"Couldn't start — open Lumetra for details"_s,
            SidebarStatus::Tone::red, u"Not listening"_s, u"See Settings"_s },
        { Server::failed, false, true, u"Couldn't start — open Lumetra for details"_s,
            SidebarStatus::Tone::red, u"Not listening"_s, u"See Settings"_s },
        { Server::running, false, false, u"Not paired with Quarvel"_s, SidebarStatus::Tone::orange,
            u"Not paired"_s, u"Port %1"_s },
        { Server::running, true, false, u"Ready on port %1"_s, SidebarStatus::Tone::green, u"Ready"_s,
            u"Port %1"_s },
        { Server::running, true, true, u"Pairing revoked in Quarvel"_s, SidebarStatus::Tone::orange,
            u"Pairing revoked"_s, u"Port %1"_s },
        // A revoked pairing outranks a missing token.
        { Server::running, false, true, u"Pairing revoked in Quarvel"_s, SidebarStatus::Tone::orange,
            u"Pairing revoked"_s, u"Port %1"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menuLine.toStdString() + (c.paired ? " paired" : " unpaired"));
        UiTestServices services;
        TrayMenu tray(*services, false);
        SidebarStatus sidebar(*services);
        // The window follows changes live: the state changes after both exist.
        if (c.paired)
            services.pair();
        services->securityManager().setPairingRejected(c.rejected);
        if (c.server == Server::failed)
            services.occupyPortWindow();
        if (c.server != Server::stopped)
            services->server().start();

        const int port = services->server().state().port;
        EXPECT_EQ(tray.menu().actions().constFirst()->text(),
            c.menuLine.contains(u"%1"_s) ? c.menuLine.arg(port) : c.menuLine);
        EXPECT_EQ(sidebar.tone(), c.tone);
        EXPECT_EQ(sidebar.title(), c.title);
        EXPECT_EQ(sidebar.detail(), c.detail.contains(u"%1"_s) ? c.detail.arg(port) : c.detail);
    }
}

// A mapped printer in trouble is named on the ready line; one that no
// label type uses is not.
TEST(TrayMenuTest, TheStatusLineNamesAMappedPrinterThatNeedsAttention)
{
    AgentConfig config;
    config.mappings[u"ups"_s] = PrinterMapping { u"Label_4x6"_s, std::nullopt, std::nullopt };
    const auto printer = [](const QString& name, QStringList reasons) {
        return PrinterInfo { name, false, u"available"_s, QueueState { QueueState::Kind::idle, reasons, true } };
    };
    EXPECT_EQ(TrayMenu::printerTrouble(config, { printer(u"Office"_s, { u"offline"_s }) }), QString());
    const QString trouble
        = TrayMenu::printerTrouble(config, { printer(u"Office"_s, { u"offline"_s }), printer(u"Label_4x6"_s, { u"media-empty"_s }) });
    EXPECT_EQ(trouble, u"Label_4x6: out of labels"_s);
    const ServerState running = ServerState::running(38271);
    // Not "Ready" while a mapped printer cannot print.
    EXPECT_EQ(TrayMenu::statusText(running, true, false, trouble), u"Label_4x6: out of labels — port 38271"_s);
    EXPECT_EQ(TrayMenu::statusText(running, true, false, {}), u"Ready on port 38271"_s);
}

TEST(TrayMenuTest, StartingServerShowsStarting)
{
    UiTestServices services;
    TrayMenu tray(*services, false);
    SidebarStatus sidebar(*services);
    QStringList seen;
    QObject::connect(&services->server(), &LocalPrintServer::stateChanged, [&]() {
        if (services->server().state().kind == ServerState::Kind::starting)
            seen << tray.menu().actions().constFirst()->text() << sidebar.title() << sidebar.detail();
    });
    services->server().start();
    EXPECT_EQ(seen, (QStringList { u"Starting…"_s, u"Starting…"_s, u" "_s }));
    EXPECT_EQ(SidebarStatus::summarize(ServerState::running(38271), true, false).detail, u"Port 38271"_s);
    EXPECT_EQ(TrayMenu::statusText(ServerState::running(38271), true, false), u"Ready on port 38271"_s);
}

// Trouble changes the tray's picture (a red dot on the glyph) and its
// tooltip says what is wrong; the sidebar says the same.
TEST(TrayMenuTest, TroubleShowsOnTheIconTooltipAndSidebar)
{
    widgetTestApp();
    EXPECT_EQ(TrayMenu::toolTip({}), u"Lumetra"_s);
    EXPECT_EQ(TrayMenu::toolTip(u"Label_4x6: out of labels"_s), u"Lumetra — Label_4x6: out of labels"_s);

    const QColor glyph(30, 30, 30);
    const QImage plain = UiPictures::trayIcon(glyph).pixmap(QSize(32, 32)).toImage();
    const QImage attention = UiPictures::trayAttentionIcon(glyph).pixmap(QSize(32, 32)).toImage();
    ASSERT_FALSE(attention.isNull());
    const auto reddish = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height() / 2; ++y) {
            for (int x = image.width() / 2; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.alpha() > 200 && c.red() > 200 && c.green() < 100 ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_EQ(reddish(plain), 0);
    EXPECT_GT(reddish(attention), 20);

    // Both pictures side by side, on a light and a dark panel.
    QWidget strip;
    auto* layout = new QHBoxLayout(&strip);
    for (const QColor& panel : { QColor(240, 240, 240), QColor(40, 40, 40) }) {
        const QColor tint = panel.lightness() > 128 ? QColor(30, 30, 30) : QColor(235, 235, 235);
        for (const QIcon& icon : { UiPictures::trayIcon(tint), UiPictures::trayAttentionIcon(tint) }) {
            auto* label = new QLabel(&strip);
            label->setAutoFillBackground(true);
            QPalette palette = label->palette();
            palette.setColor(QPalette::Window, panel);
            label->setPalette(palette);
            label->setPixmap(icon.pixmap(QSize(22, 22)));
            label->setFixedSize(40, 40);
            label->setAlignment(Qt::AlignCenter);
            layout->addWidget(label);
        }
    }
    saveScreenshot(strip, u"tray-icon-attention"_s);

    UiTestServices services;
    services->server().start();
    services.pair();
    TrayMenu tray(*services, false);
    SidebarStatus sidebar(*services);
    EXPECT_EQ(sidebar.title(), u"Ready"_s);
    PrintLogEntry failed = PrintLogEntry::make(u"j"_s, u"ups"_s);
    failed.printerName = u"Label_4x6"_s;
    failed.error = u"Printer 'Label_4x6' is offline."_s;
    services->printLogStore().append(failed);
    EXPECT_EQ(sidebar.title(), u"Label didn't print"_s);
    EXPECT_EQ(sidebar.detail(), u"ups: Printer 'Label_4x6' is offline."_s);
    EXPECT_EQ(sidebar.tone(), SidebarStatus::Tone::red);
    EXPECT_EQ(AttentionState::of(*services).reason(), u"ups didn't print: Printer 'Label_4x6' is offline."_s);
    AttentionState::of(*services).markFailuresSeen();
    EXPECT_EQ(sidebar.title(), u"Ready"_s);
    EXPECT_TRUE(AttentionState::of(*services).reason().isEmpty());

    // The order of what is told first.
    const ServerState running = ServerState::running(38271);
    EXPECT_EQ(SidebarStatus::summarize(running, true, false, u"Label_4x6: paused"_s, u"x"_s).title,
        u"Check the printer"_s);
    EXPECT_EQ(SidebarStatus::summarize(running, true, true, u"Label_4x6: paused"_s).title, u"Pairing revoked"_s);
    EXPECT_EQ(SidebarStatus::summarize(ServerState::failed(u"m"_s), true, false, u"Label_4x6: paused"_s).title,
        u"Not listening"_s);
}

TEST(TrayMenuTest, WindowCommandsRequestTheirPanes)
{
    UiTestServices services;
    TrayMenu tray(*services, false);
    const QList<QAction*> actions = tray.menu().actions();
    struct Case {
        QAction* action;
        Pane pane;
    };
    qint64 requests = 0;
    for (const Case& c : { Case { actions[3], Pane::settings }, Case { actions[2], Pane::printers } }) {
        c.action->trigger();
        EXPECT_EQ(services->mainWindowRequest(), ++requests);
        EXPECT_EQ(services->requestedPane(), c.pane);
        services->consumeRequestedPane();
    }
}

TEST(TrayMenuTest, OpenAtLoginShowsTheSystemsRecord)
{
    UiTestServices services;
    TrayMenu tray(*services, false);
    QAction* openAtLogin = tray.menu().actions()[4];
    const QString entry = services.path(u"config/autostart/lumetra.desktop"_s);

    openAtLogin->trigger();
    EXPECT_TRUE(openAtLogin->isChecked());
    EXPECT_TRUE(QFile::exists(entry));
    openAtLogin->trigger();
    EXPECT_FALSE(openAtLogin->isChecked());
    EXPECT_FALSE(QFile::exists(entry));

    // A file where the autostart folder belongs: registering fails and the
    // item stays unchecked.
    ASSERT_TRUE(QDir(services.path(u"config/autostart"_s)).removeRecursively());
    QFile blocker(services.path(u"config/autostart"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    openAtLogin->trigger();
    EXPECT_FALSE(openAtLogin->isChecked());
    EXPECT_FALSE(services->loginItemManager().isEnabled());
}

// The rectangle of pixels with any ink (alpha above a quarter).
// The colour most of the glyph's solid pixels share, and how many solid
// pixels stray from it by more than rounding (a contour would).
struct Ink {
    QColor colour;
    int strays = 0;
};
Ink inkOf(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 255)
                ++counts[image.pixel(x, y)];
        }
    }
    Ink result;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            result.colour = QColor::fromRgb(it.key());
        }
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QColor c = QColor::fromRgb(it.key());
        const int distance = std::max({ std::abs(c.red() - result.colour.red()),
            std::abs(c.green() - result.colour.green()), std::abs(c.blue() - result.colour.blue()) });
        if (distance > 2)
            result.strays += it.value();
    }
    return result;
}

TEST(TrayMenuTest, IconFillsItsBoxAtEveryScaleInTheGlyphColour)
{
    widgetTestApp();
    const QColor glyph(250, 220, 150);
    const QIcon icon = UiPictures::trayIcon(glyph);
    ASSERT_FALSE(icon.isNull());
    for (const qreal ratio : { 1.0, 1.5, 2.0 }) {
        SCOPED_TRACE(ratio);
        // Pixels for the whole box at this density, not a smaller picture
        // the panel would have to blow up.
        const QImage image = icon.pixmap(QSize(16, 16), ratio).toImage();
        ASSERT_EQ(image.width(), qRound(16 * ratio));
        const QRect ink = inkBox(image);
        // The glyph spans its box, centred, not a quarter in a corner.
        EXPECT_GE(ink.width(), image.width() * 3 / 4) << ink.width();
        EXPECT_GE(ink.height(), image.height() * 3 / 4) << ink.height();
        EXPECT_LE(std::abs(ink.center().x() - image.width() / 2), 2);
        EXPECT_LE(std::abs(ink.center().y() - image.height() / 2), 2);
        // One colour, the panel's, with no contour of another.
        EXPECT_EQ(inkOf(image).colour, glyph);
        EXPECT_EQ(inkOf(image).strays, 0);
    }

    // Without the picture: the desktop theme's printer icon (a theme of
    // one icon here).
    QTemporaryDir themes;
    QDir(themes.path()).mkpath(u"only-printer/16x16"_s);
    QFile index(themes.filePath(u"only-printer/index.theme"_s));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Only printer\nDirectories=16x16\n\n[16x16]\nSize=16\n");
    index.close();
    ASSERT_TRUE(UiPictures::statusIcon(UiPictures::Status::ok)
                    .pixmap(16, 16)
                    .save(themes.filePath(u"only-printer/16x16/printer.png"_s)));
    QIcon::setThemeSearchPaths({ themes.path() });
    QIcon::setThemeName(u"only-printer"_s);
    const QIcon fallback = UiPictures::trayIcon(glyph, u":/menubar/missing.png"_s);
    EXPECT_EQ(fallback.name(), u"printer"_s);
    EXPECT_FALSE(fallback.isNull());
}

// With no tray colours to follow (no X11 tray here), the glyph follows the
// colour scheme, and is drawn anew when the scheme changes.
TEST(TrayMenuTest, IconFollowsTheColourScheme)
{
    QApplication& app = widgetTestApp();
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("XDG_CURRENT_DESKTOP");
    const QPalette before = QApplication::palette();
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, QColor(0, 0, 0));
    QApplication::setPalette(light);

    UiTestServices services;
    TrayMenu tray(*services, true);
    ASSERT_NE(tray.icon(), nullptr);
    const auto glyph = [&]() { return inkOf(tray.icon()->icon().pixmap(QSize(16, 16), 2.0).toImage()).colour; };
    EXPECT_EQ(glyph(), TrayPanel::darkGlyph);

    QApplication::setPalette(darkTestPalette());
    app.processEvents();
    EXPECT_EQ(glyph(), TrayPanel::lightGlyph);

    // GNOME's top bar is dark in either scheme.
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    QApplication::setPalette(light);
    app.processEvents();
    EXPECT_EQ(glyph(), TrayPanel::lightGlyph);

    QApplication::setPalette(before);
    if (desktop.isNull())
        qunsetenv("XDG_CURRENT_DESKTOP");
    else
        qputenv("XDG_CURRENT_DESKTOP", desktop);
}

} // namespace
