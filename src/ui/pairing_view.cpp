/*
 * Builds the page that pairs this computer, offering a button that opens the service's pairing
 * page in a browser and, behind a link, a field for pasting a token by hand. Two stacks carry the
 * changing parts: one follows the print server's state, the other switches between the link and
 * the token row. Signals from the server and the mapping store drive the refreshes, and the
 * constructor runs the same update methods once to set the first state. The waiting timer and the
 * spinner's hidden flag together record whether a wait is running, not counting or given up. A
 * well-formed token goes to the security manager.
 */
#include "pairing_view.h"

#include "app_services.h"
#include "brand_marks.h"
#include "busy_spinner.h"
#include "local_print_server.h"
#include "mapping_store.h"
#include "pairing_token.h"
#include "quarvel_text_field.h"
#include "security_manager.h"
#include "symbol_image.h"
#include "text_styles.h"
#include "window_wording.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TextStyles::Style;

namespace {

// The width of the page's texts: about 60 characters of its body font.
int textWidth()
{
    return QFontMetrics(TextStyles::font(Style::body)).averageCharWidth() * 60;
}

// Plain text is forced because some labels later show text from outside, such as a URL or a server
// failure; with Qt's automatic format, anything resembling HTML would be rendered as markup.
QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Shows one page of `stack` and sizes the stack to that page alone, so a
// taller hidden page leaves no gap.
void showPage(QStackedWidget* stack, int index)
{
    // QStackedWidget normally takes the size of its largest page. A page whose policy is Ignored
    // counts as zero in that calculation, so each switch has to set the policy on all pages, not
    // only on the one shown.
    for (int i = 0; i < stack->count(); ++i) {
        const auto policy = i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        stack->widget(i)->setSizePolicy(policy, policy);
    }
    stack->setCurrentIndex(index);
    // Makes the parent layout ask for the stack's size again now that the policies have changed.
    stack->updateGeometry();
}

} // namespace

