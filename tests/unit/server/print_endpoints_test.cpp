/*
 * Drives the print endpoints from HTTP request to result: a test builds a request, hands it to a
 * router, then checks the answer, the tickets recorded by the printing system and the entries in
 * the print log. PDF labels end in that printing system, while ZPL labels go through a small shell
 * script run as the spooler tool. A test either blocks in print() for one answer or calls
 * respond() itself when several requests must be in flight together. The queue tests build a
 * second chain around a printing system whose calls block on a semaphore, sharing mappings, log
 * and security with the first. Log entries read newest first, so index 0 is the latest outcome.
 */
#include "clock.h"
#include "legacy_keychain.h"
#include "mapping_store.h"
#include "label_printing.h"
#include "print_endpoints.h"
#include "printer_manager.h"
#include "routed_requests.h"
#include "print_job_service.h"
#include "print_log_store.h"
#include "../printing/printing_test_support.h"
#include "qt_test_app.h"
#include "security_manager.h"
#include "connect_proof.h"

#include <QJsonDocument>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// Stored in the security manager by the fixture and sent by post() unless a test passes another
// bearer, so both sides have to use this one constant.
const QString token = u"tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"_s;

// Wires the whole chain once per test, with three mappings that lead to different ends: `ups` to a
// PDF printer with papers, `zpl` to a printer added without any, and `gone` to a printer that was
// never added.
class PrintEndpointsTest : public ::testing::Test {
protected:
    PrintEndpointsTest()
    {
        qtTestApp();
        security.storeToken(token);
        // These sizes come back in job tickets as hundredths of a millimetre: 4 by 6 inches is
        // 101.6 by 152.4 mm, so 10160 by 15240, and the A6 paper is 10500 by 14800. Changing a
        // paper here changes the expected tickets below.
        printing.addPrinter(u"Label"_s, {paperInches(u"w288h432"_s, 4, 6), paperMm(u"iso_a6_105x148mm"_s, 105, 148)});
        printing.addPrinter(u"ZPL_Raw"_s);
        mappings.setMapping(u"ups"_s, PrinterMapping{u"Label"_s, u"100x150"_s, std::nullopt});
        mappings.setMapping(u"zpl"_s, PrinterMapping{u"ZPL_Raw"_s, std::nullopt, std::nullopt});
        // No printer called `Removed` exists, so this label type resolves to a name and then fails
        // the installed check. That is why its failures can still report a printer.
        mappings.setMapping(u"gone"_s, PrinterMapping{u"Removed"_s, std::nullopt, std::nullopt});
    }

    // Passing std::nullopt as the bearer leaves the authorization header out altogether, which
    // differs from sending a wrong one. The origin set here is the one successful answers are
    // expected to echo.
    static HttpRequest post(const QString& path, const QByteArray& body, const std::optional<QString>& bearer = token)
    {
        HttpRequest r{u"POST"_s, path, {{u"origin"_s, u"http://localhost:3000"_s}}, body};
        if (bearer)
            r.headers[u"authorization"_s] = u"Bearer "_s + *bearer;
        return r;
    }
    static QByteArray body(QJsonObject fields)
    {
        return QJsonDocument(fields).toJson(QJsonDocument::Compact);
    }
    // Leaves out `copies` and `metadata`, which are optional; a print without `copies` is expected
    // to give a ticket for one copy. Tests insert the optional fields or overwrite the ones set
    // here.
    static QJsonObject printBody(const QString& labelType, const QString& fileType, const QByteArray& content)
    {
        return {{u"labelType"_s, labelType}, {u"jobId"_s, u"job-1"_s}, {u"fileType"_s, fileType},
                {u"base64Content"_s, QString::fromLatin1(content.toBase64())}};
    }

    // Runs the handler and waits for its one answer.
    HttpResponse print(const HttpRequest& request, bool test = false)
    {
        // The flag does not choose the route, the path does. It only makes a test state which
        // endpoint it means, and fails the test when the two disagree.
        EXPECT_EQ(request.path == u"/test-print", test);
        return endpoints.answer(request);
    }
    // A body that is not a JSON object gives an empty object here, so a comparison fails with a
    // readable difference instead of crashing.
    static QJsonObject json(const HttpResponse& r) { return QJsonDocument::fromJson(r.body).object(); }

    // The order of these members matters: each is built from ones above it (the tool path needs
    // `spool`, the jobs need `printing` and `tool`, the endpoints need nearly all), and they are
    // destroyed in reverse, so users go before what they use.
    QTemporaryDir dir;
    QTemporaryDir spool;
    ManualClock clock;
    NoLegacyKeychain keychain;
    FakePrintingSystem printing;
    MappingStore mappings{dir.path()};
    PrintLogStore log{dir.filePath(u"print-log.json"_s)};
    SecurityManager security{dir.path(), false, keychain, clock};
    // The script copies the file named by its seventh argument to `sent` next to itself, which is
    // in the spool directory. It therefore depends on the argument order the job service uses: one
    // more option ahead of the file would make it copy the wrong thing.
    QString tool = writeTool(spool.path(), u"lp"_s, "cat \"$7\" > \"$(dirname \"$0\")/sent\"; exit 0");
    PrintJobService jobs{printing, SpoolerSettings{tool, spool.filePath(u"tmp"_s)}};
    LabelPrinting labels{mappings, log, jobs};
    PrinterManager printers{printing};
    RoutedRequests endpoints{Router::Services{mappings, printers, security, log, labels, clock}};

