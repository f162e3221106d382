#include "label_printing.h"

#include "mapping_store.h"
#include "print_job_service.h"
#include "print_log_store.h"
#include "strict_base64.h"
#include "system_log.h"
#include "zpl_label.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 minCopies = 1;
constexpr qint64 maxCopies = 10;
constexpr qsizetype maxBase64Bytes = 14 * 1048576;
constexpr qsizetype maxDocumentBytes = 10 * 1048576;
constexpr int maxMegabytesShown = 10;

const QString testJobId = u"test"_s;
// The browser's test page asks for this paper when it names the printer.
const QString testPaperSize = u"A6"_s;

QString tooLargeMessage()
{
    return u"PDF is too large to print (max "_s + QString::number(maxMegabytesShown) + u" MB)."_s;
}

QString noLongerInstalledMessage(const QString& printer)
{
    return u"Printer '"_s + printer + u"' is no longer installed on this Mac."_s;
}

QString unansweredMessage(const QString& printer)
{
    return u"The print system (CUPS) did not answer, so printer '"_s + printer
           + u"' could not be checked. The label was not printed."_s;
}

// The label's bytes from the request's content; the failure text when there
// is none to print.
std::variant<QByteArray, QString> decodedContent(const std::optional<QString>& base64Content)
{
    if (!base64Content)
        return u"base64Content required (fileUrl downloads are disabled in this version)."_s;
    const QByteArray base64 = base64Content->toUtf8();
    if (base64.size() > maxBase64Bytes)
        return tooLargeMessage();
    auto decoded = decodeStrictBase64(base64);
    if (!decoded)
        return u"Could not decode base64 PDF content."_s;
    if (decoded->size() > maxDocumentBytes)
        return tooLargeMessage();
    if (decoded->isEmpty())
        return u"Decoded PDF is empty."_s;
    return std::move(*decoded);
}

PrintJobService::Outcome failed(const QString& printer, const PrintError& error)
{
    PrintJobService::Outcome outcome { printer, error.description(), {}, error.isAgentFault() };
    outcome.noRoom = error.isNoRoom();
    return outcome;
}

// A PDF job for a label printer on a raw queue: the pages laid out on the
// paper as for any printer, drawn as 1-bit images at the printer's
// resolution and sent as ZPL through the raw path, copies counted by the
// label program itself.
PrintJobService::Outcome rasterSteps(PrintWorker& worker, const QByteArray& data, const QString& printer,
    const std::optional<QString>& paperSize, qint64 copies, int resolution)
{
    auto prepared = worker.preparePDFJob(data, printer, paperSize, copies, resolution);
    if (const auto* error = std::get_if<PrintError>(&prepared))
        return failed(printer, *error);
    PreparedPdfJob job = std::get<PreparedPdfJob>(std::move(prepared));
    auto bitmap = RendererWire::decodeBitmap(std::move(job.document));
    if (!bitmap) {
        systemLog(u"PrintJobService.print failed: the renderer's label image did not add up"_s);
        return failed(printer, PrintError::rendererFailed(u"The PDF renderer stopped unexpectedly."_s));
    }
    QByteArray zpl = ZplLabel::fromBitmap(*bitmap, job.ticket.copies);
    bitmap.reset();
    return { printer, std::nullopt,
        [settings = worker.spooler(), zpl = std::move(zpl), queue = worker.queueName(printer),
            held = std::move(job.held)](int& cupsJobId) -> std::optional<QString> {
            if (const auto failure = PrintWorker::sendRawToQueue(settings, zpl, queue, 1, &cupsJobId))
                return describe(*failure);
            return std::nullopt;
        } };
}

// A PDF job's preparation on the worker (checks, paper choice, drawing in a
// renderer), and its submission for the printer's turn.
PrintJobService::Outcome pdfSteps(PrintWorker& worker, const QByteArray& data, const QString& printer,
    const std::optional<QString>& paperSize, qint64 copies, int resolution)
{
    // A raw queue hands the document to the printer unread: it gets ZPL.
    if (worker.listing().isRaw(printer))
        return rasterSteps(worker, data, printer, paperSize, copies, resolution);
    auto prepared = worker.preparePDFJob(data, printer, paperSize, copies);
    if (const auto* error = std::get_if<PrintError>(&prepared))
        return failed(printer, *error);
    return { printer, std::nullopt,
        [system = &worker.system(), job = std::get<PreparedPdfJob>(std::move(prepared))](
            int& cupsJobId) -> std::optional<QString> {
            // On the submitting thread's own connection.
            system->startJob();
            if (const auto error = PrintWorker::submitPrepared(*system, job, &cupsJobId))
                return error->description();
            return std::nullopt;
        } };
}

