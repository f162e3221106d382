// Printing against a private CUPS scheduler: what reaches the printers.

#include "clock.h"
#include "cups_printing_system.h"
#include "hand_made_pdf.h"
#include "legacy_keychain.h"
#include "local_print_server.h"
#include "mapping_store.h"
#include "../unit/server/routed_requests.h"
#include "printer_manager.h"
#include "label_printing.h"
#include "print_job_service.h"
#include "print_log_store.h"
#include "printer_manager.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "raw_http.h"
#include "security_manager.h"
#include "text_page_pdf.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRectF>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <thread>

namespace {
using namespace Qt::StringLiterals;

// Sends labels through the print routes to a scheduler started for each test, then checks what the
// queues wrote to disk, what the HTTP answer said and what the log kept. The fixture builds the
// services on top of the running scheduler and takes them down in reverse. Most page tests draw a
// black rectangle of known size, print it, and decode the driver's ZPL into black dots per row, so
// scaling and turning show up as row counts. The last tests run a whole server on the test's
// thread, with client threads talking to it over sockets, so that thread must keep processing
// events until the clients are answered.
const QString token = u"tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"_s;

// A one-page PDF of `width` x `height` points painted black over
// `blackRect` (x, y, w, h from the bottom left), white elsewhere.
QByteArray blackPdf(double width, double height, QRectF black)
{
    // Paint order matters: white fills the whole page first and the black rectangle goes on top.
    // The result for a 72 x 864 page that is all black is "1 g 0 0 72 864 re f 0 g 0 0 72 864 re
    // f".
    const QByteArray content = "1 g 0 0 " + QByteArray::number(width) + " " + QByteArray::number(height) +
                               " re f 0 g " + QByteArray::number(black.x()) + " " + QByteArray::number(black.y()) +
                               " " + QByteArray::number(black.width()) + " " + QByteArray::number(black.height()) +
                               " re f";
    // The media box has the same size as the white fill, so the page has no unpainted margin.
    const QString mediaBox = QStringLiteral("[0 0 %1 %2]").arg(width).arg(height);
    return handMadePdf({mediaBox}, {}, {}, content);
}

// The label graphic of the ZPL that CUPS's label driver writes: its width
// (^PW, dots) and its rows, each as the number of black dots.
struct ZplLabel {
    int printWidth = 0;
    // One byte holds eight dots, and the row data is sent as two hex digits per byte.
    int bytesPerRow = 0;
    // Only the counts are kept, not the positions, so a test can tell how wide a row's black is
    // but not where it lies.
    QList<int> blackDots; // per row, top to bottom as sent

    int rows() const { return int(blackDots.size()); }
    // A single black dot is enough for a row to count; tests that need full-width rows compare the
    // dot counts themselves.
    int blackRows() const { return int(std::count_if(blackDots.begin(), blackDots.end(), [](int n) { return n > 0; })); }

