/*
 * Checks the page an unpaired computer shows: the button that opens the pairing page in a browser,
 * the token typed by hand, and the line that follows the local server. The fixture builds services
 * first and a shown view on top of them for each test. Addresses the page hands to the desktop
 * land in a list instead of a browser, and accepted tokens are read back from the security
 * manager. The service address is changed through the mapping store while the view is up, so the
 * view has to follow it. The server changes state asynchronously, so those tests poll with
 * waitUntil().
 */
#include "pairing_view.h"

#include "local_print_server.h"
#include "main_window.h"
#include "mapping_store.h"
#include "pane_fixture.h"
#include "security_manager.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
using namespace Qt::StringLiterals;

const QString goodToken = u"tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"_s; // 64

// Takes the URLs the view hands to the desktop instead of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its name as a string, so open() has to be a slot taking a QUrl. That
    // is why this class needs Q_OBJECT and the moc include at the end.
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(u"http"_s, this, "open");
        QDesktopServices::setUrlHandler(u"https"_s, this, "open");
    }
    // Handlers are registered for the whole process, so they are taken back when the test that
    // owns them ends.
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(u"http"_s);
        QDesktopServices::unsetUrlHandler(u"https"_s);
    }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// Return pressed with the keyboard focus in `widget`; what it ignores goes
// on to its parents, as with a real key press.
void pressReturn(QWidget* widget)
{
    // A real Return carries a carriage return as its text, so the made-up event does too.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    QApplication::sendEvent(widget, &press);
}

TEST(PairingViewUrl, PairingPageOfTheServiceUrl)
{
    const std::pair<QString, std::optional<QString>> cases[] {
        { u"https://app.quarvel.com"_s, u"https://app.quarvel.com/settings/shipping?tab=lumetra"_s },
        { u"https://app.quarvel.com/"_s, u"https://app.quarvel.com/settings/shipping?tab=lumetra"_s },
        { u"http://localhost:8080///"_s, u"http://localhost:8080/settings/shipping?tab=lumetra"_s },
        { u"https://example.com/quarvel/"_s, u"https://example.com/quarvel/settings/shipping?tab=lumetra"_s },
        { u"not a url"_s, std::nullopt },
        { u""_s, std::nullopt },
        { u"https://exa mple.com"_s, std::nullopt },
    };
    for (const auto& [base, expected] : cases) {
        SCOPED_TRACE(base.toStdString());
        const auto url = PairingView::pairingPageUrl(base);
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, expected);
    }
}

class PairingViewTest : public PaneFixture {
protected:
    void SetUp() override
    {
        // The view is built on the services, so they have to exist before it and it is dropped
        // before them.
        makeServices();
        view = std::make_unique<PairingView>(*services);
        view->resize(640, 560);
        view->show();
    }
    void TearDown() override { view.reset(); }

    // Declared before the view, so it is still there to take addresses for as long as the view
    // lives.
    UrlCatcher catcher; // no browser ever opens
    std::unique_ptr<PairingView> view;
};

// The limits are tried on both sides: 31 characters are refused and 32 accepted. The token with a
// space inside is long enough at 37, so the space alone must refuse it, while a line break at the
// end is trimmed.
TEST_F(PairingViewTest, PairIsEnabledOnlyForAWellFormedToken)
{
    const std::pair<QString, bool> cases[] {
        { goodToken, true },
        { goodToken + u"\n"_s, true }, // pasted with its line break
        { QString(31, u'a'), false },
        { QString(32, u'a'), true },
        { u"tok_0123456789abcdef 0123456789abcdef"_s, false },
        { u""_s, false },
    };
    view->pasteTokenButton().click();
    for (const auto& [text, enabled] : cases) {
        SCOPED_TRACE(text.toStdString());
        view->tokenField().setText(text);
        EXPECT_EQ(view->pairButton().isEnabled(), enabled);
    }
}

TEST_F(PairingViewTest, TokenFieldIsMaskedWithItsPlaceholder)
{
    EXPECT_FALSE(view->isManualEntryOpen());
    EXPECT_EQ(view->pasteTokenButton().text(), u"Pairing a different computer? Paste a token instead");
    view->pasteTokenButton().click();
    EXPECT_TRUE(view->isManualEntryOpen());
    EXPECT_EQ(view->tokenField().echoMode(), QLineEdit::Password);
    EXPECT_EQ(view->tokenField().placeholderText(), u"64-character token");
    // Only part of a token is typed, enough for the screenshot to show that the field hides it.
    view->tokenField().setText(goodToken.left(20));
    saveScreenshot(*view, u"pairing-view-token"_s);
}

