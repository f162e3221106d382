// PDF labels and test pages to a label printer on a raw queue (no driver)
// through the real agent and a private CUPS scheduler: the printer gets
// ZPL whose one graphic is the label drawn at the printer's resolution.

#include "agent_process.h"
#include "hand_made_pdf.h"
#include "paired_agent.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "raw_http.h"
#include "zpl_graphic.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

using PairedAgent::token;

// Bar widths and gaps of a made-up barcode, in points: not whole dots at
// either resolution, so a drawing that rounds or dithers would show.
const QList<double> barPattern{2.4, 1.2, 3.6, 1.2, 1.2, 4.8, 2.4, 2.4, 1.2, 3.6, 2.4, 1.2, 1.2, 3.6};

// A 4 x 6 in label: a barcode, a thick frame and a grey box (lighter than
// mid grey, so it stays white).
QByteArray barcodeLabelPdf()
{
    QByteArray content = "0 g\n";
    double x = 40;
    for (qsizetype i = 0; i < barPattern.size(); ++i) {
        if (i % 2 == 0)
            content += QByteArray::number(x) + " 220 " + QByteArray::number(barPattern[i]) + " 120 re f\n";
        x += barPattern[i];
    }
    content += "10 10 268 6 re f 10 10 6 412 re f 10 416 268 6 re f 272 10 6 412 re f\n";
    content += "0.8 g 120 60 100 80 re f\n";
    return handMadePdf({u"[0 0 288 432]"_s}, {}, {}, content);
}

class RawLabelPrinting : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        ASSERT_TRUE(cups.start()) << cups.error().toStdString();
        PairedAgent::writeData(data.path(), R"({"mappings":{
            "raw203":{"printerName":"ZPL_Raw"},
            "raw300":{"printerName":"ZPL_Raw","resolution":300},
            "raw600":{"printerName":"ZPL_Raw","resolution":600},
            "zpl":{"printerName":"ZPL_Raw"},
            "driver":{"printerName":"Label_4x6","paperSize":"100x150"}}})");
        agent = std::make_unique<AgentProcess>(PairedAgent::options(data.path(), cups.cupsServer()));
        ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    }
    void TearDown() override
    {
        if (agent)
            agent->stop();
        cups.stop();
    }

    RawResponse send(const QString& method, const QString& path, const QByteArray& body = {})
    {
        return RawHttp::exchange(agent->port(),
            RawHttp::request(method, path, {{u"Authorization"_s, u"Bearer "_s + token}}, body), 60000);
    }
    static QByteArray printBody(const QString& labelType, const QString& fileType, const QByteArray& content,
        int copies = 1)
    {
        return QJsonDocument(QJsonObject{{u"labelType"_s, labelType}, {u"jobId"_s, u"j-"_s + labelType},
                                 {u"fileType"_s, fileType}, {u"copies"_s, copies},
                                 {u"base64Content"_s, QString::fromLatin1(content.toBase64())}})
            .toJson(QJsonDocument::Compact);
    }
    // The newest raw job's bytes, once `count` jobs have arrived.
    QByteArray rawJob(int count)
    {
        if (!cups.waitForRawJobs(count))
            return {};
        QFile job(cups.rawJobs().value(count - 1));
        return job.open(QIODevice::ReadOnly) ? job.readAll() : QByteArray();
    }

    PrivateCups cups;
    QTemporaryDir data;
    std::unique_ptr<AgentProcess> agent;
};

