/*
 * Shows the settings as a scrolling column of sections and passes what the user changes to the
 * service that keeps it. A build method per section makes the widgets and connects their clicks;
 * sections whose content can change also have an update method that redraws them from the
 * service's current state. The usual path is a click, a call to a service, the service's change
 * signal and then the update method. The pane's own state is small, such as whether the token row
 * or the URL editor is open, and handlers that change it call the update method themselves. Update
 * methods use the widgets without checking them, so the builders have to run first.
 */
#include "settings_pane.h"

#include "app_info.h"
#include "app_services.h"
#include "elided_label.h"
#include "form_section.h"
#include "local_print_server.h"
#include "login_item_manager.h"
#include "mapping_store.h"
#include "pairing_token.h"
#include "quarvel_text_field.h"
#include "saved_labels.h"
#include "security_manager.h"
#include "symbol_image.h"
#include "text.h"
#include "text_styles.h"
#include "ui_pictures.h"
#include "window_wording.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int iconSize = 16;

// An icon and a text side by side; the icon hides while it has none.
QWidget* iconText(QWidget* parent, QLabel*& icon, QLabel*& text)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Both pointers are the caller's own members, set here through the references. The box owns
    // the labels, so they live as long as the row does.
    icon = new QLabel(box);
    icon->setFixedSize(iconSize, iconSize);
    text = new QLabel(box);
    layout->addWidget(icon);
    layout->addWidget(text);
    return box;
}

// No status hides the label, and a hidden label takes no room in the layout, so the text moves to
// the left edge. An old pixmap may stay in it, since showing it again also sets a new one.
void setIcon(QLabel& label, std::optional<UiPictures::Status> status)
{
    label.setVisible(status.has_value());
    // The same drawn symbols as the printers pane, sharp at any scale.
    if (status) {
        // Anything that is neither ok nor warning gets the octagon, so a further status value
        // would show as the most serious one.
        const Symbol symbol = *status == UiPictures::Status::ok ? Symbol::checkmarkCircle
            : *status == UiPictures::Status::warning            ? Symbol::warningTriangle
                                                                : Symbol::xmarkOctagon;
        label.setPixmap(symbolPixmap(symbol, iconSize, Qt::black, label.devicePixelRatioF()));
    }
}

QLabel* noteLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    TextStyles::makeSecondary(*label);
    return label;
}

// A check box whose frame shows on dark colour schemes too. Fusion (Qt's
// own style, and qt6ct's) draws the frame a shade darker than the window
// colour, which vanishes on a dark field: the window colour moves towards
// the text colour until the frame stands out at 3:1.
void keepFrameVisible(QCheckBox& box)
{
    QPalette palette = box.palette();
    const QColor base = palette.color(QPalette::Base);
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::Text);
    // Tries 21 mixes from the plain window colour (t = 0) to the text colour (t = 1) and takes the
    // first that passes. With a window channel of 32 and a text channel of 255, step 10 gives 32 +
    // 223 × 0.5, about 143. darker(140) divides the brightness by 1.4, about 102, and that is the
    // shade compared with the field. Step 20 is accepted whatever its contrast, so the loop always
    // ends with a choice.
    for (int step = 0; step <= 20; ++step) {
        const qreal t = step / 20.0;
        const QColor candidate = QColor::fromRgbF(window.redF() + (text.redF() - window.redF()) * t,
            window.greenF() + (text.greenF() - window.greenF()) * t,
            window.blueF() + (text.blueF() - window.blueF()) * t);
        if (TextStyles::contrastRatio(candidate.darker(140), base) >= 3.0 || step == 20) {
            // At step 0 the window colour is good enough as it is, and the box keeps its inherited
            // palette. Otherwise only the Window role changes; the field and text colours stay.
            if (step > 0) {
                palette.setColor(QPalette::Window, candidate);
                box.setPalette(palette);
            }
            return;
        }
    }
}