    // The window's test page, waited for.
    std::optional<QString> testPage(const QString& labelType)
    {
        // Two layers keep apart "not answered yet" (outer empty) and "answered without an error"
        // (outer set, inner empty). With a single optional, a successful test page could not be
        // told from one still running.
        std::optional<std::optional<QString>> outcome;
        labels.printTestPage(labelType, [&](std::optional<QString> error) { outcome = std::move(error); });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 10000));
        // On a timeout this returns a text rather than std::nullopt, because std::nullopt means
        // success to the callers.
        return outcome.value_or(u"<no answer>"_s);
    }

    // Runs after the constructor and before the test body, so the directory named in the spooler
    // settings exists before the first job needs it.
    void SetUp() override { QDir().mkpath(spool.filePath(u"tmp"_s)); }
};

// The odd casing of `PdF` shows that the file type is matched without regard to case. The page
// measures 283.46 by 425.2 points, which at 72 points to the inch is 100 by 150 mm, the size in
// the `ups` mapping.
TEST_F(PrintEndpointsTest, PdfJobSucceedsAndIsLogged)
{
    QJsonObject fields = printBody(u"ups"_s, u"PdF"_s, pdfOfSize(283.46, 425.2));
    fields.insert(u"copies"_s, 2);
    fields.insert(u"metadata"_s, QJsonObject{{u"orderNumber"_s, u"#1001"_s}, {u"carrier"_s, u"UPS"_s}, {u"service"_s, u"x"_s}});
    const HttpResponse r = print(post(u"/print"_s, body(fields)));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json(r), (QJsonObject{{u"success"_s, true}, {u"jobId"_s, u"job-1"_s}, {u"printer"_s, u"Label"_s},
                                    {u"message"_s, u"Print job sent successfully"_s}}));
    EXPECT_EQ(r.headers.at(u"Access-Control-Allow-Origin"_s), u"http://localhost:3000"_s);
    ASSERT_EQ(printing.submitted.size(), 1);
    // The page is 100 by 150 mm, but the ticket carries the printer's own 4 by 6 inch paper, 10160
    // by 15240 hundredths of a millimetre. The last number is the copies from the request.
    EXPECT_EQ(printing.submitted[0].ticket, (PdfJobTicket{u"Label"_s, 10160, 15240, false, false, 2}));
    ASSERT_EQ(log.entries().size(), 1);
    const PrintLogEntry& entry = log.entries()[0];
    EXPECT_TRUE(entry.success);
    EXPECT_EQ(entry.jobId, u"job-1"_s);
    EXPECT_EQ(entry.labelType, u"ups"_s);
    EXPECT_EQ(entry.printerName, u"Label"_s);
    EXPECT_EQ(entry.orderNumber, u"#1001"_s);
    EXPECT_EQ(entry.carrier, u"UPS"_s);
    EXPECT_EQ(entry.error, std::nullopt);
}

// A large body is decoded off the event loop; a small one for the same
// printer sent just after it must still reach the printer second.
TEST_F(PrintEndpointsTest, ASmallJobDoesNotOvertakeALargeOneBeingDecoded)
{
    // The trailing spaces only add bulk to the PDF; the label stays printable and is expected to
    // be submitted like any other.
    const QByteArray large = pdfOfSize(283.46, 425.2) + QByteArray(300000, ' ');
    QJsonObject small = printBody(u"ups"_s, u"pdf"_s, pdfOfSize(283.46, 425.2));
    // The copies tell the two jobs apart in the recorded tickets: the large one has none set and
    // shows 1, the small one shows 2.
    small.insert(u"copies"_s, 2);
    int answers = 0;
    // Both requests go straight to the router because print() would wait for the first answer, and
    // the second job would then have nothing to overtake.
    endpoints.router.respond(post(u"/print"_s, body(printBody(u"ups"_s, u"pdf"_s, large))), [&](HttpResponse) { ++answers; });
    endpoints.router.respond(post(u"/print"_s, body(small)), [&](HttpResponse) { ++answers; });
    ASSERT_TRUE(waitUntil([&] { return answers == 2; }, 10000));
    ASSERT_EQ(printing.submitted.size(), 2);
    EXPECT_EQ(printing.submitted[0].ticket.copies, 1);
    EXPECT_EQ(printing.submitted[1].ticket.copies, 2);
}

TEST_F(PrintEndpointsTest, ZplJobSendsTheBytesAndAnswersLater)
{
    const QByteArray zpl = "^XA^FO50,50^FDHello^FS^XZ\r\n\x00\xff";
    const HttpResponse r = print(post(u"/print"_s, body(printBody(u"zpl"_s, u"ZPL"_s, zpl))));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json(r).value(u"printer"_s).toString(), u"ZPL_Raw"_s);
    // The script writes this file before it exits, and the answer comes only after the exit, so
    // the content is complete once print() has returned.
    QFile sent(spool.filePath(u"sent"_s));
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    EXPECT_EQ(sent.readAll(), zpl);
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(log.entries()[0].success);
    EXPECT_EQ(log.entries()[0].orderNumber, std::nullopt);
}

