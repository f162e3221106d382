/*
 * Drives a real settings pane through gtest and checks what it shows against the state of the
 * services behind it. Each test builds the pane over its own set of test services, finds widgets
 * by object name, then clicks or types and reads back labels, visibility, stored settings and
 * files on disk. Several tests change a service while the pane is already open, so the pane has to
 * follow state changes by itself. The last tests look at rendering instead: contrast under swapped
 * application palettes, side margins and screenshots of a settled layout.
 */
#include "settings_pane.h"

#include "app_info.h"
#include "form_section.h"
#include "login_item_manager.h"
#include "mapping_store.h"
#include "text_styles.h"
#include "ui_test_services.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// A shown settings pane over the test's services, with its parts by name.
class SettingsPaneTest : public ::testing::Test {
protected:
    // Calling this again builds the new pane before the old one is deleted, and references got
    // from part() for the old pane dangle afterwards. The pane must really be shown, because
    // shown() relies on isVisible(), which is false while the window is hidden.
    void open()
    {
        pane = std::make_unique<SettingsPane>(*services);
        pane->resize(560, 900);
        pane->show();
    }
    // Searches the whole tree below the pane by object name and type. A missing part throws, which
    // gtest reports as a failure of that test, so callers can use the reference without a null
    // check. Call open() first.
    template <typename T = QWidget> T& part(const QString& name)
    {
        T* found = pane->findChild<T*>(name);
        if (!found)
            throw std::runtime_error("no part " + name.toStdString());
        return *found;
    }
    QString text(const QString& name) { return part<QLabel>(name).text(); }
    bool shown(const QString& name) { return part(name).isVisible(); }
    FormSection& section(const QString& title) { return part<FormSection>(u"section:"_s + title); }
    // QAbstractButton::click() does nothing on a disabled button but does work on a hidden one, so
    // tests check visibility separately where it matters.
    void click(const QString& name) { part<QAbstractButton>(name).click(); }

    // Declared before the pane so that it is destroyed after it: the pane is built on a reference
    // into these services.
    UiTestServices services;
    std::unique_ptr<SettingsPane> pane;
};

TEST_F(SettingsPaneTest, SectionsInOrder)
{
    open();
    QStringList titles;
    // findChildren follows the order of the object tree, so this compares the order in which
    // sections became children, not their positions on screen.
    for (FormSection* section : pane->findChildren<FormSection*>())
        titles << section->title();
    EXPECT_EQ(titles,
        (QStringList {
            u"Pairing"_s, u"Startup"_s, u"Labels"_s, u"Notifications"_s, u"Print Again"_s, u"Quarvel"_s,
            u"Local server"_s, u"About"_s }));
    EXPECT_EQ(text(u"version"_s), AppInfo::version());
    EXPECT_FALSE(text(u"runningSince"_s).isEmpty());
    EXPECT_EQ(section(u"Labels"_s).footerText(),
        u"Asks Quarvel for native ZPL when the carrier offers it (FedEx today). Only turn this on if your "
        "label printers are Zebra-compatible — a laser printer prints ZPL as text."_s);
}

