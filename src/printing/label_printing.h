#pragma once

#include "local_print_request.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class MappingStore;
class PrintJobService;
class PrintLogStore;

// The one place that turns a label type into a print: look up its mapping,
// check the printer is installed, print through the printing service, log
// the outcome. Used by the print endpoints and by the window. Main thread;
// every answer comes back later on the main thread.
class LabelPrinting : public QObject {
    Q_OBJECT
public:
    // The printer a job went to (none before a mapping was found) and its
    // failure text (none on success); `notStarted` when the printing
    // service ended the job without running it.
    struct Outcome {
        std::optional<QString> printer;
        std::optional<QString> error;
        bool agentFault = false; // the failure is the agent's, not the request's
        bool notStarted = false;
        int cupsJobId = 0; // the print server's id of the job it took, 0 when unknown
        bool noRoom = false; // the agent had no room for the job now: it may be sent again
    };
    // A test print from the browser: `resolved` false when neither the
    // printer nor the label type named a printer.
    struct TestOutcome {
        bool resolved = false;
        std::optional<QString> printer;
        std::optional<QString> error;
        bool notStarted = false;
        bool noRoom = false;
    };

    LabelPrinting(
        MappingStore& mappings, PrintLogStore& log, PrintJobService& jobs, QObject* parent = nullptr);

    // Prints one label of the browser's request and logs the outcome, the
    // checks in their fixed order.
    void print(const LocalPrintRequest& request, std::function<void(const Outcome&)> done);
    // The browser's test page: on the named printer (A6) when it is
    // installed, else on the label type's mapped printer. Not logged.
    void printTestLabel(const std::optional<QString>& labelType, const std::optional<QString>& printerName,
        std::function<void(const TestOutcome&)> done);
    // The window's test page for a label type, logged. `done` gets none when
    // the page reached the printing system, else the failure text.
    void printTestPage(const QString& labelType, std::function<void(std::optional<QString>)> done = {});

    // Print jobs handed to the printing service and not ended yet.
    int pendingJobs() const;
    // Whether the printer a print (or, with `printerName`, a test print)
    // would go to has its share of the waiting jobs taken already.
    bool queueFull(const std::optional<QString>& labelType, const std::optional<QString>& printerName = {}) const;

Q_SIGNALS:
    // A logged job the print server took, to be followed to its end.
    void jobAccepted(const QUuid& entryId, int cupsJobId);

private:
    MappingStore& m_mappings;
    PrintLogStore& m_log;
    PrintJobService& m_jobs;
    // Jobs that finish after this object is gone answer no one.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