TEST_F(PairingViewTest, CancelDiscardsTheTypedToken)
{
    view->pasteTokenButton().click();
    view->tokenField().setText(goodToken);
    view->cancelButton().click();
    EXPECT_FALSE(view->isManualEntryOpen());
    // The entry is opened a second time because a hidden field could still hold the old text;
    // Cancel has to clear it, not just hide it.
    view->pasteTokenButton().click();
    EXPECT_TRUE(view->tokenField().text().isEmpty());
    EXPECT_FALSE(services->securityManager().hasToken());
}

TEST_F(PairingViewTest, ReturnStoresOnlyAWellFormedToken)
{
    view->pasteTokenButton().click();
    // One character short of the minimum. Return must obey the same rule as the Pair button and
    // not store what the button would refuse.
    view->tokenField().setText(QString(31, u'a'));
    pressReturn(&view->tokenField());
    EXPECT_FALSE(services->securityManager().hasToken());
    EXPECT_EQ(view->tokenField().text(), QString(31, u'a')) << "a malformed token is left as typed";

    // Blanks and line breaks around the token are trimmed before storing, so the token read back
    // equals the bare one. The field is emptied afterwards and no longer holds the token.
    view->tokenField().setText(u"  "_s + goodToken + u"\n"_s);
    pressReturn(&view->tokenField());
    EXPECT_TRUE(services->securityManager().hasToken());
    EXPECT_EQ(services->securityManager().readToken(), goodToken);
    EXPECT_TRUE(view->tokenField().text().isEmpty());
}

TEST_F(PairingViewTest, OpenQuarvelOpensThePairingPageOrIsDisabled)
{
    services->mappingStore().update([](AgentConfig& c) { c.serverUrlOverride = u"http://localhost:9/"_s; });
    ASSERT_TRUE(view->openButton().isEnabled());
    view->openButton().click();
    // Return outside the token field presses the page's main button.
    pressReturn(view.get());
    EXPECT_EQ(catcher.opened,
        (QList<QUrl> { QUrl(u"http://localhost:9/settings/shipping?tab=lumetra"_s),
            QUrl(u"http://localhost:9/settings/shipping?tab=lumetra"_s) }));

    // The address changes under a view already shown. The button goes off, and Return on the page
    // must do nothing either, so the list stays at the two addresses from before.
    services->mappingStore().update([](AgentConfig& c) { c.serverUrlOverride = u"not a url"_s; });
    EXPECT_FALSE(view->openButton().isEnabled());
    pressReturn(view.get());
    EXPECT_EQ(catcher.opened.size(), 2);
}

// No browser to open the page (the offscreen desktop has none once the
// test's own handler is gone): the view says so and gives the address.
TEST_F(PairingViewTest, OpenQuarvelSaysSoWhenNoBrowserOpens)
{
    services->mappingStore().update([](AgentConfig& c) { c.serverUrlOverride = u"http://localhost:9/"_s; });
    EXPECT_EQ(view->openFailureText(), QString());
    // Removing the http handler is enough, because the address set above is an http one.
    QDesktopServices::unsetUrlHandler(u"http"_s);
    view->openButton().click();
    EXPECT_EQ(view->openFailureText(),
        u"No web browser opened. Open this address in a browser on this computer: "
        u"http://localhost:9/settings/shipping?tab=lumetra"_s);
    view->resize(640, 560);
    view->show();
    saveScreenshot(*view, u"pairing-view-no-browser"_s);
    // A browser that opens takes the line away.
    QDesktopServices::setUrlHandler(u"http"_s, &catcher, "open");
    view->openButton().click();
    EXPECT_EQ(view->openFailureText(), QString());
}

// A token of the wrong shape says why "Pair" stays off.
TEST_F(PairingViewTest, AWrongTokenSaysWhy)
{
    view->pasteTokenButton().click();
    struct Case {
        QString typed;
        QString hint;
    };
    // The hint appears only when there is something to correct, so an empty field says nothing.
    // The token split by a space has 65 characters, within the length limits, so only the rule
    // about spaces can apply; the counts 9 and 31 are those of the typed text.
    const Case cases[] {
        { u""_s, u""_s },
        { u"tok_short"_s, u"A pairing token from Quarvel has 32 to 256 characters; this one has 9."_s },
        { goodToken.left(31), u"A pairing token from Quarvel has 32 to 256 characters; this one has 31."_s },
        { goodToken.left(20) + u" "_s + goodToken.mid(20), u"A pairing token has no spaces or line breaks inside. Copy it again from Quarvel."_s },
        { goodToken, u""_s },
        { goodToken + u"\n"_s, u""_s },
    };
    for (const Case& c : cases) {
        view->tokenField().setText(c.typed);
        EXPECT_EQ(view->tokenHint(), c.hint) << c.typed.toStdString();
    }
    view->tokenField().setText(u"tok_short"_s);
    view->resize(640, 560);
    view->show();
    saveScreenshot(*view, u"pairing-view-token-hint"_s);
}