    // Decodes ~DG with ZPL's run-length compression: G..Y repeat 1..19,
    // g..z repeat 20..400, "," ends a row with zeros, "!" with ones, ":"
    // repeats the previous row.
    static std::optional<ZplLabel> parse(const QByteArray& zpl)
    {
        // Gives nullopt when a header is missing, when a repeat has no row before it, or when the
        // data holds fewer rows than the header announces.
        ZplLabel label;
        // Latin-1 turns each byte into exactly one character, so match offsets in the string are
        // also valid offsets into the byte array, which the slice below relies on.
        const auto pw = QRegularExpression(u"\\^PW(\\d+)"_s).match(QString::fromLatin1(zpl));
        // Captures the graphic's total byte count, then its bytes per row. The first field, the
        // graphic's name, is skipped.
        const auto dg = QRegularExpression(u"~DG[^,]*,(\\d+),(\\d+),"_s).match(QString::fromLatin1(zpl));
        if (!pw.hasMatch() || !dg.hasMatch())
            return std::nullopt;
        label.printWidth = pw.captured(1).toInt();
        label.bytesPerRow = dg.captured(2).toInt();
        // Total bytes over bytes per row: a header with 1000 and 10 announces 100 rows of 20 hex
        // digits.
        const int totalRows = dg.captured(1).toInt() / label.bytesPerRow;
        const int nibbles = label.bytesPerRow * 2;
        // The graphic's data lies between its header and the next ^XA, which opens the label
        // format that follows.
        const QByteArray data = zpl.mid(dg.capturedEnd(), zpl.indexOf("^XA", dg.capturedEnd()) - dg.capturedEnd());

        // Gives the repeat value of a count letter, or 0 for everything else. Hex digits end at F
        // and f, just before both ranges, so a digit is never taken for a count.
        const auto repeat = [](char c) {
            if (c >= 'G' && c <= 'Y')
                return c - 'G' + 1;
            if (c >= 'g' && c <= 'z')
                return (c - 'g' + 1) * 20;
            return 0;
        };
        // Adds up the set bits of each hex digit: "F1" gives 4 + 1 = 5 black dots.
        const auto blackOf = [](const QByteArray& row) {
            int dots = 0;
            for (char c : row)
                dots += std::popcount(unsigned(QByteArray(1, c).toInt(nullptr, 16)));
            return dots;
        };
        // Collects the digits of the row being built, since one row may come as several runs.
        QByteArray row;
        // Empty until the first row is complete, which is how a repeat sign at the very start is
        // recognised as an error.
        std::optional<int> previous;
        // Stops at the announced number of rows, so whatever follows them is ignored.
        for (qsizetype i = 0; i < data.size() && label.rows() < totalRows; ++i) {
            char c = data[i];
            if (c == '\r' || c == '\n')
                continue;
            if (c == ':') {
                if (!previous)
                    return std::nullopt;
                // The repeated row has the same digits and therefore the same count, so there is
                // nothing to decode again.
                label.blackDots.append(*previous);
                continue;
            }
            if (c == ',' || c == '!') {
                // Fills only what is left of the row. The row is cleared as soon as it is full, so
                // it is shorter than a full one here and the fill length stays positive.
                row += QByteArray(nibbles - row.size(), c == ',' ? '0' : 'F');
            } else {
                int count = 0;
                // Count letters in sequence add up: "gH5" is 20 + 2, so 22 digits of 5. The loop
                // leaves the digit to repeat in c, and the size check keeps it inside the data.
                while (repeat(c) && i + 1 < data.size()) {
                    count += repeat(c);
                    c = data[++i];
                }
                // A digit without a count letter stands for itself once, hence the minimum of 1.
                row += QByteArray(std::max(count, 1), c);
            }
            // A run may overshoot the row's end; the surplus digits are cut off and do not carry
            // over into the next row.
            if (row.size() >= nibbles) {
                previous = blackOf(row.left(nibbles));
                label.blackDots.append(*previous);
                row.clear();
            }
        }
        // Data that ran out early is refused, so a truncated graphic cannot pass as a shorter
        // label.
        if (label.rows() != totalRows)
            return std::nullopt;
        return label;
    }
};

// Gives each test its own scheduler, data directory and spool directory, so mappings, log entries
// and printer changes do not leak from one test to the next. Tests set a mapping with map(), send
// a job with print() and read the printed result back with printedLabel().
class CupsPrinting : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        // A fatal failure here skips the test body but still runs TearDown, which copes because
        // resetting an empty unique_ptr does nothing.
        ASSERT_TRUE(cups.start()) << cups.error().toStdString();
        printing = makeCupsPrintingSystem();
        // Spool files go into the test's own directory, which is where the tests look for leftover
        // zpl-* files.
        jobs = std::make_unique<PrintJobService>(*printing, SpoolerSettings{u"/usr/bin/lp"_s, spoolDir.path()});
        labels = std::make_unique<LabelPrinting>(mappings, log, *jobs);
        printers = std::make_unique<PrinterManager>(*printing);
        // Comes after the printer manager and the label service because both are dereferenced
        // here.
        endpoints = std::make_unique<RoutedRequests>(Router::Services{mappings, *printers, security, log, *labels, clock});
        // The same token goes into the Authorization header of the requests the tests send.
        security.storeToken(token);
    }
    void TearDown() override
    {
        // Released in the reverse order of construction, each user before what it uses, and the
        // scheduler stops only after them.
        endpoints.reset();
        printers.reset();
        labels.reset();
        jobs.reset();
        cups.stop();
    }

    // Without a paper size the mapping holds none, so the test leaves the choice of paper to the
    // code under test.
    void map(const QString& labelType, const QString& printer, const std::optional<QString>& paperSize = std::nullopt)
    {
        mappings.setMapping(labelType, PrinterMapping{printer, paperSize, std::nullopt});
    }

    // Hands a print request straight to the router, without a socket, and waits for the callback.
    // If no answer comes in 30 seconds the test is marked as failed and a default response is
    // returned, so callers can go on to their own checks.
    HttpResponse print(const QString& labelType, const QString& fileType, const QByteArray& content, int copies = 1)
    {
        // The job id is derived from the label type: "zpl" is sent as "job-zpl".
        const QJsonObject fields{{u"labelType"_s, labelType}, {u"jobId"_s, u"job-"_s + labelType},
                                 {u"fileType"_s, fileType}, {u"copies"_s, copies},
                                 {u"base64Content"_s, QString::fromLatin1(content.toBase64())}};
        HttpRequest request{u"POST"_s, u"/print"_s, {{u"authorization"_s, u"Bearer "_s + token}},
                            QJsonDocument(fields).toJson(QJsonDocument::Compact)};
        std::optional<HttpResponse> answer;
        endpoints->router.respond(request, [&](HttpResponse r) { answer = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 30000));
        return answer.value_or(HttpResponse{});
    }
    // A body that is not a JSON object gives an empty object, so a missing field reads as an empty
    // string instead of stopping the test.
    static QJsonObject json(const HttpResponse& r) { return QJsonDocument::fromJson(r.body).object(); }

    // Prints and returns the label the ZPL driver made of it.
    std::optional<ZplLabel> printedLabel(const QString& printer)
    {
        // Waits for the queue to finish first, so that the output is not read half written. EXPECT
        // is used because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(cups.waitUntilIdle());
        const auto zpl = cups.waitForOutput(printer + u".zpl"_s);
        if (!zpl)
            return std::nullopt;
        return ZplLabel::parse(*zpl);
    }

    // A ZPL label printer whose only paper is 4 x 6 inches in portrait.
    bool addPortraitOnlyPrinter(const QString& name)
    {
        // Starts from the description file of the existing label queue, so the driver and its
        // resolution stay the same and only the choice of papers shrinks.
        QFile source(QDir(cups.stateDir()).filePath(u"etc/ppd/Label_4x6.ppd"_s));
        if (!source.open(QIODevice::ReadOnly))
            return false;
        QByteArray ppd;
        // The entries that define each paper. The trailing space makes the keyword end there, so
        // longer keywords with the same beginning are kept.
        const QList<QByteArray> sized{"*PageSize ", "*PageRegion ", "*ImageableArea ", "*PaperDimension "};
        for (const QByteArray& line : source.readAll().split('\n')) {
            const bool sizeEntry = std::any_of(sized.begin(), sized.end(), [&](const QByteArray& p) { return line.startsWith(p); });
            // Keeps the one size w288h432, which is 288 x 432 points or 4 x 6 inches, and drops
            // the custom size entries. With those gone, a landscape label cannot get a paper of
            // its own shape.
            if ((sizeEntry && !line.contains("w288h432")) || line.startsWith("*CustomPageSize") ||
                line.startsWith("*ParamCustomPageSize"))
                continue;
            ppd += line + '\n';
        }
        const QString path = spoolDir.filePath(u"portrait.ppd"_s);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        out.write(ppd);
        // Closing flushes the file before lpadmin reads it.
        out.close();
        // The queue prints into a file called after itself with ".zpl" added, the name
        // printedLabel() waits for. The -E after -p enables the queue and lets it accept jobs.
        const auto added = cups.run(u"lpadmin"_s, {u"-p"_s, name, u"-E"_s, u"-v"_s,
                                                  u"file://"_s + QDir(cups.outDir()).filePath(name + u".zpl"_s),
                                                  u"-P"_s, path});
        return added.exitCode == 0;
    }

    PrivateCups cups;
    // Declared ahead of the stores below because their initialisers use its path, and members are
    // built in the order of declaration.
    QTemporaryDir dataDir;
    QTemporaryDir spoolDir;
    ManualClock clock;
    NoLegacyKeychain keychain;
    MappingStore mappings{dataDir.path()};
    PrintLogStore log{dataDir.filePath(u"print-log.json"_s)};
    SecurityManager security{dataDir.path(), false, keychain, clock};
    // Declared ahead of the services that use it, so it is also destroyed after them.
    std::unique_ptr<PrintingSystem> printing;
    std::unique_ptr<PrintJobService> jobs;
    std::unique_ptr<LabelPrinting> labels;
    std::unique_ptr<PrinterManager> printers;
    std::unique_ptr<RoutedRequests> endpoints;
};

