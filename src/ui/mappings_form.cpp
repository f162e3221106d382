#include "mappings_form.h"

#include "app_services.h"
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
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QFrame* makeSection(QWidget* parent)
{
    auto* section = new QFrame(parent);
    section->setObjectName(u"section"_s);
    section->setStyleSheet(u"QFrame#section { background: palette(base); border: 1px solid palette(midlight);"
                           " border-radius: 8px; }"_s);
    auto* layout = new QVBoxLayout(section);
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
    TextStyles::addCentred(*column, text, 380);
    column->addSpacing(16);
    m_loadButton = new QPushButton(u"Load Label Types"_s, placeholder);
    connect(m_loadButton, &QPushButton::clicked, this, &MappingsForm::refresh);
    column->addWidget(m_loadButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_pages->addWidget(placeholder);

    m_scroll = new QScrollArea(m_pages);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_pages->addWidget(m_scroll);

    connect(&services.mappingStore(), &MappingStore::configChanged, this, &MappingsForm::scheduleRebuild);
    connect(
        &services.printerManager(), &PrinterManager::printersChanged, this, &MappingsForm::scheduleRebuild);
    connect(&services.server(), &LocalPrintServer::stateChanged, this, &MappingsForm::scheduleRebuild);
    connect(&services.loginItemManager(), &LoginItemManager::isEnabledChanged, this,
        &MappingsForm::scheduleRebuild);
    connect(&services.loginItemManager(), &LoginItemManager::needsApprovalChanged, this,
        &MappingsForm::scheduleRebuild);
    connect(&services.printLogStore(), &PrintLogStore::entriesChanged, this,
        &MappingsForm::newestEntryMayHaveChanged);
    // The hint follows what the print server says of its job.
    connect(&services.printLogStore(), &PrintLogStore::entryUpdated, this, [this](int row) {
        const auto& entries = m_services.printLogStore().entries();
        if (!m_freshJob || row >= entries.size() || entries.at(row).id != m_freshJob->id)
            return;
        const bool wasOpen = JobStateText::isOpen(*m_freshJob);
        m_freshJob = entries.at(row);
        if (wasOpen && !JobStateText::isOpen(*m_freshJob))
            clearFreshJobLater();
        scheduleRebuild();
    });
    rebuild();
}

QString MappingsForm::subtitle(const AgentConfig& config)
{
    if (config.labelTypeCache.isEmpty())
        return {};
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
    m_services.printerManager().refresh();
    if (m_isRefreshing)
        return;
    setRefreshing(true);
    QPointer<MappingsForm> self(this);
    m_services.labelTypeFetcher().refresh([self](const std::optional<FetchFailure>& failure) {
        if (!self)
            return;
        self->m_refreshError = failure ? std::optional<QString>(describe(*failure)) : std::nullopt;
        self->setRefreshing(false);
        self->scheduleRebuild();
    });
}

bool MappingsForm::isShowingPlaceholder() const
{
    return m_pages->currentIndex() == 0;
}

QStringList MappingsForm::sectionTitles() const
{
    QStringList titles;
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
    return m_scroll->widget() ? m_scroll->widget()->findChild<MappingRow*>(key) : nullptr;
}

NoticeRow* MappingsForm::noticeRow() const
{
    return m_scroll->widget() ? m_scroll->widget()->findChild<NoticeRow*>() : nullptr;
}

void MappingsForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Log entries carry whole seconds: compare at that precision, so a job
    // made in the second the form appeared still counts as new.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_appearedAt = now.addMSecs(-now.time().msec());
    // A hint from before the form went away is not shown again.
    if (m_freshJob) {
        m_freshJob.reset();
        scheduleRebuild();
    }
    if (m_services.mappingStore().config().labelTypeCache.isEmpty()) {
        QPointer<MappingsForm> self(this);
        QTimer::singleShot(0, this, [self]() {
            if (self && self->m_services.mappingStore().config().labelTypeCache.isEmpty())
                self->refresh();
        });
    }
}

void MappingsForm::setRefreshing(bool refreshing)
{
    if (m_isRefreshing == refreshing)
        return;
    m_isRefreshing = refreshing;
    m_loadButton->setEnabled(!refreshing);
    Q_EMIT refreshingChanged();
}