// Auto-default is off so that the button does not answer Enter pressed elsewhere if the pane sits
// in a dialog. The minimum width is the size hint plus two average characters: a hint of 80 with
// characters 7 wide gives 94. It is measured once, from the text passed in.
QPushButton* button(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    // The style pads long texts barely at all: a character's width each side.
    b->setMinimumWidth(b->sizeHint().width() + 2 * b->fontMetrics().averageCharWidth());
    return b;
}

// Moves widgets that already exist into a new row. The leading stretch takes the spare width,
// which pushes them to the right in the order given. From then on the row is their parent, so
// showing or hiding the row covers them all.
QWidget* buttonRow(QWidget* parent, std::initializer_list<QWidget*> buttons)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    for (QWidget* b : buttons) {
        b->setParent(row);
        layout->addWidget(b);
    }
    return row;
}

// An override that is empty after trimming counts as none, so Reset is not offered for it.
bool hasCustomUrl(const AgentConfig& config)
{
    return config.serverUrlOverride && !Text::trimmedBlanks(*config.serverUrlOverride).isEmpty();
}

// The abbreviated weekday with the locale's short time (hour, minute and,
// where the locale has one, the AM/PM marker); some locales' short time
// carries seconds, which are left out.
QString runningSince(const QDateTime& launchedAt)
{
    const QLocale locale;
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Removes the seconds together with the separator before them: "HH:mm:ss" becomes "HH:mm",
    // "h:mm:ss AP" becomes "h:mm AP" and "HH.mm.ss" becomes "HH.mm". A format without seconds
    // passes unchanged.
    timeFormat.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    return locale.toString(launchedAt.toLocalTime(), QStringLiteral("ddd ") + timeFormat);
}
} // namespace