TEST_F(SettingsPaneTest, PairingSectionByState)
{
    struct Case {
        bool paired;
        bool rejected;
        QString value;
        QString note;
    };
    // The rows run in sequence on one pane: unpaired, then paired, then paired but rejected. The
    // last two both hold a token, so the rejected flag alone makes the difference between them.
    const Case cases[] {
        { false, false, u"Not paired"_s, {} },
        { true, false, u"Paired with Quarvel"_s,
            u"Everyone signed in to Quarvel on this computer can print, in any browser."_s },
        { true, true, u"Pairing revoked in Quarvel"_s,
            u"Quarvel no longer recognises this computer's pairing, so nothing prints. An owner or admin can "
            u"pair it "
            "again from Quarvel → Settings → Shipping → Lumetra."_s },
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // Live: the pane was opened before the state changed.
        if (c.paired)
            services.pair();
        else
            services->securityManager().clearToken();
        // Set after pairing or clearing, so the row's value is the last word on the flag whatever
        // the step before did to it.
        services->securityManager().setPairingRejected(c.rejected);
        EXPECT_EQ(text(u"pairingValue"_s), c.value);
        // An empty note must be hidden, not just blank, or it could still take up room in the
        // layout.
        EXPECT_EQ(shown(u"pairingNote"_s), !c.note.isEmpty());
        EXPECT_EQ(text(u"pairingNote"_s), c.note);
        EXPECT_EQ(shown(u"replaceTokenButton"_s), c.paired);
        EXPECT_EQ(shown(u"unpairButton"_s), c.paired);
        // Not paired: pairing is one click away, in the printers pane.
        EXPECT_EQ(shown(u"pairButton"_s), !c.paired);
        EXPECT_FALSE(shown(u"tokenField"_s));
        // Rejected is tested before paired because the revoked row has both set; the other way
        // round, it would be saved under the name of the paired one.
        saveScreenshot(*pane,
            u"settings-pairing-"_s
                + (c.rejected      ? u"revoked"_s
                        : c.paired ? u"paired"_s
                                   : u"unpaired"_s));
    }
}

TEST_F(SettingsPaneTest, ReplaceToken)
{
    services.pair();
    open();
    click(u"replaceTokenButton"_s);
    EXPECT_FALSE(shown(u"replaceTokenButton"_s));
    ASSERT_TRUE(shown(u"tokenField"_s));
    // This reference is used to the end of the test, across cancel and reopen, so it counts on the
    // editor being hidden and shown again rather than rebuilt.
    auto& field = part<QLineEdit>(u"tokenField"_s);
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_EQ(field.placeholderText(), u"Pairing token from Quarvel"_s);

    // Cancel drops what was typed.
    field.insert(u"half a token"_s);
    click(u"cancelTokenButton"_s);
    EXPECT_TRUE(shown(u"replaceTokenButton"_s));
    EXPECT_FALSE(shown(u"tokenField"_s));
    // The text is looked at after reopening, since a leftover token would matter when the user
    // next sees the field.
    click(u"replaceTokenButton"_s);
    EXPECT_TRUE(field.text().isEmpty());

    const QString replacement = u"tok_NEW0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH"_s;
    // The second text is 46 characters long but has spaces inside, so length alone must not enable
    // the button. The accepted replacement has 51 characters and no space.
    for (const QString& typed : { u"too short"_s, u"tok_with a space inside 0123456789abcdefghijkl"_s }) {
        field.setText(typed);
        EXPECT_FALSE(part<QPushButton>(u"replaceButton"_s).isEnabled()) << typed.toStdString();
    }
    field.setText(replacement);
    ASSERT_TRUE(part<QPushButton>(u"replaceButton"_s).isEnabled());
    saveScreenshot(*pane, u"settings-replace-token"_s);
    click(u"replaceButton"_s);
    // The new token must be readable from the security manager as soon as the click returns, and
    // the field must not keep a copy of it.
    EXPECT_EQ(services->securityManager().readToken(), replacement);
    EXPECT_FALSE(shown(u"tokenField"_s));
    EXPECT_TRUE(field.text().isEmpty());
}

