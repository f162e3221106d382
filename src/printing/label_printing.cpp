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
// Jobs whose completion time is still awaited; the oldest go first.
constexpr size_t maxFollowedTimings = 1000;
// The browser's test page asks for this paper when it names the printer.
const QString testPaperSize = u"A6"_s;

using Stage = PrintJob::Stage;
using Source = PrintJob::Source;

void mark(const PrintJob& job, JobTiming::Stage stage)
{
    if (job.timing)
        job.timing->reached(stage);
}

// A label as kept for Print Again, and the request that prints it again.
SavedLabels::Label keptLabel(const PrintJob& job, const QByteArray& document)
{
    const auto& metadata = job.request.metadata;
    return { job.entryId, job.request.jobId, job.request.labelType, job.zpl ? u"zpl"_s : u"pdf"_s, job.copies,
        metadata ? metadata->orderNumber : std::nullopt, metadata ? metadata->carrier : std::nullopt, document };
}

LocalPrintRequest requestOf(const SavedLabels::Label& label)
{
    LocalPrintRequest request;
    request.labelType = label.labelType;
    request.jobId = label.jobId;
    request.fileType = label.fileType;
    request.copies = label.copies;
    if (label.orderNumber || label.carrier)
        request.metadata = PrintMetadata { std::nullopt, label.orderNumber, std::nullopt, label.carrier, std::nullopt };
    return request;
}

} // namespace

// ---- received ------------------------------------------------------------

LabelPrinting::LabelPrinting(MappingStore& mappings, PrintLogStore& log, PrintJobService& jobs, QObject* parent)
    : QObject(parent)
    , m_mappings(mappings)
    , m_log(log)
    , m_jobs(jobs)
{
}

LabelPrinting::~LabelPrinting() = default;

void LabelPrinting::print(const LocalPrintRequest& request, Done done, PrintOptions options)
{
    PrintJob job;
    job.source = options.reprintOf ? Source::reprint : Source::label;
    job.request = request;
    job.timing = options.timing ? options.timing : std::make_shared<JobTiming>();
    job.entryId = QUuid::createUuid();
    job.reprintOf = options.reprintOf;
    job.keptDocument = std::move(options.document);
    // A reprint's label is kept already.
    job.keepIn = options.reprintOf ? nullptr : m_saved;
    run(std::move(job), std::move(done));
}

void LabelPrinting::printTestLabel(
    const std::optional<QString>& labelType, const std::optional<QString>& printerName, Done done)
{
    PrintJob job;
    job.source = Source::testLabel;
    job.request.labelType = labelType.value_or(QString());
    job.request.jobId = PrintJob::testJobId;
    job.namedPrinter = printerName;
    run(std::move(job), std::move(done));
}

void LabelPrinting::printTestPage(const QString& labelType, std::function<void(std::optional<QString>)> done)
{
    if (!m_mappings.config().mappings.contains(labelType)) {
        if (done)
            done(u"Choose a printer for "_s + labelType + u" first."_s);
        return;
    }
    PrintJob job;
    job.source = Source::testPage;
    job.request.labelType = labelType;
    job.request.jobId = PrintJob::testJobId;
    job.timing = std::make_shared<JobTiming>();
    job.entryId = QUuid::createUuid();
    run(std::move(job), [done = std::move(done)](const PrintJob& job) {
        if (done)
            done(job.failure ? std::optional<QString>(job.failure->windowText()) : std::nullopt);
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
            entry && entry->jobId == PrintJob::testJobId && !entry->reprintOf
                ? u"A test page is printed again from Printers, with Print Test Page."_s
                : SavedLabels::missingMessage() });
        return;
    }
    if (!m_mappings.config().mappings.contains(entry->labelType)) {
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
            print(
                requestOf(label),
                [done](const PrintJob& job) {
                    done({ job.printer,
                        job.failure ? std::optional<QString>(job.failure->windowText()) : std::nullopt });
                },
                { timing, original, std::move(label.document) });
        });
}

