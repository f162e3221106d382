/*
 * Gathers what is wrong with the server, the pairing, the mapped printers and the recent labels
 * into one state, and signals when it changes. Log signals arrive in logChanged() and
 * entryUpdated(), which hand failures to noteFailure(); there the entry's id is remembered as
 * announced and as unseen. Printer and mapping changes go through printersMayHaveChanged(), which
 * compares the troubles with the last known ones. The members are updated before the signals go
 * out, so a listener that calls reason() reads the new state. updatePolling() decides whether the
 * timer keeps refreshing the printer list.
 */
#include "attention_state.h"

#include "app_services.h"
#include "job_follower.h"
#include "job_state_text.h"
#include "label_printing.h"
#include "local_print_server.h"
#include "mapping_store.h"
#include "print_log_store.h"
#include "printer_manager.h"
#include "security_manager.h"
#include "window_wording.h"

using namespace Qt::StringLiterals;

namespace {
// Lowers the first character alone, so that "Out of labels" can follow a colon and names later in
// the text keep their capitals. The check for empty text matters because at(0) needs a character.
QString lowerFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}
} // namespace

AttentionState& AttentionState::of(AppServices& services)
{
    // The state is a direct child of the services: later calls find it there, and it is deleted
    // along with them.
    if (auto* existing = services.findChild<AttentionState*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new AttentionState(services, &services);
}

AttentionState::AttentionState(AppServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
    m_poll.setInterval(pollIntervalMs);
    // Polling is judged again on each tick, so the timer stops by itself after the last open job
    // ends, even if the printer list never changed.
    connect(&m_poll, &QTimer::timeout, this, [this]() {
        m_services.printerManager().refresh();
        updatePolling();
    });

    PrintLogStore& log = services.printLogStore();
    if (!log.entries().isEmpty())
        m_newest = log.entries().constFirst().id;
    // What failed before now is in the log and on its row, not news.
    for (const PrintLogEntry& entry : log.entries()) {
        // Put among the announced but not the unseen, so old failures neither notify nor count.
        if (didNotPrint(entry))
            m_announced.insert(entry.id);
    }
    connect(&log, &PrintLogStore::entriesChanged, this, &AttentionState::logChanged);
    connect(&log, &PrintLogStore::entryUpdated, this, &AttentionState::entryUpdated);
    connect(&services.printerManager(), &PrinterManager::printersChanged, this,
        &AttentionState::printersMayHaveChanged);
    connect(&services.mappingStore(), &MappingStore::configChanged, this,
        &AttentionState::printersMayHaveChanged);
    // A job taken by the scheduler: its printer is followed until it ends.
    connect(&services.labelPrinting(), &LabelPrinting::jobAccepted, this, [this]() {
        // Started without asking openJobs(); the next tick stops the timer again if there is
        // nothing to follow.
        if (!m_poll.isActive())
            m_poll.start();
    });

    m_serverFailed = services.server().state().kind == ServerState::Kind::failed;
    connect(&services.server(), &LocalPrintServer::stateChanged, this, [this]() {
        const ServerState& state = m_services.server().state();
        const bool failed = state.kind == ServerState::Kind::failed;
        // Other state changes pass through here too; just the step into or out of failure goes
        // further.
        if (failed == m_serverFailed)
            return;
        m_serverFailed = failed;
        if (failed)
            Q_EMIT serverFailed(WindowWording::forWindow(state.message));
        Q_EMIT changed();
    });
    connect(&services.securityManager(), &SecurityManager::pairingRejectedChanged, this, [this]() {
        const bool rejected = m_services.securityManager().pairingRejected();
        if (rejected == m_pairingRejected)
            return;
        m_pairingRejected = rejected;
        if (rejected)
            Q_EMIT pairingRevoked();
        Q_EMIT changed();
    });
    connect(&services.securityManager(), &SecurityManager::hasTokenChanged, this, &AttentionState::changed);
    // Takes in the printers as they are now. Nobody can be connected to this object yet, so a
    // printer already in trouble is recorded without being announced.
    printersMayHaveChanged();
}

bool AttentionState::didNotPrint(const PrintLogEntry& entry)
{
    // Covers both a label that was refused at once and one that was taken but ended without
    // printing.
    return !entry.success || JobStateText::didNotPrint(entry);
}

QString AttentionState::failureReason(const PrintLogEntry& entry)
{
    if (!entry.success) {
        return JobStateText::errorText(entry);
    }
    return JobStateText::reason(entry);
}

QString AttentionState::labelTypeName(const QString& key) const
{
    for (const LabelTypeRow& row : m_services.mappingStore().config().labelTypeCache) {
        // A cached row with an empty name is passed over, so the key is shown rather than nothing.
        if (row.key == key && !row.displayName.isEmpty())
            return row.displayName;
    }
    return key;
}

QString AttentionState::printerTrouble(const AgentConfig& config, const QList<PrinterInfo>& printers)
{
    // The printer list's order decides which trouble is told; a printer that no label type is
    // mapped to is ignored.
    for (const PrinterInfo& printer : printers) {
        const QString trouble = printer.trouble();
        if (trouble.isEmpty())
            continue;
        for (const auto& entry : config.mappings) {
            if (entry.second.printerName == printer.name)
                return printer.name + u": "_s + lowerFirst(trouble);
        }
    }
    return {};
}

QString AttentionState::printerTrouble() const
{
    return printerTrouble(m_services.mappingStore().config(), m_services.printerManager().printers());
}

QString AttentionState::unseenFailureText() const
{
    if (m_unseen.isEmpty())
        return {};
    if (m_unseen.size() > 1)
        return u"%1 labels didn't print"_s.arg(m_unseen.size());
    for (const PrintLogEntry& entry : m_services.printLogStore().entries()) {
        if (m_unseen.contains(entry.id))
            return labelTypeName(entry.labelType) + u" didn't print: "_s + failureReason(entry);
    }
    // The single unseen entry has already left the log, so its name and reason can't be given.
    return u"A label didn't print"_s;
}

QString AttentionState::unseenFailureDetail() const
{
    if (m_unseen.isEmpty())
        return {};
    if (m_unseen.size() > 1)
        return u"%1 labels, see Activity"_s.arg(m_unseen.size());
    for (const PrintLogEntry& entry : m_services.printLogStore().entries()) {
        if (m_unseen.contains(entry.id))
            return labelTypeName(entry.labelType) + u": "_s + failureReason(entry);
    }
    return {};
}

QString AttentionState::reason() const
{
    // The first match wins: with the server down and a label failed, only the server is mentioned.
    if (m_serverFailed)
        return u"Not listening: the local server couldn't start"_s;
    if (m_pairingRejected)
        return u"Pairing revoked in Quarvel"_s;
    if (const QString trouble = printerTrouble(); !trouble.isEmpty())
        return trouble;
    return unseenFailureText();
}

void AttentionState::markFailuresSeen()
{
    if (m_unseen.isEmpty())
        return;
    // Leaves m_dismissed alone: a failure that has been seen still shows on its label type's row
    // until it is dismissed or a later label prints.
    m_unseen.clear();
    Q_EMIT changed();
}

std::optional<PrintLogEntry> AttentionState::lastFailure(const QString& labelType) const
{
    // The newest label of the row that has ended decides: a later one that
    // printed takes the line away; one still printing leaves it.
    for (const PrintLogEntry& entry : m_services.printLogStore().entries()) {
        // Entries run from newest to oldest. With "printing, failed, printed" the open one is
        // skipped and the failed one returned; with "printed, failed" the search ends at the first
        // with nothing.
        if (entry.labelType != labelType || JobStateText::isOpen(entry))
            continue;
        // A dismissed failure ends the search as well, so an older one does not surface in its
        // place.
        if (!didNotPrint(entry) || m_dismissed.contains(entry.id))
            return std::nullopt;
        return entry;
    }
    return std::nullopt;
}

void AttentionState::dismissFailure(const QString& labelType)
{
    const std::optional<PrintLogEntry> failure = lastFailure(labelType);
    if (!failure)
        return;
    // Hides the failure on the row and also takes it out of the unseen count.
    m_dismissed.insert(failure->id);
    m_unseen.remove(failure->id);
    Q_EMIT changed();
}

void AttentionState::setWindowShown(bool shown)
{
    if (m_windowShown == shown)
        return;
    m_windowShown = shown;
    updatePolling();
}

void AttentionState::logChanged()
{
    const QList<PrintLogEntry>& entries = m_services.printLogStore().entries();
    const QUuid newest = entries.isEmpty() ? QUuid() : entries.constFirst().id;
    // The newest id tells a new entry from other changes to the log.
    if (newest == m_newest)
        return;
    m_newest = newest;
    if (entries.isEmpty())
        return;
    const PrintLogEntry& entry = entries.constFirst();
    if (didNotPrint(entry)) {
        noteFailure(entry);
        return;
    }
    // A label that printed on a row ends that row's unseen failure.
    if (!JobStateText::isOpen(entry)) {
        // A label still open clears nothing here; entryUpdated() does so once it completes.
        for (const PrintLogEntry& older : entries) {
            if (older.labelType == entry.labelType)
                m_unseen.remove(older.id);
        }
    }
    Q_EMIT changed();
}

void AttentionState::entryUpdated(int row)
{
    const QList<PrintLogEntry>& entries = m_services.printLogStore().entries();
    if (row < 0 || row >= entries.size())
        return;
    const PrintLogEntry& entry = entries.at(row);
    if (didNotPrint(entry)) {
        noteFailure(entry);
        return;
    }
    if (entry.jobState == u"completed"_s) {
        // The updated row need not be the newest, hence the time limit: when a label from 10:00
        // completes at 10:05, a failure of the same type from 10:03 stays unseen.
        for (const PrintLogEntry& older : entries) {
            if (older.labelType == entry.labelType && older.timestamp <= entry.timestamp)
                m_unseen.remove(older.id);
        }
    }
    Q_EMIT changed();
}

void AttentionState::noteFailure(const PrintLogEntry& entry)
{
    // One entry can be updated several times after it failed; it is announced on the first.
    if (m_announced.contains(entry.id))
        return;
    // The log keeps 200 entries; ids of entries long gone are let go.
    if (m_announced.size() > 4 * PrintLogStore::capacity)
        m_announced.clear();
    m_announced.insert(entry.id);
    m_unseen.insert(entry.id);
    Q_EMIT labelDidNotPrint(entry);
    Q_EMIT changed();
}

void AttentionState::printersMayHaveChanged()
{
    const AgentConfig& config = m_services.mappingStore().config();
    QHash<QString, QString> troubles;
    for (const PrinterInfo& printer : m_services.printerManager().printers()) {
        const QString trouble = printer.trouble();
        if (trouble.isEmpty())
            continue;
        for (const auto& entry : config.mappings) {
            if (entry.second.printerName == printer.name) {
                troubles.insert(printer.name, trouble);
                // Several label types may share a printer; one match is enough.
                break;
            }
        }
    }
    // Polling is checked even so, since open jobs may have changed, but changed() is not sent for
    // a refresh that brought nothing new.
    if (troubles == m_troubles) {
        updatePolling();
        return;
    }
    const QHash<QString, QString> before = std::exchange(m_troubles, troubles);
    for (auto it = troubles.cbegin(); it != troubles.cend(); ++it) {
        // A printer that was fine before yields an empty string, which differs from any trouble
        // kept here, so new and altered troubles are both announced. One that has cleared is told
        // through changed() alone.
        if (before.value(it.key()) != it.value())
            Q_EMIT printerTroubleBegan(it.key(), it.value());
    }
    updatePolling();
    Q_EMIT changed();
}

void AttentionState::updatePolling()
{
    // Idle and nothing wrong: the scheduler is not asked at all.
    const bool follow = m_windowShown || m_services.jobFollower().openJobs() > 0 || !m_troubles.isEmpty();
    // A running timer is not started again: that would restart its interval, and frequent calls
    // could keep putting off the refresh.
    if (follow && !m_poll.isActive())
        m_poll.start();
    else if (!follow && m_poll.isActive())
        m_poll.stop();
}