// The test page, drawn by a renderer and printed in the printer's turn.
PrintJobService::Outcome testPageSteps(PrintWorker& worker, const QString& printer, const QString& labelShown,
    const std::optional<QString>& paperSize, int resolution)
{
    auto page = worker.testPdf(printer, labelShown);
    if (const auto* error = std::get_if<PrintError>(&page))
        return failed(printer, *error);
    // Its drawing stays counted while it is drawn again onto the paper.
    const RendererPool::Drawing& pdf = std::get<RendererPool::Drawing>(page);
    return pdfSteps(worker, pdf.document, printer, paperSize, 1, resolution);
}

} // namespace

int LabelPrinting::pendingJobs() const
{
    return m_jobs.pendingJobs();
}

bool LabelPrinting::queueFull(const std::optional<QString>& labelType, const std::optional<QString>& printerName) const
{
    // The queue the job would join: as print() and printTestLabel() choose it.
    if (printerName)
        return m_jobs.laneFull(*printerName);
    if (!labelType)
        return false;
    const auto& mappings = m_mappings.config().mappings;
    const auto mapping = mappings.find(*labelType);
    return mapping != mappings.end() && m_jobs.laneFull(mapping->second.printerName);
}

LabelPrinting::LabelPrinting(
    MappingStore& mappings, PrintLogStore& log, PrintJobService& jobs, QObject* parent)
    : QObject(parent)
    , m_mappings(mappings)
    , m_log(log)
    , m_jobs(jobs)
{
}

void LabelPrinting::print(const LocalPrintRequest& request, std::function<void(const Outcome&)> done)
{
    const auto finish = [this, request, done](const Outcome& outcome) {
        PrintLogEntry entry = PrintLogEntry::make(request.jobId, request.labelType);
        entry.printerName = outcome.printer;
        if (request.metadata) {
            entry.orderNumber = request.metadata->orderNumber;
            entry.carrier = request.metadata->carrier;
        }
        entry.success = !outcome.error;
        entry.error = outcome.error;
        if (entry.success && outcome.cupsJobId > 0)
            entry.jobState = u"pending"_s;
        m_log.append(entry);
        if (entry.jobState)
            Q_EMIT jobAccepted(entry.id, outcome.cupsJobId);
        done(outcome);
    };

    const qint64 copies = request.copies.value_or(1);
    if (copies < minCopies || copies > maxCopies)
        return finish({ std::nullopt, u"copies must be between 1 and 10."_s });
    const QString fileType = request.fileType.toLower();
    if (fileType != u"pdf" && fileType != u"zpl")
        return finish({ std::nullopt,
            u"Unsupported fileType '"_s + request.fileType + u"'. Expected 'pdf' or 'zpl'."_s });
    const auto& mappings = m_mappings.config().mappings;
    const auto mapping = mappings.find(request.labelType);
    if (mapping == mappings.end())
        return finish({ std::nullopt, request.labelType + u" has not been assigned to a printer yet."_s });

    const QString printer = mapping->second.printerName;
    const std::optional<QString> paperSize = mapping->second.paperSize;
    const int resolution = mapping->second.resolutionOrDefault();
    const bool zpl = fileType == u"zpl";
    PrintJobService::Steps steps
        = [printer, paperSize, resolution, copies, zpl, content = request.base64Content](
              PrintWorker& worker, const auto& announce) -> PrintJobService::Outcome {
        announce(printer);
        // A raw job needs no more of the listing than this answer. A
        // scheduler that does not answer is not a missing printer.
        if (!zpl)
            worker.listing(); // a PDF's steps read the whole listing anyway
        const std::optional<bool> installed = worker.hasPrinter(printer);
        if (!installed)
            return { printer, unansweredMessage(printer), {}, true };
        if (!*installed)
            return { printer, noLongerInstalledMessage(printer), {} };
        auto decoded = decodedContent(content);
        if (const auto* error = std::get_if<QString>(&decoded))
            return { printer, *error, {} };
        QByteArray data = std::move(std::get<QByteArray>(decoded));
        if (!zpl)
            return pdfSteps(worker, data, printer, paperSize, copies, resolution);
        return { printer, std::nullopt,
            [settings = worker.spooler(), data = std::move(data), queue = worker.queueName(printer),
                copies](int& cupsJobId) -> std::optional<QString> {
                if (const auto failure
                    = PrintWorker::sendRawToQueue(settings, data, queue, copies, &cupsJobId))
                    return describe(*failure);
                return std::nullopt;
            } };
    };
    std::weak_ptr<int> alive = m_alive;
    m_jobs.enqueue(
        request.labelType, printer, std::move(steps),
        [alive, finish](const PrintJobService::Outcome& outcome) {
            if (!alive.expired())
                finish({ outcome.printer, outcome.error, outcome.agentFault, outcome.notStarted, outcome.cupsJobId,
                    outcome.noRoom });
        },
        zpl ? PrintJobService::Work::raw : PrintJobService::Work::drawing);
}

