// Print Again in the activity pane, over the real services: the label a
// browser sent is printed once more, through the same steps, to the label
// type's printer, and logged as a reprint; the row's hover help tells its
// stage times. Where the label is gone or its type has no printer, the pane
// says so.
#include "activity_pane.h"
#include "activity_table_model.h"
#include "label_printing.h"
#include "mapping_store.h"
#include "print_log_store.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "raw_http.h"
#include "saved_labels.h"
#include "security_manager.h"
#include "settings_pane.h"
#include "ui_test_services.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <QToolTip>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// An exchange with the agent's own server, which runs on this thread's
// event loop: the client waits on a thread of its own.
RawResponse exchange(int port, const QByteArray& request)
{
    std::atomic<bool> done = false;
    RawResponse answer;
    std::thread client([&] {
        answer = RawHttp::exchange(port, request, 60000);
        done = true;
    });
    waitUntil([&] { return done.load(); }, 60000);
    client.join();
    return answer;
}

QByteArray authorized(const QString& method, const QString& path, const QByteArray& body = {})
{
    return RawHttp::request(method, path,
        { { u"Authorization"_s, u"Bearer "_s + QString::fromLatin1(UiTestServices::wellFormedToken) } }, body);
}

// The pane's picture with the row's hover help drawn over it at `at`, as
// the style draws a tooltip (the offscreen platform shows none itself).
void saveWithTooltip(QWidget& pane, const QString& text, QPoint at, const QString& name)
{
    QImage picture = settledGrab(pane);
    QLabel tip(text);
    tip.setWindowFlags(Qt::ToolTip);
    tip.setPalette(QToolTip::palette());
    tip.setFont(QToolTip::font());
    tip.setForegroundRole(QPalette::ToolTipText);
    tip.setBackgroundRole(QPalette::ToolTipBase);
    tip.setAutoFillBackground(true);
    tip.setMargin(1 + tip.style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, &tip));
    tip.setFrameStyle(QFrame::StyledPanel);
    tip.adjustSize();
    const QImage tipPicture = settledGrab(tip);
    const qreal dpr = picture.devicePixelRatio();
    QPainter painter(&picture);
    // Kept inside the pane, as a tooltip keeps inside the screen.
    const QPoint place(std::min(at.x(), pane.width() - tip.width() - 4), std::min(at.y(), pane.height() - tip.height() - 4));
    painter.drawImage(QPointF(place), tipPicture);
    painter.end();
    QDir().mkpath(QStringLiteral(LUMETRA_SCREENSHOT_DIR));
    picture.setDevicePixelRatio(dpr);
    picture.save(QStringLiteral(LUMETRA_SCREENSHOT_DIR) + u'/' + name + u'-' + widgetTestVariant() + u".png"_s);
}

