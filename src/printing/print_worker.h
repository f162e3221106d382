#pragma once

#include "print_failure.h"
#include "printing_system.h"
#include "renderer_pool.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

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

// A PDF job ready to submit: what the printing system is asked for, and the
// label pages drawn onto the paper (`pageArea` points each), counted in the
// agent's budget until the last copy of the job goes.
struct PreparedPdfJob {
    PdfJobTicket ticket;
    QSizeF pageArea; // points
    int pageCount = 1;
    QByteArray document;
    std::shared_ptr<const RequestBudget::Share> held;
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
// paper choice and drawing (in a renderer process of the pool), submission,
// and the raw ZPL send. Blocking; not for the event loop's thread.
class PrintWorker {
public:
    static constexpr int maxCopies = 10;

    PrintWorker(PrintingSystem& system, RendererPool& renderers, SpoolerSettings spooler = {});

    // Forgets the listing, so the next step reads a fresh one.
    void startJob()
    {
        m_listing.reset();
        m_system.startJob();
    }
    // The job's printer listing, read on first use.
    const PrinterListing& listing();

    // Checks the document, chooses the paper and draws the pages onto it
    // (as 1-bit images at `rasterDpi` when above 0); fails with
    // printerNotFound, emptyPdf, invalidPdf, a limit the document passed
    // (pdfRefused), noRoom or a renderer failure.
    std::variant<PreparedPdfJob, PrintFailure> preparePDFJob(const QByteArray& data, const QString& printerName,
        const std::optional<QString>& paperSize, qint64 copies, int rasterDpi = 0);
    // Hands drawn pages to the printing system from any thread: the print
    // server's id of the job it took (0 when it did not say), or
    // operationFailed.
    static std::variant<int, PrintFailure> submitPrepared(PrintingSystem& system, const PreparedPdfJob& job);
    // The test page naming the printer and label type, drawn by a renderer.
    std::variant<RendererPool::Drawing, PrintFailure> testPdf(const QString& printerName, const QString& labelType);

    // The page format for a label of `target` points on the printer: a
    // matching paper of its list, else a custom label paper for a narrow
    // label, else none.
    std::optional<PageFormat> pageSetup(const QString& printerName, QSizeF target);

    PrintingSystem& system() { return m_system; }

    // Removes the spool files that a run killed mid-job left in the
    // temporary folder: only this user's regular files of the exact name
    // pattern. For the start, before any job could be writing one.
    static int removeLeftoverSpoolFiles(const SpoolerSettings& settings);

    // Sends bytes unchanged as a raw job to the queue through the spooler
    // tool and waits for it (at most the time limit): the print server's id
    // of the job (0 when the tool did not say), or why it failed. Touches
    // nothing but the settings, so it may run on any thread.
    static std::variant<int, PrintFailure> sendRawToQueue(
        const SpoolerSettings& settings, const QByteArray& data, const QString& queue, qint64 copies);
    // The job id in the spooler tool's "request id is QUEUE-N" line; 0
    // when there is none.
    static int requestIdOf(const QByteArray& toolOutput);
    // The spooler's queue name of the printer, or `name` when none is listed.
    QString queueName(const QString& name)
    {
        return m_system.queuesNamedAsListed() ? name : listing().queueName(name);
    }
    // Whether the printer is installed: by the job's listing once it was
    // read, else by the printing system's own, cheaper question. None when
    // the print server cannot be asked.
    std::optional<bool> hasPrinter(const QString& name)
    {
        if (!m_listing)
            return m_system.hasDestination(name);
        return m_listing->answered ? std::optional<bool>(m_listing->has(name)) : std::nullopt;
    }

    const SpoolerSettings& spooler() const { return m_spooler; }
    static int clampCopies(qint64 copies);

private:
    PrintingSystem& m_system;
    RendererPool& m_renderers;
    SpoolerSettings m_spooler;
    std::optional<PrinterListing> m_listing;
};