TEST_F(CupsPrinting, PrinterListAndPapersComeFromTheScheduler)
{
    const QStringList names = printing->printerNames();
    EXPECT_TRUE(names.contains(u"ZPL_Raw"_s) && names.contains(u"Label_4x6"_s) && names.contains(u"Office"_s))
        << names.join(u", "_s).toStdString();
    const auto papers = printing->paperList(u"Label_4x6"_s);
    ASSERT_TRUE(papers);
    // Sizes are in hundredths of a millimetre: 4 inches are 101.6 mm, so 10160, and 6 inches are
    // 152.4 mm, so 15240. In points the width is 4 x 72 = 288.
    EXPECT_TRUE(std::any_of(papers->begin(), papers->end(), [](const PrinterPaper& p) {
        return p.widthHmm == 10160 && p.lengthHmm == 15240 && std::abs(p.widthPoints() - 288) < 0.01;
    }));
    // One listing must give the same answers as the separate calls for names, default printer and
    // queues.
    const PrinterListing listing = printing->listing();
    EXPECT_EQ(listing.names, names);
    EXPECT_EQ(listing.defaultName, printing->defaultPrinterName());
    EXPECT_EQ(listing.queues, printing->printQueues());
    EXPECT_EQ(listing.queueName(u"Label_4x6"_s), u"Label_4x6"_s);
}

TEST_F(CupsPrinting, ZplWithTwoCopiesReachesTheRawQueueByteForByte)
{
    map(u"zpl"_s, u"ZPL_Raw"_s);
    // Holds a UTF-8 letter, a control byte, a byte that is not valid UTF-8 and a CRLF, so any
    // recoding or line-end conversion on the way would show.
    QByteArray zpl = "^XA^FO30,30^A0N,40,40^FDLumetra \xc3\xa9\x01\xff^FS^XZ\r\n";
    const HttpResponse r = print(u"zpl"_s, u"zpl"_s, zpl, 2);
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    // Two copies are still a single job; the repetition appears inside that job's file.
    ASSERT_TRUE(cups.waitForRawJobs(1));
    QFile job(cups.rawJobs().value(0));
    ASSERT_TRUE(job.open(QIODevice::ReadOnly));
    // A raw queue repeats the document once per copy.
    EXPECT_EQ(job.readAll(), zpl + zpl);
    // The temporary spool file must be gone once the job has been handed over.
    EXPECT_TRUE(QDir(spoolDir.path()).entryList({u"zpl-*"_s}, QDir::Files).isEmpty());
}

TEST_F(CupsPrinting, LabelOf100x150PrintsOnTheFourBySixPaper)
{
    map(u"ups"_s, u"Label_4x6"_s, u"100x150"_s);
    // 100 x 150 mm in points: 100 / 25.4 x 72 = 283.46, and 150 mm gives 425.2.
    const HttpResponse r = print(u"ups"_s, u"pdf"_s, blackPdf(283.46, 425.2, {0, 0, 283.46, 425.2}));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const auto label = printedLabel(u"Label_4x6"_s);
    ASSERT_TRUE(label);
    // The expected dots follow from 203 per inch: 4 x 203 = 812 across and 6 x 203 = 1218 down.
    EXPECT_EQ(label->printWidth, 812);
    EXPECT_EQ(label->rows(), 1218);
    // The label fills the paper (scaled by about 1.016).
    EXPECT_GT(label->blackRows(), 1200);
}

