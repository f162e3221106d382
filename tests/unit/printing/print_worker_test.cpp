/*
 * Tests both ways a label takes through PrintWorker. A PDF is matched to a paper of the printer,
 * which yields a ticket and a page area, and submitPrepared() then draws it and hands it to the
 * print system. Raw ZPL is written to a temporary file and given to a command-line tool. A fake
 * print system and small shell scripts stand at the far ends, so the tests compare what arrives
 * there. The drawing itself is checked by rendering the resulting PDF and reading single pixels.
 */
#include "label_page_layout.h"
#include "label_pdf.h"
#include "print_worker.h"
#include "printing_test_support.h"
#include "qt_test_app.h"
#include "system_log.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cairo.h>
#include <poppler.h>

#include <gtest/gtest.h>

namespace {

// The failure of a hand-over, none when the print server took the job.
std::optional<PrintFailure> failureOf(const std::variant<int, PrintFailure>& taken)
{
    // The int alternative is the job id. It is dropped here, so that a test can compare a
    // successful hand-over with std::nullopt.
    if (const auto* failure = std::get_if<PrintFailure>(&taken))
        return *failure;
    return std::nullopt;
}

// A raw job to the printer's queue as the worker names it.
std::optional<PrintFailure> sendRaw(PrintWorker& worker, const QByteArray& data, const QString& printer, qint64 copies)
{
    // sendRawToQueue() is static and takes a finished queue name, so the worker has to translate
    // the printer's name first.
    return failureOf(PrintWorker::sendRawToQueue(worker.spooler(), data, worker.queueName(printer), copies));
}


const QString labelPrinter = QStringLiteral("Label");

// The label printer's papers, in the order a ZPL driver lists them.
QList<PrinterPaper> labelPapers()
{
    // Names carry the size in points: 2 x 4 inches is 144 x 288. The last two papers have the same
    // size, so a match by size alone finds both; the ticket carries only the size.
    return {paperInches(QStringLiteral("w144h288"), 2, 4), paperInches(QStringLiteral("w288h432"), 4, 6),
            paperInches(QStringLiteral("w288h432.2"), 4, 6)};
}

// Each test adds the printer and its papers first, then prepares a PDF and looks at the ticket,
// the page area or the failure text.
class PdfJobs : public ::testing::Test {
protected:
    PdfJobs() { qtTestApp(); }

    // A failure is reported without ending the test, and an empty job comes back, so the caller's
    // own expectations still run.
    PreparedPdfJob prepare(const QByteArray& pdf, const std::optional<QString>& paperSize = std::nullopt,
                           qint64 copies = 1, const QString& printer = labelPrinter)
    {
        service.startJob();
        auto result = service.preparePDFJob(pdf, printer, paperSize, copies);
        if (const auto* error = std::get_if<PrintFailure>(&result)) {
            ADD_FAILURE() << error->description().toStdString();
            return {};
        }
        return std::get<PreparedPdfJob>(result);
    }
    // A job that was prepared after all gives "<prepared>", so the comparison with the expected
    // message fails legibly.
    QString failure(const QByteArray& pdf, const QString& printer = labelPrinter)
    {
        service.startJob();
        auto result = service.preparePDFJob(pdf, printer, std::nullopt, 1);
        const auto* error = std::get_if<PrintFailure>(&result);
        return error ? error->description() : QStringLiteral("<prepared>");
    }

