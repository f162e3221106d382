#pragma once

#include "agent_config.h"
#include "local_print_request.h"
#include "print_failure.h"
#include "print_worker.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>

class JobTiming;
class SavedLabels;

// One print job: a single value that moves through the stages of
// label_printing.h, from the request's arrival to its answer. Each stage
// fills in its own part and moves `stage` on; a failure at any stage is
// kept in `failure` as it is, and the job goes straight to its end.
struct PrintJob {
    enum class Stage { received, decoded, resolved, drawn, submitted, followed, ended };
    // What asked for it.
    enum class Source {
        label,     // the browser's POST "/print"
        reprint,   // the window's Print Again of a kept label
        testLabel, // the browser's POST "/test-print"
        testPage   // the window's Print Test Page
    };
    // The job id that test pages are logged and answered under.
    static inline const QString testJobId = QStringLiteral("test");

    Stage stage = Stage::received;
    Source source = Source::label;

    // Received: what was asked, and when.
    LocalPrintRequest request; // the browser's label, or a reprint's as it was logged
    std::shared_ptr<JobTiming> timing;
    QUuid entryId; // its log entry's id, known before it runs so its label can be kept under it
    std::optional<QUuid> reprintOf;
    std::optional<QByteArray> keptDocument; // a reprint's label, decoded already
    std::optional<QString> namedPrinter;     // a test label's printer, as the browser named it
    SavedLabels* keepIn = nullptr;           // where the label is kept for Print Again, if anywhere

    // Decoded: the request's fields as checked.
    qint64 copies = 1;
    bool zpl = false;

    // Resolved: the printer it goes to and how. `printer` is known before
    // the scheduler confirms it, so the job can wait in that printer's lane.
    std::optional<PrinterMapping> mapping; // as read when the job arrived
    std::optional<QString> printer;
    std::optional<QString> paperSize;
    int resolution = PrinterMapping::defaultResolution;

    QString queue; // the scheduler's name of the printer's queue

    // Drawn: what the printer is sent. A driver queue gets the pages drawn
    // onto its paper; a raw queue gets bytes in its own language.
    struct RawBytes {
        QByteArray bytes;
        qint64 copies = 1; // made by the scheduler; a drawn label counts its own
        std::shared_ptr<const RequestBudget::Share> held; // a drawn label's, until it is sent
    };
    std::variant<std::monostate, PreparedPdfJob, RawBytes> ready;

    // Submitted: the scheduler's id of the job it took, 0 when it did not
    // say. Set by the submit stage only.
    int schedulerJobId = 0;

    // Why it did not print; none once it printed.
    std::optional<PrintFailure> failure;

    bool drawsPdf() const { return !zpl; }
    // Whether the job ends in the activity log.
    bool logged() const { return source != Source::testLabel; }
    // The job as far as it can be told without its document, for a job
    // ended while another thread still holds it.
    PrintJob withoutDocument() const;
};