// One request that is well formed but cannot be printed, with the message expected both in the
// answer and in the log.
struct BadInput {
    const char* name;
    QJsonObject fields;
    QString error;
    // Empty for checks that fail before the label type has been resolved to a printer; in that
    // case the answer must not have a `printer` key at all.
    std::optional<QString> printer; // in the result and the log entry
};

TEST_F(PrintEndpointsTest, EachCheckFailsWithItsMessageAndLogEntry)
{
    const QByteArray pdf = pdfOfSize(288, 432);
    // Takes the fields by value, so the shared base request stays unchanged and calls can be
    // nested to alter two keys. An undefined value stands for leaving the key out, which is not
    // the same as sending null.
    const auto with = [&](QJsonObject fields, const QString& key, const QJsonValue& value) {
        if (value.isUndefined())
            fields.remove(key);
        else
            fields.insert(key, value);
        return fields;
    };
    const QJsonObject ups = printBody(u"ups"_s, u"pdf"_s, pdf);
    const QString tooLarge = u"PDF is too large to print (max 10 MB)."_s;
    // The longest base64 text that is not refused for its length, 14 × 1024 × 1024 characters.
    // With one more character the length is no longer a multiple of four, yet the expected error
    // is the size and not the decoding, so the length is checked before anything is decoded.
    const QString maxBase64(14680064, u'A');
    // The expected printers show the order of the checks: copies and file type fail before a
    // printer is known, then come the mapping, the installed printer, the presence of content, its
    // size, its decoding and the PDF itself. The two size limits are tried separately: 10,485,761
    // bytes encode to 13,981,016 characters, which passes the text limit of 14,680,064 and fails
    // only once decoded.
    const std::vector<BadInput> cases{
        {"copies 0", with(ups, u"copies"_s, 0), u"copies must be between 1 and 10."_s, std::nullopt},
        {"copies 11", with(ups, u"copies"_s, 11), u"copies must be between 1 and 10."_s, std::nullopt},
        {"copies -1 and file type png: copies first", with(with(ups, u"copies"_s, -1), u"fileType"_s, u"png"_s),
         u"copies must be between 1 and 10."_s, std::nullopt},
        {"file type png", with(ups, u"fileType"_s, u"png"_s), u"Unsupported fileType 'png'. Expected 'pdf' or 'zpl'."_s,
         std::nullopt},
        {"file type as sent", with(ups, u"fileType"_s, u"PNG "_s),
         u"Unsupported fileType 'PNG '. Expected 'pdf' or 'zpl'."_s, std::nullopt},
        {"unknown label type", with(ups, u"labelType"_s, u"fedex"_s), u"fedex has not been assigned to a printer yet."_s,
         std::nullopt},
        {"label type key is case-sensitive", with(ups, u"labelType"_s, u"UPS"_s),
         u"UPS has not been assigned to a printer yet."_s, std::nullopt},
        {"printer removed", with(ups, u"labelType"_s, u"gone"_s),
         u"Printer 'Removed' is no longer installed on this Mac."_s, u"Removed"_s},
        {"only a file URL", with(with(ups, u"base64Content"_s, QJsonValue::Undefined), u"fileUrl"_s, u"https://x/y.pdf"_s),
         u"base64Content required (fileUrl downloads are disabled in this version)."_s, u"Label"_s},
        {"base64 content null", with(ups, u"base64Content"_s, QJsonValue::Null),
         u"base64Content required (fileUrl downloads are disabled in this version)."_s, u"Label"_s},
        {"trailing newline", with(ups, u"base64Content"_s, QString::fromLatin1(pdf.toBase64()) + u"\n"_s),
         u"Could not decode base64 PDF content."_s, u"Label"_s},
        {"space inside", with(ups, u"base64Content"_s, u"JVBE Rg=="_s), u"Could not decode base64 PDF content."_s,
         u"Label"_s},
        {"missing padding", with(ups, u"base64Content"_s, u"JVBERg"_s), u"Could not decode base64 PDF content."_s,
         u"Label"_s},
        {"url-safe alphabet", with(ups, u"base64Content"_s, u"JVBE-g__"_s), u"Could not decode base64 PDF content."_s,
         u"Label"_s},
        {"empty content", with(ups, u"base64Content"_s, QString()), u"Decoded PDF is empty."_s, u"Label"_s},
        {"text one byte too long", with(ups, u"base64Content"_s, maxBase64 + u"A"_s), tooLarge, u"Label"_s},
        {"decoded over 10 MiB", with(ups, u"base64Content"_s, QString::fromLatin1(QByteArray(10485761, 'x').toBase64())),
         tooLarge, u"Label"_s},
        {"corrupt PDF", with(ups, u"base64Content"_s, QString::fromLatin1(QByteArray("%PDF-1.4 broken").toBase64())),
         u"Could not parse the PDF data."_s, u"Label"_s},
        {"encrypted PDF", with(ups, u"base64Content"_s, QString::fromLatin1(encryptedPdf().toBase64())),
         u"Could not parse the PDF data."_s, u"Label"_s},
        {"zpl too large says PDF", with(with(ups, u"labelType"_s, u"zpl"_s), u"base64Content"_s, maxBase64 + u"A"_s),
         tooLarge, u"ZPL_Raw"_s},
    };
    for (const BadInput& c : cases) {
        // The log keeps growing through the loop, so each case compares with the size it found
        // rather than with a fixed number.
        const qsizetype before = log.entries().size();
        QJsonObject fields = c.fields;
        // Every case carries an order number but no carrier, to check that a failed print still
        // logs the metadata it was sent and leaves the rest empty.
        fields.insert(u"metadata"_s, QJsonObject{{u"orderNumber"_s, u"#7"_s}});
        const HttpResponse r = print(post(u"/print"_s, body(fields)));
        EXPECT_EQ(r.status, 400) << c.name;
        QJsonObject expected{{u"success"_s, false}, {u"jobId"_s, u"job-1"_s}, {u"error"_s, c.error}};
        if (c.printer)
            expected.insert(u"printer"_s, *c.printer);
        EXPECT_EQ(json(r), expected) << c.name;
        // Has to stop the test on failure: without a new entry, index 0 would be the previous
        // case's entry, or nothing at all in the first round.
        ASSERT_EQ(log.entries().size(), before + 1) << c.name;
        const PrintLogEntry& entry = log.entries()[0];
        EXPECT_FALSE(entry.success) << c.name;
        EXPECT_EQ(entry.error, c.error) << c.name;
        EXPECT_EQ(entry.printerName, c.printer) << c.name;
        // The label type is logged as it was sent, even when no mapping exists for it.
        EXPECT_EQ(entry.labelType, fields.value(u"labelType"_s).toString()) << c.name;
        EXPECT_EQ(entry.orderNumber, u"#7"_s) << c.name;
        EXPECT_EQ(entry.carrier, std::nullopt) << c.name;
    }
    EXPECT_TRUE(printing.submitted.isEmpty());
}

