/*
 * Builds the agent's services, connects them by signals and winds them down. The constructor
 * creates each object after those it is handed, so printing, the log, the label store and the
 * server share the same instances. Two signal paths matter: losing the token empties the saved
 * labels, and an accepted job goes to the follower, whose status changes are written back to that
 * job's log entry. Requests for the main window travel as a counter plus an optional pane. Call
 * stop() before destruction, and skip destruction when it returns false.
 */
#include "app_services.h"

#include "agent_paths.h"
#include "atomic_file.h"
#include "clock.h"
#include "cups_printing_system.h"
#include "job_follower.h"
#include "label_printer_setup.h"
#include "label_printing.h"
#include "label_type_fetcher.h"
#include "legacy_keychain.h"
#include "local_print_server.h"
#include "login_item_manager.h"
#include "mapping_store.h"
#include "pairing_check.h"
#include "print_job_service.h"
#include "print_log_store.h"
#include "printer_manager.h"
#include "request_budget.h"
#include "saved_labels.h"
#include "security_manager.h"
#include "system_log.h"

#include <QDir>

AppServices::AppServices(const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_launchedAt(clock.wallNow())
{
    // The folder is used here without a check of its own; runAgent has it checked before
    // constructing this object.
    const QString dataDirectory = AgentPaths::dataDirectory();
    m_requestBudget = std::make_unique<RequestBudget>();
    m_keychain = std::make_unique<NoLegacyKeychain>();
    m_printingSystem = makeCupsPrintingSystem();

    m_mappingStore = std::make_unique<MappingStore>(dataDirectory);
    m_printLogStore = std::make_unique<PrintLogStore>(QDir(dataDirectory).filePath(QStringLiteral("print-log.json")));
    m_savedLabels
        = std::make_unique<SavedLabels>(QDir(dataDirectory).filePath(QStringLiteral("saved-labels")), clock);
    m_securityManager = std::make_unique<SecurityManager>(dataDirectory, AgentPaths::usesDefaultDirectory(),
                                                          *m_keychain, clock);
    // The labels kept for Print Again go with the pairing.
    if (!m_securityManager->hasToken())
        m_savedLabels->clear();
    // The test above covers a launch without a token, this connection a later loss. The signal
    // also fires when a token arrives, so the handler has to ask which happened.
    connect(m_securityManager.get(), &SecurityManager::hasTokenChanged, m_savedLabels.get(),
            [security = m_securityManager.get(), labels = m_savedLabels.get()] {
                if (!security->hasToken())
                    labels->clear();
            });
    m_printerManager = std::make_unique<PrinterManager>(*m_printingSystem);
    m_printerManager->refresh();
    m_labelPrinterSetup = std::make_unique<LabelPrinterSetup>(*m_printingSystem);
    // A queue added for a label printer shows in the pickers at once.
    connect(m_labelPrinterSetup.get(), &LabelPrinterSetup::queueAdded, m_printerManager.get(),
            [printers = m_printerManager.get()] { printers->refresh(); });
    m_printJobService
        = std::make_unique<PrintJobService>(*m_printingSystem, SpoolerSettings{}, nullptr, RendererSettings{},
                                            m_requestBudget.get());
    // Needs the job service and the three stores behind it, and must come before label printing
    // and the server can create new files.
    removeLeftovers();
    m_jobFollower = std::make_unique<JobFollower>(*m_printingSystem);
    m_labelPrinting = std::make_unique<LabelPrinting>(*m_mappingStore, *m_printLogStore, *m_printJobService);
    m_labelPrinting->setSavedLabels(m_savedLabels.get());
    // Every logged job the scheduler took is followed, and its log entry
    // keeps what became of it.
    connect(m_labelPrinting.get(), &LabelPrinting::jobAccepted, m_jobFollower.get(), &JobFollower::follow);
    connect(m_jobFollower.get(), &JobFollower::jobChanged, m_printLogStore.get(),
            [log = m_printLogStore.get(), printing = m_labelPrinting.get()](const QUuid& entry,
                                                                            const JobStatus& status) {
                // Completed as the agent learned it, about once a second.
                const std::optional<qint64> sinceArrival = printing->sinceArrival(entry, status.isFinal());
                log->update(entry, [&](PrintLogEntry& changed) {
                    JobFollower::record(status, changed);
                    // Only a completed job gets this time: with sinceArrival 4200 and state
                    // completed, timings->completed becomes 4200. Timings already in the entry are
                    // kept, since emplace would replace them.
                    if (sinceArrival && status.state == JobStatus::State::completed) {
                        if (!changed.timings)
                            changed.timings.emplace();
                        changed.timings->completed = *sinceArrival;
                    }
                });
            });
    m_server = std::make_unique<LocalPrintServer>(
        *m_mappingStore,
        Router::Services{*m_mappingStore, *m_printerManager, *m_securityManager, *m_printLogStore,
                         *m_labelPrinting, clock},
        *m_requestBudget);
    m_labelTypeFetcher = std::make_unique<LabelTypeFetcher>(*m_mappingStore, *m_securityManager);
    m_pairingCheck = std::make_unique<PairingCheck>(*m_mappingStore, *m_securityManager, clock);
    m_loginItemManager = std::make_unique<LoginItemManager>();
}

// Defaulted here because the header only forward-declares the services, and unique_ptr needs
// complete types to delete them.
AppServices::~AppServices() = default;

void AppServices::removeLeftovers()
{
    // Only one agent runs per user, and nothing saves or spools yet: what
    // these names hold now was left by a run that was killed mid-way.
    int removed = PrintWorker::removeLeftoverSpoolFiles(m_printJobService->spooler());
    for (const QString& path : {m_mappingStore->configPath(), m_printLogStore->filePath(),
                                m_securityManager->tokenPath()})
        removed += removeLeftoverSaves(path);
    // Two spool files and one unfinished save give 3 and one log line; a clean start logs nothing.
    if (removed > 0)
        systemLog(QStringLiteral("Lumetra removed %1 temporary file(s) left by an earlier run").arg(removed));
}

bool AppServices::stop()
{
    // Stopping comes first because it logs the unprinted jobs; waiting for the log before that
    // could leave those entries off the disk.
    const bool stopped = m_printJobService->stop(QStringLiteral("Lumetra quit before the job was printed."));
    m_printLogStore->waitForSaved();
    return stopped;
}

void AppServices::requestMainWindow(std::optional<Pane> pane)
{
    // The pane is set before mainWindowRequested, so its listeners can already read it. A request
    // without a pane keeps one still unconsumed.
    if (pane) {
        m_requestedPane = pane;
        Q_EMIT requestedPaneChanged();
    }
    ++m_mainWindowRequest;
    Q_EMIT mainWindowRequested();
}

void AppServices::consumeRequestedPane()
{
    if (!m_requestedPane)
        return;
    // Cleared before the signal, so listeners read no pane and a nested call returns at the check
    // above.
    m_requestedPane.reset();
    Q_EMIT requestedPaneChanged();
}
