#pragma once

#include "print_error.h"
#include "printing_system.h"

#include <QByteArray>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class LabelPdf;

// The paper a label is printed on: one of the printer's list (used turned
// when `landscape`), or a paper made to the label's exact size with zero
// margins. `size` is the page area in points, as turned.
struct PageFormat {
    PrinterPaper paper; // for a custom paper only the size is filled
    bool custom = false;
    bool landscape = false;
    QSizeF size;
    bool operator==(const PageFormat&) const = default;
};

// A PDF job ready to print: what the printing system is asked for, and the
// label document with the page area each of its pages is drawn into.
struct PreparedPdfJob {
    PdfJobTicket ticket;
    QSizeF pageArea; // points
    int pageCount = 1;
    std::shared_ptr<const LabelPdf> document;
};

// Where the ZPL path runs the spooler tool and keeps its temporary files.
// Only tests change these.
struct SpoolerSettings {
    QString tool = QStringLiteral("/usr/bin/lp");
    // Empty: $XDG_RUNTIME_DIR when set, else the system's temp folder.
    QString temporaryDirectory;
};

// Turns label documents into print jobs: a PDF drawn onto the printer's
// best matching paper, or ZPL sent raw through the spooler tool. Main
// thread, except that the spooler tool runs on a worker thread.
class PrintJobService : public QObject {
    Q_OBJECT
public:
    static constexpr int maxCopies = 10;

    explicit PrintJobService(PrintingSystem& system, SpoolerSettings spooler = {}, QObject* parent = nullptr);
    // Waits for ZPL jobs still with the spooler tool.
    ~PrintJobService() override;

    // The installed printer names, read afresh.
    QStringList installedPrinterNames();

    // Checks the document and chooses the paper; fails with printerNotFound,
    // emptyPdf or invalidPdf.
    std::variant<PreparedPdfJob, PrintError> preparePDFJob(const QByteArray& data, const QString& printerName,
                                                           const std::optional<QString>& paperSize, qint64 copies);
    // Draws the pages and hands them to the printing system; operationFailed
    // when it does not take the job. Blocks until it has answered.
    std::optional<PrintError> runPrintOperation(const PreparedPdfJob& job);

    // The page format for a label of `target` points on the printer: a
    // matching paper of its list, else a custom label paper for a narrow
    // label, else none.
    std::optional<PageFormat> pageSetup(const QString& printerName, QSizeF target);

    // Sends ZPL unchanged as a raw job. `done` is called on the main
    // thread with the failure, or none when the spooler took the job; for
    // a missing printer or empty data before printZpl returns.
    using ZplDone = std::function<void(std::optional<JobFailure>)>;
    void printZpl(const QByteArray& data, const QString& printerName, qint64 copies, ZplDone done);
    // The same, blocking the calling thread until the tool has exited.
    std::optional<JobFailure> sendRawToPrinter(const QByteArray& data, const QString& printerName, qint64 copies);
    // The spooler's queue name of the printer, or `name` when none is listed.
    QString queueName(const QString& name);

    static int clampCopies(qint64 copies);

private:
    PrintingSystem& m_system;
    SpoolerSettings m_spooler;
    QThreadPool m_workers;
};
