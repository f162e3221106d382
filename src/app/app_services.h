#pragma once

#include "pane.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

class Clock;
class JobFollower;
class LabelPrinting;
class LabelTypeFetcher;
class LegacyKeychain;
class LocalPrintServer;
class LoginItemManager;
class MappingStore;
class PairingCheck;
class PrinterManager;
class LabelPrinterSetup;
class PrintingSystem;
class PrintJobService;
class PrintLogStore;
class RequestBudget;
class SavedLabels;
class SecurityManager;

// The composition root: exactly one of each service for the life of the
// process, created in dependency order, handed by identity to every user.
// Constructing it starts nothing: no listener, no pairing loop.
class AppServices : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 mainWindowRequest READ mainWindowRequest NOTIFY mainWindowRequested)
public:
    explicit AppServices(const Clock& clock, QObject* parent = nullptr);
    ~AppServices() override;

    MappingStore& mappingStore() { return *m_mappingStore; }
    PrintLogStore& printLogStore() { return *m_printLogStore; }
    SavedLabels& savedLabels() { return *m_savedLabels; }
    SecurityManager& securityManager() { return *m_securityManager; }
    PrinterManager& printerManager() { return *m_printerManager; }
    LabelPrinterSetup& labelPrinterSetup() { return *m_labelPrinterSetup; }
    PrintJobService& printJobService() { return *m_printJobService; }
    JobFollower& jobFollower() { return *m_jobFollower; }
    LabelPrinting& labelPrinting() { return *m_labelPrinting; }
    LocalPrintServer& server() { return *m_server; }
    LabelTypeFetcher& labelTypeFetcher() { return *m_labelTypeFetcher; }
    PairingCheck& pairingCheck() { return *m_pairingCheck; }
    LoginItemManager& loginItemManager() { return *m_loginItemManager; }
    QDateTime launchedAt() const { return m_launchedAt; }

    // Anything that wants the main window shown sets the pane (optional)
    // and increments the counter; the window consumes the pane.
    qint64 mainWindowRequest() const { return m_mainWindowRequest; }
    std::optional<Pane> requestedPane() const { return m_requestedPane; }
    void requestMainWindow(std::optional<Pane> pane = std::nullopt);
    void consumeRequestedPane();

    // Ends the print jobs not yet submitted (answered and logged as not
    // printed) and stops the drawing, within about two seconds; the log is
    // on disk when it returns. False when printing work is still running:
    // the process must then exit without tearing the services down.
    bool stop();

Q_SIGNALS:
    void mainWindowRequested();
    void requestedPaneChanged();

private:
    void removeLeftovers();

    QDateTime m_launchedAt;
    qint64 m_mainWindowRequest = 0;
    std::optional<Pane> m_requestedPane;

    // Declaration order is construction order.
    // The memory the requests and their print jobs hold, shared by the
    // server's connections and the jobs' drawings.
    std::unique_ptr<RequestBudget> m_requestBudget;
    std::unique_ptr<LegacyKeychain> m_keychain;
    std::unique_ptr<PrintingSystem> m_printingSystem;
    std::unique_ptr<MappingStore> m_mappingStore;
    std::unique_ptr<PrintLogStore> m_printLogStore;
    // Outlives the print jobs, which keep their labels there.
    std::unique_ptr<SavedLabels> m_savedLabels;
    std::unique_ptr<SecurityManager> m_securityManager;
    std::unique_ptr<PrinterManager> m_printerManager;
    std::unique_ptr<LabelPrinterSetup> m_labelPrinterSetup;
    std::unique_ptr<PrintJobService> m_printJobService;
    std::unique_ptr<JobFollower> m_jobFollower;
    std::unique_ptr<LabelPrinting> m_labelPrinting;
    std::unique_ptr<LocalPrintServer> m_server;
    std::unique_ptr<LabelTypeFetcher> m_labelTypeFetcher;
    std::unique_ptr<PairingCheck> m_pairingCheck;
    std::unique_ptr<LoginItemManager> m_loginItemManager;
};