TEST_F(PrintEndpointsTest, LargestAcceptedContentGoesThrough)
{
    // 12 MB of base64 text decoding to 9 MB: not too large.
    const QByteArray zpl = "^XA" + QByteArray(9 * 1000 * 1000, 'Z') + "^XZ";
    // The 9,000,006 bytes encode to 12,000,008 characters, so this job stays under both the text
    // limit and the decoded limit tried in the test above.
    const HttpResponse r = print(post(u"/print"_s, body(printBody(u"zpl"_s, u"zpl"_s, zpl))));
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
}

// These requests are turned away before they count as a print, so their answer is a bare `error`
// object without `success` or `jobId`, and the log stays empty.
TEST_F(PrintEndpointsTest, CredentialAndBodyRefusalsAreNotLogged)
{
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> bearer;
        int status;
        QByteArray answer;
    };
    const QByteArray good = body(printBody(u"ups"_s, u"pdf"_s, pdfOfSize(288, 432)));
    // The wrong bearer with a bad body expects 401, which fixes the order: credentials first, body
    // second. Copies sent as text or as 1.5 make the whole body invalid here, whereas a whole
    // number out of range, such as 0 or 11, is a failed print that gets logged.
    const std::vector<Case> cases{
        {"no bearer", good, std::nullopt, 401, R"({"error":"Unauthorized"})"},
        {"wrong bearer with a bad body", "nonsense", u"wrong"_s, 401, R"({"error":"Unauthorized"})"},
        {"not JSON", "nonsense", token, 400, R"({"error":"invalid body"})"},
        {"empty", "", token, 400, R"({"error":"invalid body"})"},
        {"no jobId", R"({"labelType":"ups","fileType":"pdf","base64Content":""})", token, 400, R"({"error":"invalid body"})"},
        {"copies as text", R"({"labelType":"ups","jobId":"j","fileType":"pdf","copies":"2"})", token, 400,
         R"({"error":"invalid body"})"},
        {"copies 1.5", R"({"labelType":"ups","jobId":"j","fileType":"pdf","copies":1.5})", token, 400,
         R"({"error":"invalid body"})"},
        {"metadata of the wrong type", R"({"labelType":"ups","jobId":"j","fileType":"pdf","metadata":{"carrier":5}})",
         token, 400, R"({"error":"invalid body"})"},
    };
    for (const Case& c : cases) {
        const HttpResponse r = print(post(u"/print"_s, c.body, c.bearer));
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.answer) << c.name;
    }
    EXPECT_TRUE(log.entries().isEmpty());
}