    // The worker works on this very object, so changes a test makes to it later take effect. It
    // must stay declared before the worker, which is built from it.
    FakePrintingSystem printing;
    PrintWorker service{printing, testRenderers()};
};

// The first two lines fix the order of the checks: empty data for an unknown printer is blamed on
// the printer, and only with a known printer on the PDF. Cut-off and encrypted files give the same
// parse error as plain garbage.
TEST_F(PdfJobs, FailuresInTheirOrder)
{
    printing.addPrinter(labelPrinter, labelPapers());
    EXPECT_EQ(failure({}, QStringLiteral("Gone")), QStringLiteral("Printer 'Gone' is not installed on this Mac."));
    EXPECT_EQ(failure({}), QStringLiteral("PDF contained no pages."));
    EXPECT_EQ(failure("not a pdf at all"), QStringLiteral("Could not parse the PDF data."));
    EXPECT_EQ(failure(pdfOfSize(288, 432).left(40)), QStringLiteral("Could not parse the PDF data."));
    EXPECT_EQ(failure(encryptedPdf()), QStringLiteral("Could not parse the PDF data."));
    const QString noPages = failure(handMadePdf({}));
    EXPECT_EQ(noPages, QStringLiteral("PDF contained no pages.")) << "a PDF whose page tree is empty";
}

// FailuresInTheirOrder sees only a general parse error for this PDF. Here poppler itself confirms
// that the cause is the encryption and not a broken file.
TEST(PdfFixtures, EncryptedPdfReallyNeedsAPassword)
{
    const QByteArray pdf = encryptedPdf();
    GBytes* bytes = g_bytes_new(pdf.constData(), gsize(pdf.size()));
    GError* error = nullptr;
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, &error);
    g_bytes_unref(bytes);
    EXPECT_EQ(document, nullptr);
    EXPECT_TRUE(g_error_matches(error, POPPLER_ERROR, POPPLER_ERROR_ENCRYPTED));
    if (error)
        g_error_free(error);
    if (document)
        g_object_unref(document);
}

// The setting wins over the PDF's A4 page. 100 x 150 mm is close enough to the listed 4 x 6 inch
// paper (101.6 x 152.4 mm), so the ticket holds that paper in hundredths of a millimetre, 10160 x
// 15240, and no custom paper is asked for.
TEST_F(PdfJobs, LabelSettingPicksTheListedPaper)
{
    printing.addPrinter(labelPrinter, labelPapers());
    const PreparedPdfJob job = prepare(pdfOfSize(595.28, 841.89), QStringLiteral("100x150"));
    EXPECT_EQ(job.ticket, (PdfJobTicket{labelPrinter, 10160, 15240, false, false, 1}));
    EXPECT_DOUBLE_EQ(job.pageArea.width(), 288);
    EXPECT_DOUBLE_EQ(job.pageArea.height(), 432);
    EXPECT_TRUE(printing.customPaperAsks.isEmpty());
}

// A setting that is no size ("a4") or has a zero side ("0x150") counts as none. The page of 144 x
// 288 points then decides: 144 * 2540 / 72 = 5080 and 288 * 2540 / 72 = 10160.
TEST_F(PdfJobs, WithoutSettingThePdfPageSizeIsTheTarget)
{
    printing.addPrinter(labelPrinter, labelPapers());
    for (const auto& setting : {std::optional<QString>(), std::optional<QString>(QStringLiteral("a4")),
                                std::optional<QString>(QStringLiteral("0x150"))}) {
        const PreparedPdfJob job = prepare(pdfOfSize(144, 288), setting);
        EXPECT_EQ(job.ticket.paperWidthHmm, 5080);
        EXPECT_EQ(job.ticket.paperLengthHmm, 10160);
        EXPECT_FALSE(job.ticket.landscape);
    }
}

// The ticket keeps the paper's portrait measures and sets the landscape flag; only the page area
// is swapped, to 432 x 288 points. Swapping both would turn the label twice.
TEST_F(PdfJobs, LandscapeLabelTurnsPortraitPaper)
{
    printing.addPrinter(labelPrinter, {paperInches(QStringLiteral("w288h432"), 4, 6)});
    const PreparedPdfJob job = prepare(pdfOfSize(425.2, 283.46), QStringLiteral("150x100"));
    EXPECT_EQ(job.ticket, (PdfJobTicket{labelPrinter, 10160, 15240, false, true, 1}));
    EXPECT_DOUBLE_EQ(job.pageArea.width(), 432);
    EXPECT_DOUBLE_EQ(job.pageArea.height(), 288);
}