TEST_F(CupsPrinting, LandscapeLabelIsTurnedOntoPortraitPaper)
{
    ASSERT_TRUE(addPortraitOnlyPrinter(u"Portrait_4x6"_s));
    const auto papers = printing->paperList(u"Portrait_4x6"_s);
    ASSERT_TRUE(papers);
    // With a single paper on offer, the label can fill it only by being turned.
    ASSERT_EQ(papers->size(), 1);

    // 150 x 100 mm, its left half black: turned onto the portrait paper the
    // black half spans the paper's whole width over half its length.
    map(u"wide"_s, u"Portrait_4x6"_s, u"150x100"_s);
    const HttpResponse r = print(u"wide"_s, u"pdf"_s, blackPdf(425.2, 283.46, {0, 0, 212.6, 283.46}));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const auto label = printedLabel(u"Portrait_4x6"_s);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->printWidth, 812);
    EXPECT_EQ(label->rows(), 1218);
    // Half of 1218 rows is 609. Left unturned, the page would be scaled by 288 / 425.2 and its
    // black half would cover only about 541 rows.
    EXPECT_NEAR(label->blackRows(), 609, 20);
    // Nearly all 812 dots must be black for a row to count here, which shows that the black
    // reaches across the paper. An unturned page would give about 406 dots.
    const int fullRows = int(std::count_if(label->blackDots.begin(), label->blackDots.end(), [](int n) { return n >= 800; }));
    EXPECT_NEAR(fullRows, 609, 20);
}

TEST_F(CupsPrinting, A4PageIsScaledIntoTheLabelPaper)
{
    map(u"ups"_s, u"Label_4x6"_s, u"100x150"_s);
    // An A4 page of 210 x 297 mm, although the mapping asks for a 100 x 150 label.
    const HttpResponse r = print(u"ups"_s, u"pdf"_s, blackPdf(595.28, 841.89, {0, 0, 595.28, 841.89}));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const auto label = printedLabel(u"Label_4x6"_s);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->printWidth, 812);
    ASSERT_EQ(label->rows(), 1218);
    // Scaled by 288 / 595.28 the page is 407.3 points high: about 1148
    // black rows, centred, with white bands above and below.
    EXPECT_NEAR(label->blackRows(), 1148, 6);
    // The bands are (1218 - 1148) / 2, about 35 rows each, so the first and last rows must be
    // empty.
    EXPECT_EQ(label->blackDots.first(), 0);
    EXPECT_EQ(label->blackDots.last(), 0);
    // Row 609 is the middle of the label, where the page must reach across the full width.
    EXPECT_GE(label->blackDots[609], 800);
}

TEST_F(CupsPrinting, LabelThatFitsNoPaperGetsItsOwnSize)
{
    // 1 x 12 inches: narrow, and no paper of the label printer is within a
    // quarter of it.
    map(u"strip"_s, u"Label_4x6"_s, u"25.4x304.8"_s);
    // The page is 72 x 864 points, the same 1 x 12 inches as the mapped size of 25.4 x 304.8 mm.
    const HttpResponse r = print(u"strip"_s, u"pdf"_s, blackPdf(72, 864, {0, 0, 72, 864}));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const auto label = printedLabel(u"Label_4x6"_s);
    ASSERT_TRUE(label);
    // At 203 dots per inch, 1 inch is 203 dots and 12 inches are 12 x 203 = 2436 rows, so the
    // driver was given the label's own size and not the 4 x 6 paper.
    EXPECT_EQ(label->printWidth, 203);
    EXPECT_EQ(label->rows(), 2436);
    EXPECT_GT(label->blackRows(), 2400);
}

TEST_F(CupsPrinting, TestPageOnTheOfficePrinterUsesA6)
{
    // The test page names its printer in the request, so no mapping is set up.
    HttpRequest request{u"POST"_s, u"/test-print"_s, {{u"authorization"_s, u"Bearer "_s + token}},
                        R"({"printerName":"Office"})"};
    std::optional<HttpResponse> answer;
    endpoints->router.respond(request, [&](HttpResponse r) { answer = std::move(r); });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 30000));
    EXPECT_EQ(answer->status, 200) << answer->body.toStdString();
    EXPECT_TRUE(cups.waitUntilIdle());
    const auto pdf = cups.waitForOutput(u"Office.pdf"_s);
    ASSERT_TRUE(pdf);
    // pdfinfo reads from a path, so the printed bytes are first written to a file of their own.
    const QString path = spoolDir.filePath(u"office.pdf"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*pdf);
    file.close();
    const auto info = cups.run(u"pdfinfo"_s, {path});
    // A6 is 105 x 148 mm, which is 297.6 x 419.5 points. The pattern also accepts sizes rounded to
    // whole points, such as 298 x 420.
    EXPECT_TRUE(info.out.contains("Page size:      297.6 x 419.5 pts") || info.out.contains("Page size:      298 x 420 pts") ||
                QString::fromUtf8(info.out).contains(QRegularExpression(u"Page size:\\s+29[78](\\.\\d+)? x 4(19|20)(\\.\\d+)? pts"_s)))
        << info.out.toStdString();
}