// Fields the log would keep are refused past 256 characters, before any
// check that logs; 256 (counted as characters, not UTF-16 units) passes.
TEST_F(PrintEndpointsTest, OverlongFieldsAreRefusedUnlogged)
{
    const QString at = QString(256, u'a');
    const QString over = at + u"a"_s;
    const QString emojis = QString(256, u'x').replace(u"x"_s, u"\U0001F4E6"_s); // 256 characters, 512 units
    const QByteArray pdf = pdfOfSize(288, 432);
    struct Case {
        const char* name;
        QJsonObject fields;
        bool testPrint;
        std::optional<QString> refusedField; // none: gets past the limit
    };
    // Starts from a request that would print, so the one replaced field is the sole reason for a
    // refusal.
    const auto printWith = [&](const QString& key, const QJsonValue& value) {
        QJsonObject fields = printBody(u"ups"_s, u"pdf"_s, pdf);
        fields.insert(key, value);
        return fields;
    };
    // Nested fields are named with their path, as in `metadata.orderNumber`. The test print row
    // sends nothing but the long label type, and expects the length message rather than the one
    // about an unresolvable printer.
    const std::vector<Case> cases{
        {"label type", printWith(u"labelType"_s, over), false, u"labelType"_s},
        {"job id", printWith(u"jobId"_s, over), false, u"jobId"_s},
        {"order number", printWith(u"metadata"_s, QJsonObject{{u"orderNumber"_s, over}}), false,
         u"metadata.orderNumber"_s},
        {"unlogged metadata too", printWith(u"metadata"_s, QJsonObject{{u"service"_s, over}}), false,
         u"metadata.service"_s},
        {"test print label type", {{u"labelType"_s, over}}, true, u"labelType"_s},
        {"job id of 256", printWith(u"jobId"_s, at), false, std::nullopt},
        {"carrier of 256 wide characters", printWith(u"metadata"_s, QJsonObject{{u"carrier"_s, emojis}}), false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const qsizetype before = log.entries().size();
        const HttpResponse r = print(post(c.testPrint ? u"/test-print"_s : u"/print"_s, body(c.fields)), c.testPrint);
        // An accepted case must really print: the status is 200 and the log grows by one, so
        // passing the limit is not confused with failing a later check.
        if (!c.refusedField) {
            EXPECT_EQ(r.status, 200) << c.name;
            EXPECT_EQ(log.entries().size(), before + 1) << c.name;
            continue;
        }
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(json(r), (QJsonObject{{u"error"_s, *c.refusedField + u" is longer than 256 characters."_s}}))
            << c.name;
        EXPECT_EQ(log.entries().size(), before) << c.name;
    }
}

TEST_F(PrintEndpointsTest, BrowserPassPrintsButNotTestPrints)
{
    // The proof is computed from the token's hash and the same `n` that is handed to issuePass;
    // the two have to match. If no pass comes back as a string, std::get throws and the test ends
    // here.
    const auto pass = std::get<QString>(security.issuePass(u"n"_s, ConnectProof::grant(ConnectProof::tokenHash(token), u"n"_s)));
    QJsonObject fields = printBody(u"ups"_s, u"pdf"_s, pdfOfSize(288, 432));
    // A null `copies` is treated like an absent one and gives a single copy.
    fields.insert(u"copies"_s, QJsonValue::Null);
    EXPECT_EQ(print(post(u"/print"_s, body(fields), pass)).status, 200);
    EXPECT_EQ(printing.submitted.value(0).ticket.copies, 1);
    // The request itself is fine, since the printer is installed; it is the pass that this
    // endpoint does not accept.
    EXPECT_EQ(print(post(u"/test-print"_s, body({{u"printerName"_s, u"Label"_s}}), pass), true).status, 401);
}

// The spooler settings are fixed when the job service is built, so a failing tool needs its own
// jobs, labels and endpoints. They write to the fixture's log, which is where the entry is
// checked.
TEST_F(PrintEndpointsTest, SpoolerFailureIsReportedAndLogged)
{
    // Both the exit code and the text on standard error end up in the message, so the wording here
    // and the expected text have to change together.
    const QString failing = writeTool(spool.path(), u"lp-fail"_s, "echo 'lp: Unable to print file' >&2; exit 1");
    PrintJobService failingJobs{printing, SpoolerSettings{failing, spool.filePath(u"tmp"_s)}};
    LabelPrinting failingLabels{mappings, log, failingJobs};
    RoutedRequests failingEndpoints{Router::Services{mappings, printers, security, log, failingLabels, clock}};
    std::optional<HttpResponse> answer;
    failingEndpoints.router.respond(post(u"/print"_s, body(printBody(u"zpl"_s, u"zpl"_s, "^XA^XZ"))),
                                 [&](HttpResponse r) { answer = r; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(answer->status, 400);
    const QString text = u"ZPL send to printer failed (lp exit 1): lp: Unable to print file"_s;
    EXPECT_EQ(json(*answer).value(u"error"_s).toString(), text);
    EXPECT_EQ(log.entries().value(0).error, text);
    // The temporary file of a raw job has to be gone after a failure too, or failed labels would
    // pile up on disk.
    EXPECT_TRUE(QDir(spool.filePath(u"tmp"_s)).isEmpty());
}

TEST_F(PrintEndpointsTest, RefusedPdfJobIsOperationFailed)
{
    // The printing system's own text, `refused`, does not reach the client; the answer carries a
    // fixed message instead.
    printing.answer = {false, 0, u"refused"_s};
    const HttpResponse r = print(post(u"/print"_s, body(printBody(u"ups"_s, u"pdf"_s, pdfOfSize(288, 432)))));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json(r).value(u"error"_s).toString(), u"macOS rejected the print operation."_s);
    EXPECT_EQ(log.entries().value(0).printerName, u"Label"_s);
}

// A printer that takes each PDF only when the test lets it, or (with
// `slowPapers`) that is slow to say which papers it has, so that drawing
// waits.
class GatedPrintingSystem : public FakePrintingSystem {
public:
    // Blocks the calling thread until the test releases a permit, one for each PDF. With
    // `slowPapers` set the wait has already happened in paperList(), and a second one here would
    // make each label need two permits.
    PdfJobSubmission submitPdf(const PdfJobTicket& ticket, const QByteArray& pdf) override
    {
        if (!slowPapers)
            gate.acquire();
        return FakePrintingSystem::submitPdf(ticket, pdf);
    }
    // Counts the call before blocking, so the test can wait until a known number of drawings is
    // held at the gate. The count never goes down, which lets it also prove at the end that no
    // further label got this far.
    std::optional<QList<PrinterPaper>> paperList(const QString& printer) override
    {
        if (slowPapers) {
            ++waitingForPapers;
            gate.acquire();
        }
        return FakePrintingSystem::paperList(printer);
    }
    // Starts without permits, so everything that reaches it is held until the test calls
    // release().
    QSemaphore gate;
    // Atomic, like the counter below, because the test thread uses them while the printing calls
    // are blocked on other threads.
    std::atomic<bool> slowPapers = false;
    std::atomic<int> waitingForPapers = 0;
};

// Adds a second chain whose printers can be held up, built on the mappings, log, security and tool
// of the base fixture. Requests must go to `gatedEndpoints`; the inherited print() still uses the
// ungated chain.
class PrintQueueTest : public PrintEndpointsTest {
protected:
    PrintQueueTest()
    {
        gated.addPrinter(u"Label"_s, {paperInches(u"w288h432"_s, 4, 6)});
        gated.addPrinter(u"ZPL_Raw"_s);
    }
    // A failed ASSERT leaves the test body with calls still blocked at the gate. This body runs
    // before the members are destroyed, so the blocked threads are let go while the objects they
    // use still exist; 1000 permits is far more than any test here has jobs.
    ~PrintQueueTest() override { gated.gate.release(1000); }

    // A different number gives a different body and so a print of its own, while the same number
    // gives identical bytes, which the duplicate test relies on.
    QByteArray labelBody(int n) const
    {
        QJsonObject fields = printBody(u"ups"_s, u"pdf"_s, label);
        fields.insert(u"jobId"_s, u"job-"_s + QString::number(n));
        return body(fields);
    }

    const QByteArray label = pdfOfSize(288, 432);
    GatedPrintingSystem gated;
    PrintJobService gatedJobs{gated, SpoolerSettings{tool, spool.filePath(u"tmp"_s)}};
    LabelPrinting gatedLabels{mappings, log, gatedJobs};
    PrinterManager gatedPrinters{gated};
    RoutedRequests gatedEndpoints{Router::Services{mappings, gatedPrinters, security, log, gatedLabels, clock}};
};

// A printer's 65th print while 64 wait for it is refused, and not logged;
// a label for another printer is taken meanwhile, and the 64 all print
// once their printer takes them.
TEST_F(PrintQueueTest, AFullLaneAnswers503UntilItsJobsEndAndRefusesNoOtherPrinter)
{
    constexpr int share = PrintJobService::maxJobsPerPrinter;
    // Sized once and never grown, because the callbacks keep a reference to it and fill their
    // slots by index, in whatever order the answers come.
    std::vector<std::optional<HttpResponse>> answers(share);
    for (int i = 0; i < share; ++i)
        gatedEndpoints.router.respond(post(u"/print"_s, labelBody(i)), [&answers, i](HttpResponse r) { answers[size_t(i)] = r; });
    ASSERT_TRUE(waitUntil([&] { return gatedJobs.pendingJobs(u"Label"_s) == share; }, 10000));

    std::optional<HttpResponse> refused;
    gatedEndpoints.router.respond(post(u"/print"_s, labelBody(99)), [&](HttpResponse r) { refused = r; });
    // Checked without waiting: a refusal has to call back before respond() returns, since nothing
    // was queued that could answer later.
    ASSERT_TRUE(refused) << "refused at once";
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, R"({"error":"Too many print jobs waiting"})");
    std::optional<HttpResponse> testPrint;
    // A test page takes a place in the same printer's queue, so it is refused too, even though it
    // names the printer directly and not through a mapping.
    gatedEndpoints.router.respond(post(u"/test-print"_s, R"({"printerName":"Label"})"),
                                   [&](HttpResponse r) { testPrint = r; });
    ASSERT_TRUE(testPrint);
    EXPECT_EQ(testPrint->status, 503);
    EXPECT_TRUE(log.entries().isEmpty());

    std::optional<HttpResponse> other;
    gatedEndpoints.router.respond(post(u"/print"_s, body(printBody(u"zpl"_s, u"zpl"_s, "^XA^XZ"))),
                               [&](HttpResponse r) { other = r; });
    ASSERT_TRUE(waitUntil([&] { return other.has_value(); }, 10000));
    EXPECT_EQ(other->status, 200) << other->body.toStdString();
    ASSERT_EQ(log.entries().size(), 1);

    gated.gate.release(share);
    ASSERT_TRUE(waitUntil([&] { return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); }); }, 30000));
    for (const auto& answer : answers)
        EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(gated.submitted.size(), share);
    EXPECT_EQ(log.entries().size(), share + 1);
    // There are 65 entries, newest first: `job-63` at index 0, `job-0` at index 63 and the raw
    // label, which finished before the gate opened, at index 64.
    EXPECT_EQ(log.entries().value(share - 1).jobId, u"job-0"_s) << "logged in arrival order";
    EXPECT_EQ(log.entries().first().jobId, u"job-63"_s);
}