// Both stacks are addressed by page number elsewhere, so the order of the addWidget calls matters.
// The signal connections come last, once the widgets their handlers touch exist.
PairingView::PairingView(AppServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 0, 32, 0);
    outer->setSpacing(0);
    outer->addSpacing(24);
    outer->addStretch(1);

    auto* badge = new QuarvelBrandBadge(64, this);
    outer->addWidget(badge, 0, Qt::AlignHCenter);
    outer->addSpacing(18);

    auto* title = makeLabel(
        u"Pair this computer with Quarvel"_s, TextStyles::font(Style::title2, QFont::DemiBold), this);
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(false);
    TextStyles::addCentred(*outer, title, QWIDGETSIZE_MAX);
    outer->addSpacing(8);

    auto* explanation
        = makeLabel(u"Open Quarvel on this computer and choose Pair a computer. Quarvel finds Lumetra "
                    u"and pairs it in one step. A computer is paired once: after that, everyone signed "
                    u"in to Quarvel on it can print, in any browser."_s,
            TextStyles::font(Style::body), this);
    explanation->setAlignment(Qt::AlignHCenter);
    TextStyles::makeSecondary(*explanation);
    TextStyles::addCentred(*outer, explanation, textWidth());
    outer->addSpacing(22);

    m_openButton = new QPushButton(u"Open Quarvel"_s, this);
    m_openButton->setMinimumWidth(QFontMetrics(TextStyles::font(Style::body)).averageCharWidth() * 24);
    m_openButton->setMinimumHeight(32);
    m_openButton->setFont(TextStyles::font(Style::body, QFont::DemiBold));
    // Outside a QDialog, Qt does not send Return to the default button by itself; keyPressEvent
    // does that for this page.
    m_openButton->setDefault(true);
    // The accent-coloured, prominent look of the page's main action.
    m_openButton->setStyleSheet(
        u"QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
        " border-radius: 7px; padding: 6px 18px; }"
        "QPushButton:pressed { background: palette(dark); }"
        "QPushButton:disabled { background: palette(midlight); color: palette(mid); }"_s);
    connect(m_openButton, &QPushButton::clicked, this, [this]() {
        // The address is read at the click, not when the page is built, so a configuration changed
        // in between is honoured.
        const auto url = currentPairingPageUrl();
        if (!url)
            return;
        // No browser: say so, with the address to open by hand.
        const bool opened = QDesktopServices::openUrl(*url);
        m_openFailed->setText(opened ? QString()
                                     : u"No web browser opened. Open this address in a browser on this "
                                       u"computer: "_s
                    + url->toString());
        m_openFailed->setVisible(!opened);
        // The wait starts afresh even when no browser opened, since the user may still open the
        // shown address by hand.
        restartWaiting();
    });
    outer->addWidget(m_openButton, 0, Qt::AlignHCenter);
    m_openFailed = makeLabel({}, TextStyles::font(Style::callout), this);
    m_openFailed->setObjectName(u"openFailed"_s);
    m_openFailed->setAlignment(Qt::AlignHCenter);
    // Lets the user copy the address out of the message.
    m_openFailed->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The explicit hide matters beyond looks: openFailureText() reads this flag to tell whether
    // there is a failure to report.
    m_openFailed->hide();
    outer->addSpacing(8);
    TextStyles::addCentred(*outer, m_openFailed, textWidth());
    outer->addSpacing(6);

    // Listening status: nothing, waiting (spinner and text) or the failure.
    m_listening = new QStackedWidget(this);
    // Page 0 is blank, page 1 is the waiting row and page 2 the failure row; updateListening()
    // selects them by these numbers.
    m_listening->addWidget(new QWidget(m_listening));
    auto* waiting = new QWidget(m_listening);
    auto* waitingRow = new QHBoxLayout(waiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    waitingRow->setSpacing(8);
    waitingRow->addStretch(1);
    m_spinner = new BusySpinner(14, waiting);
    waitingRow->addWidget(m_spinner);
    m_waitingLabel = makeLabel(u"Waiting for Quarvel…"_s, TextStyles::font(Style::callout), waiting);
    m_waitingLabel->setWordWrap(false);
    TextStyles::makeSecondary(*m_waitingLabel);
    waitingRow->addWidget(m_waitingLabel);
    waitingRow->addStretch(1);
    m_listening->addWidget(waiting);
    auto* failed = new QWidget(m_listening);
    auto* failedRow = new QHBoxLayout(failed);
    failedRow->setContentsMargins(0, 0, 0, 0);
    failedRow->setSpacing(6);
    failedRow->addStretch(1);
    auto* failedIcon = new QLabel(failed);
    failedIcon->setPixmap(symbolPixmap(Symbol::warningTriangle, 16, Qt::black, devicePixelRatioF()));
    failedRow->addWidget(failedIcon, 0, Qt::AlignTop);
    m_failureLabel = makeLabel({}, TextStyles::font(Style::callout), failed);
    m_failureLabel->setAlignment(Qt::AlignHCenter);
    TextStyles::makeSecondary(*m_failureLabel);
    // With 1000 shares against 1 for the stretch on each side, the label takes nearly the whole
    // row until it reaches its maximum width; the stretches then share what is left and keep it
    // centred.
    failedRow->addWidget(m_failureLabel, 1000);
    m_failureLabel->setMaximumWidth(textWidth());
    failedRow->addStretch(1);
    m_listening->addWidget(failed);
    outer->addWidget(m_listening);

    // Manual entry: the link that opens it, or the token row.
    m_manualEntry = new QStackedWidget(this);
    auto* closed = new QWidget(m_manualEntry);
    auto* closedRow = new QHBoxLayout(closed);
    closedRow->setContentsMargins(0, 16, 0, 0);
    m_pasteTokenButton = new QPushButton(u"Pairing a different computer? Paste a token instead"_s, closed);
    m_pasteTokenButton->setFont(TextStyles::font(Style::callout));
    TextStyles::makeLinkButton(*m_pasteTokenButton);
    // Keeps the link reachable with Tab as well as by click.
    m_pasteTokenButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_pasteTokenButton, &QPushButton::clicked, this, [this]() { setManualEntryOpen(true); });
    closedRow->addWidget(m_pasteTokenButton, 0, Qt::AlignHCenter);
    m_manualEntry->addWidget(closed);

    auto* open = new QWidget(m_manualEntry);
    auto* column = new QVBoxLayout(open);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        makeLabel(u"Pairing token from Quarvel"_s, TextStyles::font(Style::callout, QFont::Medium), open));
    auto* tokenRow = new QHBoxLayout;
    tokenRow->setSpacing(8);
    m_tokenField = new QLineEdit(open);
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setPlaceholderText(u"64-character token"_s);
    m_tokenField->setAccessibleName(u"Pairing token"_s);
    m_tokenField->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    applyQuarvelTextFieldStyle(*m_tokenField);
    tokenRow->addWidget(m_tokenField, 1);
    m_pairButton = new QPushButton(u"Pair"_s, open);
    // An empty field emits no textChanged at the start, so the disabled state is set here by hand.
    m_pairButton->setEnabled(false);
    tokenRow->addWidget(m_pairButton);
    column->addLayout(tokenRow);
    m_tokenHint = makeLabel({}, TextStyles::font(Style::caption), open);
    m_tokenHint->setObjectName(u"tokenHint"_s);
    m_tokenHint->hide();
    column->addWidget(m_tokenHint);
    m_cancelButton = new QPushButton(u"Cancel"_s, open);
    m_cancelButton->setFont(TextStyles::font(Style::callout));
    TextStyles::makeLinkButton(*m_cancelButton);
    column->addWidget(m_cancelButton, 0, Qt::AlignLeft);
    m_manualEntry->addWidget(open);
    // The link keeps its whole line, whatever the font.
    TextStyles::addCentred(
        *outer, m_manualEntry, std::max(textWidth(), m_pasteTokenButton->sizeHint().width() + 8));
    outer->addSpacing(24);
    outer->addStretch(1);
    outer->addSpacing(24);

    // This also runs when the field is cleared by Cancel or after saving, which takes the hint
    // away along with the text.
    connect(m_tokenField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_pairButton->setEnabled(PairingToken::isWellFormed(text));
        updateTokenHint(text);
    });
    m_waitingTimer.setSingleShot(true);
    m_waitingTimer.setInterval(waitingLimitMs);
    // Hiding the spinner doubles as the record that the wait ran out: updateListening() does not
    // start the timer again while it is hidden, and only restartWaiting() brings it back. The
    // longer text needs word wrap, which the short one has switched off.
    connect(&m_waitingTimer, &QTimer::timeout, this, [this]() {
        // Past this, nothing is on its way: say what to do instead of
        // spinning on.
        m_spinner->hide();
        m_waitingLabel->setWordWrap(true);
        m_waitingLabel->setText(u"Still waiting for Quarvel. In Quarvel, choose Pair a computer, or paste "
                                u"a token below."_s);
    });
    m_tokenField->installEventFilter(this);
    connect(m_pairButton, &QPushButton::clicked, this, &PairingView::save);
    connect(m_cancelButton, &QPushButton::clicked, this, [this]() {
        // Emptied before the row closes, so a half-typed token is not there when it is opened
        // again.
        m_tokenField->clear();
        setManualEntryOpen(false);
    });

    connect(&m_services.server(), &LocalPrintServer::stateChanged, this, &PairingView::updateListening);
    connect(&m_services.mappingStore(), &MappingStore::configChanged, this, &PairingView::updateOpenButton);
    // The signals report later changes only, so the present state is applied once here.
    updateListening();
    updateOpenButton();
    setManualEntryOpen(false);
}