// A4 is listed but does not suit a 4 x 6 inch label, so the print system is asked once for a
// custom paper of 10160 x 15240.
TEST_F(PdfJobs, NarrowLabelWithoutPaperGetsItsOwnSize)
{
    printing.addPrinter(labelPrinter, {paperMm(QStringLiteral("iso_a4_210x297mm"), 210, 297)});
    const PreparedPdfJob job = prepare(pdfOfSize(288, 432));
    EXPECT_EQ(job.ticket, (PdfJobTicket{labelPrinter, 10160, 15240, true, false, 1}));
    EXPECT_EQ(printing.customPaperAsks, (QList<QList<int>>{{10160, 15240}}));
    EXPECT_DOUBLE_EQ(job.pageArea.width(), 288);
    EXPECT_DOUBLE_EQ(job.pageArea.height(), 432);
}

// Whatever keeps a paper from being found, the job is still prepared: the ticket asks for a custom
// paper of the PDF's own size, not turned.
TEST_F(PdfJobs, NoPageFormatFallsBackToTheTargetSize)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QSizeF pdf;
    };
    const std::vector<Case> cases{
        {"wide label that fits no paper", [&] { printing.addPrinter(labelPrinter, labelPapers()); }, {700, 500}},
        {"custom paper refused", [&] {
             printing.addPrinter(labelPrinter, {});
             printing.customPaperAllowed = false;
         }, {200, 300}},
        {"print server cannot be asked", [&] {
             // An unset list means that the server gave no answer. The next case sets an empty
             // one, an answer that lacks the printer; both must end alike.
             printing.addPrinter(labelPrinter, labelPapers());
             printing.queues.reset();
         }, {288, 432}},
        {"printer not listed by the server", [&] {
             printing.addPrinter(labelPrinter, labelPapers());
             printing.queues = QList<PrintQueue>{};
         }, {288, 432}},
        {"paper list unreadable and label wide", [&] {
             printing.addPrinter(labelPrinter);
             printing.papers.clear();
         }, {600, 400}},
    };
    for (const Case& c : cases) {
        // Assigned in place, which clears what the last case arranged while the worker keeps using
        // the same object.
        printing = FakePrintingSystem();
        c.arrange();
        const PreparedPdfJob job = prepare(pdfOfSize(c.pdf.width(), c.pdf.height()));
        EXPECT_TRUE(job.ticket.customPaper) << c.name;
        EXPECT_FALSE(job.ticket.landscape) << c.name;
        // Rounded, not cut: 200 points are 7055.56 hundredths of a millimetre and become 7056.
        EXPECT_EQ(job.ticket.paperWidthHmm, int(std::lround(c.pdf.width() * 2540 / 72))) << c.name;
        EXPECT_EQ(job.pageArea, c.pdf) << c.name;
    }
}

// Preparation does not refuse a count out of range but moves it to the nearer end of 1..10.
TEST_F(PdfJobs, CopiesAreClamped)
{
    printing.addPrinter(labelPrinter, labelPapers());
    const std::vector<std::pair<qint64, int>> table{{25, 10}, {10, 10}, {3, 3}, {1, 1}, {0, 1}, {-7, 1}};
    for (const auto& [asked, given] : table)
        EXPECT_EQ(prepare(pdfOfSize(288, 432), std::nullopt, asked).ticket.copies, given) << asked;
}