TEST_F(SettingsPaneTest, UnpairAsksFirst)
{
    services.pair();
    open();
    struct Case {
        QMessageBox::ButtonRole choice;
        bool pairedAfter;
    };
    // The refusing answer comes first because it leaves the token in place; the second round needs
    // a paired computer to have something to unpair.
    for (const Case& c :
        { Case { QMessageBox::RejectRole, true }, Case { QMessageBox::DestructiveRole, false } }) {
        click(u"unpairButton"_s);
        // The click has to return while the question is still open. A box run with exec() would
        // block here and the test could never answer it.
        QMessageBox* box = pane->unpairConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), u"Unpair this computer?"_s);
        EXPECT_EQ(box->informativeText(),
            u"Labels will open the browser's print dialog until this computer is paired again. To stop "
            u"Quarvel "
            "trusting this computer entirely, also revoke it in Quarvel → Settings → Shipping → Lumetra."_s);
        EXPECT_TRUE(services->securityManager().hasToken()) << "nothing happens before the answer";
        QAbstractButton* answer = nullptr;
        // The button is picked by role, not by caption, so the same loop serves both answers. Only
        // the destructive one has its wording checked.
        for (QAbstractButton* b : box->buttons()) {
            if (box->buttonRole(b) == c.choice)
                answer = b;
        }
        ASSERT_NE(answer, nullptr);
        if (c.choice == QMessageBox::DestructiveRole) {
            EXPECT_EQ(answer->text(), u"Unpair"_s);
        }
        answer->click();
        // No event loop runs here, so objects passed to deleteLater() would stay alive. This
        // delivers those deletions now, after which the pane must report that no question is open.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(pane->unpairConfirmation(), nullptr);
        EXPECT_EQ(services->securityManager().hasToken(), c.pairedAfter);
    }
    EXPECT_EQ(text(u"pairingValue"_s), u"Not paired"_s);
    EXPECT_FALSE(shown(u"unpairButton"_s));
}