TEST_F(CupsPrinting, PrinterDeletedAfterMappingIsNoLongerInstalled)
{
    map(u"office"_s, u"Office"_s, u"A4"_s);
    // Deleted only after the mapping is stored, so the mapping still names a printer that the
    // scheduler no longer has.
    ASSERT_TRUE(cups.deletePrinter(u"Office"_s));
    const HttpResponse r = print(u"office"_s, u"pdf"_s, blackPdf(595.28, 841.89, {0, 0, 10, 10}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json(r).value(u"error"_s).toString(), u"Printer 'Office' is no longer installed on this Mac."_s);
    EXPECT_EQ(json(r).value(u"printer"_s).toString(), u"Office"_s);
    // A refused job is logged too, with the same text as the answer.
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_EQ(log.entries()[0].printerName, u"Office"_s);
    EXPECT_EQ(log.entries()[0].error, u"Printer 'Office' is no longer installed on this Mac."_s);
}

// A raw job asks only whether its printer is there; the answer must be the
// listing's, exact names and instances included.
TEST_F(CupsPrinting, TheQuickPrinterCheckAgreesWithTheListing)
{
    for (const QString& name : printing->listing().names)
        EXPECT_EQ(printing->hasDestination(name), std::optional<bool>(true)) << name.toStdString();
    // The near misses are a different case, a name cut short and an unknown instance of a real
    // queue; none may match.
    for (const QString& name : {u"Nope"_s, u"zpl_raw"_s, u"ZPL_Ra"_s, u"ZPL_Raw/unknown"_s})
        EXPECT_EQ(printing->hasDestination(name), std::optional<bool>(false)) << name.toStdString();

    // A raw job for a deleted printer must be refused with the same words as a PDF job.
    map(u"zpl"_s, u"Office"_s);
    ASSERT_TRUE(cups.deletePrinter(u"Office"_s));
    EXPECT_EQ(printing->hasDestination(u"Office"_s), std::optional<bool>(false));
    const HttpResponse r = print(u"zpl"_s, u"zpl"_s, "^XA^XZ");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json(r).value(u"error"_s).toString(), u"Printer 'Office' is no longer installed on this Mac."_s);
}

// A listing reads the whole list again only when something changed, so
// each change must show in the very next listing: a queue's state, a new
// or removed queue, the server's default, and an instance or user default
// written to lpoptions.
TEST_F(CupsPrinting, EveryListingSeesTheCurrentState)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // Points HOME at an empty directory, so the lpoptions of whoever runs the test cannot change
    // the result.
    qputenv("HOME", QFile::encodeName(home.path()));
    // Runs on each way out of the test, including a failed ASSERT, so later tests get the old HOME
    // back.
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
    // libcups reads HOME once per thread.
    const auto listed = [&] {
        PrinterListing listing;
        // Each listing runs on a fresh thread, so HOME is read anew; the join makes the result
        // complete before it is returned.
        std::thread([&] { listing = printing->listing(); }).join();
        return listing;
    };
    const auto stateOf = [](const PrinterListing& listing, const QString& name) {
        return listing.states.value(name).kind;
    };

    PrinterListing listing = listed();
    ASSERT_TRUE(listing.answered);
    ASSERT_TRUE(listing.has(u"Label_4x6"_s));
    EXPECT_EQ(stateOf(listing, u"Label_4x6"_s), QueueState::Kind::idle);
    // The second listing, with nothing changed in between, must not lose or reorder names.
    EXPECT_EQ(listed().names, listing.names) << "nothing changed";

    ASSERT_EQ(cups.run(u"cupsdisable"_s, {u"Label_4x6"_s}).exitCode, 0);
    EXPECT_EQ(stateOf(listed(), u"Label_4x6"_s), QueueState::Kind::stopped);
    ASSERT_EQ(cups.run(u"cupsenable"_s, {u"Label_4x6"_s}).exitCode, 0);
    EXPECT_EQ(stateOf(listed(), u"Label_4x6"_s), QueueState::Kind::idle);

    ASSERT_EQ(cups.run(u"lpadmin"_s, {u"-d"_s, u"ZPL_Raw"_s}).exitCode, 0);
    EXPECT_EQ(listed().defaultName, u"ZPL_Raw"_s);

    ASSERT_TRUE(QDir(home.path()).mkpath(u".cups"_s));
    QFile options(home.filePath(u".cups/lpoptions"_s));
    ASSERT_TRUE(options.open(QIODevice::WriteOnly));
    // The first line defines an instance "big" of the label queue, the second a user default. That
    // default must win over the server default ZPL_Raw set above.
    options.write("Dest Label_4x6/big copies=2\nDefault Office\n");
    // Closed before the next listing so that the text is on disk when it is read.
    options.close();
    listing = listed();
    EXPECT_TRUE(listing.has(u"Label_4x6/big"_s)) << listing.names.join(u", "_s).toStdString();
    EXPECT_EQ(listing.defaultName, u"Office"_s);
    ASSERT_EQ(cups.run(u"cupsdisable"_s, {u"Label_4x6"_s}).exitCode, 0);
    EXPECT_EQ(stateOf(listed(), u"Label_4x6/big"_s), QueueState::Kind::stopped) << "an instance is in its queue's state";

    ASSERT_TRUE(cups.deletePrinter(u"Office"_s));
    // The lpoptions file still names Office as default, but the deleted queue must not come back
    // through it.
    listing = listed();
    EXPECT_FALSE(listing.has(u"Office"_s));
    EXPECT_TRUE(listing.has(u"ZPL_Raw"_s));
}

