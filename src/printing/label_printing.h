#pragma once

#include "print_job.h"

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

// A print job from its arrival to its answer, as one value (PrintJob)
// through named stages; label_printing.cpp holds them all, in order:
//
//   received   a label, a reprint or a test page is asked for (main thread)
//   decoded    the request's fields are checked (main thread)
//   resolved   the label type's printer is found, and the scheduler confirms
//              it is installed (main thread, then a worker)
//   drawn      the label is decoded and made ready in the printer's
//              language: a PDF drawn onto its paper, or ZPL (a worker)
//   submitted  the scheduler takes it, in the printer's turn, and gives its
//              job id (a thread of the printer's lane)
//   followed   the outcome is logged, and a job the scheduler took is
//              handed to the follower (main thread)
//   ended      the caller renders the job's failure, if any: the browser
//              gets its description, the window its window text
//
// A failure ends the job at the stage it happened, typed (PrintFailure).
// Used by the print endpoints and by the window; every answer comes back
// later on the main thread.
class LabelPrinting : public QObject {
    Q_OBJECT
public:
    // On the main thread, with the ended job.
    using Done = std::function<void(const PrintJob& job)>;

    // What the window's Print Again came to: the printer the label went to
    // and the window's text of its failure (none when the print server
    // took it).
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
    void print(const LocalPrintRequest& request, Done done, PrintOptions options = {});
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
    // installed, else on the label type's mapped printer; unresolved when
    // neither names one. Not logged.
    void printTestLabel(
        const std::optional<QString>& labelType, const std::optional<QString>& printerName, Done done);
    // The window's test page for a label type, logged. `done` gets none when
    // the page reached the printing system, else the window's text of why
    // not.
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
    // The stages that run on the main thread; the others run in the
    // printing service.
    void run(PrintJob job, Done done);
    void follow(PrintJob& job);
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