// The two pages differ in size, yet both come out on the one paper chosen for the job. The copies
// stay a number in the ticket: the submitted PDF has 2 pages, not 4.
TEST_F(PdfJobs, RunSubmitsOnePageOfThePaperPerLabelPage)
{
    printing.addPrinter(labelPrinter, labelPapers());
    const PreparedPdfJob job =
        prepare(handMadePdf({QStringLiteral("[0 0 595 842]"), QStringLiteral("[0 0 100 100]")}), QStringLiteral("100x150"), 2);
    EXPECT_EQ(job.pageCount, 2);
    EXPECT_EQ(failureOf(PrintWorker::submitPrepared(printing, job)), std::nullopt);
    ASSERT_EQ(printing.submitted.size(), 1);
    EXPECT_EQ(printing.submitted[0].ticket.copies, 2);
    const auto rendered = LabelPdf::open(printing.submitted[0].pdf);
    ASSERT_TRUE(rendered);
    ASSERT_EQ(rendered->pageCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(rendered->mediaBoxSize(i), QSizeF(288, 432));
}

TEST_F(PdfJobs, RefusedSubmissionIsOperationFailed)
{
    printing.addPrinter(labelPrinter, labelPapers());
    printing.answer = {false, 0, QStringLiteral("client-error-not-possible")};
    QStringList lines;
    setSystemLogSink([&](const QString& line) { lines.append(line); });
    const auto error = failureOf(PrintWorker::submitPrepared(printing, prepare(pdfOfSize(288, 432))));
    // The sink refers to the local list, so it has to be taken out before the test ends.
    setSystemLogSink({});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("macOS rejected the print operation."));
    // The server's reason reaches only the log; the failure keeps its fixed text.
    EXPECT_EQ(lines, QStringList{QStringLiteral("PrintJobService.print failed: client-error-not-possible")});
}

// ---- drawing ----

struct Placement {
    QSizeF area;
    QSizeF box;
    double scale, x, y;
};

TEST(LabelPagePlacement, ScaledUniformlyAndCentred)
{
    const std::vector<Placement> table{
        {{288, 432}, {595.28, 841.89}, 288 / 595.28, 0, (432 - 841.89 * 288 / 595.28) / 2},
        {{288, 432}, {144, 216}, 2, 0, 0},
        {{432, 288}, {100, 100}, 2.88, 72, 0},
        {{200, 300}, {200, 300}, 1, 0, 0},
    };
    for (const auto& p : table) {
        const auto placed = placeLabelPage(p.area, p.box);
        ASSERT_TRUE(placed);
        EXPECT_DOUBLE_EQ(placed->scale, p.scale);
        EXPECT_NEAR(placed->x, p.x, 1e-9);
        EXPECT_NEAR(placed->y, p.y, 1e-9);
    }
    // A box with a zero or negative side has no usable scale, so no placement comes back.
    EXPECT_FALSE(placeLabelPage({288, 432}, {0, 100}));
    EXPECT_FALSE(placeLabelPage({288, 432}, {100, -1}));
}

// The grey level (0 black .. 255 white) of rendered page `page` at a point
// measured from the top left, at one pixel per point.
class Raster {
public:
    explicit Raster(const QByteArray& pdf, int page = 0)
    {
        GBytes* bytes = g_bytes_new(pdf.constData(), gsize(pdf.size()));
        PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
        g_bytes_unref(bytes);
        // The surface stays null when the PDF cannot be opened, so ok() has to be checked before
        // at().
        if (!document)
            return;
        PopplerPage* p = poppler_document_get_page(document, page);
        double w = 0, h = 0;
        poppler_page_get_size(p, &w, &h);
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(w), int(h));
        cairo_t* cr = cairo_create(m_surface);
        // Anything not painted shows as mid blue, to tell it from white.
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_paint(cr);
        poppler_page_render_for_printing(p, cr);
        cairo_destroy(cr);
        // Pending drawing must reach the memory before at() reads the pixels directly.
        cairo_surface_flush(m_surface);
        g_object_unref(p);
        g_object_unref(document);
    }
    ~Raster()
    {
        if (m_surface)
            cairo_surface_destroy(m_surface);
    }
    bool ok() const { return m_surface != nullptr; }
    // "white", "grey" or "blank" (not painted).
    std::string at(int x, int y) const
    {
        // The point must lie inside the page, as nothing checks it here. CAIRO_FORMAT_RGB24 keeps
        // a pixel in one 32-bit word, with red in bits 16 to 23, green in 8 to 15 and blue in 0 to
        // 7, and rows lie a stride apart, which may exceed four times the width.
        const unsigned char* data = cairo_image_surface_get_data(m_surface);
        const int stride = cairo_image_surface_get_stride(m_surface);
        const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
        const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        if (r > 240 && g > 240 && b > 240)
            return "white";
        if (r < 10 && g < 10 && b > 240)
            return "blank";
        // The tolerance allows for rounding in the drawing; a blend at an edge falls through to
        // "other".
        if (std::abs(r - 128) < 20 && std::abs(g - 128) < 20 && std::abs(b - 128) < 20)
            return "grey";
        return "other";
    }