// Listings on one thread share its connection to the scheduler. One the
// scheduler let go (here by a reload, which closes idle connections) is
// replaced without failing a listing.
TEST_F(CupsPrinting, ListingsOnOneThreadOutliveTheSchedulerDroppingTheirConnection)
{
    const PrinterListing before = printing->listing();
    ASSERT_TRUE(before.answered);
    // The stopped state serves twice: as a change the kept connection must see, and as a value
    // that must still be there after the reload.
    ASSERT_EQ(cups.run(u"cupsdisable"_s, {u"Office"_s}).exitCode, 0);
    EXPECT_EQ(printing->listing().states.value(u"Office"_s).kind, QueueState::Kind::stopped)
        << "the kept connection sees the change";

    // A reload closes every client: this one going shows it has begun, so
    // the scheduler found running below is the reloaded one.
    QTcpSocket witness;
    witness.connectToHost(QHostAddress::LocalHost, quint16(cups.port()));
    ASSERT_TRUE(witness.waitForConnected(5000));
    // SIGHUP makes cupsd read its configuration again without ending the process.
    ASSERT_EQ(::kill(pid_t(cups.cupsdPid()), SIGHUP), 0);
    // The state is checked first because waitForDisconnected() returns false on a socket that is
    // already closed.
    ASSERT_TRUE(witness.state() == QAbstractSocket::UnconnectedState || witness.waitForDisconnected(20000))
        << "the reload closed the clients";
    QDeadlineTimer back(20000);
    // lpstat -r reports whether the scheduler answers; it is asked every 50 ms for up to 20
    // seconds.
    while (!cups.run(u"lpstat"_s, {u"-r"_s}).out.contains("scheduler is running") && !back.hasExpired())
        QThread::msleep(50);
    ASSERT_FALSE(back.hasExpired()) << "the scheduler came back from its reload";
    // Runs on the same thread as the first listing, so it starts from the connection that the
    // reload closed.
    const PrinterListing after = printing->listing();
    EXPECT_TRUE(after.answered);
    EXPECT_EQ(after.names, before.names);
    EXPECT_EQ(after.states.value(u"Office"_s).kind, QueueState::Kind::stopped);
}

TEST_F(CupsPrinting, SpoolerMissingOrFailingGivesItsTextAndLeavesNoFile)
{
    map(u"zpl"_s, u"ZPL_Raw"_s);
    // The real tool, refused by a queue that takes no jobs.
    ASSERT_EQ(cups.run(u"cupsreject"_s, {u"ZPL_Raw"_s}).exitCode, 0);
    // The queue still exists, so the printer check passes and the refusal comes from the spooler
    // tool.
    HttpResponse r = print(u"zpl"_s, u"zpl"_s, "^XA^XZ");
    EXPECT_EQ(r.status, 400);
    const QString refused = json(r).value(u"error"_s).toString();
    // lp's own words, its trailing line break trimmed.
    EXPECT_EQ(refused, u"ZPL send to printer failed (lp exit 1): /usr/bin/lp: Destination \"ZPL_Raw\" is not accepting jobs."_s);
    EXPECT_EQ(log.entries().value(0).error, refused);
    EXPECT_TRUE(QDir(spoolDir.path()).entryList({u"zpl-*"_s}, QDir::Files).isEmpty());

    // No tool at all.
    endpoints.reset();
    // The users of the old job service are released before it is replaced, then built again on the
    // new one.
    labels.reset();
    jobs = std::make_unique<PrintJobService>(*printing, SpoolerSettings{spoolDir.filePath(u"missing/lp"_s), spoolDir.path()});
    labels = std::make_unique<LabelPrinting>(mappings, log, *jobs);
    endpoints = std::make_unique<RoutedRequests>(Router::Services{mappings, *printers, security, log, *labels, clock});
    r = print(u"zpl"_s, u"zpl"_s, "^XA^XZ");
    EXPECT_EQ(r.status, 400);
    // The code is -1 because the tool never ran and so has no exit code. The message says
    // /usr/bin/lp even though another path is configured.
    EXPECT_EQ(json(r).value(u"error"_s).toString(),
              u"ZPL send to printer failed (lp exit -1): Couldn't launch /usr/bin/lp: No such file or directory"_s);
    // Two jobs have failed by now, and entry 0 must be the later one: the log lists the newest
    // first.
    EXPECT_EQ(log.entries().value(0).error, json(r).value(u"error"_s).toString());
    EXPECT_TRUE(QDir(spoolDir.path()).entryList({u"zpl-*"_s}, QDir::Files).isEmpty());
}