namespace {

// ---- decoded -------------------------------------------------------------

// The request's own fields, checked before anything is looked up.
void decode(PrintJob& job)
{
    if (job.source == Source::label || job.source == Source::reprint) {
        job.copies = job.request.copies.value_or(1);
        if (job.copies < minCopies || job.copies > maxCopies) {
            job.failure = PrintFailure::badCopies();
            return;
        }
        const QString fileType = job.request.fileType.toLower();
        if (fileType != u"pdf" && fileType != u"zpl") {
            job.failure = PrintFailure::unsupportedFileType(job.request.fileType);
            return;
        }
        job.zpl = fileType == u"zpl";
    }
    job.stage = Stage::decoded;
}

// ---- resolved ------------------------------------------------------------

// The label type's printer and how it prints there.
void useMapping(PrintJob& job)
{
    job.printer = job.mapping->printerName;
    job.paperSize = job.mapping->paperSize;
    job.resolution = job.mapping->resolutionOrDefault();
}

// The printer from the label type's mapping, read on the main thread where
// the mappings live. A test label waits in the lane of the printer it most
// likely goes to; the scheduler decides which in confirm().
void resolve(PrintJob& job, const std::map<QString, PrinterMapping>& mappings)
{
    if (const auto mapping = mappings.find(job.request.labelType); mapping != mappings.end())
        job.mapping = mapping->second;
    if (job.source == Source::testLabel) {
        if (!job.namedPrinter && !job.mapping) {
            job.failure = PrintFailure::unresolved();
            return;
        }
        job.printer = job.namedPrinter ? *job.namedPrinter : job.mapping->printerName;
        return;
    }
    if (!job.mapping) {
        job.failure = PrintFailure::unmapped(job.request.labelType);
        return;
    }
    useMapping(job);
}

// The rest of resolving, on a worker: the scheduler confirms the printer.
void confirm(PrintJob& job, PrintWorker& worker, const std::function<void(const QString&)>& announce)
{
    if (job.source == Source::testLabel) {
        if (job.namedPrinter && worker.listing().has(*job.namedPrinter)) {
            job.printer = job.namedPrinter;
            job.paperSize = testPaperSize;
            job.resolution = PrinterMapping::defaultResolution;
        } else if (job.mapping) {
            useMapping(job);
        } else {
            job.printer.reset();
            job.failure = PrintFailure::unresolved();
            return;
        }
    }
    const QString printer = *job.printer;
    announce(printer);
    // A raw job needs no more of the listing than this answer; a PDF's
    // stages read the whole listing anyway.
    if (job.drawsPdf())
        worker.listing();
    const std::optional<bool> installed = worker.hasPrinter(printer);
    // A test label is only drawn for a printer that is there.
    if (job.source == Source::testLabel && !installed.value_or(false))
        job.failure = PrintFailure::printerNotFound(printer);
    // A scheduler that does not answer is not a missing printer.
    else if (!installed)
        job.failure = PrintFailure::schedulerUnanswered(printer);
    else if (!*installed)
        job.failure = PrintFailure::printerGone(printer);
    else
        job.queue = worker.queueName(printer);
    if (!job.failure)
        job.stage = Stage::resolved;
}

// ---- drawn ---------------------------------------------------------------

// A decoded label held to the document limits.
std::variant<QByteArray, PrintFailure> checkedDocument(QByteArray decoded)
{
    if (decoded.size() > maxDocumentBytes)
        return PrintFailure::tooLarge();
    if (decoded.isEmpty())
        return PrintFailure::decodedEmpty();
    return decoded;
}

// The label's bytes from the request's content.
std::variant<QByteArray, PrintFailure> decodedContent(const std::optional<QString>& base64Content)
{
    if (!base64Content)
        return PrintFailure::contentMissing();
    const QByteArray base64 = base64Content->toUtf8();
    if (base64.size() > maxBase64Bytes)
        return PrintFailure::tooLarge();
    auto decoded = decodeStrictBase64(base64);
    if (!decoded)
        return PrintFailure::undecodable();
    return checkedDocument(std::move(*decoded));
}

// A PDF laid out on the printer's paper. For a label printer on a raw
// queue, which hands the document to the printer unread, the pages are
// drawn as 1-bit images at its resolution and sent as ZPL, copies counted
// by the label program itself.
void drawPdf(PrintJob& job, PrintWorker& worker, const QByteArray& pdf)
{
    const QString& printer = *job.printer;
    const bool raw = worker.listing().isRaw(printer);
    auto prepared = worker.preparePDFJob(pdf, printer, job.paperSize, job.copies, raw ? job.resolution : 0);
    if (auto* failure = std::get_if<PrintFailure>(&prepared)) {
        job.failure = std::move(*failure);
        return;
    }
    PreparedPdfJob drawn = std::get<PreparedPdfJob>(std::move(prepared));
    if (!raw) {
        job.ready = std::move(drawn);
        return;
    }
    auto bitmap = RendererWire::decodeBitmap(std::move(drawn.document));
    if (!bitmap) {
        systemLog(u"PrintJobService.print failed: the renderer's label image did not add up"_s);
        job.failure = PrintFailure::rendererFailed(u"The PDF renderer stopped unexpectedly."_s);
        return;
    }
    job.ready = PrintJob::RawBytes { ZplLabel::fromBitmap(*bitmap, drawn.ticket.copies), 1, std::move(drawn.held) };
}

// The label decoded and made ready in the printer's language: a ZPL label
// as it came, a PDF (or the test page) drawn.
void draw(PrintJob& job, PrintWorker& worker)
{
    if (job.source == Source::testLabel || job.source == Source::testPage) {
        auto page = worker.testPdf(*job.printer, job.request.labelType);
        if (auto* failure = std::get_if<PrintFailure>(&page)) {
            job.failure = std::move(*failure);
            return;
        }
        // Its drawing stays counted while it is drawn again onto the paper.
        const RendererPool::Drawing& pdf = std::get<RendererPool::Drawing>(page);
        drawPdf(job, worker, pdf.document);
    } else {
        auto decoded = job.keptDocument ? checkedDocument(*std::exchange(job.keptDocument, std::nullopt))
                                        : decodedContent(std::exchange(job.request.base64Content, std::nullopt));
        if (auto* failure = std::get_if<PrintFailure>(&decoded)) {
            job.failure = std::move(*failure);
            return;
        }
        QByteArray data = std::get<QByteArray>(std::move(decoded));
        if (job.zpl) {
            job.ready = PrintJob::RawBytes { std::move(data), job.copies, {} };
            job.stage = Stage::drawn;
            return;
        }
        if (job.keepIn)
            job.keepIn->keep(keptLabel(job, data));
        drawPdf(job, worker, data);
    }
    if (job.failure)
        return;
    mark(job, JobTiming::Stage::drawn);
    job.stage = Stage::drawn;
}

// ---- submitted -----------------------------------------------------------

// Hands the job to the scheduler in the printer's turn; the scheduler's job
// id is learnt here and nowhere else.
void submit(PrintJob& job, PrintingSystem& system, const SpoolerSettings& spooler)
{
    mark(job, JobTiming::Stage::submitted);
    std::variant<int, PrintFailure> taken = PrintFailure::operationFailed();
    if (const auto* pdf = std::get_if<PreparedPdfJob>(&job.ready)) {
        // On the submitting thread's own connection.
        system.startJob();
        taken = PrintWorker::submitPrepared(system, *pdf);
    } else if (const auto* raw = std::get_if<PrintJob::RawBytes>(&job.ready)) {
        taken = PrintWorker::sendRawToQueue(spooler, raw->bytes, job.queue, raw->copies);
        // A ZPL label is kept once the scheduler has the job: the file
        // written meanwhile would share the disk's flush with the
        // scheduler's own files of this job. A send that failed would
        // only have it forgotten again.
        if (job.zpl && job.keepIn && std::holds_alternative<int>(taken))
            job.keepIn->keep(keptLabel(job, raw->bytes));
    }
    if (auto* failure = std::get_if<PrintFailure>(&taken)) {
        job.failure = std::move(*failure);
        return;
    }
    job.schedulerJobId = std::get<int>(taken);
    mark(job, JobTiming::Stage::accepted);
    job.stage = Stage::submitted;
}

// The two turns the printing service runs.
class OffTheEventLoop final : public PrintJobService::Stages {
public:
    void prepare(
        PrintJob& job, PrintWorker& worker, const std::function<void(const QString&)>& announce) const override
    {
        confirm(job, worker, announce);
        if (!job.failure)
            draw(job, worker);
    }
    void submit(PrintJob& job, PrintingSystem& system, const SpoolerSettings& spooler) const override
    {
        ::submit(job, system, spooler);
    }
};
const OffTheEventLoop offTheEventLoop;

} // namespace