private:
    cairo_surface_t* m_surface = nullptr;
};

TEST(LabelPdfDrawing, PageIsCentredAndClippedToItsArea)
{
    // The page paints far beyond its own media box; only the box, scaled
    // by 2 and centred, may show.
    const auto pdf = LabelPdf::open(handMadePdf({QStringLiteral("[0 0 100 100]")}));
    ASSERT_TRUE(pdf);
    // The 100 x 100 box doubles to 200 x 200 and leaves 50 points above and below, so the paint
    // must cover y 50..250. The points at y 40 and 260 lie just outside it.
    const Raster raster(pdf->renderOnto({200, 300}));
    ASSERT_TRUE(raster.ok());
    EXPECT_EQ(raster.at(100, 150), "grey");
    EXPECT_EQ(raster.at(5, 55), "grey");
    // The rest of the page area is white: the page's own paint is clipped.
    EXPECT_EQ(raster.at(100, 40), "white");
    EXPECT_EQ(raster.at(100, 260), "white");
}

TEST(LabelPdfDrawing, MediaBoxIsMeasuredAndCropBoxShowsInItsPlace)
{
    // Crop box x 20..150, y 40..250 (from the bottom) of a 200 x 300 media box.
    const auto pdf = LabelPdf::open(handMadePdf({QStringLiteral("[0 0 200 300]")}, {QStringLiteral("/CropBox [20 40 150 250]")}));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->mediaBoxSize(0), QSizeF(200, 300));
    // Drawn 1:1 into an area of the media box's size.
    const Raster raster(pdf->renderOnto({200, 300}));
    ASSERT_TRUE(raster.ok());
    // Measured from the top, the crop box spans y 300 - 250 = 50 to 300 - 40 = 260. These two
    // points lie 5 inside opposite corners; the four after them lie 5 beyond the left, top, right
    // and bottom edge in turn.
    EXPECT_EQ(raster.at(25, 55), "grey");
    EXPECT_EQ(raster.at(145, 255), "grey");
    // Outside the crop box but inside the media box: white, not content.
    EXPECT_EQ(raster.at(15, 55), "white");
    EXPECT_EQ(raster.at(25, 45), "white");
    EXPECT_EQ(raster.at(155, 255), "white");
    EXPECT_EQ(raster.at(145, 265), "white");
}

TEST(LabelPdfDrawing, CropBoxOfATurnedPageShowsInItsPlace)
{
    // Turned a quarter clockwise, the bottom margin (40) is on the left and
    // the left margin (20) on top: the crop box shows at x 40..250, y 20..150.
    const auto pdf = LabelPdf::open(handMadePdf({QStringLiteral("[0 0 200 300]")},
                                                {QStringLiteral("/Rotate 90 /CropBox [20 40 150 250]")}));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->mediaBoxSize(0), QSizeF(300, 200));
    const Raster raster(pdf->renderOnto({300, 200}));
    ASSERT_TRUE(raster.ok());
    EXPECT_EQ(raster.at(45, 25), "grey");
    EXPECT_EQ(raster.at(245, 145), "grey");
    EXPECT_EQ(raster.at(35, 25), "white");
    EXPECT_EQ(raster.at(45, 15), "white");
    EXPECT_EQ(raster.at(255, 145), "white");
    EXPECT_EQ(raster.at(245, 155), "white");
}