SettingsPane::SettingsPane(AppServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form reflows to the width it gets; it never scrolls sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 18, 24, 24);
    layout->setSpacing(18);
    auto* title = new QLabel(QStringLiteral("Settings"), content);
    title->setObjectName(QStringLiteral("paneTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    layout->addWidget(title);

    // Each builder sets its section's member pointer. The loop after this one copies those
    // pointers into its list when it starts, so merging the two loops or swapping them would add
    // null sections.
    for (auto build : { &SettingsPane::buildPairing, &SettingsPane::buildStartup, &SettingsPane::buildLabels,
             &SettingsPane::buildNotifications, &SettingsPane::buildSavedLabels, &SettingsPane::buildQuarvel,
             &SettingsPane::buildLocalServer, &SettingsPane::buildAbout })
        (this->*build)();
    // This list sets the order on screen. The sections were created with the pane as parent;
    // adding them to this layout moves them into the scrolled content.
    for (FormSection* section :
        { m_pairing, m_startup, m_labels, m_notifications, m_savedLabels, m_quarvel, m_localServer, m_about })
        layout->addWidget(section);
    layout->addStretch(1);
    scroll->setWidget(content);

    const SecurityManager& security = services.securityManager();
    connect(&security, &SecurityManager::hasTokenChanged, this, &SettingsPane::updatePairing);
    connect(&security, &SecurityManager::pairingRejectedChanged, this, &SettingsPane::updatePairing);
    connect(&services.loginItemManager(), &LoginItemManager::isEnabledChanged, this,
        &SettingsPane::updateStartup);
    // The store has one signal for the whole configuration, so three sections listen to it. Their
    // own click handlers rely on it too: they only write to the store, and the widgets follow from
    // here.
    connect(&services.mappingStore(), &MappingStore::configChanged, this, &SettingsPane::updateLabels);
    connect(&services.mappingStore(), &MappingStore::configChanged, this, &SettingsPane::updateNotifications);
    connect(&services.mappingStore(), &MappingStore::configChanged, this, &SettingsPane::updateQuarvel);
    connect(&services.server(), &LocalPrintServer::stateChanged, this, &SettingsPane::updateLocalServer);
    connect(&services.savedLabels(), &SavedLabels::countChanged, this, &SettingsPane::updateSavedLabels);

    // The flags may have changed behind the agent's back since it last looked.
    services.loginItemManager().refresh();
    // The signals report later changes only, so the sections are filled once by hand. About has no
    // update method, because its builder already sets its final texts.
    updatePairing();
    updateStartup();
    updateLabels();
    updateNotifications();
    updateSavedLabels();
    updateQuarvel();
    updateLocalServer();
}

// An unset variable and one that is empty after trimming both give none, so a blank value does not
// lock the URL section.
std::optional<QString> SettingsPane::environmentUrl()
{
    const QString value = Text::trimmedBlanks(qEnvironmentVariable("QUARVEL_SERVER_URL"));
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// Builds the rows for every pairing state at once: status, note, token entry, the buttons of a
// paired computer and the button of an unpaired one. updatePairing() then picks the visible ones,
// so no row is created or destroyed later.
void SettingsPane::buildPairing()
{
    m_pairing = new FormSection(QStringLiteral("Pairing"), this);
    m_pairing->setObjectName(QStringLiteral("section:Pairing"));
    m_pairing->addRow(QStringLiteral("This computer"), iconText(m_pairing, m_pairingIcon, m_pairingValue));
    m_pairingValue->setObjectName(QStringLiteral("pairingValue"));

    m_pairingNote = noteLabel(m_pairing);
    m_pairingNote->setObjectName(QStringLiteral("pairingNote"));
    m_pairingNoteRow = m_pairing->addRow(m_pairingNote);

    m_tokenField = new QLineEdit(m_pairing);
    m_tokenField->setObjectName(QStringLiteral("tokenField"));
    // Hides the characters, so a pasted token cannot be read off the screen.
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setPlaceholderText(QStringLiteral("Pairing token from Quarvel"));
    m_tokenField->setAccessibleName(QStringLiteral("New token"));
    m_tokenField->setMinimumWidth(m_tokenField->fontMetrics().averageCharWidth() * 20);
    m_tokenField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyQuarvelTextFieldStyle(*m_tokenField);
    QPushButton* cancel = button(QStringLiteral("Cancel"), m_pairing);
    cancel->setObjectName(QStringLiteral("cancelTokenButton"));
    m_replace = button(QStringLiteral("Replace"), m_pairing);
    m_replace->setObjectName(QStringLiteral("replaceButton"));
    m_tokenRow = m_pairing->addRow(
        QStringLiteral("New token"), buttonRow(m_pairing, { m_tokenField, cancel, m_replace }));

    m_replaceToken = button(QStringLiteral("Replace Token…"), m_pairing);
    m_replaceToken->setObjectName(QStringLiteral("replaceTokenButton"));
    QPushButton* unpair = button(QStringLiteral("Unpair This Computer…"), m_pairing);
    unpair->setObjectName(QStringLiteral("unpairButton"));
    // A red that reads on the button's own colour, light or dark.
    QPalette unpairPalette = unpair->palette();
    unpairPalette.setColor(
        QPalette::ButtonText, TextStyles::errorColour(unpairPalette.color(QPalette::Button)));
    unpair->setPalette(unpairPalette);
    m_pairingButtons = m_pairing->addRow(buttonRow(m_pairing, { m_replaceToken, unpair }));
    // Pairing itself happens in the printers pane; from here it is one click.
    QPushButton* pair = button(QStringLiteral("Pair This Computer…"), m_pairing);
    pair->setObjectName(QStringLiteral("pairButton"));
    m_pairRow = m_pairing->addRow(buttonRow(m_pairing, { pair }));
    connect(pair, &QPushButton::clicked, this, [this]() { m_services.requestMainWindow(Pane::printers); });

    // Replace is available only while the text has the form of a token. Clearing the field runs
    // this as well, so the button is off again the next time the row opens.
    connect(m_tokenField, &QLineEdit::textChanged, this,
        [this](const QString& text) { m_replace->setEnabled(PairingToken::isWellFormed(text)); });
    connect(m_replaceToken, &QPushButton::clicked, this, [this]() {
        m_isReplacingToken = true;
        updatePairing();
        // Comes after updatePairing(), which puts the row on screen; before that the field is
        // hidden and cannot take the keyboard at once.
        m_tokenField->setFocus();
    });
    // Clears the field as well as closing the row, so a half-typed token is neither kept in a
    // hidden widget nor shown the next time.
    connect(cancel, &QPushButton::clicked, this, [this]() {
        m_tokenField->clear();
        m_isReplacingToken = false;
        updatePairing();
    });
    // The order matters. The text is copied before the field is cleared, and the row is marked
    // closed before the token is stored, so an update triggered by storeToken() already sees the
    // final state. The last call is needed because one token replaces another: hasToken() can be
    // true before and after, and the row must close without waiting for hasTokenChanged.
    connect(m_replace, &QPushButton::clicked, this, [this]() {
        const QString token = m_tokenField->text();
        m_tokenField->clear();
        m_isReplacingToken = false;
        m_services.securityManager().storeToken(token);
        updatePairing();
    });
    connect(unpair, &QPushButton::clicked, this, &SettingsPane::confirmUnpair);
    // An empty field has not sent textChanged yet, so the starting state is set by hand.
    m_replace->setEnabled(false);
}

void SettingsPane::buildStartup()
{
    m_startup = new FormSection(QStringLiteral("Startup"), this);
    m_startup->setObjectName(QStringLiteral("section:Startup"));
    m_openAtLogin = new QCheckBox(m_startup);
    m_openAtLogin->setObjectName(QStringLiteral("openAtLogin"));
    m_openAtLogin->setAccessibleName(QStringLiteral("Open at Login"));
    keepFrameVisible(*m_openAtLogin);
    m_startup->addRow(QStringLiteral("Open at Login"), m_openAtLogin);
    // clicked comes from the user's action and not from setChecked(), so updateStartup() can set
    // the box without starting another change. With toggled, showing the state would also write
    // it.
    connect(m_openAtLogin, &QCheckBox::clicked, this, &SettingsPane::setLoginItem);
}

void SettingsPane::buildLabels()
{
    m_labels = new FormSection(QStringLiteral("Labels"), this);
    m_labels->setObjectName(QStringLiteral("section:Labels"));
    m_useZpl = new QCheckBox(m_labels);
    m_useZpl->setObjectName(QStringLiteral("useZpl"));
    m_useZpl->setAccessibleName(QStringLiteral("Use ZPL for Zebra printers"));
    keepFrameVisible(*m_useZpl);
    m_labels->addRow(QStringLiteral("Use ZPL for Zebra printers"), m_useZpl);
    m_labels->setFooter(
        QStringLiteral("Asks Quarvel for native ZPL when the carrier offers it (FedEx today). Only "
                       "turn this on if your label printers are Zebra-compatible — a laser printer "
                       "prints ZPL as text."));
    // Writes the one field and leaves the rest of the configuration as it is. As with the login
    // box, clicked keeps updateLabels() from writing back what it has just read.
    connect(m_useZpl, &QCheckBox::clicked, this, [this](bool on) {
        m_services.mappingStore().update([on](AgentConfig& config) { config.useZpl = on; });
    });
}

void SettingsPane::buildSavedLabels()
{
    m_savedLabels = new FormSection(QStringLiteral("Print Again"), this);
    m_savedLabels->setObjectName(QStringLiteral("section:Print Again"));
    m_savedLabelsCount = new QLabel(m_savedLabels);
    m_savedLabelsCount->setObjectName(QStringLiteral("savedLabelsCount"));
    m_clearSavedLabels = button(QStringLiteral("Clear Saved Labels"), m_savedLabels);
    m_clearSavedLabels->setObjectName(QStringLiteral("clearSavedLabelsButton"));
    auto* line = new QWidget(m_savedLabels);
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(8);
    lineLayout->addWidget(new QLabel(QStringLiteral("Saved labels"), line));
    lineLayout->addSpacing(4);
    // The count has the only stretch in the line, so it takes the spare width and the button stays
    // at the right edge however long the count gets.
    lineLayout->addWidget(m_savedLabelsCount, 1, Qt::AlignRight | Qt::AlignVCenter);
    lineLayout->addWidget(m_clearSavedLabels);
    m_savedLabels->addRow(line);
    // Both numbers come from the constants of SavedLabels, so the text follows when they change.
    // keepFor.count() is a bare number of the duration's own unit, and the sentence says "hours",
    // so a change of that unit needs a conversion here. The order of the arg() calls matters too:
    // the first one fills %1.
    m_savedLabels->setFooter(QStringLiteral(
        "Lumetra keeps the last %1 labels for %2 hours, readable only by you, so a job can be printed again "
        "from Activity. Unpairing deletes them.")
                                 .arg(SavedLabels::capacity)
                                 .arg(SavedLabels::keepFor.count()));
    // Nothing is redrawn here; the count and the button follow through countChanged.
    connect(m_clearSavedLabels, &QPushButton::clicked, this, [this]() { m_services.savedLabels().clear(); });
}

void SettingsPane::buildNotifications()
{
    m_notifications = new FormSection(QStringLiteral("Notifications"), this);
    m_notifications->setObjectName(QStringLiteral("section:Notifications"));
    m_desktopNotifications = new QCheckBox(m_notifications);
    m_desktopNotifications->setObjectName(QStringLiteral("desktopNotifications"));
    m_desktopNotifications->setAccessibleName(QStringLiteral("Show desktop notifications"));
    keepFrameVisible(*m_desktopNotifications);
    m_notifications->addRow(QStringLiteral("Show desktop notifications"), m_desktopNotifications);
    m_notifications->setFooter(
        QStringLiteral("Tells you at once, even with this window closed, when a label doesn't print, a "
                       "printer needs attention or the pairing is revoked."));
    connect(m_desktopNotifications, &QCheckBox::clicked, this, [this](bool on) {
        m_services.mappingStore().update([on](AgentConfig& config) { config.desktopNotifications = on; });
    });
}

// setChecked() does not send clicked, so showing the stored value does not save it again.
void SettingsPane::updateNotifications()
{
    m_desktopNotifications->setChecked(m_services.mappingStore().config().desktopNotifications);
}

// Makes two rows for the same setting, one that shows the URL and one that edits it.
// updateQuarvel() shows one of them at a time, depending on m_isEditingUrl and the environment.
void SettingsPane::buildQuarvel()
{
    m_quarvel = new FormSection(QStringLiteral("Quarvel"), this);
    m_quarvel->setObjectName(QStringLiteral("section:Quarvel"));

    // Eliding in the middle keeps both the scheme and the end of a long address in view.
    m_urlValue = new ElidedLabel(Qt::ElideMiddle, m_quarvel);
    m_urlValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_urlValue->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_urlValue->setShortestText(QStringLiteral("https://…com"));
    m_urlValue->setObjectName(QStringLiteral("urlValue"));
    m_urlValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_editUrl = button(QStringLiteral("Edit"), m_quarvel);
    m_editUrl->setObjectName(QStringLiteral("editUrlButton"));
    m_resetUrl = button(QStringLiteral("Reset"), m_quarvel);
    m_resetUrl->setObjectName(QStringLiteral("resetUrlButton"));
    // The URL takes the room between its caption and the buttons.
    auto* urlLine = new QWidget(m_quarvel);
    auto* urlLayout = new QHBoxLayout(urlLine);
    urlLayout->setContentsMargins(0, 0, 0, 0);
    urlLayout->setSpacing(8);
    urlLayout->addWidget(new QLabel(QStringLiteral("Quarvel URL"), urlLine));
    urlLayout->addSpacing(4);
    urlLayout->addWidget(m_urlValue, 1);
    urlLayout->addWidget(m_editUrl);
    urlLayout->addWidget(m_resetUrl);
    m_urlRow = m_quarvel->addRow(urlLine);

    m_urlField = new QLineEdit(m_quarvel);
    m_urlField->setObjectName(QStringLiteral("urlField"));
    m_urlField->setAccessibleName(QStringLiteral("Quarvel URL"));
    // The default is passed without a length, so it has to stay a null-terminated UTF-16 string;
    // saveUrl() reads it the same way.
    m_urlField->setPlaceholderText(QString::fromUtf16(AppInfo::defaultServerUrl));
    applyQuarvelTextFieldStyle(*m_urlField);
    QPushButton* save = button(QStringLiteral("Save"), m_quarvel);
    save->setObjectName(QStringLiteral("saveUrlButton"));
    QPushButton* cancel = button(QStringLiteral("Cancel"), m_quarvel);
    cancel->setObjectName(QStringLiteral("cancelUrlButton"));
    auto* editor = new QWidget(m_quarvel);
    auto* editorLayout = new QHBoxLayout(editor);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(8);
    editorLayout->addWidget(m_urlField, 1);
    editorLayout->addWidget(save);
    editorLayout->addWidget(cancel);
    m_urlEditRow = m_quarvel->addRow(editor);

    connect(m_editUrl, &QPushButton::clicked, this, [this]() {
        // The stored override, not the effective URL: an empty field shows
        // the default as its prompt.
        m_urlField->setText(m_services.mappingStore().config().serverUrlOverride.value_or(QString()));
        // The field is filled before the editor is shown, and focus comes last, once
        // updateQuarvel() has made the field visible.
        m_isEditingUrl = true;
        updateQuarvel();
        m_urlField->setFocus();
    });
    // Removes the override rather than storing the default in its place. The row is redrawn
    // through configChanged.
    connect(m_resetUrl, &QPushButton::clicked, this, [this]() {
        m_services.mappingStore().update([](AgentConfig& config) { config.serverUrlOverride.reset(); });
    });
    connect(save, &QPushButton::clicked, this, &SettingsPane::saveUrl);
    connect(m_urlField, &QLineEdit::returnPressed, this, &SettingsPane::saveUrl);
    // The typed text can stay in the field, unlike a cancelled token: Edit overwrites it from the
    // store on the next opening.
    connect(cancel, &QPushButton::clicked, this, [this]() {
        m_isEditingUrl = false;
        updateQuarvel();
    });
}

void SettingsPane::buildLocalServer()
{
    m_localServer = new FormSection(QStringLiteral("Local server"), this);
    m_localServer->setObjectName(QStringLiteral("section:Local server"));
    // iconText() sets m_serverIcon and m_serverStatus through its references, so the label can be
    // set up only after this line.
    m_localServer->addRow(QStringLiteral("Status"), iconText(m_localServer, m_serverIcon, m_serverStatus));
    m_serverStatus->setObjectName(QStringLiteral("serverStatus"));
    m_serverStatus->setWordWrap(true);
    m_address = new QLabel(m_localServer);
    m_address->setObjectName(QStringLiteral("address"));
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_addressRow = m_localServer->addRow(QStringLiteral("Address"), m_address);
    QPushButton* retry = button(QStringLiteral("Try Again"), m_localServer);
    retry->setObjectName(QStringLiteral("retryServerButton"));
    retry->setAccessibleName(QStringLiteral("Start the local server again"));
    m_retryRow = m_localServer->addRow(buttonRow(m_localServer, { retry }));
    // Only asks for a start. What comes of it, running or failed again, reaches the rows through
    // stateChanged.
    connect(retry, &QPushButton::clicked, this, [this]() { m_services.server().start(); });
}

void SettingsPane::buildAbout()
{
    m_about = new FormSection(QStringLiteral("About"), this);
    FormSection* about = m_about;
    about->setObjectName(QStringLiteral("section:About"));
    auto* version = new QLabel(AppInfo::version(), about);
    version->setObjectName(QStringLiteral("version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    about->addRow(QStringLiteral("Version"), version);
    // A start time, not a running duration, so the text stays right without a timer.
    auto* since = new QLabel(runningSince(m_services.launchedAt()), about);
    since->setObjectName(QStringLiteral("runningSince"));
    about->addRow(QStringLiteral("Running since"), since);
}

void SettingsPane::updatePairing()
{
    const SecurityManager& security = m_services.securityManager();
    // The rejection is checked first and so wins over a stored token. The rows further down go by
    // hasToken() alone: a rejected token that is still stored shows the warning together with
    // Replace Token… and Unpair, while without a token the Pair button appears.
    if (security.pairingRejected()) {
        setIcon(*m_pairingIcon, UiPictures::Status::warning);
        m_pairingValue->setText(QStringLiteral("Pairing revoked in Quarvel"));
        m_pairingNote->setText(WindowWording::revokedPairingAdvice());
    } else if (security.hasToken()) {
        setIcon(*m_pairingIcon, UiPictures::Status::ok);
        m_pairingValue->setText(QStringLiteral("Paired with Quarvel"));
        m_pairingNote->setText(
            QStringLiteral("Everyone signed in to Quarvel on this computer can print, in any browser."));
    } else {
        setIcon(*m_pairingIcon, std::nullopt);
        m_pairingValue->setText(QStringLiteral("Not paired"));
        m_pairingNote->clear();
    }
    // An empty note would still take up a row, so the whole row goes with it.
    m_pairingNoteRow->setVisible(!m_pairingNote->text().isEmpty());
    // Both conditions are needed: if the token goes away while the row is open, the flag is still
    // set, and hasToken() is what hides the row.
    m_tokenRow->setVisible(security.hasToken() && m_isReplacingToken);
    m_pairingButtons->setVisible(security.hasToken());
    m_pairRow->setVisible(!security.hasToken());
    // Lies inside the m_pairingButtons row, so this hides it only while the token entry is open;
    // Unpair next to it stays.
    m_replaceToken->setVisible(!m_isReplacingToken);
}

void SettingsPane::updateStartup()
{
    // Shows what the manager reports and not what was clicked, so the box goes back by itself when
    // a change did not take effect.
    m_openAtLogin->setChecked(m_services.loginItemManager().isEnabled());
    // Desktop autostart entries need no approval, so the approval notice
    // has no place here.
    if (m_loginItemError)
        m_startup->setFooter(*m_loginItemError, true);
    else
        m_startup->setFooter(
            QStringLiteral("Keeps labels printing after a restart without anyone opening the app."));
}

void SettingsPane::updateLabels()
{
    m_useZpl->setChecked(m_services.mappingStore().config().useZpl);
}

void SettingsPane::updateSavedLabels()
{
    const int count = m_services.savedLabels().count();
    // Three wordings: 0 reads "None", 1 reads "1 label" and 5 reads "5 labels".
    m_savedLabelsCount->setText(count == 0 ? QStringLiteral("None")
            : count == 1                   ? QStringLiteral("1 label")
                                           : QStringLiteral("%1 labels").arg(count));
    m_clearSavedLabels->setEnabled(count > 0);
}

// Redraws the whole section from the environment, the stored configuration and m_isEditingUrl.
// With the environment variable set, Edit and Reset disappear and the editor stays closed even if
// the flag is set. Without it, Edit is offered, and Reset as well if there is an override to
// remove.
void SettingsPane::updateQuarvel()
{
    const std::optional<QString> fromEnvironment = environmentUrl();
    const AgentConfig& config = m_services.mappingStore().config();
    m_urlValue->setFullText(config.effectiveServerUrl());
    m_editUrl->setVisible(!fromEnvironment);
    m_resetUrl->setVisible(!fromEnvironment && hasCustomUrl(config));
    // The environment outranks the stored override for the whole launch.
    const bool editing = m_isEditingUrl && !fromEnvironment;
    m_urlRow->setVisible(!editing);
    m_urlEditRow->setVisible(editing);
    m_quarvel->setFooter(fromEnvironment
            ? QStringLiteral("Set by the QUARVEL_SERVER_URL environment variable for this launch.")
            : QStringLiteral("Only change this to use a staging or development copy of Quarvel."));
}

void SettingsPane::updateLocalServer()
{
    const ServerState& state = m_services.server().state();
    // Has no default branch, so compilers that check enum switches can point here when a new kind
    // is added. Each branch sets both the icon and the text, so nothing is left over from the
    // previous state.
    switch (state.kind) {
    case ServerState::Kind::running:
        setIcon(*m_serverIcon, UiPictures::Status::ok);
        m_serverStatus->setText(QStringLiteral("Running"));
        break;
    case ServerState::Kind::failed:
        setIcon(*m_serverIcon, UiPictures::Status::warning);
        m_serverStatus->setText(WindowWording::forWindow(state.message));
        break;
    case ServerState::Kind::starting:
        setIcon(*m_serverIcon, std::nullopt);
        m_serverStatus->setText(QStringLiteral("Starting…"));
        break;
    case ServerState::Kind::stopped:
        setIcon(*m_serverIcon, std::nullopt);
        m_serverStatus->setText(QStringLiteral("Stopped"));
        break;
    }
    m_addressRow->setVisible(state.isRunning());
    // Try Again appears after a failure only; a stopped or starting server does not offer it.
    m_retryRow->setVisible(state.kind == ServerState::Kind::failed);
    // The port is known to matter only while running, for example 8080 gives the loopback address
    // followed by ":8080". Otherwise the text is emptied along with hiding the row, so no old port
    // stays behind.
    m_address->setText(state.isRunning() ? QStringLiteral("127.0.0.1:%1").arg(state.port) : QString());
}

void SettingsPane::setLoginItem(bool on)
{
    const LoginItemManager::Result result = m_services.loginItemManager().setEnabled(on);
    // A success clears the message of an earlier failure; a failure keeps its message in the
    // footer until the next click. setEnabled() may already have redrawn the section through
    // isEnabledChanged, with the old message, so updateStartup() has to run again after this line.
    m_loginItemError = result.ok ? std::nullopt : result.error;
    updateStartup();
}

void SettingsPane::confirmUnpair()
{
    if (m_confirmUnpair)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Unpair this computer?"),
        QStringLiteral("Unpair this computer?"), QMessageBox::Cancel, this);
    box->setInformativeText(
        QStringLiteral("Labels will open the browser's print dialog until this computer is paired again. To "
                       "stop Quarvel trusting "
                       "this computer entirely, also revoke it in Quarvel → Settings → Shipping → Lumetra."));
    QPushButton* unpair = box->addButton(QStringLiteral("Unpair"), QMessageBox::DestructiveRole);
    // Enter picks Cancel, so confirming by habit does not unpair the computer.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Only a click on Unpair removes the token; Cancel and Escape leave everything as it was. The
    // section then redraws through hasTokenChanged.
    connect(box, &QMessageBox::finished, this, [this, box, unpair]() {
        if (box->clickedButton() == unpair)
            m_services.securityManager().clearToken();
    });
    m_confirmUnpair = box;
    // open() returns at once and does not wait for an answer, which is why the decision is handled
    // in the finished handler above and the box deletes itself on closing.
    box->open();
}

void SettingsPane::saveUrl()
{
    const QString trimmed = Text::trimmedBlanks(m_urlField->text());
    // Closed before the store is updated, so an update triggered by configChanged already shows
    // the plain row.
    m_isEditingUrl = false;
    // An empty field and the default address both remove the override, so such a computer keeps
    // following the built-in default; any other text is stored trimmed. The lambda holds trimmed
    // by reference, so update() has to run it before returning.
    m_services.mappingStore().update([&trimmed](AgentConfig& config) {
        if (trimmed.isEmpty() || trimmed == QString::fromUtf16(AppInfo::defaultServerUrl))
            config.serverUrlOverride.reset();
        else
            config.serverUrlOverride = trimmed;
    });
    // Called directly because the editor must close even if saving changed nothing in the
    // configuration.
    updateQuarvel();
}
