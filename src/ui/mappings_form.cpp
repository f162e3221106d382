/*
 * Shows the known label types as grouped rows in a scroll area, or a page with a load button while
 * there are none, and keeps both in step with the services. Changes of the mappings, printers,
 * server, login item and print log lead to scheduleUpdate(), which gathers them into one
 * updateForm() run from the event loop. That run rebuilds the form only when the label groups
 * differ and otherwise refreshes the notice and rows in place. A printer chosen in a row goes to
 * the mapping store, whose change signal brings the new mapping back to the row. A job logged
 * while the form is visible is held in m_freshJob and shown on its row until a timer clears it.
 */
#include "mappings_form.h"

#include "app_services.h"
#include "attention_state.h"
#include "label_group.h"
#include "job_state_text.h"
#include "label_type_fetcher.h"
#include "local_print_server.h"
#include "login_item_manager.h"
#include "mapping_row.h"
#include "mapping_store.h"
#include "notice_row.h"
#include "label_printing.h"
#include "print_log_store.h"
#include "printer_manager.h"
#include "symbol_image.h"
#include "text_styles.h"
#include "window_wording.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TextStyles::Style;

namespace {

// The window's test page for a label type, printed on the printing
// service's worker. Its outcome reaches the row through the activity log,
// which the form watches, so the returned text is not needed here.
void printTestPage(AppServices& services, const QString& labelType)
{
    services.labelPrinting().printTestPage(labelType);
}

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Texts such as group titles come from data; as plain text, any markup in them is shown
    // literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QFrame* makeSection(QWidget* parent)
{
    auto* section = new QFrame(parent);
    // The style rule selects by this name. A rule for QFrame alone would also reach the frames
    // inside, labels included, and draw a border around each.
    section->setObjectName(u"section"_s);
    section->setStyleSheet(u"QFrame#section { background: palette(base); border: 1px solid palette(midlight);"
                           " border-radius: 8px; }"_s);
    auto* layout = new QVBoxLayout(section);
    // One pixel on each side keeps the rows from covering the section's border.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    return section;
}

QFrame* makeDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(u"background: palette(midlight); margin-left: 12px;"_s);
    return line;
}

} // namespace