// A page that sends the same print again while the first is in flight gets
// the first one's answer; the label prints once and is logged once. Another
// body with the same jobId is a print of its own.
TEST_F(PrintQueueTest, DuplicateInFlightPrintsOnce)
{
    std::vector<HttpResponse> answers;
    const auto send = [&](const QByteArray& b, const QString& origin) {
        HttpRequest r = post(u"/print"_s, b);
        r.headers[u"origin"_s] = origin;
        gatedEndpoints.router.respond(r, [&](HttpResponse response) { answers.push_back(response); });
    };
    send(labelBody(1), u"http://localhost:3000"_s);
    // The first print has to be pending before it is repeated, as only a print in flight can be
    // joined.
    ASSERT_TRUE(waitUntil([&] { return gatedJobs.pendingJobs() == 1; }, 10000));
    send(labelBody(1), u"http://localhost:4000"_s);
    send(labelBody(1), u"http://localhost:3000"_s);
    // Same jobId but different PDF bytes, so the jobId alone must not be what identifies a
    // duplicate.
    QJsonObject other = printBody(u"ups"_s, u"pdf"_s, pdfOfSize(288, 432, 2));
    other.insert(u"jobId"_s, u"job-1"_s);
    send(body(other), u"http://localhost:3000"_s);
    EXPECT_EQ(gatedJobs.pendingJobs(), 2);
    EXPECT_TRUE(answers.empty());

    // Two permits are enough for four requests, because the two repeats share the first one's job.
    gated.gate.release(2);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 4; }, 10000));
    for (const HttpResponse& r : answers) {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(json(r).value(u"jobId"_s).toString(), u"job-1"_s);
    }
    // Answers arrive in the order the requests were sent, so index 1 is the repeat from port 4000.
    // The print result is shared, but the CORS header has to fit each request, or the browser
    // would keep the answer from the page.
    EXPECT_EQ(answers[1].headers.at(u"Access-Control-Allow-Origin"_s), u"http://localhost:4000"_s)
        << "each waiter's own origin";
    EXPECT_EQ(gated.submitted.size(), 2);
    EXPECT_EQ(log.entries().size(), 2);

    // Once answered, the same body is a new print.
    send(labelBody(1), u"http://localhost:3000"_s);
    gated.gate.release(1);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 5; }, 10000));
    EXPECT_EQ(gated.submitted.size(), 3);
}

