// The real agent against a private CUPS scheduler: every printed job's log
// entry and GET /jobs/<id> carry how long it took to reach each stage, in
// order, and its label is kept for Print Again in a private file.

#include "agent_process.h"
#include "file_mode.h"
#include "hand_made_pdf.h"
#include "paired_agent.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

using PairedAgent::token;

class StageTimings : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        ASSERT_TRUE(cups.start()) << cups.error().toStdString();
        // A PDF to a PDF printer, one to a label printer's raw queue (drawn
        // as ZPL), and a raw label.
        PairedAgent::writeData(data.path(),
            R"({"mappings":{"zpl":{"printerName":"ZPL_Raw"},"pdf":{"printerName":"Office"},)"
            R"("raster":{"printerName":"ZPL_Raw"}}})");
    }
    void TearDown() override
    {
        if (agent)
            agent->stop();
        cups.stop();
    }
    void startAgent()
    {
        AgentProcess::Options options = PairedAgent::options(data.path(), cups.cupsServer());
        // The follower asks four times a second, so the end shows sooner.
        options.environment[u"LUMETRA_TEST_LIMITS"_s] = u"follow-interval=250"_s;
        agent = std::make_unique<AgentProcess>(options);
        ASSERT_TRUE(agent->start()) << agent->output().toStdString();
    }
    RawResponse print(const QString& labelType, const QString& fileType, const QByteArray& document)
    {
        const QByteArray body = QJsonDocument(QJsonObject { { u"labelType"_s, labelType },
                                                  { u"jobId"_s, u"t-"_s + labelType }, { u"fileType"_s, fileType },
                                                  { u"base64Content"_s, QString::fromLatin1(document.toBase64()) } })
                                    .toJson(QJsonDocument::Compact);
        return RawHttp::exchange(agent->port(),
            RawHttp::request(u"POST"_s, u"/print"_s, { { u"Authorization"_s, u"Bearer "_s + token } }, body), 60000);
    }
    // GET /jobs/<id> until the job completed; the last answer.
    QJsonObject completed(const QString& jobId)
    {
        QJsonObject answer;
        QDeadlineTimer deadline(60000);
        do {
            answer = RawHttp::exchange(agent->port(),
                RawHttp::request(u"GET"_s, u"/jobs/"_s + jobId, { { u"Authorization"_s, u"Bearer "_s + token } }),
                60000)
                         .json();
            if (answer.value(u"jobState"_s).toString() == u"completed"
                && answer.value(u"timings"_s).toObject().contains(u"completed"_s))
                break;
            QThread::msleep(100);
        } while (!deadline.hasExpired());
        return answer;
    }
    QStringList savedLabels() const
    {
        return QDir(data.filePath(u"saved-labels"_s)).entryList(QDir::Files);
    }

    PrivateCups cups;
    QTemporaryDir data;
    std::unique_ptr<AgentProcess> agent;
};

TEST_F(StageTimings, EachStageReachedIsTimedInOrder)
{
    startAgent();
    struct Case {
        QString labelType;
        QString fileType;
        QByteArray document;
        QStringList stages;
    };
    const Case cases[] {
        { u"pdf"_s, u"pdf"_s, handMadePdf({ u"[0 0 288 432]"_s }),
            { u"decoded"_s, u"drawn"_s, u"submitted"_s, u"accepted"_s, u"completed"_s } },
        { u"raster"_s, u"pdf"_s, handMadePdf({ u"[0 0 288 432]"_s }),
            { u"decoded"_s, u"drawn"_s, u"submitted"_s, u"accepted"_s, u"completed"_s } },
        // A raw label is never drawn.
        { u"zpl"_s, u"zpl"_s, "^XA^FO50,50^FDTimed^FS^XZ",
            { u"decoded"_s, u"submitted"_s, u"accepted"_s, u"completed"_s } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labelType.toStdString());
        const RawResponse answer = print(c.labelType, c.fileType, c.document);
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        const QJsonObject job = completed(u"t-"_s + c.labelType);
        const QJsonObject timings = job.value(u"timings"_s).toObject();
        RecordProperty(c.labelType.toStdString(), QJsonDocument(timings).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(timings.keys().size(), c.stages.size()) << QJsonDocument(job).toJson().toStdString();
        qint64 previous = 0;
        for (const QString& stage : c.stages) {
            ASSERT_TRUE(timings.value(stage).isDouble()) << stage.toStdString() << " in "
                                                         << QJsonDocument(job).toJson().toStdString();
            const qint64 ms = timings.value(stage).toInteger(-1);
            EXPECT_GE(ms, previous) << stage.toStdString() << " came before the stage ahead of it";
            previous = ms;
        }
    }

    // A label that can never print is not kept to be printed again.
    EXPECT_EQ(print(u"pdf"_s, u"pdf"_s, "not a PDF at all").status, 400);

    // The log file says the same, and the three labels are kept, owner-only.
    agent->stop();
    QFile log(data.filePath(u"print-log.json"_s));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(log.readAll()).array();
    ASSERT_EQ(entries.size(), 4);
    for (const QVariant& entry : entries.toVariantList().mid(1))
        EXPECT_TRUE(entry.toMap().value(u"timings"_s).toMap().contains(u"completed"_s));
    const QStringList kept = savedLabels();
    ASSERT_EQ(kept.size(), 3);
    for (const QString& name : kept)
        EXPECT_EQ(modeOf(QDir(data.filePath(u"saved-labels"_s)).filePath(name)), 0600u);
    EXPECT_EQ(modeOf(data.filePath(u"saved-labels"_s)), 0700u);
}

// A label that cannot be kept still prints, and the log says so once.
TEST_F(StageTimings, ALabelThatCannotBeKeptStillPrints)
{
    PairedAgent::writeFile(data.filePath(u"saved-labels"_s), "not a folder");
    startAgent();
    const RawResponse answer = print(u"zpl"_s, u"zpl"_s, "^XA^FO50,50^FDKept?^FS^XZ");
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    ASSERT_TRUE(cups.waitForRawJobs(1));
    // The agent's output reaches the test through the event loop.
    waitUntil([&] { return agent->output().contains(u"SavedLabels.keep failed"_s); }, 20000);
    EXPECT_EQ(agent->output().count(u"SavedLabels.keep failed"_s), 1) << agent->output().toStdString();
}

} // namespace