// Decoded and resolved here; a job that got as far as a printer then goes
// to the printing service, and every job comes back to be followed and
// ended.
void LabelPrinting::run(PrintJob job, Done done)
{
    decode(job);
    if (!job.failure)
        resolve(job, m_mappings.config().mappings);
    const auto end = [this, alive = std::weak_ptr<int>(m_alive), done = std::move(done)](PrintJob&& job) {
        if (alive.expired())
            return;
        follow(job);
        job.stage = Stage::ended;
        done(job);
    };
    if (job.failure)
        end(std::move(job));
    else
        m_jobs.enqueue(std::move(job), offTheEventLoop, end);
}

// ---- followed ------------------------------------------------------------

void LabelPrinting::follow(PrintJob& job)
{
    // A label that can never print (not a PDF, past a limit) is not worth
    // printing again.
    if (job.keepIn && job.failure && job.failure->blame() == PrintFailure::Blame::request)
        job.keepIn->forget(job.entryId);
    if (!job.logged())
        return;
    PrintLogEntry entry = PrintLogEntry::make(job.request.jobId, job.request.labelType);
    entry.id = job.entryId;
    entry.reprintOf = job.reprintOf;
    entry.timings = job.timing ? job.timing->timings() : std::nullopt;
    entry.printerName = job.printer;
    if (job.request.metadata) {
        entry.orderNumber = job.request.metadata->orderNumber;
        entry.carrier = job.request.metadata->carrier;
    }
    entry.success = !job.failure;
    if (job.failure) {
        entry.error = job.failure->description();
        entry.windowError = job.failure->windowText();
    }
    const bool taken = entry.success && job.schedulerJobId > 0;
    if (taken)
        entry.jobState = u"pending"_s;
    m_log.append(entry);
    if (taken) {
        rememberArrival(entry.id, job.timing);
        Q_EMIT jobAccepted(entry.id, job.schedulerJobId);
        job.stage = Stage::followed;
    }
}

// ---- the lanes, and the follower's timings -------------------------------

int LabelPrinting::pendingJobs() const
{
    return m_jobs.pendingJobs();
}

bool LabelPrinting::queueFull(const std::optional<QString>& labelType, const std::optional<QString>& printerName) const
{
    // The lane the job would join: as resolve() chooses it.
    if (printerName)
        return m_jobs.laneFull(*printerName);
    if (!labelType)
        return false;
    const auto& mappings = m_mappings.config().mappings;
    const auto mapping = mappings.find(*labelType);
    return mapping != mappings.end() && m_jobs.laneFull(mapping->second.printerName);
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