MappingsForm::MappingsForm(AppServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_appearedAt(QDateTime::currentDateTimeUtc())
{
    // Remembers the newest entry already logged, so the first change of the log is not mistaken
    // for a new job when the entry at its head is still the same.
    if (const auto& entries = services.printLogStore().entries(); !entries.isEmpty())
        m_newestEntryId = entries.first().id;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    // The empty state.
    auto* placeholder = new QWidget(m_pages);
    auto* column = new QVBoxLayout(placeholder);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(0);
    column->addStretch(1);
    auto* icon = new QLabel(placeholder);
    icon->setPixmap(symbolPixmap(Symbol::printer, 48, QColor(140, 140, 140), devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* title
        = makeLabel(u"No label types yet"_s, TextStyles::font(Style::title2, QFont::DemiBold), placeholder);
    title->setAlignment(Qt::AlignHCenter);
    TextStyles::addCentred(*column, title, QWIDGETSIZE_MAX);
    column->addSpacing(6);
    auto* text
        = makeLabel(u"Load the label types your Quarvel account prints, then choose a printer for each."_s,
            TextStyles::font(Style::body), placeholder);
    text->setAlignment(Qt::AlignHCenter);
    TextStyles::makeSecondary(*text);
    // Keeps the paragraph to about 60 average characters a line, however wide the window is.
    TextStyles::addCentred(*column, text, QFontMetrics(text->font()).averageCharWidth() * 60);
    column->addSpacing(16);
    m_loadButton = new QPushButton(u"Load Label Types"_s, placeholder);
    connect(m_loadButton, &QPushButton::clicked, this, &MappingsForm::refresh);
    column->addWidget(m_loadButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The pages are addressed by index elsewhere: the placeholder has to be added first, as 0, and
    // the scroll area second, as 1.
    m_pages->addWidget(placeholder);

    m_scroll = new QScrollArea(m_pages);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_pages->addWidget(m_scroll);

    connect(&services.mappingStore(), &MappingStore::configChanged, this, &MappingsForm::scheduleUpdate);
    connect(
        &services.printerManager(), &PrinterManager::printersChanged, this, &MappingsForm::scheduleUpdate);
    connect(&services.server(), &LocalPrintServer::stateChanged, this, &MappingsForm::scheduleUpdate);
    connect(&services.loginItemManager(), &LoginItemManager::isEnabledChanged, this,
        &MappingsForm::scheduleUpdate);
    connect(&services.loginItemManager(), &LoginItemManager::needsApprovalChanged, this,
        &MappingsForm::scheduleUpdate);
    connect(&services.printLogStore(), &PrintLogStore::entriesChanged, this,
        &MappingsForm::newestEntryMayHaveChanged);
    // The hint follows what the print server says of its job.
    connect(&services.printLogStore(), &PrintLogStore::entryUpdated, this, [this](int row) {
        const auto& entries = m_services.printLogStore().entries();
        // Updates of other jobs are ignored. The row number is checked against the size before it
        // is used as an index.
        if (!m_freshJob || row >= entries.size() || entries.at(row).id != m_freshJob->id)
            return;
        // The timer starts only at the step from open to ended, so further updates of an ended job
        // do not start more timers.
        const bool wasOpen = JobStateText::isOpen(*m_freshJob);
        m_freshJob = entries.at(row);
        if (wasOpen && !JobStateText::isOpen(*m_freshJob))
            clearFreshJobLater();
        scheduleUpdate();
    });
    // A row keeps the line of its last label that didn't print.
    connect(&AttentionState::of(services), &AttentionState::changed, this, &MappingsForm::scheduleUpdate);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Called directly, not scheduled, so the form has its content by the time the constructor
    // returns.
    updateForm();
}

QString MappingsForm::subtitle(const AgentConfig& config)
{
    if (config.labelTypeCache.isEmpty())
        return {};
    // Counts over the label types, not over the mappings, so a mapping whose label type is no
    // longer cached is left out. With five types, three of them mapped, and one such leftover the
    // text is "3 of 5 label types have a printer".
    const auto mapped = std::count_if(config.labelTypeCache.begin(), config.labelTypeCache.end(),
        [&](const LabelTypeRow& row) { return config.mappings.contains(row.key); });
    return u"%1 of %2 label types have a printer"_s.arg(mapped).arg(config.labelTypeCache.size());
}

QString MappingsForm::subtitle() const
{
    return m_subtitle;
}

std::optional<Notice> MappingsForm::notice() const
{
    const LoginItemManager& loginItem = m_services.loginItemManager();
    return Notice::choose(
        m_refreshError, m_services.server().state(), loginItem.needsApproval(), loginItem.isEnabled());
}

void MappingsForm::refresh()
{
    // The printers are read again on every call, even while label types are still loading; only
    // the fetch is limited to one at a time.
    m_services.printerManager().refresh();
    if (m_isRefreshing)
        return;
    setRefreshing(true);
    // The answer may come after the form is gone; the guarded pointer then turns the callback into
    // a no-op.
    QPointer<MappingsForm> self(this);
    m_services.labelTypeFetcher().refresh([self](const std::optional<FetchFailure>& failure) {
        if (!self)
            return;
        // A success clears the error of an earlier attempt, which also takes its notice away at
        // the next update.
        self->m_refreshError = failure ? std::optional<QString>(describe(*failure)) : std::nullopt;
        // A revoked pairing gets the same advice here as in Settings.
        if (failure && std::holds_alternative<FetchError>(*failure)
            && std::get<FetchError>(*failure).kind() == FetchError::Kind::unauthorized)
            self->m_refreshError = WindowWording::revokedPairingAdvice();
        self->setRefreshing(false);
        // The stored error has no change signal of its own, so the update has to be asked for
        // here.
        self->scheduleUpdate();
    });
}

bool MappingsForm::isShowingPlaceholder() const
{
    return m_pages->currentIndex() == 0;
}

QStringList MappingsForm::sectionTitles() const
{
    QStringList titles;
    // There is no form while the placeholder shows, so the list is empty then.
    if (!m_scroll->widget())
        return titles;
    for (const QLabel* label : m_scroll->widget()->findChildren<QLabel*>(u"sectionTitle"_s))
        titles << label->text();
    return titles;
}

QString MappingsForm::footerText() const
{
    const auto* footer = m_scroll->widget() ? m_scroll->widget()->findChild<QLabel*>(u"footer"_s) : nullptr;
    return footer ? footer->text() : QString();
}

MappingRow* MappingsForm::row(const QString& key) const
{
    return m_rows.value(key);
}

NoticeRow* MappingsForm::noticeRow() const
{
    return m_noticeRow;
}

void MappingsForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Log entries carry whole seconds: compare at that precision, so a job
    // made in the second the form appeared still counts as new.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Drops the milliseconds: a form shown at 10:00:05.700 counts from 10:00:05.000, and an entry
    // stamped 10:00:05 is not older than that.
    m_appearedAt = now.addMSecs(-now.time().msec());
    // A hint from before the form went away is not shown again.
    if (m_freshJob) {
        m_freshJob.reset();
        scheduleUpdate();
    }
    if (m_services.mappingStore().config().labelTypeCache.isEmpty()) {
        QPointer<MappingsForm> self(this);
        // Loading starts by itself when no label types are known, but only once the show event has
        // returned. The cache is looked at again by then, as it may have been filled in between.
        QTimer::singleShot(0, this, [self]() {
            if (self && self->m_services.mappingStore().config().labelTypeCache.isEmpty())
                self->refresh();
        });
    }
}

void MappingsForm::setRefreshing(bool refreshing)
{
    // Returning early keeps refreshingChanged to real changes of the state.
    if (m_isRefreshing == refreshing)
        return;
    m_isRefreshing = refreshing;
    m_loadButton->setEnabled(!refreshing);
    Q_EMIT refreshingChanged();
}

void MappingsForm::newestEntryMayHaveChanged()
{
    const auto& entries = m_services.printLogStore().entries();
    // The identity of the first entry is compared, so a change further down the log is not taken
    // for a new job. An empty log counts as a null id.
    const QUuid newest = entries.isEmpty() ? QUuid() : entries.first().id;
    if (newest == m_newestEntryId)
        return;
    // Remembered before the visibility test, so a job logged while the form is hidden is not
    // announced later as new.
    m_newestEntryId = newest;
    if (!isVisible() || entries.isEmpty() || entries.first().timestamp < m_appearedAt)
        return;
    m_freshJob = entries.first();
    // A job still with the scheduler keeps its hint until it has ended.
    if (!JobStateText::isOpen(*m_freshJob))
        clearFreshJobLater();
    scheduleUpdate();
}

void MappingsForm::clearFreshJobLater()
{
    // m_freshJob must be set on entry, because its id is copied into the timer's function.
    QPointer<MappingsForm> self(this);
    QTimer::singleShot(freshJobMilliseconds, this, [self, id = m_freshJob->id]() {
        // A later job has taken the hint over: leave it alone.
        if (!self || !self->m_freshJob || self->m_freshJob->id != id)
            return;
        self->m_freshJob.reset();
        self->scheduleUpdate();
    });
}

// Each kind of notice has one action behind its button. Nothing is updated here directly: starting
// the server or enabling the login item shows in the form once those services signal a change, and
// a refresh schedules its own update.
void MappingsForm::act(Notice::Kind kind)
{
    switch (kind) {
    case Notice::Kind::refreshFailed:
        refresh();
        return;
    case Notice::Kind::serverFailed:
        m_services.server().start();
        return;
    case Notice::Kind::loginItemNeedsApproval:
        // Opens the folder of autostart entries in the user's configuration directory, by default
        // ~/.config/autostart on Linux.
        QDesktopServices::openUrl(QUrl::fromLocalFile(
            QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)).filePath(u"autostart"_s)));
        return;
    case Notice::Kind::loginItemOff:
        m_services.loginItemManager().setEnabled(true);
        return;
    }
}

// Updates run after the change that asked for them has returned: a picker
// or menu must not be changed inside its own signal.
void MappingsForm::scheduleUpdate()
{
    // Several signals before the next turn of the event loop share one update: if the printers and
    // the config both change, the form is refreshed once.
    if (m_updatePending)
        return;
    m_updatePending = true;
    QTimer::singleShot(0, this, [this]() { updateForm(); });
}

void MappingsForm::updateForm()
{
    // Cleared before the work starts, so a change signalled during the update can schedule another
    // run instead of being lost.
    m_updatePending = false;
    const AgentConfig& config = m_services.mappingStore().config();
    const QString subtitle = MappingsForm::subtitle(config);
    if (subtitle != m_subtitle) {
        m_subtitle = subtitle;
        Q_EMIT subtitleChanged();
    }
    // A failed refresh with no label types does not show the placeholder: the form page is needed
    // then, without any groups, to carry the notice with the error.
    if (config.labelTypeCache.isEmpty() && !m_refreshError) {
        m_pages->setCurrentIndex(0);
        m_rows.clear();
        m_builtGroups.clear();
        if (QWidget* old = m_scroll->takeWidget())
            old->deleteLater();
        return;
    }
    const QList<LabelGroup> groups = LabelGroup::fromRows(config.labelTypeCache);
    // The first test matters after such a failure: the groups are empty both before and now, so
    // they compare equal although no form has been built.
    if (!m_scroll->widget() || groups != m_builtGroups)
        rebuild(groups);
    // The notice and the rows live in the form, so they are filled in only after a possible
    // rebuild.
    updateNotice();
    updateRows();
    m_pages->setCurrentIndex(1);
}

void MappingsForm::updateRows()
{
    const AgentConfig& config = m_services.mappingStore().config();
    const QList<PrinterInfo>& printers = m_services.printerManager().printers();
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        if (!it.value())
            continue;
        std::optional<PrinterMapping> mapping;
        if (const auto found = config.mappings.find(it.key()); found != config.mappings.end())
            mapping = found->second;
        std::optional<PrintLogEntry> recentJob;
        // The hint goes only to the row of the job's label type; the other rows get none and so
        // drop an earlier one.
        if (m_freshJob && m_freshJob->labelType == it.key())
            recentJob = m_freshJob;
        AttentionState& attention = AttentionState::of(m_services);
        it.value()->setLastFailure(attention.lastFailure(it.key()),
            [&attention, key = it.key()]() { attention.dismissFailure(key); });
        it.value()->update(mapping, printers, recentJob);
    }
}