// A print that could not start in time is answered 503, logged as not
// printed, and never reaches the printer, even after the printer frees up.
// A raw label for another printer goes through meanwhile.
TEST_F(PrintQueueTest, LabelBehindSlowJobsIsAnsweredAndNeverPrintedLate)
{
    // Moves the blocking from submission to drawing, so that the held labels use up the drawing
    // places.
    gated.slowPapers = true;
    gatedJobs.setStartLimit(std::chrono::milliseconds(1000));
    const int places = gatedJobs.drawingPlaces();
    // Keyed by job number, with -1 for the raw label, since the answers come in a different order
    // from the requests.
    std::map<int, HttpResponse> answers;
    for (int i = 0; i < places; ++i)
        gatedEndpoints.router.respond(post(u"/print"_s, labelBody(i)), [&answers, i](HttpResponse r) { answers[i] = r; });
    // Once every drawing place is held at the gate, the next PDF cannot start and its one second
    // limit runs out. The held ones have already started, so the limit does not end them and they
    // still print later.
    ASSERT_TRUE(waitUntil([&] { return gated.waitingForPapers == places; }, 10000));
    gatedEndpoints.router.respond(post(u"/print"_s, labelBody(places)), [&](HttpResponse r) { answers[places] = r; });
    gatedEndpoints.router.respond(post(u"/print"_s, body(printBody(u"zpl"_s, u"zpl"_s, "^XA^XZ"))),
                               [&](HttpResponse r) { answers[-1] = r; });

    // The PDFs stay gated until the end: a raw label that waited for them
    // would not be answered now.
    ASSERT_TRUE(waitUntil([&] { return answers.contains(places) && answers.contains(-1); }, 10000))
        << "the raw label did not wait for the PDFs";
    EXPECT_EQ(answers[-1].status, 200);
    const HttpResponse late = answers[places];
    EXPECT_EQ(late.status, 503);
    const QString message = u"The print job could not start within 1 seconds and was not printed."_s;
    // Unlike the 503 for a full queue, this one is a print result with jobId and printer, because
    // the job had been accepted and is logged.
    EXPECT_EQ(json(late), (QJsonObject{{u"success"_s, false}, {u"jobId"_s, u"job-"_s + QString::number(places)},
                                       {u"printer"_s, u"Label"_s}, {u"error"_s, message}}));
    ASSERT_FALSE(log.entries().isEmpty());
    EXPECT_EQ(log.entries()[0].jobId, u"job-"_s + QString::number(places));
    EXPECT_FALSE(log.entries()[0].success);
    EXPECT_EQ(log.entries()[0].error, message);

    // Many more permits than there are labels, so that the gate could not be what keeps the late
    // label back if it were still queued.
    gated.gate.release(1000);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == size_t(places + 2); }, 10000));
    for (int i = 0; i < places; ++i)
        EXPECT_EQ(answers[i].status, 200) << i;
    // Gives events that are still queued a chance to run, so a late submission would show up in
    // the counts below.
    qtTestApp().processEvents();
    EXPECT_EQ(gated.submitted.size(), places) << "the late label never reaches the printer";
    EXPECT_EQ(gated.waitingForPapers.load(), places);
}