// A quarter turn swaps the sides and a half turn keeps them. Index 2 is past the last page and
// gives no size.
TEST(LabelPdfDrawing, RotatedPageIsMeasuredAsShown)
{
    const auto pdf = LabelPdf::open(handMadePdf({QStringLiteral("[0 0 200 300]"), QStringLiteral("[0 0 200 300]")},
                                                {QStringLiteral("/Rotate 90"), QStringLiteral("/Rotate 180")}));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->mediaBoxSize(0), QSizeF(300, 200));
    EXPECT_EQ(pdf->mediaBoxSize(1), QSizeF(200, 300));
    EXPECT_FALSE(pdf->mediaBoxSize(2));
}

// ---- ZPL ----

class ZplJobs : public ::testing::Test {
protected:
    ZplJobs()
    {
        qtTestApp();
        printing.addPrinter(QStringLiteral("ZPL_Raw"));
    }
    // Each call replaces the worker, so a reference from an earlier call must not be used
    // afterwards.
    PrintWorker& service(const QString& tool)
    {
        m_service = std::make_unique<PrintWorker>(printing, testRenderers(), SpoolerSettings{tool, temp.path()});
        return *m_service;
    }
    // A tool that records its arguments, the file's bytes and mode.
    QString recordingTool(const QByteArray& tail = "exit 0")
    {
        // The worker passes the file as the seventh argument. The script copies its bytes and mode
        // while it runs, because the file is gone once the send returns. The tail decides how the
        // tool ends.
        return writeTool(tools.path(), QStringLiteral("lp"),
                         "out=" + tools.path().toUtf8() + "\nprintf '%s\\n' \"$@\" > \"$out/args\"\n"
                         "cat \"$7\" > \"$out/data\"\nstat -c %a \"$7\" > \"$out/mode\"\n" + tail);
    }
    // A missing record reads as empty, which is how a test can tell that the tool never ran.
    QString recorded(const char* name) const
    {
        QFile file(QDir(tools.path()).filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool tempIsEmpty() const { return QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    FakePrintingSystem printing;
    // The tools and their records live apart from the raw files, so tempIsEmpty() sees only what
    // the worker left behind.
    QTemporaryDir tools;
    QTemporaryDir temp;
    // Declared last and so destroyed first, while the print system and the folders still exist.
    std::unique_ptr<PrintWorker> m_service;
};

TEST_F(ZplJobs, SevenArgumentsBytesUnchangedPrivateFileRemoved)
{
    QByteArray bytes;
    // Every byte value occurs once, including NUL and line ends, so a conversion to text on the
    // way would show.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    auto& jobs = service(recordingTool());
    EXPECT_EQ(sendRaw(jobs, bytes, QStringLiteral("ZPL_Raw"), 3), std::nullopt);
    const QStringList args = recorded("args").split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 7);
    EXPECT_EQ(args.mid(0, 6), (QStringList{QStringLiteral("-d"), QStringLiteral("ZPL_Raw"), QStringLiteral("-o"),
                                           QStringLiteral("raw"), QStringLiteral("-n"), QStringLiteral("3")}));
    const QFileInfo file(args[6]);
    EXPECT_EQ(file.absolutePath(), QDir(temp.path()).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^zpl-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.zpl$"))
                    .match(file.fileName())
                    .hasMatch())
        << file.fileName().toStdString();
    // Read as raw bytes, since recorded() decodes UTF-8 and would alter them.
    QFile data(QDir(tools.path()).filePath(QStringLiteral("data")));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll(), bytes);
    EXPECT_EQ(recorded("mode").trimmed(), QStringLiteral("600"));
    EXPECT_TRUE(tempIsEmpty());
}

TEST_F(ZplJobs, QueueNameAndCopies)
{
    printing.addPrinter(QStringLiteral("Zebra Label"));
    // The first entry names the printer but no queue and is passed over for the second. A printer
    // that is not listed goes by its own name. The copies are clamped as for PDFs: 25 becomes 10
    // and 0 becomes 1.
    printing.queues = QList<PrintQueue>{{QStringLiteral("Zebra Label"), QString()},
                                        {QStringLiteral("Zebra Label"), QStringLiteral("Zebra_Label")}};
    auto& jobs = service(recordingTool());
    struct Case {
        QString printer;
        qint64 copies;
        QString queue;
        QString count;
    };
    for (const Case& c : {Case{QStringLiteral("Zebra Label"), 25, QStringLiteral("Zebra_Label"), QStringLiteral("10")},
                          Case{QStringLiteral("Unlisted"), 0, QStringLiteral("Unlisted"), QStringLiteral("1")}}) {
        EXPECT_EQ(sendRaw(jobs, "^XA^XZ", c.printer, c.copies), std::nullopt);
        const QStringList args = recorded("args").split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(args.size(), 7);
        EXPECT_EQ(args[1], c.queue);
        EXPECT_EQ(args[5], c.count);
    }
    printing.queues.reset();
    // Begins a new job, so the name is looked up with the server now silent; it then falls back to
    // the printer's own name.
    jobs.startJob();
    EXPECT_EQ(jobs.queueName(QStringLiteral("Zebra Label")), QStringLiteral("Zebra Label"));
}

TEST_F(ZplJobs, ToolFailuresGiveTheirTextsAndLeaveNoFile)
{
    struct Case {
        const char* name;
        QByteArray script;
        QString text;
    };
    // A message of blanks only is dropped along with its colon. So is one that is not valid UTF-8:
    // octal 377 and 376 are the bytes FF and FE, which never occur in UTF-8, and the readable part
    // goes with them.
    const std::vector<Case> cases{
        {"status 1 with a message", "echo 'lp: The printer or class does not exist.' >&2; exit 1",
         QStringLiteral("ZPL send to printer failed (lp exit 1): lp: The printer or class does not exist.")},
        {"status 2 silent", "exit 2", QStringLiteral("ZPL send to printer failed (lp exit 2).")},
        {"blank message", "printf ' \\n\\t\\n' >&2; exit 4", QStringLiteral("ZPL send to printer failed (lp exit 4).")},
        {"message not UTF-8", "printf 'bad \\377\\376 bytes' >&2; exit 5",
         QStringLiteral("ZPL send to printer failed (lp exit 5).")},
    };
    for (const Case& c : cases) {
        auto& jobs = service(writeTool(tools.path(), QStringLiteral("lp"), c.script));
        const auto failure = sendRaw(jobs, "^XA^XZ", QStringLiteral("ZPL_Raw"), 1);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->description(), c.text) << c.name;
        EXPECT_TRUE(tempIsEmpty()) << c.name;
    }
}

