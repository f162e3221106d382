// The real agent printing through a private CUPS scheduler over its HTTP
// API, bad requests included.

#include "agent_process.h"
#include "paired_agent.h"
#include "hand_made_pdf.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

using PairedAgent::token;
using PairedAgent::writeFile;


// A one-page label PDF of 100 x 150 mm with a black box on it.
QByteArray labelPdf()
{
    // PDF units are points, 72 to the inch: 100 mm / 25.4 * 72 = 283.46 and 150 mm gives 425.2.
    // The box is 100 points square, 20 points in from the lower left corner.
    return handMadePdf({QStringLiteral("[0 0 283.46 425.2]")}, {}, {}, "0 g 20 20 100 100 re f");
}

// Gives each test its own scheduler, data folder and agent process, so print logs and printed jobs
// start empty and can be counted exactly.
class AgentPrinting : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        // The scheduler comes first because the agent's options need its address, and the mappings
        // are written before the agent starts.
        ASSERT_TRUE(cups.start()) << cups.error().toStdString();
        PairedAgent::writeData(data.path(),
                  R"({"mappings":{"zpl":{"printerName":"ZPL_Raw"},"ups":{"printerName":"Label_4x6","paperSize":"100x150"}}})");
        agent = std::make_unique<AgentProcess>(
            PairedAgent::options(data.path(), cups.cupsServer()));
        ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    }
    void TearDown() override
    {
        // TearDown() also runs after a failed SetUp(), when the agent may not have been created.
        // It is stopped before the scheduler it talks to.
        if (agent)
            agent->stop();
        cups.stop();
    }

    RawResponse post(const QString& path, const QByteArray& body)
    {
        return RawHttp::exchange(agent->port(),
                                 RawHttp::request(u"POST"_s, path, {{u"Authorization"_s, u"Bearer "_s + token}}, body),
                                 60000);
    }
    // `copies` is a QJsonValue so that a test can also send the wrong type, such as the text "2".
    // The job id follows from the label type: "ups" gives "j-ups".
    static QByteArray printBody(const QString& labelType, const QString& fileType, const QByteArray& content,
                                const QJsonValue& copies = 1)
    {
        return QJsonDocument(QJsonObject{{u"labelType"_s, labelType}, {u"jobId"_s, u"j-"_s + labelType},
                                         {u"fileType"_s, fileType}, {u"copies"_s, copies},
                                         {u"base64Content"_s, QString::fromLatin1(content.toBase64())}})
            .toJson(QJsonDocument::Compact);
    }
    // The agent saves its log just after answering: waits for `expected`
    // entries (up to 10 s) and returns what is there.
    QJsonArray logEntries(qsizetype expected)
    {
        QJsonArray entries;
        // 500 tries 20 ms apart make the 10 s. A file that is missing or does not parse as JSON
        // counts as not there yet and is tried again. The match is exact, so a log with too many
        // entries is returned only after the full wait, and the caller's size check then fails.
        for (int tries = 0; tries < 500; ++tries) {
            QFile file(data.filePath(u"print-log.json"_s));
            if (file.open(QIODevice::ReadOnly))
                entries = QJsonDocument::fromJson(file.readAll()).array();
            if (entries.size() == expected)
                break;
            QThread::msleep(20);
        }
        return entries;
    }

    PrivateCups cups;
    QTemporaryDir data;
    std::unique_ptr<AgentProcess> agent;
};

TEST_F(AgentPrinting, LabelsReachThePrinters)
{
    const QByteArray zpl = "^XA^FO20,20^FDagent^FS^XZ";
    RawResponse r = post(u"/print"_s, printBody(u"zpl"_s, u"zpl"_s, zpl, 2));
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    ASSERT_TRUE(cups.waitForRawJobs(1));
    QFile job(cups.rawJobs().value(0));
    ASSERT_TRUE(job.open(QIODevice::ReadOnly));
    // Two copies of a raw label arrive as one job holding the ZPL twice, not as two jobs.
    EXPECT_EQ(job.readAll(), zpl + zpl);

    r = post(u"/print"_s, printBody(u"ups"_s, u"pdf"_s, labelPdf()));
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(r.json(), (QJsonObject{{u"success"_s, true}, {u"jobId"_s, u"j-ups"_s}, {u"printer"_s, u"Label_4x6"_s},
                                     {u"message"_s, u"Print job sent successfully"_s}}));
    ASSERT_TRUE(cups.waitUntilIdle());
    const auto out = cups.waitForOutput(u"Label_4x6.zpl"_s);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->contains("^PW812"));
    // 812 dots need 101.5 bytes a row, rounded up to 102, and 102 * 1218 rows = 124236 bytes in
    // total. That is 4 x 6 inches at 203 dots per inch.
    EXPECT_TRUE(out->contains(",124236,102,")) << "a 812 x 1218 dot graphic";
    EXPECT_EQ(logEntries(2).size(), 2);
}

