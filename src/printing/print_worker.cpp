/*
 * Does the blocking work of one print job: checks a PDF, picks a paper and has a renderer draw the
 * pages, or sends raw bytes through the spooler tool. preparePDFJob() yields a ticket with its
 * drawn document, which submitPrepared() later hands to the printing system, possibly from another
 * thread; that is why it is static and takes all it needs as arguments. sendRawToQueue() stands
 * apart in the same way. Failures come back as a PrintFailure value in a variant. The printer
 * listing is read once and kept until startJob() drops it.
 */
#include "print_worker.h"

#include "paper_matching.h"
#include "paper_size_setting.h"
#include "pdf_limits.h"
#include "spooler_tool.h"
#include "system_log.h"
#include "test_page.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Labels up to 4.5 inches wide may get a paper made to their size.
constexpr double narrowLabelLimitPoints = 324;
// Used when the first page cannot be read: 4 x 6 inches.
constexpr QSizeF fallbackPageSize { 288, 432 };
constexpr double pointsPerInch = 72;

using PdfLimits::pointsToHmm;

// The setting wins, then XDG_RUNTIME_DIR, then the system's temp folder. Writing and the clean-up
// of leftovers both ask here, so they look in the same place.
QString temporaryDirectoryFor(const SpoolerSettings& settings)
{
    if (!settings.temporaryDirectory.isEmpty())
        return settings.temporaryDirectory;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

// A new file only this user may read, written without a sync: it lives
// only until the tool has read it, and a sync costs more than the print.
std::optional<QString> writeSpoolFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // NewOnly makes the open fail when the name exists, so another file is not overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return file.errorString();
    // A short write, as on a full disk, must not leave a partial file behind. The error text is
    // taken first, before remove() can change it.
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.remove();
        return error;
    }
    return std::nullopt;
}

} // namespace

PrintWorker::PrintWorker(PrintingSystem& system, RendererPool& renderers, SpoolerSettings spooler)
    : m_system(system)
    , m_renderers(renderers)
    , m_spooler(std::move(spooler))
{
}

const PrinterListing& PrintWorker::listing()
{
    if (!m_listing)
        m_listing = m_system.listing();
    return *m_listing;
}

int PrintWorker::clampCopies(qint64 copies)
{
    // Clamped as 64 bits before narrowing, so a huge number cannot wrap: 0 gives 1 and 5000000000
    // gives 10.
    return int(std::clamp<qint64>(copies, 1, maxCopies));
}

// None is not an error: preparePDFJob() then asks for a custom paper of the target's own size.
std::optional<PageFormat> PrintWorker::pageSetup(const QString& printerName, QSizeF target)
{
    if (!listing().listedByServer(printerName))
        return std::nullopt;

    // A list that could not be read counts as empty, which leaves the custom paper below as the
    // only choice.
    const QList<PrinterPaper> papers = m_system.paperList(printerName).value_or(QList<PrinterPaper> {});
    QList<PaperMatching::Option> options;
    options.reserve(papers.size());
    for (int i = 0; i < papers.size(); ++i)
        options.append({ i, papers[i].widthPoints(), papers[i].heightPoints() });

    // The option's index leads back to its paper. The size is taken from the choice and not from
    // the paper, since it must match the orientation chosen.
    if (const auto choice = PaperMatching::nearest(options, target.width(), target.height(), pointsPerInch))
        return PageFormat { papers[choice->index], false, choice->landscape,
            QSizeF(choice->width, choice->height) };

    // A label 288 points (4 inches) wide passes; a page 612 points wide does not and gets no
    // custom paper here.
    if (target.width() <= narrowLabelLimitPoints) {
        // The "Quarvel label" paper: exactly the label, no margins, portrait.
        const int widthHmm = pointsToHmm(target.width());
        const int lengthHmm = pointsToHmm(target.height());
        if (!m_system.supportsCustomPaper(printerName, widthHmm, lengthHmm))
            return std::nullopt;
        return PageFormat { PrinterPaper { QStringLiteral("Quarvel label"), widthHmm, lengthHmm }, true,
            false, target };
    }
    return std::nullopt;
}