TEST_F(RawLabelPrinting, APdfLabelArrivesAsZplDrawnAtThePrintersResolution)
{
    QTemporaryDir scratch;
    const QString pdfPath = scratch.filePath(u"label.pdf"_s);
    {
        QFile file(pdfPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(barcodeLabelPdf());
    }
    struct Case {
        QString labelType;
        int dpi;
        int copies;
    };
    int jobs = 0;
    // 600 dpi draws the page in bands: their seams must not show.
    for (const Case& c : {Case{u"raw203"_s, 203, 2}, Case{u"raw300"_s, 300, 1}, Case{u"raw600"_s, 600, 1}}) {
        SCOPED_TRACE(c.dpi);
        const RawResponse r = send(u"POST"_s, u"/print"_s, printBody(c.labelType, u"pdf"_s, barcodeLabelPdf(), c.copies));
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        const QByteArray zpl = rawJob(++jobs);
        ASSERT_TRUE(zpl.startsWith("^XA")) << zpl.left(40).toStdString();
        EXPECT_TRUE(zpl.trimmed().endsWith("^XZ"));
        EXPECT_FALSE(zpl.contains("%PDF"));
        QString error;
        const auto graphic = decodeZplGraphic(zpl, &error);
        ASSERT_TRUE(graphic) << error.toStdString();
        const int width = 4 * c.dpi;
        const int length = 6 * c.dpi;
        EXPECT_EQ(graphic->printWidth, width);
        EXPECT_EQ(graphic->labelLength, length);
        EXPECT_EQ(graphic->copies, c.copies);
        ASSERT_EQ(graphic->image.height, length);
        const DotImage printed = croppedTo(graphic->image, width);

        const auto reference = pdfDrawnByPoppler(pdfPath, c.dpi);
        ASSERT_TRUE(reference);
        ASSERT_EQ(reference->width, width);
        ASSERT_EQ(reference->height, length);
        // Nearly every dot the same: at most one in 500 differs (edges
        // that fall half-way between two dots).
        EXPECT_LE(printed.differingDots(*reference), width * length / 500);
        EXPECT_GT(printed.blackDots(0, 0, width, length), width * length / 50) << "the label has ink";
        // The bars begin and end where poppler puts them, to a dot.
        const int barRow = int((432 - 280) / 72.0 * c.dpi); // half-way up the bars
        const QList<int> expected = reference->edgesInRow(barRow);
        const QList<int> seen = printed.edgesInRow(barRow);
        ASSERT_EQ(seen.size(), expected.size());
        EXPECT_EQ(seen.size(), 2 + 2 * 7 + 2) << "frame, seven bars, frame";
        for (qsizetype i = 0; i < seen.size(); ++i)
            EXPECT_LE(std::abs(seen[i] - expected[i]), 1) << "edge " << i;
        // The light grey box is left white: a threshold, no dither.
        const int boxLeft = int(130 / 72.0 * c.dpi);
        const int boxTop = int((432 - 130) / 72.0 * c.dpi);
        EXPECT_EQ(printed.blackDots(boxLeft, boxTop, boxLeft + c.dpi, boxTop + c.dpi / 2), 0);
    }

    // ZPL still goes through byte for byte.
    const QByteArray zpl = "^XA^FO20,20^FDraw^FS^XZ";
    ASSERT_EQ(send(u"POST"_s, u"/print"_s, printBody(u"zpl"_s, u"zpl"_s, zpl)).status, 200);
    EXPECT_EQ(rawJob(++jobs), zpl);
}

TEST_F(RawLabelPrinting, TheTestPageArrivesAsZpl)
{
    const RawResponse r = send(u"POST"_s, u"/test-print"_s, R"({"labelType":"raw203"})");
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    const QByteArray zpl = rawJob(1);
    ASSERT_TRUE(zpl.startsWith("^XA")) << zpl.left(40).toStdString();
    QString error;
    const auto graphic = decodeZplGraphic(zpl, &error);
    ASSERT_TRUE(graphic) << error.toStdString();
    // The A6 test page fitted onto its own size at 203 dpi; its title line
    // sits near the top left.
    EXPECT_EQ(graphic->printWidth, 840);
    EXPECT_EQ(graphic->labelLength, 1184);
    EXPECT_GT(graphic->image.blackDots(40, 80, 400, 160), 200) << "the title is drawn";
    EXPECT_EQ(graphic->image.blackDots(0, 800, 840, 1184), 0) << "the bottom is blank";
}

TEST_F(RawLabelPrinting, PrinterListsSayWhichQueuesAreRaw)
{
    for (const QString& path : {u"/printers"_s, u"/status"_s}) {
        const RawResponse r = send(u"GET"_s, path);
        ASSERT_EQ(r.status, 200);
        QHash<QString, bool> raw;
        for (const QJsonValue& printer : r.json().value(u"printers"_s).toArray())
            raw.insert(printer[u"name"_s].toString(), printer[u"raw"_s].toBool(true));
        EXPECT_EQ(raw, (QHash<QString, bool>{{u"ZPL_Raw"_s, true}, {u"Label_4x6"_s, false}, {u"Office"_s, false}}))
            << path.toStdString();
    }
}

} // namespace
