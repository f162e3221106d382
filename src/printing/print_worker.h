#pragma once

#include "print_error.h"
#include "printing_system.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>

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

// A PDF job drawn onto its paper, ready to hand to the printing system.
struct DrawnPdfJob {
    PdfJobTicket ticket;
    QByteArray pages;
};

// Where the ZPL path runs the spooler tool and keeps its temporary files.
// Only tests change these.
struct SpoolerSettings {
    QString tool = QStringLiteral("/usr/bin/lp");
    // Empty: $XDG_RUNTIME_DIR when set, else the system's temp folder.
    QString temporaryDirectory;
    // A run still going after this is killed and the job fails.
    int timeLimitMs = 60000;
};

// The steps of one print job, run in order on one thread: the printer
// listing (read once per job and shared by every step), the PDF checks,
// paper choice, drawing and submission, and the raw ZPL send. Blocking;
// not for the event loop's thread.
class PrintWorker {
public:
    static constexpr int maxCopies = 10;

    explicit PrintWorker(PrintingSystem& system, SpoolerSettings spooler = {});

    // Forgets the listing, so the next step reads a fresh one.
    void startJob()
    {
        m_listing.reset();
        m_system.startJob();
    }
    // The job's printer listing, read on first use.
    const PrinterListing& listing();

    // Checks the document and chooses the paper; fails with printerNotFound,
    // emptyPdf or invalidPdf.
    std::variant<PreparedPdfJob, PrintError> preparePDFJob(const QByteArray& data, const QString& printerName,
        const std::optional<QString>& paperSize, qint64 copies);
    // Draws the pages onto the chosen paper; operationFailed when they
    // cannot be drawn.
    static std::variant<DrawnPdfJob, PrintError> drawPages(const PreparedPdfJob& job);
    // Hands drawn pages to the printing system; operationFailed when it does
    // not take the job. Any thread.
    static std::optional<PrintError> submitDrawn(PrintingSystem& system, const DrawnPdfJob& job);
    // Draws the pages and hands them to the printing system.
    std::optional<PrintError> runPrintOperation(const PreparedPdfJob& job);

    // The whole preparation of a PDF job: checks, paper choice and drawing.
    // The one place that draws, so that a renderer outside the process can
    // take its place; may run on several threads at once, one worker each.
    std::variant<DrawnPdfJob, PrintError> preparePdf(const QByteArray& data, const QString& printerName,
        const std::optional<QString>& paperSize, qint64 copies);
    // Preparation and submission in one go; none on success, else the
    // failure text.
    std::optional<QString> printPdf(const QByteArray& data, const QString& printerName,
        const std::optional<QString>& paperSize, qint64 copies);

    PrintingSystem& system() { return m_system; }

    // The page format for a label of `target` points on the printer: a
    // matching paper of its list, else a custom label paper for a narrow
    // label, else none.
    std::optional<PageFormat> pageSetup(const QString& printerName, QSizeF target);

    // Removes the spool files that a run killed mid-job left in the
    // temporary folder: only this user's regular files of the exact name
    // pattern. For the start, before any job could be writing one.
    static int removeLeftoverSpoolFiles(const SpoolerSettings& settings);

    // Sends ZPL unchanged as a raw job through the spooler tool and waits
    // for it (at most the time limit).
    std::optional<JobFailure> sendRawToPrinter(
        const QByteArray& data, const QString& printerName, qint64 copies);
    // The same with the queue already looked up; touches nothing but the
    // settings, so it may run on any thread.
    static std::optional<JobFailure> sendRawToQueue(
        const SpoolerSettings& settings, const QByteArray& data, const QString& queue, qint64 copies);
    // The spooler's queue name of the printer, or `name` when none is listed.
    QString queueName(const QString& name)
    {
        return m_system.queuesNamedAsListed() ? name : listing().queueName(name);
    }
    // Whether the printer is installed: by the job's listing once it was
    // read, else by the printing system's own, cheaper question.
    bool hasPrinter(const QString& name) { return m_listing ? m_listing->has(name) : m_system.hasDestination(name); }

    const SpoolerSettings& spooler() const { return m_spooler; }
    static int clampCopies(qint64 copies);

private:
    PrintingSystem& m_system;
    SpoolerSettings m_spooler;
    std::optional<PrinterListing> m_listing;
};