std::variant<PreparedPdfJob, PrintFailure> PrintWorker::preparePDFJob(const QByteArray& data,
    const QString& printerName, const std::optional<QString>& paperSize, qint64 copies, int rasterDpi)
{
    // The checks that need no renderer come first, so a wrong printer or an empty document does
    // not take one from the pool.
    if (!listing().has(printerName))
        return PrintFailure::printerNotFound(printerName);
    if (data.isEmpty())
        return PrintFailure::emptyPdf();
    auto acquired = m_renderers.acquire();
    if (auto* error = std::get_if<PrintFailure>(&acquired))
        return *error;
    // Held until this method returns, on the failure paths too, because opening and drawing must
    // use the same renderer.
    const std::unique_ptr<RendererPool::Job> renderer = std::move(std::get<0>(acquired));
    auto opened = renderer->open(data);
    if (auto* error = std::get_if<PrintFailure>(&opened))
        return *error;
    const RendererWire::Facts& facts = std::get<RendererWire::Facts>(opened);
    if (facts.pageCount < 1)
        return PrintFailure::emptyPdf();
    // Has to precede draw(), so that a document over a limit costs no drawing.
    if (const auto limit = PdfLimits::check(facts))
        return PrintFailure::pdfRefused(*limit);

    // Two gaps end in the fallback: no page sizes at all, or a first page whose size is unknown.
    const QSizeF firstPage
        = facts.pageSizes.isEmpty() ? fallbackPageSize : facts.pageSizes.front().value_or(fallbackPageSize);
    // A paper size named by the job wins over the size of the PDF's first page. Later pages have
    // no say in the paper.
    const QSizeF target = paperSizeInPoints(paperSize).value_or(firstPage);

    PreparedPdfJob job;
    job.ticket.printer = printerName;
    if (const auto format = pageSetup(printerName, target)) {
        job.ticket.paperWidthHmm = format->paper.widthHmm;
        job.ticket.paperLengthHmm = format->paper.lengthHmm;
        job.ticket.customPaper = format->custom;
        job.ticket.landscape = format->landscape;
        job.pageArea = format->size;
    } else {
        // No paper to name: ask for the label's own size.
        job.ticket.paperWidthHmm = pointsToHmm(target.width());
        job.ticket.paperLengthHmm = pointsToHmm(target.height());
        job.ticket.customPaper = true;
        job.pageArea = target;
    }
    job.ticket.copies = clampCopies(copies);
    job.pageCount = std::max(1, facts.pageCount);

    // Both calls draw for the page area chosen above, so the paper must be settled first. A
    // rasterDpi of 0 or below selects draw().
    auto drawn = rasterDpi > 0 ? renderer->drawBitmap(job.pageArea, rasterDpi) : renderer->draw(job.pageArea);
    if (auto* error = std::get_if<PrintFailure>(&drawn))
        return *error;
    RendererPool::Drawing& drawing = std::get<RendererPool::Drawing>(drawn);
    job.document = std::move(drawing.document);
    // The budget share travels with the document it counts; keeping the bytes without it would
    // leave them uncounted.
    job.held = std::move(drawing.held);
    return job;
}

std::variant<int, PrintFailure> PrintWorker::submitPrepared(PrintingSystem& system, const PreparedPdfJob& job)
{
    // An empty document is stopped here and does not reach the printing system.
    if (job.document.isEmpty()) {
        systemLog(u"PrintJobService.print failed: the label pages could not be drawn"_s);
        return PrintFailure::operationFailed();
    }
    const PdfJobSubmission submission = system.submitPdf(job.ticket, job.document);
    if (!submission.accepted) {
        systemLog(u"PrintJobService.print failed: "_s + submission.detail);
        return PrintFailure::operationFailed();
    }
    return submission.jobId;
}