void LabelPrinting::printTestLabel(const std::optional<QString>& labelType,
    const std::optional<QString>& printerName, std::function<void(const TestOutcome&)> done)
{
    // The mapping is read here: the mapping store belongs to this thread.
    std::optional<PrinterMapping> mapped;
    if (labelType) {
        const auto& mappings = m_mappings.config().mappings;
        if (const auto mapping = mappings.find(*labelType); mapping != mappings.end())
            mapped = mapping->second;
    }
    if (!printerName && !mapped) {
        done({});
        return;
    }
    PrintJobService::Steps steps = [labelType, printerName, mapped](PrintWorker& worker,
                                       const auto& announce) -> PrintJobService::Outcome {
        QString printer;
        std::optional<QString> paperSize;
        QString labelShown;
        int resolution = PrinterMapping::defaultResolution;
        if (printerName && worker.listing().has(*printerName)) {
            printer = *printerName;
            paperSize = testPaperSize;
            labelShown = labelType.value_or(QString());
        } else if (mapped) {
            printer = mapped->printerName;
            paperSize = mapped->paperSize;
            labelShown = *labelType;
            resolution = mapped->resolutionOrDefault();
        } else {
            return {};
        }
        announce(printer);
        return testPageSteps(worker, printer, labelShown, paperSize, resolution);
    };
    // Queued behind the printer it most likely goes to.
    const QString queue = printerName ? *printerName : mapped->printerName;
    std::weak_ptr<int> alive = m_alive;
    m_jobs.enqueue(labelType.value_or(QString()), queue, std::move(steps),
        [alive, done = std::move(done)](const PrintJobService::Outcome& outcome) {
            if (!alive.expired())
                done({ outcome.printer.has_value(), outcome.printer, outcome.error, outcome.notStarted,
                    outcome.noRoom });
        });
}

void LabelPrinting::printTestPage(const QString& labelType, std::function<void(std::optional<QString>)> done)
{
    const auto& mappings = m_mappings.config().mappings;
    const auto mapping = mappings.find(labelType);
    if (mapping == mappings.end()) {
        if (done)
            done(u"Choose a printer for "_s + labelType + u" first."_s);
        return;
    }
    const PrinterMapping chosen = mapping->second;
    PrintJobService::Steps steps
        = [labelType, chosen](PrintWorker& worker, const auto& announce) -> PrintJobService::Outcome {
        announce(chosen.printerName);
        if (!worker.listing().has(chosen.printerName))
            return { chosen.printerName, noLongerInstalledMessage(chosen.printerName), {} };
        return testPageSteps(worker, chosen.printerName, labelType, chosen.paperSize, chosen.resolutionOrDefault());
    };
    std::weak_ptr<int> alive = m_alive;
    m_jobs.enqueue(labelType, chosen.printerName, std::move(steps),
        [this, alive, labelType, done = std::move(done)](const PrintJobService::Outcome& outcome) {
            if (alive.expired())
                return;
            PrintLogEntry entry = PrintLogEntry::make(testJobId, labelType);
            entry.printerName = outcome.printer;
            entry.success = !outcome.error;
            entry.error = outcome.error;
            if (entry.success && outcome.cupsJobId > 0)
                entry.jobState = u"pending"_s;
            m_log.append(entry);
            if (entry.jobState)
                Q_EMIT jobAccepted(entry.id, outcome.cupsJobId);
            if (done)
                done(outcome.error);
        });
}