void MappingsForm::updateNotice()
{
    const std::optional<Notice> shown = notice();
    // Nothing is done while the same notice is on show. The second test compares whether a row
    // exists with whether one is wanted, so a notice without its row still gets one.
    if (!m_noticeBox || (shown == m_shownNotice && (m_noticeRow != nullptr) == shown.has_value()))
        return;
    m_shownNotice = shown;
    // Asked before the row is deleted, as the focus is lost with it. Keyboard users then stay at
    // the notice when its text changes.
    const bool hadFocus = m_noticeRow && m_noticeRow->isAncestorOf(QApplication::focusWidget());
    // The row can be deleted at once because this runs from updateForm(), which the event loop or
    // the constructor calls, and not from within the row's own signal.
    delete m_noticeRow;
    m_noticeRow = nullptr;
    if (shown) {
        m_noticeRow = new NoticeRow(*shown, m_noticeSection);
        connect(m_noticeRow, &NoticeRow::actionRequested, this, &MappingsForm::act);
        m_noticeSection->layout()->addWidget(m_noticeRow);
        if (hadFocus)
            m_noticeRow->setFocus();
    }
    m_noticeBox->setVisible(shown.has_value());
}

// Only a change of the label types or their groups gets here. Focus and an
// open picker move to the same label type's new row.
void MappingsForm::rebuild(const QList<LabelGroup>& groups)
{
    QString focusedKey;
    bool pickerWasOpen = false;
    // An open list holds the focus in its own popup window, whose parent
    // chain still leads to its row.
    for (QWidget* w = QApplication::focusWidget(); w && m_scroll->widget(); w = w->parentWidget()) {
        auto* row = qobject_cast<MappingRow*>(w);
        // The focus may be in a row of some other form, so the row found has to lie inside this
        // one.
        if (row && m_scroll->widget()->isAncestorOf(row)) {
            focusedKey = row->labelType().key;
            pickerWasOpen = row->picker().view()->isVisible();
            break;
        }
    }
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // These refer to the old form and are emptied before buildForm() fills m_rows again. Resetting
    // the shown notice makes updateNotice() create a row in the new form.
    m_rows.clear();
    m_noticeRow = nullptr;
    m_shownNotice.reset();
    QWidget* form = buildForm(groups);
    m_builtGroups = groups;
    // setWidget() would delete the old form on the spot. Taking it out first allows it to be
    // deleted later, once events in progress for its widgets are done.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(form);
    m_pages->setCurrentIndex(1);
    // If no row had the focus, or its label type is gone, no row is found and the focus is left
    // alone.
    if (MappingRow* row = m_rows.value(focusedKey)) {
        row->picker().setFocus(Qt::OtherFocusReason);
        if (pickerWasOpen)
            row->picker().showPopup();
    }
    QPointer<QScrollArea> scroll(m_scroll);
    // The scroll bar's range follows the new form's layout, so the position is set a turn later.
    // In a shorter form the value is limited to the end of the range.
    QTimer::singleShot(0, this, [scroll, scrolled]() {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scrolled);
    });
}