// ---- test print ----

TEST_F(PrintEndpointsTest, TestPrintResolvesPrinterThenMapping)
{
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        std::optional<QString> printer;
        std::optional<PdfJobTicket> ticket;
    };
    // An installed printer wins and gets the A6 page, 10500 by 14800. Otherwise the label type's
    // mapping decides, and `ups` gives the 4 by 6 inch paper, 10160 by 15240. A body that cannot
    // be parsed is answered like one that names nothing, and not with the `invalid body` that
    // /print gives.
    const std::vector<Case> cases{
        {"installed printer, A6 setting", R"({"printerName":"Label"})", 200, u"Label"_s,
         PdfJobTicket{u"Label"_s, 10500, 14800, false, false, 1}},
        {"unknown printer, mapped label type", R"({"printerName":"Nope","labelType":"ups"})", 200, u"Label"_s,
         PdfJobTicket{u"Label"_s, 10160, 15240, false, false, 1}},
        {"unknown printer only", R"({"printerName":"Nope"})", 400, std::nullopt, std::nullopt},
        {"not JSON", "{", 400, std::nullopt, std::nullopt},
        {"empty", "", 400, std::nullopt, std::nullopt},
        {"unmapped label type", R"({"labelType":"dhl"})", 400, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Recorded tickets would otherwise add up over the cases, and the check for exactly one or
        // none would fail.
        printing.submitted.clear();
        const HttpResponse r = print(post(u"/test-print"_s, c.body), true);
        EXPECT_EQ(r.status, c.status) << c.name;
        QJsonObject expected{{u"success"_s, c.status == 200}, {u"jobId"_s, u"test"_s}};
        if (c.printer)
            expected.insert(u"printer"_s, *c.printer);
        if (c.status == 200)
            expected.insert(u"message"_s, u"Test page sent"_s);
        else
            expected.insert(u"error"_s, u"No printer or mapping resolvable from request"_s);
        EXPECT_EQ(json(r), expected) << c.name;
        EXPECT_EQ(printing.submitted.size(), c.ticket ? 1 : 0) << c.name;
        // The size check above does not stop the test, so this guards the access when nothing was
        // submitted.
        if (c.ticket && !printing.submitted.isEmpty()) {
            EXPECT_EQ(printing.submitted[0].ticket, *c.ticket) << c.name;
        }
    }
    EXPECT_TRUE(log.entries().isEmpty()) << "the HTTP test print writes no log entry";
}

// The mapping is found, so the request itself is resolvable and the answer names the printer; the
// failure comes only when printing, hence 500 and not the 400 for an unresolvable request.
TEST_F(PrintEndpointsTest, TestPrintToAMappedPrinterThatIsGoneIs500)
{
    const HttpResponse r = print(post(u"/test-print"_s, R"({"labelType":"gone"})"), true);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(json(r), (QJsonObject{{u"success"_s, false}, {u"jobId"_s, u"test"_s}, {u"printer"_s, u"Removed"_s},
                                    {u"error"_s, u"Printer 'Removed' is not installed on this Mac."_s}}));
}

TEST_F(PrintEndpointsTest, WindowTestPageLogsItsOutcome)
{
    // Without a mapping no print is attempted, so the window gets a hint and the log stays empty.
    EXPECT_EQ(testPage(u"dhl"_s), u"Choose a printer for dhl first."_s);
    EXPECT_TRUE(log.entries().isEmpty());

    // The window gets its own rendering of the failure, the log both.
    EXPECT_EQ(testPage(u"gone"_s), u"Printer 'Removed' is no longer installed on this computer."_s);
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_EQ(log.entries()[0].printerName, u"Removed"_s);
    EXPECT_EQ(log.entries()[0].error, u"Printer 'Removed' is no longer installed on this Mac."_s);
    EXPECT_EQ(log.entries()[0].windowError, u"Printer 'Removed' is no longer installed on this computer."_s);

    EXPECT_EQ(testPage(u"ups"_s), std::nullopt);
    ASSERT_EQ(log.entries().size(), 2);
    const PrintLogEntry& entry = log.entries()[0];
    EXPECT_EQ(entry.jobId, u"test"_s);
    EXPECT_EQ(entry.labelType, u"ups"_s);
    EXPECT_EQ(entry.printerName, u"Label"_s);
    EXPECT_TRUE(entry.success);
    EXPECT_EQ(entry.error, std::nullopt);
    EXPECT_EQ(entry.orderNumber, std::nullopt);

    // From here on PDF submissions are refused, to check that this failure too is stored in both
    // wordings: the one for HTTP clients in `error`, the one shown in the window in `windowError`.
    printing.answer = {false, 0, u"refused"_s};
    EXPECT_EQ(testPage(u"ups"_s), u"The CUPS print system rejected the print operation."_s);
    EXPECT_EQ(log.entries()[0].error, u"macOS rejected the print operation."_s);
    EXPECT_EQ(log.entries()[0].windowError, u"The CUPS print system rejected the print operation."_s);
}

} // namespace