int PrintWorker::removeLeftoverSpoolFiles(const SpoolerSettings& settings)
{
    // Mirrors the names sendRawToQueue() makes: an upper-case UUID without braces between "zpl-"
    // and ".zpl". If one changes, the other must follow, or leftovers stay.
    static const QRegularExpression pattern(
        u"^zpl-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.zpl$"_s);
    QDir folder(temporaryDirectoryFor(settings));
    int removed = 0;
    const QFileInfoList files = folder.entryInfoList(
        { u"zpl-*.zpl"_s }, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        // The system's temp folder is shared: only our own files go.
        if (!pattern.match(file.fileName()).hasMatch() || file.ownerId() != ::getuid() || file.isSymLink())
            continue;
        // A file that cannot be removed is left out of the count and does not end the loop.
        if (QFile::remove(file.filePath()))
            ++removed;
    }
    return removed;
}

std::variant<RendererPool::Drawing, PrintFailure> PrintWorker::testPdf(const QString& printerName, const QString& labelType)
{
    auto acquired = m_renderers.acquire();
    if (auto* error = std::get_if<PrintFailure>(&acquired))
        return *error;
    return std::get<0>(acquired)->drawTextPage(testPage(printerName, labelType));
}

// For "request id is Front-Desk-41 (1 file(s))" the greedy part takes "Front-Desk" and the result
// is 41. Nine digits at most keep the number within an int; a longer one does not match and gives
// 0. Output cut off at "Front-Desk-4" would already match as 4, so the early-finish test in
// sendRawToQueue() also asks for a closing newline.
int PrintWorker::requestIdOf(const QByteArray& toolOutput)
{
    // Queue names may hold hyphens: the id follows the last one.
    static const QRegularExpression line(u"request id is \\S+-(\\d{1,9})(?:\\s|$)"_s);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(toolOutput));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Writes the job to its own temporary file, runs the tool on it and
// removes the file again whatever the outcome.
std::variant<int, PrintFailure> PrintWorker::sendRawToQueue(
    const SpoolerSettings& settings, const QByteArray& data, const QString& queue, qint64 copies)
{
    // A fresh UUID per call keeps submissions running at once on other threads from sharing a
    // file.
    const QString path
        = QDir(temporaryDirectoryFor(settings))
              .filePath(u"zpl-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".zpl"_s);
    if (const auto error = writeSpoolFile(path, data))
        return PrintFailure::other(*error);

    // The tool names the job once the scheduler has taken it: the answer
    // need not wait for the tool's exit.
    const ToolRun run = runTool(settings.tool,
        { u"-d"_s, queue, u"-o"_s, u"raw"_s, u"-n"_s, QString::number(clampCopies(copies)), path },
        settings.timeLimitMs,
        [](const QByteArray& output) { return output.endsWith('\n') && requestIdOf(output) > 0; });
    // Stands before the outcome is looked at, so each return below comes after it.
    QFile::remove(path);

    // Tested first, since a tool that did not start has no exit status; -1 takes its place, as it
    // does for a timeout.
    if (!run.launched)
        // Worded after the standard tool even when a test runs another.
        return PrintFailure::zplCommandFailed(-1, u"Couldn't launch /usr/bin/lp: "_s + run.launchError);
    // Divided as a floating-point number, so a limit of 1500 ms reads as 1.5 and 60000 as 60.
    if (run.timedOut)
        return PrintFailure::zplCommandFailed(-1,
            u"/usr/bin/lp did not finish within "_s + QString::number(settings.timeLimitMs / 1000.0)
                + u" seconds and was stopped."_s);
    // An exit status of 0 counts as success even without a readable id; the caller then gets 0.
    if (run.exitStatus == 0 || run.doneEarly)
        return requestIdOf(run.standardOutput);
    // Error output that is not valid UTF-8 is dropped whole, so the failure carries only the exit
    // status and no garbled text.
    auto utf8 = QStringDecoder(QStringDecoder::Utf8);
    QString text = utf8.decode(run.standardError);
    if (utf8.hasError())
        text.clear();
    return PrintFailure::zplCommandFailed(run.exitStatus, text);
}