QWidget* MappingsForm::buildForm(const QList<LabelGroup>& groups)
{
    const AgentConfig& config = m_services.mappingStore().config();
    const QList<PrinterInfo>& printers = m_services.printerManager().printers();

    // Created without a parent; the scroll area takes ownership when rebuild() hands the form
    // over.
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(6);

    // The space below the notice belongs to this box and not to the form's layout, so hiding the
    // box leaves no gap.
    m_noticeBox = new QWidget(form);
    auto* noticeLayout = new QVBoxLayout(m_noticeBox);
    noticeLayout->setContentsMargins(0, 0, 0, 12);
    m_noticeSection = makeSection(m_noticeBox);
    noticeLayout->addWidget(m_noticeSection);
    m_noticeBox->hide();
    column->addWidget(m_noticeBox);

    for (qsizetype g = 0; g < groups.size(); ++g) {
        const LabelGroup& group = groups[g];
        auto* header = makeLabel(group.title, TextStyles::font(Style::callout, QFont::DemiBold), form);
        header->setObjectName(u"sectionTitle"_s);
        header->setContentsMargins(12, 0, 0, 0);
        TextStyles::makeSecondary(*header);
        column->addWidget(header);

        auto* section = makeSection(form);
        for (qsizetype r = 0; r < group.rows.size(); ++r) {
            const LabelTypeRow& labelType = group.rows[r];
            // Dividers go between rows only: three rows get two.
            if (r > 0)
                section->layout()->addWidget(makeDivider(section));
            std::optional<PrinterMapping> mapping;
            if (const auto found = config.mappings.find(labelType.key); found != config.mappings.end())
                mapping = found->second;
            // The row's callbacks outlive this function, so they hold a copy of the key; labelType
            // refers into the caller's list of groups.
            const QString key = labelType.key;
            AppServices& services = m_services;
            // The row starts without a recent job or a last failure; updateRows() supplies both
            // right after the rebuild.
            auto* row = new MappingRow(
                labelType, mapping, printers, std::nullopt,
                [&services, key](const std::optional<PrinterMapping>& chosen) {
                    // Only the store is changed here. Its signal schedules the update that shows
                    // the new mapping, after the picker's own signal has returned.
                    services.mappingStore().setMapping(key, chosen);
                },
                [&services, key]() { printTestPage(services, key); }, section);
            m_rows.insert(key, row);
            section->layout()->addWidget(row);
        }
        column->addWidget(section);
        // The footer follows the last group, so a form without groups has none and footerText() is
        // empty.
        if (g == groups.size() - 1) {
            auto* footer
                = makeLabel(u"Quarvel sends each label straight to the printer you choose. A label type "
                            u"with no printer opens the browser's print dialog instead. To print a test "
                            u"page, right-click a label type, or press the Menu key on its printer."_s,
                    TextStyles::font(Style::caption), form);
            footer->setObjectName(u"footer"_s);
            footer->setContentsMargins(12, 2, 12, 0);
            TextStyles::makeSecondary(*footer);
            column->addWidget(footer);
        } else {
            column->addSpacing(14);
        }
    }
    // Takes up the spare height, so a short form stays at the top instead of being spread over the
    // page.
    column->addStretch(1);
    return form;
}