TEST_F(SettingsPaneTest, OpenAtLogin)
{
    const QString keepsPrinting = u"Keeps labels printing after a restart without anyone opening the app."_s;
    open();
    auto& toggle = part<QCheckBox>(u"openAtLogin"_s);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(section(u"Startup"_s).footerText(), keepsPrinting);

    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_TRUE(QFile::exists(services.path(u"config/autostart/lumetra.desktop"_s)));
    toggle.click();
    EXPECT_FALSE(services->loginItemManager().isEnabled());

    // The autostart folder cannot be made: the toggle shows the real state
    // and the footer the error, in red, until a change here succeeds.
    ASSERT_TRUE(QDir(services.path(u"config/autostart"_s)).removeRecursively());
    // A plain file where the folder belongs makes creating the folder fail, and unlike removed
    // permissions this also works when the tests run as root.
    QFile blocker(services.path(u"config/autostart"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The click itself would tick the box, so finding it unticked shows that the pane put it back
    // after the failure.
    toggle.click();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_TRUE(section(u"Startup"_s).footerIsError());
    // The exact error text is left open: it must differ from the usual footer and not be empty.
    EXPECT_NE(section(u"Startup"_s).footerText(), keepsPrinting);
    EXPECT_FALSE(section(u"Startup"_s).footerText().isEmpty());
    saveScreenshot(*pane, u"settings-login-item-error"_s);

    ASSERT_TRUE(blocker.remove());
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(section(u"Startup"_s).footerText(), keepsPrinting);
    EXPECT_FALSE(section(u"Startup"_s).footerIsError());
}

TEST_F(SettingsPaneTest, ZplToggleSavesAtOnce)
{
    open();
    part<QCheckBox>(u"useZpl"_s).click();
    // Reads the file from disk rather than the store's memory, so a change that was not written
    // fails. A missing key gives an undefined value, which does not equal true either.
    QFile config(services->mappingStore().configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(config.readAll()).object().value(u"useZpl"_s), QJsonValue(true));
}

TEST_F(SettingsPaneTest, PairFromSettingsOpensThePrintersPane)
{
    open();
    // The count is compared with its value before the click, so the test does not depend on where
    // it starts.
    const qint64 requests = services->mainWindowRequest();
    click(u"pairButton"_s);
    EXPECT_EQ(services->mainWindowRequest(), requests + 1);
    EXPECT_EQ(services->requestedPane(), Pane::printers);
}

// Desktop notifications are on for a config.json from before the setting,
// and the box (or its caption) turns them off at once.
TEST_F(SettingsPaneTest, NotificationsAreOnByDefaultAndTheCaptionTogglesThem)
{
    open();
    auto& box = part<QCheckBox>(u"desktopNotifications"_s);
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(section(u"Notifications"_s).footerText(),
        u"Tells you at once, even with this window closed, when a label doesn't print, a printer needs "
        u"attention or the pairing is revoked."_s);

    // A click on the caption, as a mouse would make it, toggles the box.
    QLabel* caption = nullptr;
    // The caption is a label beside the box under the same parent, so the search starts from the
    // parent and not from the box.
    for (QLabel* label : box.parentWidget()->findChildren<QLabel*>()) {
        if (label->text() == u"Show desktop notifications"_s)
            caption = label;
    }
    ASSERT_NE(caption, nullptr);
    // Sends a press and release to the label itself. The click() helper would act on the check box
    // and skip the caption's own handling.
    QTest::mouseClick(caption, Qt::LeftButton);
    EXPECT_FALSE(box.isChecked());
    EXPECT_FALSE(services->mappingStore().config().desktopNotifications);
    QFile config(services->mappingStore().configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(config.readAll()).object().value(u"desktopNotifications"_s), QJsonValue(false));
    config.close();

    // Every check box's caption does the same.
    for (const QString& name : { u"useZpl"_s, u"openAtLogin"_s }) {
        auto& other = part<QCheckBox>(name);
        // The starting state is remembered rather than assumed, so the check holds whether the box
        // begins on or off.
        const bool was = other.isChecked();
        QLabel* otherCaption = nullptr;
        // Here the caption is recognised by its buddy, the widget a label stands for. Labels that
        // belong to something else leave the match found so far unchanged.
        for (QLabel* label : other.parentWidget()->findChildren<QLabel*>())
            otherCaption = label->buddy() == &other ? label : otherCaption;
        ASSERT_NE(otherCaption, nullptr) << name.toStdString();
        QTest::mouseClick(otherCaption, Qt::LeftButton);
        EXPECT_NE(other.isChecked(), was) << name.toStdString();
    }
    QTest::mouseClick(caption, Qt::LeftButton);
    EXPECT_TRUE(services->mappingStore().config().desktopNotifications);
    saveScreenshot(*pane, u"settings-notifications"_s);
}

TEST_F(SettingsPaneTest, ServiceUrl)
{
    const QString defaultUrl = QString::fromUtf16(AppInfo::defaultServerUrl);
    const QString stagingFooter = u"Only change this to use a staging or development copy of Quarvel."_s;
    // An empty optional means that no override is stored and the default applies. In stored it is
    // the state before the pane opens, in storedAfter the state after saving.
    struct Case {
        QString name;
        std::optional<QString> stored;
        QString typed;
        bool pressReturn;
        std::optional<QString> storedAfter;
    };
    // Surrounding spaces and tabs are dropped before saving. Typing the default URL or nothing at
    // all removes the override instead of storing it, so both rows go from the old URL to nullopt.
    // Other text is kept as typed, even when it is no URL.
    const Case cases[] {
        { u"spaces around"_s, std::nullopt, u" \thttps://staging.quarvel.test  "_s, false,
            u"https://staging.quarvel.test"_s },
        { u"default url"_s, u"https://old.quarvel.test"_s, defaultUrl, false, std::nullopt },
        { u"empty field"_s, u"https://old.quarvel.test"_s, u""_s, true, std::nullopt },
        { u"not checked here"_s, std::nullopt, u"not a url"_s, true, u"not a url"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        services->mappingStore().update([&](AgentConfig& config) { config.serverUrlOverride = c.stored; });
        open();
        // The tooltip carries the URL in effect: the override if there is one, otherwise the
        // default. The edit field below differs, as it stays empty without an override.
        EXPECT_EQ(part<QLabel>(u"urlValue"_s).toolTip(), c.stored.value_or(defaultUrl));
        EXPECT_EQ(shown(u"resetUrlButton"_s), c.stored.has_value());
        EXPECT_EQ(section(u"Quarvel"_s).footerText(), stagingFooter);

        click(u"editUrlButton"_s);
        auto& field = part<QLineEdit>(u"urlField"_s);
        ASSERT_TRUE(field.isVisible());
        EXPECT_EQ(field.text(), c.stored.value_or(QString())) << "the stored override, not the effective URL";
        EXPECT_EQ(field.placeholderText(), defaultUrl);
        field.setText(c.typed);
        if (c.pressReturn) {
            // sendEvent delivers the key straight to the field and returns once it is handled, so
            // the result can be checked on the next line without keyboard focus or waiting.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(&field, &press);
        } else
            click(u"saveUrlButton"_s);
        EXPECT_FALSE(field.isVisible());
        EXPECT_EQ(services->mappingStore().config().serverUrlOverride, c.storedAfter);
        EXPECT_EQ(shown(u"resetUrlButton"_s), c.storedAfter.has_value());
    }

    // Cancel drops the typing; Reset removes the override.
    click(u"editUrlButton"_s);
    part<QLineEdit>(u"urlField"_s).setText(u"https://typed.quarvel.test"_s);
    saveScreenshot(*pane, u"settings-editing-url"_s);
    click(u"cancelUrlButton"_s);
    // The last row of the table left this override stored. Cancel must keep it, so the URL typed
    // above may not show up here.
    EXPECT_EQ(services->mappingStore().config().serverUrlOverride, u"not a url"_s);
    click(u"resetUrlButton"_s);
    EXPECT_EQ(services->mappingStore().config().serverUrlOverride, std::nullopt);
    EXPECT_FALSE(shown(u"resetUrlButton"_s));
}

TEST_F(SettingsPaneTest, EnvironmentUrlOutranksEditing)
{
    struct Case {
        QByteArray environment;
        bool overrides;
    };
    // A variable holding nothing but spaces and a tab counts as not set. The other value is used
    // without its surrounding spaces.
    for (const Case& c : { Case { "  \t ", false }, Case { " https://dev.quarvel.test ", true } }) {
        SCOPED_TRACE(c.environment.toStdString());
        qputenv("QUARVEL_SERVER_URL", c.environment);
        // An override is stored in both rounds, so the buttons missing in the second round are due
        // to the variable and not to there being nothing to reset.
        services->mappingStore().update(
            [](AgentConfig& config) { config.serverUrlOverride = u"https://x.test"_s; });
        open();
        EXPECT_EQ(shown(u"editUrlButton"_s), !c.overrides);
        EXPECT_EQ(shown(u"resetUrlButton"_s), !c.overrides);
        EXPECT_EQ(section(u"Quarvel"_s).footerText(),
            c.overrides ? u"Set by the QUARVEL_SERVER_URL environment variable for this launch."_s
                        : u"Only change this to use a staging or development copy of Quarvel."_s);
        if (c.overrides) {
            EXPECT_EQ(SettingsPane::environmentUrl(), u"https://dev.quarvel.test"_s);
        }
    }
}

TEST_F(SettingsPaneTest, LocalServerStatus)
{
    open();
    EXPECT_EQ(text(u"serverStatus"_s), u"Stopped"_s);
    EXPECT_FALSE(shown(u"address"_s));

    services->server().start();
    ASSERT_TRUE(services->server().state().isRunning());
    EXPECT_EQ(text(u"serverStatus"_s), u"Running"_s);
    // The port is taken from the server's state, not written here as a fixed number.
    EXPECT_EQ(text(u"address"_s), u"127.0.0.1:%1"_s.arg(services->server().state().port));
    EXPECT_TRUE(shown(u"address"_s));
    saveScreenshot(*pane, u"settings-running"_s);

    // A second set of services gives a failing server next to the running one. The pane over it is
    // declared later and so destroyed first.
    UiTestServices failing;
    failing.occupyPortWindow();
    // Started before its pane exists, so this pane must pick up the failure when it is built,
    // whereas the first pane had to follow a change.
    failing->server().start();
    SettingsPane failed(*failing);
    failed.resize(560, 900);
    failed.show();
    EXPECT_EQ(failed.findChild<QLabel*>(u"serverStatus"_s)->text(), failing->server().state().message);
    EXPECT_FALSE(failed.findChild<QLabel*>(u"address"_s)->isVisible());
    // shown() looks in the fixture's pane, whose server is running, so no retry is offered there.
    // The failed pane is searched directly.
    EXPECT_FALSE(shown(u"retryServerButton"_s));
    auto* retry = failed.findChild<QPushButton*>(u"retryServerButton"_s);
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    saveScreenshot(failed, u"settings-server-failed"_s);
    // Where the tray sends the user, the server can be started again.
    failing.releasePortWindow();
    retry->click();
    ASSERT_TRUE(failing->server().state().isRunning());
    EXPECT_EQ(failed.findChild<QLabel*>(u"serverStatus"_s)->text(), u"Running"_s);
    EXPECT_FALSE(retry->isVisible());
}

// Red texts on the pane's own colours, light and dark: the colour is
// computed from the palette and reads at 4.5:1 or better.
TEST_F(SettingsPaneTest, RedTextsReadOnLightAndDarkPalettes)
{
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow.
    const QPalette saved = QApplication::palette();
    QPalette dark = darkTestPalette();
    for (const QPalette& palette : { saved, dark }) {
        SCOPED_TRACE(palette.color(QPalette::Window).name().toStdString());
        QApplication::setPalette(palette);
        services.pair();
        open();
        auto& unpair = part<QPushButton>(u"unpairButton"_s);
        const QColor red = unpair.palette().color(QPalette::ButtonText);
        // Hue is a circle and red lies across its zero point, so 350 and 5 both count. Greys
        // report a hue of -1, which would pass the upper limit; the saturation check keeps them
        // out.
        EXPECT_TRUE(red.hslSaturationF() > 0.5 && (red.hslHue() >= 340 || red.hslHue() <= 10))
            << "not red: " << red.name().toStdString();
        EXPECT_GE(TextStyles::contrastRatio(red, unpair.palette().color(QPalette::Button)), 4.5)
            << red.name().toStdString();

        // The autostart folder cannot be made: the footer shows the error.
        QDir(services.path(u"config/autostart"_s)).removeRecursively();
        // QFile creates no missing folders, so the parent has to exist before the blocking file
        // can be opened.
        QDir().mkpath(services.path(u"config"_s));
        QFile blocker(services.path(u"config/autostart"_s));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        part<QCheckBox>(u"openAtLogin"_s).click();
        ASSERT_TRUE(section(u"Startup"_s).footerIsError());
        // The footer's label is found by its text, so that the colour can be read from the widget
        // that draws it.
        QLabel* footer = nullptr;
        for (QLabel* label : section(u"Startup"_s).findChildren<QLabel*>()) {
            if (label->text() == section(u"Startup"_s).footerText())
                footer = label;
        }
        ASSERT_TRUE(footer);
        const QColor text = footer->palette().color(footer->foregroundRole());
        EXPECT_GE(TextStyles::contrastRatio(text, footer->palette().color(QPalette::Window)), 4.5)
            << text.name().toStdString();
        QFile::remove(services.path(u"config/autostart"_s));
        // Destroys the pane before the palette changes, so the next round builds a fresh one under
        // the new colours.
        pane.reset();
    }
    QApplication::setPalette(saved);
}

// Every text of the pane, the dimmed notes and footers included, reads at
// 4.5:1 on light and dark palettes and on one whose placeholder colour is
// nearly transparent.
TEST_F(SettingsPaneTest, EveryTextReadsAtFourAndAHalfToOne)
{
    const QPalette saved = QApplication::palette();
    QPalette faint = saved;
    // An alpha of 60 out of 255 is about 0.24. Over white this black shows as a light grey of
    // roughly 1.8:1, so using the placeholder colour as it is would fail.
    faint.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 60));
    services.pair();
    // What shows of a colour with transparency is its mix with what is under it.
    const auto laid = [](const QColor& over, const QColor& under) {
        const float a = over.alphaF();
        return QColor::fromRgbF(under.redF() + (over.redF() - under.redF()) * a,
            under.greenF() + (over.greenF() - under.greenF()) * a, under.blueF() + (over.blueF() - under.blueF()) * a);
    };
    for (const QPalette& palette : {saved, darkTestPalette(), faint}) {
        SCOPED_TRACE(palette.color(QPalette::PlaceholderText).name(QColor::HexArgb).toStdString());
        QApplication::setPalette(palette);
        open();
        int checked = 0;
        for (QLabel* label : pane->findChildren<QLabel*>()) {
            // Labels in closed editors are hidden and skipped, as are empty ones, since neither
            // shows any text to read.
            if (label->text().isEmpty() || !label->isVisibleTo(pane.get()))
                continue;
            const QColor background = label->palette().color(QPalette::Window);
            const QColor text = laid(label->palette().color(label->foregroundRole()), background);
            EXPECT_GE(TextStyles::contrastRatio(text, background), 4.5)
                << label->text().left(40).toStdString() << ": " << text.name().toStdString() << " on "
                << background.name().toStdString();
            ++checked;
        }
        // Guards against a loop that passes because it found next to nothing to measure.
        EXPECT_GT(checked, 5);
        // Checks the dimmed colour directly on both backgrounds, because the labels above are
        // measured against the window colour alone.
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
            EXPECT_GE(TextStyles::contrastRatio(TextStyles::secondaryColour(palette, role), palette.color(role)), 4.5);
        pane.reset();
    }
    QApplication::setPalette(saved);
}

TEST_F(SettingsPaneTest, MarginsMatchOnBothSidesAndNothingIsClipped)
{
    services.pair();
    open();
    pane->resize(560, 700);
    auto* scroll = pane->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QWidget* viewport = scroll->viewport();
    // As it opens, and with the token editor open, the widest row.
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "token editor open" : "as it opens");
        if (editing)
            click(u"replaceTokenButton"_s);
        // Called for its effect of letting the layout settle; the image is not used. Positions
        // read before that could be out of date.
        settledGrab(*pane);
        for (FormSection* section : pane->findChildren<FormSection*>()) {
            SCOPED_TRACE(section->title().toStdString());
            // Positions are measured against the viewport, the part of the scroll area that can be
            // seen. In a viewport 560 wide, a section at 20 with width 520 leaves 20 on the right;
            // with width 560 it would leave -20 and fail.
            const int left = section->mapTo(viewport, QPoint(0, 0)).x();
            const int right = viewport->width() - (left + section->width());
            EXPECT_GE(left, 20);
            // One pixel of difference is allowed, as an odd width cannot be split evenly.
            EXPECT_GE(right, left - 1) << "content cut or pushed against the right edge";
        }
    }
}

// A screenshot shows what the running window shows: it is taken once the
// layout has settled, not at the first paint after a change of texts.
TEST_F(SettingsPaneTest, ScreenshotsShowTheSettledLayout)
{
    services.pair();
    open();
    // Changes the texts of an open pane, so the layout has work pending when the screenshot is
    // asked for.
    services->securityManager().setPairingRejected(true);
    // Both images are brought to one format first, because QImage treats images of different
    // formats as unequal.
    const QImage saved = QImage(saveScreenshot(*pane, u"settings-pairing-revoked"_s))
                             .convertToFormat(QImage::Format_ARGB32);
    QElapsedTimer waited;
    waited.start();
    // Runs the event loop for 300 ms so that any layout or repaint still pending takes place. If
    // the saved image was taken too early, the later grab differs from it.
    while (waited.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QImage later = pane->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(saved, later);
}

} // namespace