TEST_F(AgentPrinting, BadRequestsGetTheirMessagesAndTheAgentKeepsServing)
{
    // `logged` also tells whether the answer carries a jobId: a body refused as invalid has
    // neither a jobId nor a log entry.
    struct Case {
        const char* name;
        QByteArray body;
        QString error; // empty: the plain {"error":"invalid body"}
        bool logged;
    };
    QByteArray invalidBase64 = printBody(u"ups"_s, u"pdf"_s, labelPdf());
    // '*' is not in the base64 alphabet but is harmless in a JSON string, so the body still parses
    // and the failure comes from decoding the content.
    invalidBase64.replace("\"base64Content\":\"", "\"base64Content\":\"*");
    // The limits are tested just past their edge: 10485761 bytes is 10 * 1024 * 1024 + 1, and 11
    // copies is one over the maximum.
    const std::vector<Case> cases{
        {"corrupt PDF", printBody(u"ups"_s, u"pdf"_s, "%PDF-1.7 nothing here"), u"Could not parse the PDF data."_s, true},
        {"empty content", printBody(u"ups"_s, u"pdf"_s, {}), u"Decoded PDF is empty."_s, true},
        {"invalid base64", invalidBase64, u"Could not decode base64 PDF content."_s, true},
        {"over 10 MiB", printBody(u"ups"_s, u"pdf"_s, QByteArray(10485761, '%')),
         u"PDF is too large to print (max 10 MB)."_s, true},
        {"unknown label type", printBody(u"dhl"_s, u"pdf"_s, labelPdf()),
         u"dhl has not been assigned to a printer yet."_s, true},
        {"copies 11", printBody(u"ups"_s, u"pdf"_s, labelPdf(), 11), u"copies must be between 1 and 10."_s, true},
        {"copies as text", printBody(u"ups"_s, u"pdf"_s, labelPdf(), u"2"_s), QString(), false},
        {"empty ZPL", printBody(u"zpl"_s, u"zpl"_s, {}), u"Decoded PDF is empty."_s, true},
    };
    // Counts the entries the log should hold so far, as all cases share one agent and one log;
    // after the eight cases it is 7.
    int logged = 0;
    for (const Case& c : cases) {
        const RawResponse r = post(u"/print"_s, c.body);
        EXPECT_EQ(r.status, 400) << c.name;
        const QString expected = c.error.isEmpty() ? u"invalid body"_s : c.error;
        EXPECT_EQ(r.json().value(u"error"_s).toString(), expected) << c.name;
        EXPECT_EQ(r.json().contains(u"jobId"_s), c.logged) << c.name;
        logged += c.logged;
        const QJsonArray entries = logEntries(logged);
        // An ASSERT, since entries[0] is read below and a wrong count would throw off the cases
        // that follow.
        ASSERT_EQ(entries.size(), logged) << c.name;
        if (c.logged) {
            // The newest entry is expected first, so entry 0 belongs to the request just sent.
            EXPECT_EQ(entries[0].toObject().value(u"error"_s).toString(), c.error) << c.name;
        }
    }
    const RawResponse status = RawHttp::exchange(agent->port(), RawHttp::request(u"GET"_s, u"/status"_s));
    EXPECT_EQ(status.status, 200);
    // A valid label must still print after all the refusals, and the process must be the one
    // started in SetUp(), still running.
    EXPECT_EQ(post(u"/print"_s, printBody(u"zpl"_s, u"zpl"_s, "^XA^XZ")).status, 200);
    EXPECT_EQ(agent->process().state(), QProcess::Running);
}

} // namespace