// The whole agent's server in this process, printing through the private
// scheduler with a spooler tool that holds every job until released.
TEST_F(CupsPrinting, StatusAnswersWhileZplJobsWaitOnASlowSpooler)
{
    map(u"zpl"_s, u"ZPL_Raw"_s);
    const QString release = spoolDir.filePath(u"release"_s);
    const QString slowLp = spoolDir.filePath(u"slow-lp"_s);
    {
        QFile script(slowLp);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Looks for the release file every 0.05 seconds, then replaces itself with the real lp and
        // passes its arguments on unchanged, so released jobs print normally.
        script.write("#!/bin/sh\nwhile [ ! -e '" + release.toUtf8() + "' ]; do sleep 0.05; done\nexec /usr/bin/lp \"$@\"\n");
        script.close();
        // The script must be executable by its owner to be started as the spooler tool.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A second set of services with the slow tool; the fixture's own set takes no part in this
    // test.
    PrintJobService slowJobs(*printing, SpoolerSettings{slowLp, spoolDir.path()});
    LabelPrinting slowLabels(mappings, log, slowJobs);
    PrinterManager printers(*printing);
    RequestBudget budget;
    LocalPrintServer server(mappings, Router::Services{mappings, printers, security, log, slowLabels, clock}, budget);
    server.start();
    ASSERT_TRUE(waitUntil([&] { return server.state().isRunning(); }, 10000));
    const int port = server.state().port;

    // Only builds the request's bytes; sending them is left to the client threads.
    const auto post = [&](const QByteArray& body) {
        return RawHttp::request(u"POST"_s, u"/print"_s,
                                {{u"Authorization"_s, u"Bearer "_s + token}, {u"Content-Type"_s, u"application/json"_s}},
                                body);
    };
    constexpr int jobCount = 3;
    // Sized in advance, so each thread writes its own slot and the vector never moves them.
    std::vector<std::optional<RawResponse>> printed(jobCount);
    std::atomic<int> answered = 0;
    std::vector<std::thread> clients;
    // Whatever happens below, the held jobs are let go and the clients
    // joined before anything they use goes away.
    const auto releaseAll = qScopeGuard([&] {
        // Opening for writing creates the file, and its existence is all the script looks for.
        QFile(release).open(QIODevice::WriteOnly);
        for (auto& client : clients)
            client.join();
    });
    for (int i = 0; i < jobCount; ++i) {
        const QByteArray zpl = "^XA^FDjob " + QByteArray::number(i) + "^FS^XZ";
        const QByteArray body = R"({"labelType":"zpl","jobId":"j)" + QByteArray::number(i) +
                                R"(","fileType":"zpl","base64Content":")" + zpl.toBase64() + R"("})";
        // The index is copied and the request is built before the thread starts, because both loop
        // variables are gone or changed by the time the thread runs.
        clients.emplace_back([&, i, request = post(body)] {
            printed[i] = RawHttp::exchange(port, request, 60000);
            // Counted after the slot is written, so once the count reaches three all the responses
            // are in place.
            ++answered;
        });
    }
    // One printer takes one job at a time: the first waits in the spooler,
    // the others behind it.
    ASSERT_TRUE(waitUntil([&] { return QDir(spoolDir.path()).entryList({u"zpl-*"_s}, QDir::Files).size() == 1; },
                          20000));

    // Meanwhile the server answers, bad requests included.
    RawResponse status;
    RawResponse bad;
    std::atomic<bool> otherDone = false;
    std::thread other([&] {
        // "!!" is not base64, so this request must be refused without waiting behind the held
        // jobs.
        bad = RawHttp::exchange(port, post(R"({"labelType":"zpl","jobId":"x","fileType":"zpl","base64Content":"!!"})"));
        status = RawHttp::exchange(port, RawHttp::request(u"GET"_s, u"/status"_s));
        otherDone = true;
    });
    // Waits here before joining because the server answers on this thread; joining at once would
    // block the answers the other thread waits for.
    const bool otherAnswered = waitUntil([&] { return otherDone.load(); }, 20000);
    // Joined before the ASSERT, because leaving the test with a joinable thread would end the
    // program.
    other.join();
    ASSERT_TRUE(otherAnswered);
    EXPECT_EQ(status.status, 200);
    EXPECT_TRUE(status.json().value(u"running"_s).toBool());
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json().value(u"error"_s).toString(), u"Could not decode base64 PDF content."_s);
    // Shows that the jobs were still held when the two answers came, so the server did not simply
    // finish them first.
    EXPECT_EQ(answered.load(), 0) << "a job answered before its spooler ran";

    QFile(release).open(QIODevice::WriteOnly);
    EXPECT_TRUE(waitUntil([&] { return answered.load() == jobCount; }, 60000));
    for (auto& client : clients)
        client.join();
    // Emptied so that the guard at the end does not join the same threads twice.
    clients.clear();
    for (const auto& response : printed) {
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200) << response->body.toStdString();
    }
    ASSERT_TRUE(cups.waitForRawJobs(jobCount));
    QStringList bodies;
    for (const QString& path : cups.rawJobs()) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        bodies.append(QString::fromLatin1(file.readAll()));
    }
    // The clients race one another to the server, so the order of the jobs is not fixed and the
    // bodies are compared sorted.
    bodies.sort();
    EXPECT_EQ(bodies, (QStringList{u"^XA^FDjob 0^FS^XZ"_s, u"^XA^FDjob 1^FS^XZ"_s, u"^XA^FDjob 2^FS^XZ"_s}));
    EXPECT_TRUE(QDir(spoolDir.path()).entryList({u"zpl-*"_s}, QDir::Files).isEmpty());
}

} // namespace