// "Waiting for Quarvel…" does not spin for ever: past its time it says
// what to do; opening Quarvel again starts the wait anew.
TEST_F(PairingViewTest, WaitingEndsWithWhatToDo)
{
    // Shortens the wait for the test. It is set before the server starts because the wait begins
    // once the server is running.
    view->setWaitingLimit(300);
    services->server().start();
    ASSERT_TRUE(waitUntil([&] { return services->server().state().isRunning(); }));
    EXPECT_EQ(view->listeningText(), u"Waiting for Quarvel…");
    // First waits for the text to change at all, then compares it exactly, so a wrong wording
    // shows up as a mismatch and not as a timeout.
    ASSERT_TRUE(waitUntil([&] { return view->listeningText() != u"Waiting for Quarvel…"; }, 10000));
    EXPECT_EQ(view->listeningText(),
        u"Still waiting for Quarvel. In Quarvel, choose Pair a computer, or paste a token below."_s);
    view->resize(640, 560);
    view->show();
    saveScreenshot(*view, u"pairing-view-still-waiting"_s);
    services->mappingStore().update([](AgentConfig& c) { c.serverUrlOverride = u"http://localhost:9/"_s; });
    view->openButton().click();
    EXPECT_EQ(view->listeningText(), u"Waiting for Quarvel…");
}

TEST_F(PairingViewTest, ListeningLineFollowsTheServer)
{
    EXPECT_EQ(view->listeningText(), u"") << "stopped: no line";

    // Every port of the window taken: the server fails with its message.
    std::vector<std::unique_ptr<QTcpServer>> blockers;
    // With all ports of the window held, the server has none to fall back on. A port already used
    // by another program on the machine stops the test here, at the assertion.
    for (const quint16 port : LocalPrintServer::portWindow) {
        blockers.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(blockers.back()->listen(QHostAddress::LocalHost, port));
    }
    services->server().start();
    ASSERT_TRUE(waitUntil([&] { return services->server().state().kind == ServerState::Kind::failed; }));
    EXPECT_EQ(view->listeningText(), services->server().state().message);
    // Needed beside the comparison above, which would also hold if the message and the line were
    // both empty.
    EXPECT_FALSE(view->listeningText().isEmpty());
    saveScreenshot(*view, u"pairing-view-failed"_s);

    // Destroying the blockers frees their ports, and start() is called again on the failed server,
    // which has to recover from that state.
    blockers.clear();
    services->server().start();
    ASSERT_TRUE(waitUntil([&] { return services->server().state().isRunning(); }));
    EXPECT_EQ(view->listeningText(), u"Waiting for Quarvel…");
    saveScreenshot(*view, u"pairing-view"_s);
}

// The window opened on an unpaired computer: Return, the first key a person
// presses, opens Quarvel without a click into the page first.
TEST_F(PairingViewTest, TheWindowTakesReturnOnFirstShow)
{
    // The fixture's own view is removed so that only the window's page can take the focus and the
    // key.
    view.reset();
    MainWindow window(*services);
    window.show();
    // Without an active window the application has no focus widget to ask for.
    QApplication::setActiveWindow(&window);
    settledGrab(window);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    auto* button = qobject_cast<QPushButton*>(focused);
    ASSERT_NE(button, nullptr) << focused->metaObject()->className();
    EXPECT_EQ(button->text(), u"Open Quarvel");
    pressKey(focused, Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    ASSERT_EQ(catcher.opened.size(), 1);
    // The test sets no service address, so only the end of the opened URL is compared.
    EXPECT_TRUE(catcher.opened.constFirst().toString().endsWith(u"/settings/shipping?tab=lumetra"_s));
}

// The link under the button keeps its whole line at any font size.
TEST_F(PairingViewTest, TheTokenLinkIsNeverClipped)
{
    settledGrab(*view);
    const QPushButton& link = view->pasteTokenButton();
    // The size hint grows with the font, so comparing against it holds at any font size where a
    // fixed number would not.
    EXPECT_GE(link.width(), link.sizeHint().width());
}

// A link reached with Tab shows that it has the focus.
TEST_F(PairingViewTest, TheLinkShowsItsFocus)
{
    QApplication::setActiveWindow(view.get());
    QPushButton& link = view->pasteTokenButton();
    // The first picture must show the link without focus, whatever the view focused when it
    // opened.
    link.clearFocus();
    const QImage without = settledGrab(link);
    // The reason matters: the frame is meant for a link reached by keyboard, and a widget can tell
    // Tab from other ways of gaining focus.
    link.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(link.hasFocus());
    const QImage with = settledGrab(link);
    EXPECT_NE(with, without);
    // Any change would make the two pictures differ, so this looks at the middle pixel of the top
    // row, where a frame along the edge has to appear.
    EXPECT_NE(with.pixelColor(with.width() / 2, 0), without.pixelColor(without.width() / 2, 0))
        << "a frame along its edge";
}

} // namespace

#include "pairing_view_test.moc"
