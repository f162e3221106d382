/*
 * Answers the browser's print and test-print requests and runs the window's test page. A print
 * request passes its checks in a fixed order, from bearer and body through mapping and printer to
 * the document itself, and the first failure ends it. PDF jobs are prepared and run before the
 * handler returns, while ZPL jobs answer from a callback. Once a print request's body is read, its
 * outcomes go through finish, which pairs one log entry with one reply; browser test prints are
 * answered without a log entry.
 */
#include "print_endpoints.h"

#include "bearer.h"
#include "local_print_request.h"
#include "mapping_store.h"
#include "print_job_service.h"
#include "print_log_store.h"
#include "security_manager.h"
#include "strict_base64.h"
#include "test_page.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 minCopies = 1;
constexpr qint64 maxCopies = 10;
// Base64 turns 3 bytes into 4 characters, so a document of 10 MiB (10485760 bytes) needs 13981016
// characters and stays under this limit of 14680064.
constexpr qsizetype maxBase64Bytes = 14 * 1048576;
constexpr qsizetype maxDocumentBytes = 10 * 1048576;
constexpr int maxMegabytesShown = 10;

const QString testJobId = u"test"_s;

QString tooLargeMessage()
{
    return u"PDF is too large to print (max "_s + QString::number(maxMegabytesShown) + u" MB)."_s;
}

QString noLongerInstalledMessage(const QString& printer)
{
    return u"Printer '"_s + printer + u"' is no longer installed on this Mac."_s;
}

// What one print request has told so far, for its log entry and answer.
struct PrintAttempt {
    QString jobId;
    QString labelType;
    std::optional<QString> printer; // once the mapping is known
    std::optional<PrintMetadata> metadata;
    std::optional<QString> origin;

    // Success is derived from the missing error, here and in answer, so the log and the reply
    // cannot disagree.
    PrintLogEntry logEntry(const std::optional<QString>& error) const
    {
        PrintLogEntry entry = PrintLogEntry::make(jobId, labelType);
        entry.printerName = printer;
        if (metadata) {
            entry.orderNumber = metadata->orderNumber;
            entry.carrier = metadata->carrier;
        }
        entry.success = !error;
        entry.error = error;
        return entry;
    }

    // A failed print is answered with 400 whether a check or the printing itself failed.
    HttpResponse answer(const std::optional<QString>& error) const
    {
        LocalPrintResult result;
        result.success = !error;
        result.jobId = jobId;
        result.printer = printer;
        result.error = error;
        if (!error)
            result.message = u"Print job sent successfully"_s;
        return HttpResponse::json(result.toJson(), error ? 400 : 200, origin);
    }
};

// Logs the outcome and answers with it.
void finish(PrintLogStore& log, const PrintAttempt& attempt, const std::optional<QString>& error, const Reply& reply)
{
    log.append(attempt.logEntry(error));
    reply(attempt.answer(error));
}

// The optional fields of the test-print body.
struct TestPrintRequest {
    std::optional<QString> labelType;
    std::optional<QString> printerName;

    static std::optional<TestPrintRequest> fromJson(const QJsonObject& object)
    {
        JsonReader r(object);
        TestPrintRequest request{r.optionalString(u"labelType"), r.optionalString(u"printerName")};
        // One unreadable field discards the whole body, which handleTestPrint then treats like a
        // request that names nothing.
        if (!r.ok())
            return std::nullopt;
        return request;
    }
};

} // namespace

PrintEndpoints::PrintEndpoints(MappingStore& mappings, PrintLogStore& log, SecurityManager& security,
                               PrintJobService& jobs)
    : m_mappings(mappings)
    , m_log(log)
    , m_security(security)
    , m_jobs(jobs)
{
}