TEST(PrintAgainTest, AReprintPrintsOnceAndIsMarkedAsOne)
{
    widgetTestApp();
    PrivateCups cups;
    ASSERT_TRUE(cups.start()) << cups.error().toStdString();
    UiTestServices services;
    services.pair();
    services->mappingStore().setMapping(u"ups_ground"_s, PrinterMapping { u"ZPL_Raw"_s, std::nullopt, std::nullopt });
    services->server().start();
    ASSERT_TRUE(services->server().state().isRunning());
    const int port = services->server().state().port;

    const QByteArray zpl = "^XA^FO40,40^FDParcel 1001^FS^XZ";
    const RawResponse printed = exchange(port,
        authorized(u"POST"_s, u"/print"_s,
            R"({"labelType":"ups_ground","jobId":"j-1001","fileType":"zpl","copies":1,"base64Content":")"
                + zpl.toBase64() + R"(","metadata":{"orderNumber":"1001","carrier":"UPS"}})"));
    ASSERT_EQ(printed.status, 200) << printed.body.toStdString();
    ASSERT_TRUE(cups.waitForRawJobs(1));
    PrintLogStore& log = services->printLogStore();
    ASSERT_EQ(log.entries().size(), 1);
    const PrintLogEntry original = log.entries().front();
    services->savedLabels().waitForIdle();
    EXPECT_TRUE(services->savedLabels().has(original.id));
    // Followed until the scheduler says it completed.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& t = log.entries().front().timings;
            return t && t->completed;
        },
        30000));

    ActivityPane pane(log);
    pane.setLabelPrinting(&services->labelPrinting());
    pane.resize(640, 440);
    pane.show();
    QToolButton& again = pane.printAgainButton();
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(again.text(), u"Print Again"_s);
    EXPECT_FALSE(again.isEnabled()) << "nothing is selected yet";
    pane.table().selectRow(0);
    EXPECT_TRUE(again.isEnabled());

    // The row's hover help: its stage times, in the order they came.
    QAbstractItemModel& model = *pane.table().model();
    const QString help = model.data(model.index(0, ActivityTableModel::time), Qt::ToolTipRole).toString();
    EXPECT_EQ(model.data(model.index(0, ActivityTableModel::labelType), Qt::ToolTipRole).toString(), help);
    qsizetype at = 0;
    for (const QString& stage : { u"Since the label arrived:"_s, u"Read: "_s, u"Sent to CUPS: "_s, u"Taken by CUPS: "_s,
             u"Completed: "_s }) {
        const qsizetype found = help.indexOf(stage, at);
        EXPECT_GE(found, at) << stage.toStdString() << " in " << help.toStdString();
        at = std::max(at, found);
    }
    EXPECT_FALSE(help.contains(u"Drawn"_s)) << "a raw label is never drawn";
    const QRect cell = pane.table().visualRect(model.index(0, ActivityTableModel::labelType));
    saveWithTooltip(pane, help, pane.table().viewport()->mapTo(&pane, cell.center() + QPoint(8, 16)),
        u"activity-timings-tooltip"_s);

    again.click();
    ASSERT_TRUE(waitUntil([&] { return log.entries().size() == 2; }, 30000));
    const PrintLogEntry reprint = log.entries().front();
    EXPECT_EQ(reprint.reprintOf, original.id);
    EXPECT_TRUE(reprint.success) << reprint.error.value_or(QString()).toStdString();
    EXPECT_EQ(reprint.jobId, u"j-1001"_s);
    EXPECT_EQ(reprint.labelType, u"ups_ground"_s);
    EXPECT_EQ(reprint.printerName, u"ZPL_Raw"_s);
    EXPECT_EQ(reprint.orderNumber, u"1001"_s);
    EXPECT_EQ(reprint.carrier, u"UPS"_s);
    ASSERT_TRUE(reprint.timings && reprint.timings->accepted);
    EXPECT_TRUE(waitUntil([&] { return pane.printAgainMessage() == u"ups_ground was sent to ZPL_Raw again."_s; }))
        << pane.printAgainMessage().toStdString();

    // One new job at the scheduler, byte for byte the label, and no more.
    ASSERT_TRUE(cups.waitForRawJobs(2));
    ASSERT_TRUE(cups.waitUntilIdle());
    QThread::msleep(300);
    const QStringList jobs = cups.rawJobs();
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(cups.jobs().size(), 2u);
    for (const QString& job : jobs) {
        QFile file(job);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), zpl);
    }
    // The reprint keeps no label of its own: it is its original's.
    services->savedLabels().waitForIdle();
    EXPECT_EQ(services->savedLabels().count(), 1);

    // The row says it is a reprint; the browser asking after its job hears
    // of its own, not of the window's.
    EXPECT_EQ(model.data(model.index(0, ActivityTableModel::labelType)).toString(), u"↻ ups_ground"_s);
    EXPECT_TRUE(model.data(model.index(0, ActivityTableModel::time), Qt::ToolTipRole)
                    .toString()
                    .startsWith(u"Printed again from this window."_s));
    const RawResponse job = exchange(port, authorized(u"GET"_s, u"/jobs/j-1001"_s));
    EXPECT_EQ(job.status, 200);
    EXPECT_TRUE(job.json().value(u"timings"_s).toObject().contains(u"completed"_s)) << job.body.toStdString();

    // A reprint of the reprint prints the same label once more.
    pane.table().selectRow(0);
    again.click();
    ASSERT_TRUE(waitUntil([&] { return log.entries().size() == 3; }, 30000));
    EXPECT_EQ(log.entries().front().reprintOf, original.id);
    ASSERT_TRUE(cups.waitForRawJobs(3));
    pane.table().selectRow(0);
    saveScreenshot(pane, u"activity-print-again"_s);
}

