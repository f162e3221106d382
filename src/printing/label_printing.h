#pragma once

#include "local_print_request.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class JobTiming;
class MappingStore;
class PrintJobService;
class PrintLogStore;
class SavedLabels;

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

    // What the window's Print Again came to: the printer the label went to
    // and the failure text (none when the print server took it).
    struct PrintAgainOutcome {
        std::optional<QString> printer;
        std::optional<QString> error;
    };
    // How a print came about, besides its request.
    struct PrintOptions {
        // Its stage times from the request's arrival; made at the call when
        // none is given.
        std::shared_ptr<JobTiming> timing;
        // A Print Again of this entry's label: logged as such, not kept again.
        std::optional<QUuid> reprintOf;
        // The label's bytes, already decoded, in place of the request's
        // base64 content; held to the same limits.
        std::optional<QByteArray> document;
    };

    LabelPrinting(
        MappingStore& mappings, PrintLogStore& log, PrintJobService& jobs, QObject* parent = nullptr);
    ~LabelPrinting() override;

    // Prints one label of the browser's request and logs the outcome, the
    // checks in their fixed order.
    void print(const LocalPrintRequest& request, std::function<void(const Outcome&)> done, PrintOptions options = {});
    // Where the labels printed are kept for Print Again; none keeps none.
    // It must outlive the jobs.
    void setSavedLabels(SavedLabels* labels) { m_saved = labels; }
    // Prints the label of a logged job again, to its label type's printer
    // as mapped now, through the same steps as print(), and logs it as a
    // reprint. The window's text when its label is no longer kept or its
    // label type has no printer.
    void printAgain(const QUuid& entryId, std::function<void(const PrintAgainOutcome&)> done);
    // The milliseconds from a logged job's arrival to now, while it is
    // followed at the print server; `ended` lets it go.
    std::optional<qint64> sinceArrival(const QUuid& entryId, bool ended);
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
    void rememberArrival(const QUuid& entryId, std::shared_ptr<JobTiming> timing);

    MappingStore& m_mappings;
    PrintLogStore& m_log;
    PrintJobService& m_jobs;
    SavedLabels* m_saved = nullptr;
    // The jobs followed at the print server, oldest first, for their
    // completion time; bounded.
    std::deque<std::pair<QUuid, std::shared_ptr<JobTiming>>> m_followed;
    // Jobs that finish after this object is gone answer no one.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
