#include "label_printing.h"

#include "job_timing.h"
#include "mapping_store.h"
#include "print_job_service.h"
#include "print_log_store.h"
#include "saved_labels.h"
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
// Jobs whose completion time is still awaited; the oldest go first.
constexpr size_t maxFollowedTimings = 1000;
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

// A decoded label held to the document limits.
std::variant<QByteArray, QString> checkedDocument(QByteArray decoded)
{
    if (decoded.size() > maxDocumentBytes)
        return tooLargeMessage();
    if (decoded.isEmpty())
        return u"Decoded PDF is empty."_s;
    return decoded;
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
    return checkedDocument(std::move(*decoded));
}

void mark(const std::shared_ptr<JobTiming>& timing, JobTiming::Stage stage)
{
    if (timing)
        timing->reached(stage);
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
    const std::optional<QString>& paperSize, qint64 copies, int resolution, const std::shared_ptr<JobTiming>& timing)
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
    mark(timing, JobTiming::Stage::drawn);
    return { printer, std::nullopt,
        [settings = worker.spooler(), zpl = std::move(zpl), queue = worker.queueName(printer),
            held = std::move(job.held), timing](int& cupsJobId) -> std::optional<QString> {
            mark(timing, JobTiming::Stage::submitted);
            if (const auto failure = PrintWorker::sendRawToQueue(settings, zpl, queue, 1, &cupsJobId))
                return describe(*failure);
            mark(timing, JobTiming::Stage::accepted);
            return std::nullopt;
        } };
}

// A PDF job's preparation on the worker (checks, paper choice, drawing in a
// renderer), and its submission for the printer's turn.
PrintJobService::Outcome pdfSteps(PrintWorker& worker, const QByteArray& data, const QString& printer,
    const std::optional<QString>& paperSize, qint64 copies, int resolution, const std::shared_ptr<JobTiming>& timing)
{
    // A raw queue hands the document to the printer unread: it gets ZPL.
    if (worker.listing().isRaw(printer))
        return rasterSteps(worker, data, printer, paperSize, copies, resolution, timing);
    auto prepared = worker.preparePDFJob(data, printer, paperSize, copies);
    if (const auto* error = std::get_if<PrintError>(&prepared))
        return failed(printer, *error);
    mark(timing, JobTiming::Stage::drawn);
    return { printer, std::nullopt,
        [system = &worker.system(), job = std::get<PreparedPdfJob>(std::move(prepared)), timing](
            int& cupsJobId) -> std::optional<QString> {
            mark(timing, JobTiming::Stage::submitted);
            // On the submitting thread's own connection.
            system->startJob();
            if (const auto error = PrintWorker::submitPrepared(*system, job, &cupsJobId))
                return error->description();
            mark(timing, JobTiming::Stage::accepted);
            return std::nullopt;
        } };
}