// Strips slashes from both ends and appends the path of the pairing page. For "/a.b/" the loops
// stop at start 1 and end 4, leaving "a.b". Returns nothing unless the result is an absolute URL
// with a host, so a value without a scheme is refused.
std::optional<QUrl> PairingView::pairingPageUrl(const QString& serviceUrl)
{
    qsizetype start = 0;
    qsizetype end = serviceUrl.size();
    while (start < end && serviceUrl.at(start) == u'/')
        ++start;
    while (end > start && serviceUrl.at(end - 1) == u'/')
        --end;
    const QString text = serviceUrl.mid(start, end - start) + u"/settings/shipping?tab=lumetra"_s;
    const QUrl url(text, QUrl::StrictMode);
    // An empty value, or one made only of slashes, leaves just the appended path; that is a
    // relative URL and is refused here.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> PairingView::currentPairingPageUrl() const
{
    return pairingPageUrl(m_services.mappingStore().config().effectiveServerUrl());
}

// Reads the label of the page that updateListening() shows for the current state, so while the
// server runs this is either the short waiting text or the one set when the wait ran out. Empty
// while starting or stopped.
QString PairingView::listeningText() const
{
    switch (m_services.server().state().kind) {
    case ServerState::Kind::running:
        return m_waitingLabel->text();
    case ServerState::Kind::failed:
        return m_failureLabel->text();
    case ServerState::Kind::starting:
    case ServerState::Kind::stopped:
        break;
    }
    return {};
}

bool PairingView::isManualEntryOpen() const
{
    return m_manualEntry->currentIndex() == 1;
}

namespace {
// Qt reports the main Return key and the keypad's Enter as different keys; both count. The type
// check has to come first, because only a key event may be cast to QKeyEvent.
bool isReturn(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

bool PairingView::eventFilter(QObject* watched, QEvent* event)
{
    // Return in the token field saves the token and goes no further: it
    // must not reach the page's default button.
    if (watched == m_tokenField && isReturn(event)) {
        save();
        // The key is consumed even if save() turned the token down, so Return on a malformed token
        // does not open the browser.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PairingView::keyPressEvent(QKeyEvent* event)
{
    // "Open Quarvel" is the page's default action.
    if (isReturn(event)) {
        if (m_openButton->isEnabled())
            m_openButton->click();
        // Accepted even while the button is disabled, so that Return does not travel on to a
        // parent widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PairingView::showEvent(QShowEvent* event)
{
    // The environment can name another service between two showings.
    updateOpenButton();
    QWidget::showEvent(event);
}

// The button is enabled exactly when a valid pairing address can be built from the current
// configuration.
void PairingView::updateOpenButton()
{
    m_openButton->setEnabled(currentPairingPageUrl().has_value());
}

// A wait in progress starts over with the new limit instead of keeping the time already spent: ten
// seconds into a wait, a limit of 5000 gives five more seconds.
void PairingView::setWaitingLimit(int milliseconds)
{
    m_waitingTimer.setInterval(milliseconds);
    if (m_waitingTimer.isActive())
        m_waitingTimer.start();
}

// Undoes what the timeout did to the row: the spinner returns, and the short text stands on one
// line again.
void PairingView::restartWaiting()
{
    m_spinner->show();
    m_waitingLabel->setWordWrap(false);
    m_waitingLabel->setText(u"Waiting for Quarvel…"_s);
    // Time counts only while the server runs. If it does not, the visible spinner lets
    // updateListening() start the timer once the running state is reported.
    if (m_services.server().state().isRunning())
        m_waitingTimer.start();
}

QString PairingView::openFailureText() const
{
    // isHidden() reflects only the label's own flag, so the answer is right even while the page or
    // its window is not on screen; isVisible() would be false then.
    return m_openFailed->isHidden() ? QString() : m_openFailed->text();
}

QString PairingView::tokenHint() const
{
    return m_tokenHint->isHidden() ? QString() : m_tokenHint->text();
}

// Explains a token that cannot be accepted yet. An empty or blank field gets no hint, and neither
// does a well-formed token.
void PairingView::updateTokenHint(const QString& text)
{
    // Spaces around a pasted token are left out of the length that is checked and shown in the
    // hint.
    const QString trimmed = text.trimmed();
    QString hint;
    if (!trimmed.isEmpty() && !PairingToken::isWellFormed(text)) {
        const qsizetype length = PairingToken::characterCount(trimmed);
        // Length is judged first, so the hint about spaces and line breaks appears only for a
        // malformed token whose length is accepted.
        if (!PairingToken::hasAcceptedLength(trimmed))
            hint = u"A pairing token from Quarvel has %1 to %2 characters; this one has %3."_s
                       .arg(PairingToken::minLength)
                       .arg(PairingToken::maxLength)
                       .arg(length);
        else
            hint = u"A pairing token has no spaces or line breaks inside. Copy it again from Quarvel."_s;
    }
    m_tokenHint->setText(hint);
    m_tokenHint->setVisible(!hint.isEmpty());
    if (!hint.isEmpty()) {
        // The colour is worked out from the present background each time a hint appears, so it
        // suits the palette in use at that moment.
        QPalette palette = m_tokenHint->palette();
        palette.setColor(QPalette::WindowText, TextStyles::errorColour(palette.color(QPalette::Window)));
        m_tokenHint->setPalette(palette);
    }
}

// Shows the page that fits the server's state and keeps the waiting timer in step with it.
// Repeated reports of the running state do not prolong a wait, as an active timer is left alone.
void PairingView::updateListening()
{
    const ServerState& state = m_services.server().state();
    // Stopped in every other state so that the wait cannot run out while the server is not
    // listening. A wait that had not run out gets its full limit again when the server is back.
    if (state.kind != ServerState::Kind::running)
        m_waitingTimer.stop();
    switch (state.kind) {
    case ServerState::Kind::running:
        // A spinner that has given up stays so until the user acts again.
        if (!m_waitingTimer.isActive() && !m_spinner->isHidden())
            m_waitingTimer.start();
        showPage(m_listening, 1);
        return;
    case ServerState::Kind::failed:
        m_failureLabel->setText(WindowWording::forWindow(state.message));
        showPage(m_listening, 2);
        return;
    case ServerState::Kind::starting:
    case ServerState::Kind::stopped:
        showPage(m_listening, 0);
        return;
    }
}

// Switches between the link and the token row. The focus proxy moves along with the page, and
// opening also puts the cursor in the field so that a token can be pasted at once.
void PairingView::setManualEntryOpen(bool open)
{
    showPage(m_manualEntry, open ? 1 : 0);
    // Focus given to the view goes to what Return acts on.
    setFocusProxy(open ? static_cast<QWidget*>(m_tokenField) : m_openButton);
    if (open)
        m_tokenField->setFocus(Qt::OtherFocusReason);
}

void PairingView::save()
{
    const QString token = m_tokenField->text();
    // Return in the field arrives here without passing the Pair button, so its disabled state is
    // no guard and the token is checked again.
    if (!PairingToken::isWellFormed(token))
        return;
    m_services.securityManager().storeToken(token);
    // Storing may already have replaced this view; the field is emptied
    // either way, so a failed store leaves nothing behind.
    m_tokenField->clear();
}