// The scheduler has the job once the tool names it: the send returns then,
// not at the tool's end, whose failing status would make it a failure.
TEST_F(ZplJobs, SentOnceTheToolNamesTheJob)
{
    const QString tool = writeTool(tools.path(), QStringLiteral("lp"),
                                   "echo 'request id is ZPL_Raw-42 (1 file(s))'\nsleep 1\nexit 1");
    const auto sent = PrintWorker::sendRawToQueue(SpoolerSettings{tool, temp.path()}, "^XA^XZ", QStringLiteral("ZPL_Raw"), 1);
    ASSERT_TRUE(std::holds_alternative<int>(sent)) << failureOf(sent)->description().toStdString();
    EXPECT_EQ(std::get<int>(sent), 42);
    EXPECT_TRUE(tempIsEmpty());
}

// Exit -1 stands for a tool that gave no status of its own. The message names /usr/bin/lp whatever
// path was configured.
TEST_F(ZplJobs, MissingToolIsLaunchFailure)
{
    auto& jobs = service(QDir(tools.path()).filePath(QStringLiteral("no-such-lp")));
    const auto failure = sendRaw(jobs, "^XA^XZ", QStringLiteral("ZPL_Raw"), 1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(),
              QStringLiteral("ZPL send to printer failed (lp exit -1): Couldn't launch /usr/bin/lp: No such file or directory"));
    EXPECT_TRUE(tempIsEmpty());
}