void PrintEndpoints::handlePrint(const HttpRequest& request, Reply reply)
{
    // Fetched first because each reply, the refusals included, carries the origin.
    const auto origin = request.header(u"origin"_s);
    // Checked before the body is parsed. Refusals here and for an unreadable body are not logged,
    // as there is no job id or label type to log yet.
    if (!m_security.validatePrintBearer(bearerOf(request))) {
        reply(HttpResponse::unauthorized(origin));
        return;
    }
    const auto body = request.bodyJSON<LocalPrintRequest>();
    if (!body) {
        reply(HttpResponse::json(QJsonObject{{u"error"_s, u"invalid body"_s}}, 400, origin));
        return;
    }

    PrintAttempt attempt{body->jobId, body->labelType, std::nullopt, body->metadata, origin};
    // Holds the attempt by reference, so failures after the printer is set below name it in the
    // log and the reply, and earlier ones leave it out. It must stay local to this call; the ZPL
    // callback copies the attempt instead.
    const auto fail = [&](const QString& message) { finish(m_log, attempt, message, reply); };

    // A missing count means one copy. The range is tested on the 64-bit value as it was sent.
    const qint64 copies = body->copies.value_or(1);
    if (copies < minCopies || copies > maxCopies)
        return fail(u"copies must be between 1 and 10."_s);

    // "PDF" and "pdf" are treated alike, while the message quotes the type as the caller wrote it.
    const QString fileType = body->fileType.toLower();
    if (fileType != u"pdf" && fileType != u"zpl")
        return fail(u"Unsupported fileType '"_s + body->fileType + u"'. Expected 'pdf' or 'zpl'."_s);

    const auto& mappings = m_mappings.config().mappings;
    const auto mapping = mappings.find(body->labelType);
    if (mapping == mappings.end())
        return fail(body->labelType + u" has not been assigned to a printer yet."_s);
    // Copied out of the mapping, so the rest of the job does not depend on the store's entry
    // staying unchanged.
    const QString printer = mapping->second.printerName;
    const std::optional<QString> paperSize = mapping->second.paperSize;
    attempt.printer = printer;

    if (!m_jobs.installedPrinterNames().contains(printer))
        return fail(noLongerInstalledMessage(printer));
    if (!body->base64Content)
        return fail(u"base64Content required (fileUrl downloads are disabled in this version)."_s);

    const QByteArray base64 = body->base64Content->toUtf8();
    // Refuses oversized input before spending memory on decoding it.
    if (base64.size() > maxBase64Bytes)
        return fail(tooLargeMessage());
    const auto decoded = decodeStrictBase64(base64);
    if (!decoded)
        return fail(u"Could not decode base64 PDF content."_s);
    // The encoded limit is looser than the real one: 14 MiB of base64 can decode to 10.5 MiB, so
    // the decoded size needs its own test.
    if (decoded->size() > maxDocumentBytes)
        return fail(tooLargeMessage());
    if (decoded->isEmpty())
        return fail(u"Decoded PDF is empty."_s);

    if (fileType == u"zpl") {
        std::weak_ptr<int> alive = m_alive;
        // The callback may run after this method has returned, so it holds its own copies of the
        // attempt and the reply. The mapping's paper size is not passed on, as it applies to PDF
        // jobs only.
        m_jobs.printZpl(*decoded, printer, copies,
                        [this, alive, attempt, reply](std::optional<JobFailure> failure) {
                            // Must come before the log is touched: once this object is gone, its
                            // members are too, and the job then ends with neither log entry nor
                            // reply.
                            if (alive.expired())
                                return;
                            finish(m_log, attempt,
                                   failure ? std::optional<QString>(describe(*failure)) : std::nullopt, reply);
                        });
        return;
    }
    finish(m_log, attempt, printPdf(*decoded, printer, paperSize, copies), reply);
}

// Prepares the job, then runs it, and returns the first error as text or none on success. Logging
// is left to the callers, since only some of them log.
std::optional<QString> PrintEndpoints::printPdf(const QByteArray& pdf, const QString& printer,
                                                const std::optional<QString>& paperSize, qint64 copies)
{
    auto prepared = m_jobs.preparePDFJob(pdf, printer, paperSize, copies);
    if (const auto* error = std::get_if<PrintError>(&prepared))
        return error->description();
    if (const auto error = m_jobs.runPrintOperation(std::get<PreparedPdfJob>(prepared)))
        return error->description();
    return std::nullopt;
}

void PrintEndpoints::handleTestPrint(const HttpRequest& request, Reply reply)
{
    const auto origin = request.header(u"origin"_s);
    // Uses a different bearer check from handlePrint, so a change to one does not carry over to
    // the other.
    if (!m_security.validateTokenBearer(bearerOf(request))) {
        reply(HttpResponse::unauthorized(origin));
        return;
    }

    std::optional<QString> printer;
    std::optional<QString> paperSize;
    QString labelShown;
    if (const auto body = request.bodyJSON<TestPrintRequest>()) {
        // A named printer that is not installed is not an error yet; the label type's mapping gets
        // its turn next. When the named printer is used, the label type is only printed on the
        // page and its mapping is ignored.
        if (body->printerName && m_jobs.installedPrinterNames().contains(*body->printerName)) {
            printer = body->printerName;
            paperSize = u"A6"_s;
            labelShown = body->labelType.value_or(QString());
        } else if (body->labelType) {
            const auto& mappings = m_mappings.config().mappings;
            if (const auto mapping = mappings.find(*body->labelType); mapping != mappings.end()) {
                printer = mapping->second.printerName;
                paperSize = mapping->second.paperSize;
                labelShown = *body->labelType;
            }
        }
    }

    LocalPrintResult result;
    result.jobId = testJobId;
    // Covers an unreadable body, an empty one, and a label type without a mapping alike.
    if (!printer) {
        result.error = u"No printer or mapping resolvable from request"_s;
        reply(HttpResponse::json(result.toJson(), 400, origin));
        return;
    }
    result.printer = printer;
    result.error = printPdf(makeTestPdf(*printer, labelShown), *printer, paperSize, 1);
    result.success = !result.error;
    if (result.success)
        result.message = u"Test page sent"_s;
    // Here 400 means that no printer could be determined and 500 that printing on the chosen one
    // failed.
    reply(HttpResponse::json(result.toJson(), result.success ? 200 : 500, origin));
}

// Returns the failure text, or none on success. Without a mapping it returns before the logging
// step; a printer that is no longer installed is logged as a failure.
std::optional<QString> PrintEndpoints::printTestPage(const QString& labelType)
{
    const auto& mappings = m_mappings.config().mappings;
    const auto mapping = mappings.find(labelType);
    if (mapping == mappings.end())
        return u"Choose a printer for "_s + labelType + u" first."_s;
    // Taken as a copy so that the log entry written after printing names the printer actually
    // used, even if the mapping has changed by then.
    const PrinterMapping chosen = mapping->second;

    std::optional<QString> error;
    if (!m_jobs.installedPrinterNames().contains(chosen.printerName))
        error = noLongerInstalledMessage(chosen.printerName);
    else
        error = printPdf(makeTestPdf(chosen.printerName, labelType), chosen.printerName, chosen.paperSize, 1);

    PrintLogEntry entry = PrintLogEntry::make(testJobId, labelType);
    entry.printerName = chosen.printerName;
    entry.success = !error;
    entry.error = error;
    m_log.append(entry);
    return error;
}