TEST(PrintAgainTest, AGoneLabelOrAnUnmappedTypeIsSaidInTheWindow)
{
    UiTestServices services;
    services.pair();
    MappingStore& mappings = services->mappingStore();
    mappings.setMapping(u"ups_ground"_s, PrinterMapping { u"Office"_s, std::nullopt, std::nullopt });
    PrintLogStore& log = services->printLogStore();
    SavedLabels& saved = services->savedLabels();

    PrintLogEntry kept = PrintLogEntry::make(u"j-1"_s, u"ups_ground"_s);
    kept.success = true;
    kept.printerName = u"Office"_s;
    log.append(kept);
    saved.keep({ kept.id, kept.jobId, kept.labelType, u"zpl"_s, 1, std::nullopt, std::nullopt, "^XA^XZ" });
    PrintLogEntry gone = PrintLogEntry::make(u"j-2"_s, u"ups_ground"_s);
    gone.success = true;
    gone.printerName = u"Office"_s;
    log.append(gone);
    saved.waitForIdle();

    ActivityPane pane(log);
    pane.setLabelPrinting(&services->labelPrinting());
    pane.resize(640, 440);
    pane.show();
    const auto printAgain = [&](int row) {
        pane.table().selectRow(row);
        pane.printAgainButton().click();
        return pane.printAgainMessage();
    };
    EXPECT_EQ(printAgain(0), SavedLabels::missingMessage());
    mappings.setMapping(u"ups_ground"_s, std::nullopt);
    EXPECT_EQ(printAgain(1), u"Choose a printer for ups_ground in Printers first, then print it again."_s);
    EXPECT_EQ(log.entries().size(), 2) << "nothing printed, nothing logged";
    PrintLogEntry testPage = PrintLogEntry::make(u"test"_s, u"ups_ground"_s);
    testPage.success = true;
    log.append(testPage);
    EXPECT_EQ(printAgain(0), u"A test page is printed again from Printers, with Print Test Page."_s);
    EXPECT_EQ(log.entries().size(), 3);

    // "Clear Saved Labels" in Settings deletes it.
    mappings.setMapping(u"ups_ground"_s, PrinterMapping { u"Office"_s, std::nullopt, std::nullopt });
    {
        SettingsPane settings(*services);
        auto* count = settings.findChild<QLabel*>(u"savedLabelsCount"_s);
        auto* clear = settings.findChild<QPushButton*>(u"clearSavedLabelsButton"_s);
        ASSERT_TRUE(count && clear);
        EXPECT_EQ(count->text(), u"1 label"_s);
        EXPECT_TRUE(clear->isEnabled());
        clear->click();
        saved.waitForIdle();
        EXPECT_EQ(count->text(), u"None"_s);
        EXPECT_FALSE(clear->isEnabled());
    }
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(QDir(saved.folder()).entryList(QDir::Files), QStringList());
    EXPECT_EQ(printAgain(2), SavedLabels::missingMessage());
    saveScreenshot(pane, u"activity-print-again-gone"_s);

    // Unpairing deletes them too.
    saved.keep({ kept.id, kept.jobId, kept.labelType, u"zpl"_s, 1, std::nullopt, std::nullopt, "^XA^XZ" });
    saved.waitForIdle();
    ASSERT_EQ(saved.count(), 1);
    services->securityManager().clearToken();
    saved.waitForIdle();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(QDir(saved.folder()).entryList(QDir::Files), QStringList());
}

} // namespace