// 1 MiB is far more than a pipe normally holds, so the tool could not finish unless its error
// output is read while it runs. The full length is checked too: nothing of it is cut here.
TEST_F(ZplJobs, ChattyToolDoesNotBlockOnItsPipe)
{
    auto& jobs = service(writeTool(tools.path(), QStringLiteral("lp"), "head -c 1048576 /dev/zero | tr '\\0' x >&2; exit 1"));
    const auto failure = sendRaw(jobs, "^XA^XZ", QStringLiteral("ZPL_Raw"), 1);
    ASSERT_TRUE(failure);
    const QString text = failure->description();
    EXPECT_TRUE(text.startsWith(QStringLiteral("ZPL send to printer failed (lp exit 1): xxxx")));
    EXPECT_EQ(text.size(), QStringLiteral("ZPL send to printer failed (lp exit 1): ").size() + 1048576);
}

// The folder's parent does not exist either, so the raw file cannot be created and the send ends
// before any tool is launched.
TEST_F(ZplJobs, UnwritableTemporaryFolderIsTheWriteError)
{
    const QString tool = recordingTool();
    PrintWorker jobs(printing, testRenderers(), SpoolerSettings{tool, QDir(temp.path()).filePath(QStringLiteral("missing/dir"))});
    const auto failure = sendRaw(jobs, "^XA^XZ", QStringLiteral("ZPL_Raw"), 1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), PrintFailure::Kind::other);
    EXPECT_FALSE(failure->description().isEmpty());
    EXPECT_TRUE(recorded("args").isEmpty()) << "the tool must not run";
}

TEST_F(ZplJobs, DefaultTemporaryFolderIsTheRuntimeFolder)
{
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", temp.path().toUtf8());
    // An empty folder setting makes the worker use XDG_RUNTIME_DIR, which points at the test's
    // folder during the send.
    PrintWorker jobs(printing, testRenderers(), SpoolerSettings{recordingTool(), QString()});
    EXPECT_EQ(sendRaw(jobs, "^XA^XZ", QStringLiteral("ZPL_Raw"), 1), std::nullopt);
    qputenv("XDG_RUNTIME_DIR", previous);
    const QStringList args = recorded("args").split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 7);
    EXPECT_EQ(QFileInfo(args[6]).absolutePath(), QDir(temp.path()).absolutePath());
}

TEST_F(ZplJobs, ToolPastItsTimeLimitIsKilledWithWhatItStarted)
{
    const QString marker = QDir(tools.path()).filePath(QStringLiteral("survived"));
    // The tool leaves a child in the background that would create the marker after 3 s, while it
    // sleeps for 30 s itself. Stopping the tool alone at the 500 ms limit would let the child live
    // on and create it.
    const QString tool = writeTool(tools.path(), QStringLiteral("lp"),
                                   "(sleep 3; touch '" + marker.toUtf8() + "') &\nsleep 30");
    PrintWorker jobs(printing, testRenderers(), SpoolerSettings{tool, temp.path(), 500});
    const auto failure = sendRaw(jobs, "^XA^XZ", QStringLiteral("ZPL_Raw"), 1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(),
              QStringLiteral("ZPL send to printer failed (lp exit -1): /usr/bin/lp did not finish within 0.5 seconds "
                             "and was stopped."));
    EXPECT_TRUE(tempIsEmpty());
    // The child would touch it 3 s in, long after the kill at 0.5 s.
    QThread::msleep(3500);
    EXPECT_FALSE(QFile::exists(marker)) << "the tool's own child outlived it";
}

} // namespace