namespace {

// `pages` pages of 4 x 6 inches, each with `strokes` short lines: work for
// the renderer, about 6 kB per page at 400 strokes.
QByteArray busyPdf(int pages, int strokes)
{
    QByteArray content = "0 G 0.5 w\n";
    for (int i = 0; i < strokes; ++i) {
        // The remainders keep each line on the page: x runs from 10 to 269 and ends at most at 278
        // of 288, y from 10 to 419 and ends at most at 423 of 432. Stroke 8 starts at x = 10 + 296
        // % 260 = 46 and y = 10 + 424 % 410 = 24.
        const int x = 10 + (i * 37) % 260;
        const int y = 10 + (i * 53) % 410;
        content += QByteArray::number(x) + ' ' + QByteArray::number(y) + " m " + QByteArray::number(x + 9) + ' ' +
                   QByteArray::number(y + 4) + " l S\n";
    }
    return handMadePdf(QList<QString>(pages, u"[0 0 288 432]"_s), {}, {}, content);
}

// "/status" keeps answering while the worker draws and submits a 300-page
// PDF, and while the spooler tool of a ZPL job hangs until its time limit.
TEST_F(CupsPrinting, StatusAnswersWhileALargePdfPrintsAndWhileTheSpoolerHangs)
{
    map(u"big"_s, u"Label_4x6"_s);
    map(u"zpl"_s, u"ZPL_Raw"_s);
    const QString hungLp = spoolDir.filePath(u"hung-lp"_s);
    {
        QFile script(hungLp);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Sleeps far longer than the 3 second limit below, so the job can end in time only if the
        // service stops the tool.
        script.write("#!/bin/sh\nsleep 60\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    constexpr int timeLimitMs = 3000;
    PrintJobService service(*printing, SpoolerSettings{hungLp, spoolDir.path(), timeLimitMs});
    LabelPrinting labelPrinting(mappings, log, service);
    PrinterManager printers(*printing);
    RequestBudget budget;
    LocalPrintServer server(mappings, Router::Services{mappings, printers, security, log, labelPrinting, clock},
                            budget);
    server.start();
    ASSERT_TRUE(waitUntil([&] { return server.state().isRunning(); }, 10000));
    const int port = server.state().port;
    // Filled by the service's signal, so a test case knows when its job has really begun.
    QStringList started;
    QObject::connect(&service, &PrintJobService::jobStarted,
                     [&](const QString& labelType, const QString&) { started.append(labelType); });

    const QByteArray pdf = busyPdf(300, 400);
    // Guards the premise of the test: 300 pages at about 6 kB each should come to well over 1.5
    // MB.
    ASSERT_GT(pdf.size(), 1500000);
    // One print request with the status and error text it must end in; a successful job has no
    // error.
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        QString error;
    };
    const std::vector<Case> cases{
        {"300-page PDF", R"({"labelType":"big","jobId":"b","fileType":"pdf","base64Content":")" + pdf.toBase64() + R"("})",
         200, QString()},
        {"ZPL with a hung spooler",
         R"({"labelType":"zpl","jobId":"z","fileType":"zpl","base64Content":")" + QByteArray("^XA^XZ").toBase64() + R"("})",
         400, u"ZPL send to printer failed (lp exit -1): /usr/bin/lp did not finish within 3 seconds and was stopped."_s},
    };
    for (const Case& c : cases) {
        // Cleared so that the start of the previous case's job is not taken for this one's.
        started.clear();
        std::atomic<bool> printed = false;
        RawResponse answer;
        std::thread client([&] {
            answer = RawHttp::exchange(port,
                                       RawHttp::request(u"POST"_s, u"/print"_s,
                                                        {{u"Authorization"_s, u"Bearer "_s + token},
                                                         {u"Content-Type"_s, u"application/json"_s}},
                                                        c.body),
                                       60000);
            // Set after the answer is stored; the poller takes it as the sign to stop.
            printed = true;
        });
        // The result is only kept here and asserted after the joins, since returning now would
        // leave a running thread behind.
        const bool running = waitUntil([&] { return !started.isEmpty(); }, 20000);
        // Asked from another thread while the job runs: every answer that
        // came before the job's own counts.
        std::atomic<int> answeredDuringJob = 0;
        std::atomic<bool> statusOk = true;
        std::atomic<bool> pollerDone = false;
        QByteArray firstBad;
        std::thread poller([&] {
            while (!printed) {
                // A generous limit: the disk this runs on may be shared.
                const RawResponse status = RawHttp::exchange(port, RawHttp::request(u"GET"_s, u"/status"_s), 30000);
                // exchange() returns the old value, so only the first bad answer is recorded and
                // later ones do not overwrite it.
                if (status.status != 200 && statusOk.exchange(false))
                    firstBad = QByteArray::number(status.status) + ' ' + status.body;
                // Checked again after the answer arrived: one that came after the job's end proves
                // nothing about the time while it ran.
                if (!printed)
                    ++answeredDuringJob;
                // As a page polling its agent would; back-to-back listings
                // only measure the scheduler.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            pollerDone = true;
        });
        const bool finished = waitUntil([&] { return printed.load(); }, 60000);
        // The server answers on this thread: its last "/status" may still be
        // on the way, so events keep flowing until the poller is done.
        waitUntil([&] { return pollerDone.load(); }, 40000);
        // Both threads are joined before the first ASSERT, and after that their results can be
        // read without a lock.
        poller.join();
        client.join();
        ASSERT_TRUE(running) << c.name;
        ASSERT_TRUE(finished) << c.name;
        EXPECT_TRUE(statusOk) << c.name << ": " << firstBad.toStdString();
        EXPECT_GE(answeredDuringJob.load(), 1) << c.name;
        EXPECT_EQ(answer.status, c.status) << c.name << answer.body.toStdString();
        // A successful answer without an error field reads as an empty string, which equals the
        // empty QString of the PDF case.
        EXPECT_EQ(answer.json().value(u"error"_s).toString(), c.error) << c.name;
    }
    // The spool file must be removed even when the tool was stopped at its time limit.
    EXPECT_TRUE(QDir(spoolDir.path()).entryList({u"zpl-*"_s}, QDir::Files).isEmpty());
}

} // namespace
