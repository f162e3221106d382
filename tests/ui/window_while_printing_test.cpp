#include "activity_pane.h"
#include "activity_table_model.h"
#include "hand_made_pdf.h"
#include "main_window.h"
#include "mapping_store.h"
#include "print_job_service.h"
#include "print_log_store.h"
#include "private_cups.h"
#include "qt_test_app.h"
#include "raw_http.h"
#include "ui_test_services.h"

#include <QListWidget>
#include <QTableView>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// Work for the renderer: `pages` pages of 4 x 6 inches with `strokes`
// short lines each.
QByteArray busyPdf(int pages, int strokes)
{
    QByteArray content = "0 G 0.5 w\n";
    for (int i = 0; i < strokes; ++i) {
        const int x = 10 + (i * 37) % 260;
        const int y = 10 + (i * 53) % 410;
        content += QByteArray::number(x) + ' ' + QByteArray::number(y) + " m " + QByteArray::number(x + 9)
            + ' ' + QByteArray::number(y + 4) + " l S\n";
    }
    return handMadePdf(QList<QString>(pages, u"[0 0 288 432]"_s), {}, {}, content);
}

// A 40-page label sent over HTTP while the window is open: the window
// switches panes and redraws while the job is drawn and sent, and shows the
// job at the top of the activity table when it ends. The office printer's
// filters take the pages quickly, so the test waits on the agent, not on
// the scheduler.
TEST(WindowWhilePrintingTest, WindowKeepsWorkingWhileALargePdfPrints)
{
    // The application first: it outlives the scheduler's environment.
    widgetTestApp();
    PrivateCups cups;
    ASSERT_TRUE(cups.start()) << cups.error().toStdString();
    UiTestServices services;
    services.pair();
    services->mappingStore().setMapping(u"big"_s, PrinterMapping { u"Office"_s, std::nullopt, std::nullopt });
    services->server().start();
    ASSERT_TRUE(services->server().state().isRunning());
    const int port = services->server().state().port;

    MainWindow window(*services);
    window.show();
    bool started = false;
    QObject::connect(&services->printJobService(), &PrintJobService::jobStarted, [&]() { started = true; });

    const QByteArray body = R"({"labelType":"big","jobId":"b40","fileType":"pdf","base64Content":")"
        + busyPdf(40, 400).toBase64() + R"("})";
    std::atomic<bool> answered = false;
    RawResponse answer;
    std::thread client([&] {
        answer = RawHttp::exchange(port,
            RawHttp::request(u"POST"_s, u"/print"_s,
                { { u"Authorization"_s, u"Bearer "_s + QString::fromLatin1(UiTestServices::wellFormedToken) },
                    { u"Content-Type"_s, u"application/json"_s } },
                body),
            120000);
        answered = true;
    });
    const bool running = waitUntil([&] { return started; }, 30000);

    // A person clicking through the panes while the label prints: every
    // switch that is done and drawn before the answer came counts.
    int switchesDuringJob = 0;
    for (int i = 0; running && !answered; ++i) {
        window.sidebar().item(i % 3)->setSelected(true);
        window.repaint();
        QCoreApplication::processEvents();
        if (!answered && window.paneWidget() && window.pane() == Pane(i % 3))
            ++switchesDuringJob;
    }
    const bool finished = waitUntil([&] { return answered.load(); }, 120000);
    client.join();
    ASSERT_TRUE(running);
    ASSERT_TRUE(finished);
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_GE(switchesDuringJob, 3) << "the window stood still while the label printed";
    RecordProperty("switchesDuringJob", switchesDuringJob);

    window.setPane(Pane::activity);
    ASSERT_TRUE(waitUntil([&] { return !services->printLogStore().entries().isEmpty(); }));
    auto* activity = qobject_cast<ActivityPane*>(window.paneWidget());
    ASSERT_NE(activity, nullptr);
    QAbstractItemModel& table = *activity->table().model();
    EXPECT_EQ(table.data(table.index(0, ActivityTableModel::labelType)).toString(), u"big"_s);
    // "Printing" until the scheduler says the job completed.
    EXPECT_TRUE(waitUntil([&] { return table.data(table.index(0, 1)).toString() == u"Printed"_s; }, 60000))
        << table.data(table.index(0, 1)).toString().toStdString();
    saveScreenshot(window, u"window-after-large-print"_s);
}

} // namespace