// The test page, drawn by a renderer and printed in the printer's turn.
PrintJobService::Outcome testPageSteps(PrintWorker& worker, const QString& printer, const QString& labelShown,
    const std::optional<QString>& paperSize, int resolution, const std::shared_ptr<JobTiming>& timing = {})
{
    auto page = worker.testPdf(printer, labelShown);
    if (const auto* error = std::get_if<PrintError>(&page))
        return failed(printer, *error);
    // Its drawing stays counted while it is drawn again onto the paper.
    const RendererPool::Drawing& pdf = std::get<RendererPool::Drawing>(page);
    return pdfSteps(worker, pdf.document, printer, paperSize, 1, resolution, timing);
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

LabelPrinting::~LabelPrinting() = default;

void LabelPrinting::print(
    const LocalPrintRequest& request, std::function<void(const Outcome&)> done, PrintOptions options)
{
    const std::shared_ptr<JobTiming> timing = options.timing ? options.timing : std::make_shared<JobTiming>();
    // Known before the job runs, so its label can be kept under it.
    const QUuid entryId = QUuid::createUuid();
    const bool keeps = m_saved && !options.reprintOf;
    const auto finish = [this, request, done, timing, entryId, reprintOf = options.reprintOf, keeps](
                            const Outcome& outcome) {
        // A label that can never print (not a PDF, past a limit) is not
        // worth printing again.
        if (keeps && outcome.error && !outcome.agentFault && !outcome.notStarted && !outcome.noRoom)
            m_saved->forget(entryId);
        PrintLogEntry entry = PrintLogEntry::make(request.jobId, request.labelType);
        entry.id = entryId;
        entry.reprintOf = reprintOf;
        entry.timings = timing->timings();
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
        if (entry.jobState) {
            rememberArrival(entry.id, timing);
            Q_EMIT jobAccepted(entry.id, outcome.cupsJobId);
        }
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
    // Kept for Print Again once it decodes; a reprint's label is kept already.
    std::function<void(const QByteArray&)> keep;
    if (keeps) {
        SavedLabels::Label label { entryId, request.jobId, request.labelType, fileType, copies,
            request.metadata ? request.metadata->orderNumber : std::nullopt,
            request.metadata ? request.metadata->carrier : std::nullopt, {} };
        keep = [saved = m_saved, label = std::move(label)](const QByteArray& data) mutable {
            label.document = data;
            saved->keep(std::move(label));
        };
    }
    PrintJobService::Steps steps
        = [printer, paperSize, resolution, copies, zpl, content = request.base64Content,
              document = std::move(options.document), keep = std::move(keep), timing](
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
        auto decoded = document ? checkedDocument(*document) : decodedContent(content);
        if (const auto* error = std::get_if<QString>(&decoded))
            return { printer, *error, {} };
        QByteArray data = std::move(std::get<QByteArray>(decoded));
        if (!zpl) {
            if (keep)
                keep(data);
            return pdfSteps(worker, data, printer, paperSize, copies, resolution, timing);
        }
        return { printer, std::nullopt,
            [settings = worker.spooler(), data = std::move(data), queue = worker.queueName(printer),
                copies, timing, keep](int& cupsJobId) -> std::optional<QString> {
                mark(timing, JobTiming::Stage::submitted);
                const auto failure = PrintWorker::sendRawToQueue(settings, data, queue, copies, &cupsJobId);
                // Kept once the scheduler has the job: the file written
                // meanwhile would share the disk's flush with the
                // scheduler's own files of this job.
                if (keep)
                    keep(data);
                if (failure)
                    return describe(*failure);
                mark(timing, JobTiming::Stage::accepted);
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
    const auto timing = std::make_shared<JobTiming>();
    PrintJobService::Steps steps
        = [labelType, chosen, timing](PrintWorker& worker, const auto& announce) -> PrintJobService::Outcome {
        announce(chosen.printerName);
        if (!worker.listing().has(chosen.printerName))
            return { chosen.printerName, noLongerInstalledMessage(chosen.printerName), {} };
        return testPageSteps(
            worker, chosen.printerName, labelType, chosen.paperSize, chosen.resolutionOrDefault(), timing);
    };
    std::weak_ptr<int> alive = m_alive;
    m_jobs.enqueue(labelType, chosen.printerName, std::move(steps),
        [this, alive, labelType, timing, done = std::move(done)](const PrintJobService::Outcome& outcome) {
            if (alive.expired())
                return;
            PrintLogEntry entry = PrintLogEntry::make(testJobId, labelType);
            entry.printerName = outcome.printer;
            entry.success = !outcome.error;
            entry.error = outcome.error;
            entry.timings = timing->timings();
            if (entry.success && outcome.cupsJobId > 0)
                entry.jobState = u"pending"_s;
            m_log.append(entry);
            if (entry.jobState) {
                rememberArrival(entry.id, timing);
                Q_EMIT jobAccepted(entry.id, outcome.cupsJobId);
            }
            if (done)
                done(outcome.error);
        });
}

void LabelPrinting::printAgain(const QUuid& entryId, std::function<void(const PrintAgainOutcome&)> done)
{
    // The click is the job's arrival.
    auto timing = std::make_shared<JobTiming>();
    const PrintLogEntry* entry = m_log.entryWithId(entryId);
    // A reprint's label is its original's.
    const QUuid original = entry && entry->reprintOf ? *entry->reprintOf : entryId;
    if (!entry || !m_saved || !m_saved->has(original)) {
        // A test page was never a label of the browser's.
        done({ std::nullopt,
            entry && entry->jobId == testJobId && !entry->reprintOf
                ? u"A test page is printed again from Printers, with Print Test Page."_s
                : SavedLabels::missingMessage() });
        return;
    }
    const auto& mappings = m_mappings.config().mappings;
    if (mappings.find(entry->labelType) == mappings.end()) {
        done({ std::nullopt, u"Choose a printer for "_s + entry->labelType + u" in Printers first, then print it again."_s });
        return;
    }
    std::weak_ptr<int> alive = m_alive;
    m_saved->read(original,
        [this, alive, original, timing, done = std::move(done)](std::variant<SavedLabels::Label, QString> read) {
            if (alive.expired())
                return;
            if (const auto* error = std::get_if<QString>(&read)) {
                done({ std::nullopt, *error });
                return;
            }
            SavedLabels::Label label = std::get<SavedLabels::Label>(std::move(read));
            timing->reached(JobTiming::Stage::decoded);
            LocalPrintRequest request;
            request.labelType = label.labelType;
            request.jobId = label.jobId;
            request.fileType = label.fileType;
            request.copies = label.copies;
            if (label.orderNumber || label.carrier)
                request.metadata = PrintMetadata { std::nullopt, label.orderNumber, std::nullopt, label.carrier, std::nullopt };
            print(
                request, [done](const Outcome& outcome) { done({ outcome.printer, outcome.error }); },
                { timing, original, std::move(label.document) });
        });
}

void LabelPrinting::rememberArrival(const QUuid& entryId, std::shared_ptr<JobTiming> timing)
{
    if (m_followed.size() >= maxFollowedTimings)
        m_followed.pop_front();
    m_followed.emplace_back(entryId, std::move(timing));
}

std::optional<qint64> LabelPrinting::sinceArrival(const QUuid& entryId, bool ended)
{
    const auto found = std::find_if(
        m_followed.begin(), m_followed.end(), [&](const auto& followed) { return followed.first == entryId; });
    if (found == m_followed.end())
        return std::nullopt;
    const qint64 ms = found->second->msSinceArrival();
    if (ended)
        m_followed.erase(found);
    return ms;
}