void MappingsForm::newestEntryMayHaveChanged()
{
    const auto& entries = m_services.printLogStore().entries();
    const QUuid newest = entries.isEmpty() ? QUuid() : entries.first().id;
    if (newest == m_newestEntryId)
        return;
    m_newestEntryId = newest;
    if (!isVisible() || entries.isEmpty() || entries.first().timestamp < m_appearedAt)
        return;
    m_freshJob = entries.first();
    // A job still with the scheduler keeps its hint until it has ended.
    if (!JobStateText::isOpen(*m_freshJob))
        clearFreshJobLater();
    scheduleRebuild();
}

void MappingsForm::clearFreshJobLater()
{
    QPointer<MappingsForm> self(this);
    QTimer::singleShot(freshJobMilliseconds, this, [self, id = m_freshJob->id]() {
        // A later job has taken the hint over: leave it alone.
        if (!self || !self->m_freshJob || self->m_freshJob->id != id)
            return;
        self->m_freshJob.reset();
        self->scheduleRebuild();
    });
}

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
        QDesktopServices::openUrl(QUrl::fromLocalFile(
            QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)).filePath(u"autostart"_s)));
        return;
    case Notice::Kind::loginItemOff:
        m_services.loginItemManager().setEnabled(true);
        return;
    }
}

// Widgets are rebuilt after the change that asked for it has returned: a
// picker or menu must not be deleted inside its own signal.
void MappingsForm::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this]() { rebuild(); });
}

void MappingsForm::rebuild()
{
    m_rebuildPending = false;
    const AgentConfig& config = m_services.mappingStore().config();
    const QString subtitle = MappingsForm::subtitle(config);
    if (subtitle != m_subtitle) {
        m_subtitle = subtitle;
        Q_EMIT subtitleChanged();
    }
    if (config.labelTypeCache.isEmpty() && !m_refreshError) {
        m_pages->setCurrentIndex(0);
        if (QWidget* old = m_scroll->takeWidget())
            old->deleteLater();
        return;
    }
    const int scrolled = m_scroll->verticalScrollBar()->value();
    QWidget* form = buildForm();
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(form);
    m_pages->setCurrentIndex(1);
    QPointer<QScrollArea> scroll(m_scroll);
    QTimer::singleShot(0, this, [scroll, scrolled]() {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scrolled);
    });
}

QWidget* MappingsForm::buildForm()
{
    const AgentConfig& config = m_services.mappingStore().config();
    const QList<PrinterInfo>& printers = m_services.printerManager().printers();

    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(6);

    if (const auto shown = notice()) {
        auto* section = makeSection(form);
        auto* noticeRow = new NoticeRow(*shown, section);
        connect(noticeRow, &NoticeRow::actionRequested, this, &MappingsForm::act);
        section->layout()->addWidget(noticeRow);
        column->addWidget(section);
        column->addSpacing(12);
    }

    const QList<LabelGroup> groups = LabelGroup::fromRows(config.labelTypeCache);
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
            if (r > 0)
                section->layout()->addWidget(makeDivider(section));
            std::optional<PrinterMapping> mapping;
            if (const auto found = config.mappings.find(labelType.key); found != config.mappings.end())
                mapping = found->second;
            std::optional<PrintLogEntry> recentJob;
            if (m_freshJob && m_freshJob->labelType == labelType.key)
                recentJob = m_freshJob;
            const QString key = labelType.key;
            AppServices& services = m_services;
            section->layout()->addWidget(new MappingRow(
                labelType, mapping, printers, recentJob,
                [&services, key](const std::optional<PrinterMapping>& chosen) {
                    services.mappingStore().setMapping(key, chosen);
                },
                [&services, key]() { printTestPage(services, key); }, section));
        }
        column->addWidget(section);
        if (g == groups.size() - 1) {
            auto* footer
                = makeLabel(u"Quarvel sends each label straight to the printer you choose. A label type "
                            u"with no printer opens the browser's print dialog instead. Right-click a "
                            u"label type to print a test page."_s,
                    TextStyles::font(Style::caption), form);
            footer->setObjectName(u"footer"_s);
            footer->setContentsMargins(12, 2, 12, 0);
            TextStyles::makeSecondary(*footer);
            column->addWidget(footer);
        } else {
            column->addSpacing(14);
        }
    }
    column->addStretch(1);
    return form;
}
