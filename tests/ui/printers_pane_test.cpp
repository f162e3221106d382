// The printers pane over the real services, the fake Quarvel service and a
// private scheduler: pairing from the window, loading label types,
// assigning printers, test pages and jobs arriving over HTTP.
#include "printers_pane.h"

#include "agent_launch.h"
#include "attention_state.h"
#include "desktop_notifier.h"
#include "main_window.h"
#include "sidebar_status.h"
#include "fake_quarvel_process.h"
#include "local_print_server.h"
#include "login_item_manager.h"
#include "mapping_row.h"
#include "mapping_store.h"
#include "mappings_form.h"
#include "notice_row.h"
#include "pairing_view.h"
#include "pane_fixture.h"
#include "print_log_store.h"
#include "private_cups.h"
#include "raw_http.h"
#include "security_manager.h"
#include "single_instance.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QToolButton>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {
using namespace Qt::StringLiterals;

// Carrier and paper hint are left out of the object when they are empty, so the form sees a
// missing key and not an empty string. `ap_letter` below is built that way, and later tests rely
// on it having neither a status line nor a paper to store.
QJsonObject labelType(const QString& key, const QString& name, const QString& group, const QString& carrier,
    const QString& paperHint)
{
    QJsonObject row { { u"key"_s, key }, { u"displayName"_s, name }, { u"group"_s, group } };
    if (!carrier.isEmpty())
        row.insert(u"carrier"_s, carrier);
    if (!paperHint.isEmpty())
        row.insert(u"paperHint"_s, paperHint);
    return row;
}

// One account's answer, shared by the fake service and the cache. The express row stands before
// the international one although the form shows International before Express, so the expected
// section titles prove the form's own order and not the order of arrival. Three rows carry a
// carrier and a paper hint and `ap_letter` carries neither.
const QJsonArray accountLabelTypes {
    labelType(u"ap_parcel"_s, u"Parcel Post"_s, u"domestic"_s, u"auspost"_s, u"100x150"_s),
    labelType(u"st_premium"_s, u"StarTrack Premium"_s, u"express"_s, u"startrack"_s, u"100x150"_s),
    labelType(u"dhl_world"_s, u"DHL Express Worldwide"_s, u"international"_s, u"dhl_express"_s, u"103x199"_s),
    labelType(u"ap_letter"_s, u"Letter"_s, u"domestic"_s, {}, {}),
};

// The same label types in the form the mapping store caches. Tests that put these in the store
// before opening the pane get their rows without a load from the service. Each parse result is
// dereferenced unchecked, so a row added to `accountLabelTypes` must be one that `fromJson`
// accepts.
QList<LabelTypeRow> cachedRows()
{
    QList<LabelTypeRow> rows;
    for (const QJsonValue& value : accountLabelTypes)
        rows << *LabelTypeRow::fromJson(value.toObject());
    return rows;
}

// Each test gets its own fake service, scheduler and services, and then decides for itself when to
// pair, fill the cache, start the server and open the pane. That order matters: what is set before
// `showPane` is what the form finds when it opens, and what is set afterwards reaches it as a
// change.
class PrintersPaneTest : public PaneFixture {
protected:
    // A fatal failure here skips the test body, but `TearDown` still runs, so it has to cope with
    // services and a pane that were never made.
    void SetUp() override
    {
        ASSERT_TRUE(service.start()) << service.output().toStdString();
        ASSERT_TRUE(service.setLabelTypeRows(accountLabelTypes));
        ASSERT_TRUE(cups.start()) << cups.error().toStdString();
        // The scheduler must be up by now, since these services list their printers from it. The
        // address of the fake service can only be set once the store exists, and it has to be in
        // place before a test pairs, as a paired form with an empty cache starts loading by
        // itself.
        makeServices();
        services->mappingStore().update([&](AgentConfig& c) { c.serverUrlOverride = service.baseUrl(); });
    }
    void TearDown() override
    {
        // Taken down from the user inwards: the pane refers to the services, and the services talk
        // to the scheduler. Left to the destructors the order would be wrong, because the members
        // of this class, `cups` among them, go before the base class destructor resets `services`.
        pane.reset();
        services.reset();
        cups.stop();
    }

    // Pairs without the window, by putting a freshly issued token straight into the security
    // manager. The token is also kept in the fixture, because `printOverHttp` sends it as its
    // bearer token. A failed assertion leaves only this helper, not the test that called it.
    void pair()
    {
        const auto issued = service.issueToken();
        ASSERT_TRUE(issued);
        token = issued->token;
        services->securityManager().storeToken(token);
    }
    // Writes the mapping past the window, so the paper is exactly what the caller gives. `choose`
    // is the way that goes through the form, which fills in the paper hint of the label type.
    void map(const QString& key, const QString& printer, std::optional<QString> paper = std::nullopt)
    {
        services->mappingStore().setMapping(key, PrinterMapping { printer, paper, std::nullopt });
    }
    // Opens the pane and returns once it has its printers. A test that opens it a second time
    // resets `pane` first, as the assignment builds the new pane before it destroys the old one
    // and both would otherwise live for a moment.
    void showPane()
    {
        pane = std::make_unique<PrintersPane>(*services);
        pane->resize(720, 640);
        pane->show();
        // The printer listing comes in off the window's thread.
        EXPECT_TRUE(waitUntil([&] {
            // Both halves are needed: before a listing has begun nothing is being listed either,
            // and only the filled list tells that state from a finished one.
            return !services->printerManager().isListing() && !services->printerManager().printers().isEmpty();
        }));
        // The form rebuilds its rows on the next turn of the loop.
        waitUntil([] { return false; }, 200);
    }
    // There is a form only while the agent is paired, so call this after pairing. It is looked up
    // on each call because pairing and unpairing replace what the pane shows.
    MappingsForm& form() { return *pane->mappingsForm(); }
    // A missing row yields a text no real row shows, so a comparison fails with a readable message
    // instead of a crash. A wait for a status to differ from something would also end on it, which
    // is why tests first wait for the row to exist.
    QString statusOf(const QString& key)
    {
        const MappingRow* row = form().row(key);
        return row ? row->statusText() : u"(no row)"_s;
    }
    // Chooses an entry as a user would. Setting the index from code does not make Qt emit
    // `activated`, the signal for a choice by the user, so it is emitted by hand. An entry that is
    // not in the list fails before the picker is touched.
    void choose(const QString& key, const QString& entry)
    {
        QComboBox& picker = form().row(key)->picker();
        const int index = picker.findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        picker.setCurrentIndex(index);
        Q_EMIT picker.activated(index);
    }
    // Returns a copy, so the result stays valid when the store changes afterwards. No value means
    // that the label type has no printer at all, as after choosing None.
    std::optional<PrinterMapping> mappingOf(const QString& key)
    {
        const auto& mappings = services->mappingStore().config().mappings;
        const auto found = mappings.find(key);
        return found == mappings.end() ? std::nullopt : std::optional<PrinterMapping>(found->second);
    }
    // No value means that no notice is on show, so a test can wait for a certain title and for the
    // banner to go away with the same call.
    std::optional<QString> noticeTitle()
    {
        const NoticeRow* row = form().noticeRow();
        return row ? std::optional<QString>(row->title()) : std::nullopt;
    }

    // POST "/print" of a ZPL label from another thread (the agent answers
    // on this one); the answer's status comes through the future.
    std::future<int> printOverHttp(const QString& labelType)
    {
        // Port and request are made ready here and captured by value, so the client thread touches
        // nothing of the fixture. `pair` must have set the token and the server must be running
        // before this is called. The job id follows from the label type: `ap_parcel` is sent as
        // `j-ap_parcel`.
        const int port = services->server().state().port;
        const QByteArray body = QJsonDocument(
            QJsonObject { { u"labelType"_s, labelType }, { u"jobId"_s, u"j-"_s + labelType },
                { u"fileType"_s, u"zpl"_s }, { u"copies"_s, 1 },
                { u"base64Content"_s, QString::fromLatin1(QByteArray("^XA^XZ").toBase64()) } })
                                    .toJson(QJsonDocument::Compact);
        const QByteArray request = RawHttp::request(u"POST"_s, u"/print"_s,
            { { u"Authorization"_s, u"Bearer "_s + token }, { u"Content-Type"_s, u"application/json"_s } },
            body);
        // The returned future has to be collected through `waitFor`. Blocking on it directly, or
        // letting it go out of scope, would stop this thread, and with it the server that has to
        // answer the request.
        return std::async(
            std::launch::async, [port, request]() { return RawHttp::exchange(port, request).status; });
    }
    // Looks at the future without blocking, so that the event loop can run the server between
    // looks. If the time runs out the failure is recorded, and `get` then still waits for the
    // client to end. `get` empties the future, so each one can be waited for once.
    int waitFor(std::future<int>& answer)
    {
        EXPECT_TRUE(waitUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
        return answer.get();
    }

    // Members are destroyed in reverse order, so the pane goes before the scheduler and the fake
    // service even where it was not reset by hand.
    FakeQuarvelProcess service;
    PrivateCups cups;
    QString token;
    std::unique_ptr<PrintersPane> pane;
};

TEST_F(PrintersPaneTest, PastingATokenShowsTheFormWhichLoadsItsLabelTypes)
{
    showPane();
    ASSERT_NE(pane->pairingView(), nullptr);
    EXPECT_EQ(pane->mappingsForm(), nullptr);
    EXPECT_EQ(pane->title(), u"Printers");
    EXPECT_FALSE(pane->refreshButton().isVisible());

    const auto issued = service.issueToken();
    ASSERT_TRUE(issued);
    PairingView& view = *pane->pairingView();
    view.pasteTokenButton().click();
    // The line break is what a copied token often brings along. The request checked further down
    // must carry the token without it.
    view.tokenField().setText(issued->token + u"\n"_s);
    view.pairButton().click();

    // Checked without waiting: the pane swaps its view within the click. From here on `view`
    // refers to a pairing view the pane has let go, so it must not be used again.
    ASSERT_NE(pane->mappingsForm(), nullptr);
    EXPECT_EQ(pane->pairingView(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !form().sectionTitles().isEmpty(); }, 10000));
    // Sections come in the form's own order, Express last, although the service sent the express
    // row second.
    EXPECT_EQ(form().sectionTitles(), (QStringList { u"Domestic"_s, u"International"_s, u"Express"_s }));
    EXPECT_NE(form().row(u"ap_letter"_s), nullptr);
    EXPECT_EQ(pane->subtitle(), u"0 of 4 label types have a printer");
    EXPECT_TRUE(pane->refreshButton().isVisible());
    EXPECT_EQ(form().footerText(),
        u"Quarvel sends each label straight to the printer you choose. A label type with no printer opens "
        u"the browser's print dialog instead. To print a test page, right-click a label type, or press the "
        u"Menu key on its printer.");

    const QJsonArray requests = service.requests();
    // Exactly one request: pairing starts one load and not a second when the form appears. Its
    // header shows that the token went out trimmed.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][u"authorization"_s].toString(), u"Bearer "_s + issued->token);

    // Unpaired again: a new pairing view, closed and empty.
    services->securityManager().clearToken();
    // Clearing the token also swaps the view at once. The field is checked to be empty so that the
    // token used before does not linger in the window.
    ASSERT_NE(pane->pairingView(), nullptr);
    EXPECT_EQ(pane->mappingsForm(), nullptr);
    EXPECT_FALSE(pane->pairingView()->isManualEntryOpen());
    EXPECT_TRUE(pane->pairingView()->tokenField().text().isEmpty());
    EXPECT_FALSE(pane->refreshButton().isVisible());
}

TEST_F(PrintersPaneTest, FailedAutomaticReloadShowsOnlyTheNotice)
{
    // Set before pairing, because with an empty cache the form asks for its label types
    // unprompted. The held request keeps the form in its loading state for as long as the checks
    // below need.
    ASSERT_TRUE(service.setLabelTypesOutcome(u"hang"_s));
    pair();
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().isRefreshing(); }));
    EXPECT_TRUE(form().isShowingPlaceholder());
    EXPECT_FALSE(form().loadButton().isEnabled());
    EXPECT_FALSE(pane->refreshButton().isEnabled());
    // No count while nothing has been loaded: "0 of 0" would read like an account without label
    // types.
    EXPECT_EQ(pane->subtitle(), u"");
    saveScreenshot(*pane, u"printers-pane-empty"_s);

    // Answers the held request with a 500. The result of one says that a single load was waiting,
    // so the automatic reload did not start twice.
    ASSERT_EQ(service.release(500), 1);
    // Both are awaited, since the end of the refresh alone would not prove that the notice has
    // been put up.
    ASSERT_TRUE(waitUntil([&] { return !form().isRefreshing() && form().noticeRow(); }, 10000));
    EXPECT_FALSE(form().isShowingPlaceholder());
    EXPECT_EQ(form().noticeRow()->title(), u"Couldn't load label types");
    EXPECT_EQ(form().noticeRow()->message(), u"Server returned HTTP 500.");
    EXPECT_TRUE(form().sectionTitles().isEmpty());
    EXPECT_TRUE(form().footerText().isEmpty());
    EXPECT_TRUE(pane->refreshButton().isEnabled());
    saveScreenshot(*pane, u"printers-pane-reload-failed"_s);

    // "Try Again" reloads; the next notice in line takes the banner.
    ASSERT_TRUE(service.setLabelTypesOutcome(u"auto"_s));
    ASSERT_EQ(form().noticeRow()->button().text(), u"Try Again");
    form().noticeRow()->button().click();
    ASSERT_TRUE(waitUntil([&] { return form().sectionTitles().size() == 3; }, 10000));
    // The reload notice had stood in front of this one. Once the load succeeds it goes, and the
    // login-item notice that was due all along becomes visible.
    EXPECT_EQ(noticeTitle(), u"Lumetra won't start after a restart");
}

TEST_F(PrintersPaneTest, ChoosingAPrinterStoresTheMappingWithThePaperHint)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    // A job from before the form came on screen is never shown as new.
    PrintLogEntry earlier = PrintLogEntry::make(u"old"_s, u"dhl_world"_s);
    earlier.success = true;
    // Five seconds back puts the job before the form's opening. Its row must keep its usual line
    // further down instead of "Printed just now", though the job is newer than the six seconds a
    // hint lasts.
    earlier.timestamp = earlier.timestamp.addSecs(-5);
    services->printLogStore().append(earlier);
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));
    // The three lines cover the ways a hint is shown: `100x150` is written out with its unit,
    // `103x199` is passed on as it came, and a row with neither carrier nor hint has an empty
    // line.
    EXPECT_EQ(statusOf(u"ap_parcel"_s), u"Australia Post · 100 × 150 mm");
    EXPECT_EQ(statusOf(u"dhl_world"_s), u"DHL Express · 103x199");
    EXPECT_EQ(statusOf(u"ap_letter"_s), u"");
    EXPECT_EQ(form().row(u"ap_parcel"_s)->picker().currentText(), u"None");
    EXPECT_TRUE(service.requests().isEmpty()) << "a filled cache loads nothing by itself";

    choose(u"ap_parcel"_s, u"Label_4x6"_s);
    // The paper comes from the label type's hint and was never chosen in the window. `ap_letter`
    // has no hint, so its mapping below is stored without a paper.
    EXPECT_EQ(mappingOf(u"ap_parcel"_s), (PrinterMapping { u"Label_4x6"_s, u"100x150"_s, std::nullopt }));
    choose(u"ap_letter"_s, u"Office"_s);
    EXPECT_EQ(mappingOf(u"ap_letter"_s), (PrinterMapping { u"Office"_s, std::nullopt, std::nullopt }));
    ASSERT_TRUE(waitUntil([&] { return pane->subtitle() == u"2 of 4 label types have a printer"; }));
    EXPECT_EQ(form().row(u"ap_parcel"_s)->picker().currentText(), u"Label_4x6");
    saveScreenshot(*pane, u"printers-pane"_s);

    choose(u"ap_parcel"_s, u"None"_s);
    // None takes the mapping away altogether and does not store one with an empty printer name.
    // The count in the subtitle drops from 2 to 1 with it.
    EXPECT_EQ(mappingOf(u"ap_parcel"_s), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return pane->subtitle() == u"1 of 4 label types have a printer"; }));
}

TEST_F(PrintersPaneTest, JobsOverHttpShowOnTheirRowForSixSeconds)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    // Both label types go to the same printer, so a hint can only land on the right row by its
    // label type and not by its printer.
    map(u"ap_parcel"_s, u"ZPL_Raw"_s);
    map(u"ap_letter"_s, u"ZPL_Raw"_s);
    services->server().start();
    ASSERT_TRUE(services->server().state().isRunning()) << services->server().state().message.toStdString();
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));

    auto first = printOverHttp(u"ap_parcel"_s);
    EXPECT_EQ(waitFor(first), 200);
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == u"Printed just now"; }));
    QElapsedTimer shown;
    shown.start();
    saveScreenshot(*pane, u"printers-pane-job"_s);

    // A second job takes the hint over at once. Its hint appears after it
    // is sent, so it lasts its full time from here, however late the test
    // sees it.
    shown.restart();
    auto second = printOverHttp(u"ap_letter"_s);
    EXPECT_EQ(waitFor(second), 200);
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_letter"_s) == u"Printed just now"; }));
    // Only one row carries the hint at a time: the newer job ends the older one's early, and the
    // first row is back to its usual line.
    EXPECT_EQ(statusOf(u"ap_parcel"_s), u"Australia Post · 100 × 150 mm");

    // The first job's timer ends without touching the second's hint; the
    // second's own timer clears it.
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_letter"_s) != u"Printed just now"; }, 10000));
    // The clock was restarted before the second job was sent, so it has run at least as long as
    // the hint was up. Half a second is allowed for coarse timers: with a hint of 6000 ms, 5500 ms
    // passes, while a hint cut short by the first job's timer would fall below that.
    EXPECT_GE(shown.elapsed(), MappingsForm::freshJobMilliseconds - 500);
    EXPECT_EQ(statusOf(u"ap_letter"_s), u"");
    EXPECT_TRUE(cups.waitForRawJobs(2));
}

TEST_F(PrintersPaneTest, TheHintFollowsWhatTheSchedulerSaysOfTheJob)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    map(u"ap_parcel"_s, u"Label_4x6"_s);
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));

    PrintLogEntry taken = PrintLogEntry::make(u"j1"_s, u"ap_parcel"_s);
    // Success here means that the scheduler took the job, not that paper came out. With a pending
    // job state the row therefore says "Printing…" and not yet "Printed just now".
    taken.success = true;
    taken.printerName = u"Label_4x6"_s;
    taken.jobState = u"pending"_s;
    services->printLogStore().append(taken);
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == u"Printing…"; }));
    // `success` stays true on purpose: the aborted state must outweigh it. Of the two reasons,
    // `media-empty` is the one a user can act on, and it becomes "out of labels" while
    // `aborted-by-system` is not shown.
    services->printLogStore().update(taken.id, [](PrintLogEntry& e) {
        e.jobState = u"aborted"_s;
        e.jobStateReasons = QStringList { u"media-empty"_s, u"aborted-by-system"_s };
    });
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == u"Didn't print: out of labels"; }));
    saveScreenshot(*pane, u"printers-pane-job-out-of-labels"_s);
}

TEST_F(PrintersPaneTest, LeavingThePaneDropsTheHintAndIgnoresJobsMeanwhile)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));
    const QString usual = u"Australia Post · 100 × 150 mm"_s;

    // Neither success nor an error text is set, which makes this a failure without a known cause,
    // shown as "unknown error".
    PrintLogEntry failed = PrintLogEntry::make(u"j1"_s, u"ap_parcel"_s);
    services->printLogStore().append(failed);
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == u"Didn't print: unknown error"; }));

    // Hiding ends the hint. The job logged before the pane is shown again must not turn up as new,
    // although it is well under six seconds old by then.
    pane->hide();
    PrintLogEntry printed = PrintLogEntry::make(u"j2"_s, u"st_premium"_s);
    printed.success = true;
    services->printLogStore().append(printed);
    pane->show();
    // The hint is gone; the row keeps the line of its label that didn't print.
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s).startsWith(u"Last label didn't print: unknown error · "_s); }))
        << statusOf(u"ap_parcel"_s).toStdString();
    EXPECT_NE(statusOf(u"ap_parcel"_s), usual);
    // Give a wrongly kept job every chance to show up.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(statusOf(u"st_premium"_s), u"StarTrack · 100 × 150 mm");
}

// After the six-second hint, the row of a label that didn't print keeps a
// line saying so, until the user dismisses it or a later label prints.
TEST_F(PrintersPaneTest, TheRowKeepsItsFailureLine)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    map(u"ap_parcel"_s, u"Label_4x6"_s);
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));
    const QString usual = u"Australia Post · 100 × 150 mm"_s;

    PrintLogEntry taken = PrintLogEntry::make(u"j1"_s, u"ap_parcel"_s);
    taken.success = true;
    taken.printerName = u"Label_4x6"_s;
    taken.jobState = u"processing"_s;
    services->printLogStore().append(taken);
    // The job fails after it was logged as taken, so the lasting line has to follow the updated
    // entry and not the one first appended.
    services->printLogStore().update(taken.id, [](PrintLogEntry& e) {
        e.jobState = u"aborted"_s;
        e.jobStateReasons = QStringList { u"media-empty"_s };
    });
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == u"Didn't print: out of labels"; }));
    // The log keeps its newest entry first. The expected line is made from the stored entry,
    // because it holds more than the reason and could not be written out here.
    const QString line = MappingRow::failureLine(services->printLogStore().entries().constFirst());
    EXPECT_TRUE(line.startsWith(u"Last label didn't print: out of labels · "_s)) << line.toStdString();
    // The hint goes after its six seconds; the line stays.
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) != u"Didn't print: out of labels"; },
        MappingsForm::freshJobMilliseconds * 3));
    // An exact match, so neither the usual line nor a changed wording gets past.
    EXPECT_EQ(statusOf(u"ap_parcel"_s), line);
    MappingRow& row = *form().row(u"ap_parcel"_s);
    EXPECT_TRUE(row.dismissButton().isVisible());
    saveScreenshot(*pane, u"printers-pane-failure-line"_s);
    // Leaving the pane and coming back keeps it.
    pane.reset();
    // A new form has seen no hint, so the line must come from the log and not from anything the
    // old form remembered.
    showPane();
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == line; }));

    // Dismissed, it is gone; the log keeps the label.
    form().row(u"ap_parcel"_s)->dismissButton().click();
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == usual; }));
    // Dismissing is a matter of the row: the entry must still be in the log.
    EXPECT_EQ(services->printLogStore().entries().size(), 1);

    // Another failure shows again; a later label that prints ends it.
    PrintLogEntry refused = PrintLogEntry::make(u"j2"_s, u"ap_parcel"_s);
    refused.error = u"Printer 'Label_4x6' is offline."_s;
    refused.timestamp = refused.timestamp.addSecs(-60); // before the form: no hint, only the line
    services->printLogStore().append(refused);
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s).startsWith(u"Last label didn't print: Printer"_s); }))
        << statusOf(u"ap_parcel"_s).toStdString();
    PrintLogEntry printed = PrintLogEntry::make(u"j3"_s, u"ap_parcel"_s);
    printed.success = true;
    printed.jobState = u"completed"_s;
    // Thirty seconds back is later than the refused label at sixty, so this one counts as the
    // newer label, and still before the form opened. No "Printed just now" can appear and hide
    // whether the failure line really ended.
    printed.timestamp = printed.timestamp.addSecs(-30);
    services->printLogStore().append(printed);
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == usual; })) << statusOf(u"ap_parcel"_s).toStdString();
}

// With the window open the printers follow the scheduler, no Refresh
// needed, and so does the sidebar; "Ready" only when it is true. With the
// window closed it keeps following while a mapped printer is in trouble,
// and stops once nothing is wrong.
TEST_F(PrintersPaneTest, PrinterStatesFollowTheScheduler)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    map(u"ap_parcel"_s, u"Label_4x6"_s);
    services->server().start();
    ASSERT_TRUE(services->server().state().isRunning());
    // The whole window is needed here, as the sidebar has to agree with the row and as closing the
    // window is part of the test.
    auto window = std::make_unique<MainWindow>(*services);
    window->setPane(Pane::printers);
    window->show();
    // The row is searched for anew on each call, by its object name, which is the label type's
    // key. The window may replace its rows between two looks, so a kept pointer would not do.
    auto statusNow = [&]() {
        const auto* row = window->findChild<MappingRow*>(u"ap_parcel"_s);
        return row ? row->statusText() : QString();
    };
    const QString usual = u"Australia Post · 100 × 150 mm"_s;
    ASSERT_TRUE(waitUntil([&] { return statusNow() == usual; }, 20000)) << statusNow().toStdString();
    EXPECT_EQ(window->sidebarStatus().title(), u"Ready"_s);
    // This belongs to the services and not to the window, so it can still be asked after the
    // window is destroyed.
    AttentionState& attention = AttentionState::of(*services);
    EXPECT_TRUE(attention.isPolling());
    QStringList troubles;
    // Connected before the printer is paused, so that the first report cannot be missed and a
    // repeated one would show up as a second entry.
    QObject::connect(&attention, &AttentionState::printerTroubleBegan,
        [&](const QString& printer, const QString& trouble) { troubles << printer + u": "_s + trouble; });

    // This stops the printer but leaves its queue accepting jobs, which is why the label sent
    // later still gets a 200 and then waits.
    ASSERT_EQ(cups.run(u"cupsdisable"_s, { u"Label_4x6"_s }).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return statusNow() == u"Paused"; }, 30000)) << statusNow().toStdString();
    EXPECT_EQ(window->sidebarStatus().title(), u"Check the printer"_s);
    EXPECT_EQ(window->sidebarStatus().detail(), u"Label_4x6: paused"_s);
    EXPECT_EQ(attention.reason(), u"Label_4x6: paused"_s);
    // Told once, as a desktop notification is.
    EXPECT_EQ(troubles, QStringList { u"Label_4x6: Paused"_s });
    EXPECT_EQ(DesktopNotifier::printerNote(u"Label_4x6"_s, u"Paused"_s).summary, u"Label_4x6: paused"_s);
    saveScreenshot(*window, u"window-printer-paused"_s);

    // A label sent meanwhile waits on the paused printer, and says so.
    std::future<int> answer = printOverHttp(u"ap_parcel"_s);
    EXPECT_EQ(waitFor(answer), 200);
    ASSERT_TRUE(waitUntil([&] { return statusNow() == u"Waiting — paused"; }, 30000)) << statusNow().toStdString();
    saveScreenshot(*window, u"window-job-waiting-on-paused-printer"_s);

    window.reset();
    // Asked right after the window is gone: Label_4x6 is still paused and still mapped, and that
    // alone must keep the polling going.
    EXPECT_TRUE(attention.isPolling()) << "a mapped printer in trouble is still followed";
    ASSERT_EQ(cups.run(u"cupsenable"_s, { u"Label_4x6"_s }).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return attention.reason().isEmpty(); }, 30000)) << attention.reason().toStdString();
    // The last trouble has ended with no window open, so both reasons to poll are gone.
    EXPECT_FALSE(attention.isPolling()) << "idle with nothing wrong: the scheduler is not asked";
}

TEST_F(PrintersPaneTest, TestPagePrintsFromTheRowsMenu)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    // The mapping names a paper, unlike most others here, so the test page goes through a mapping
    // with all that a user can set for it. `dhl_world` is left without a printer to show the
    // disabled action.
    map(u"ap_parcel"_s, u"Office"_s, u"A6"_s);
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));
    EXPECT_FALSE(form().row(u"dhl_world"_s)->printTestPageAction().isEnabled()) << "no printer chosen";
    QAction& print = form().row(u"ap_parcel"_s)->printTestPageAction();
    ASSERT_TRUE(print.isEnabled());
    print.trigger();

    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == u"Printed just now"; }, 20000));
    const PrintLogEntry& entry = services->printLogStore().entries().first();
    // The job id `test` is what marks a test page in the log, and Print Again in the activity pane
    // turns such an entry away.
    EXPECT_EQ(entry.jobId, u"test");
    EXPECT_EQ(entry.printerName, u"Office");
    EXPECT_TRUE(entry.success);
    // The printer's output is read only when the scheduler has nothing left to do, so that a
    // half-written file is not mistaken for the result.
    EXPECT_TRUE(cups.waitUntilIdle());
    const auto pdf = cups.waitForOutput(u"Office.pdf"_s);
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(pdf->contains("%PDF")) << pdf->left(200).toStdString();
}

TEST_F(PrintersPaneTest, RemovedPrinterShowsAsNotConnectedOnceTheAgentIsActivated)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    map(u"ap_parcel"_s, u"Office"_s);
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));
    EXPECT_EQ(form().row(u"ap_parcel"_s)->picker().currentText(), u"Office");

    // The services still hold the listing made when the pane opened, with Office in it. Nothing
    // changes on the row until activation makes them list the printers again.
    ASSERT_TRUE(cups.deletePrinter(u"Office"_s));
    // The socket lies in the test's own folder, so this instance cannot meet an agent running on
    // the same computer.
    SingleInstance instance(u"/opt/lumetra/lumetra"_s, home.filePath(u"instance.sock"_s));
    AgentLaunch launch(*services, instance);
    launch.becameActive(); // what activating the window does

    ASSERT_TRUE(
        waitUntil([&] { return statusOf(u"ap_parcel"_s) == u"Printer not connected to this computer"; }));
    const MappingRow& row = *form().row(u"ap_parcel"_s);
    EXPECT_EQ(row.picker().currentText(), u"Office (not connected)");
    // The missing printer is added behind the real ones as the last entry, so the picker can go on
    // showing the mapping. A test page is impossible now, but the mapping can still be removed.
    EXPECT_EQ(row.picker().currentIndex(), row.picker().count() - 1);
    EXPECT_FALSE(row.printTestPageAction().isEnabled());
    EXPECT_TRUE(row.removePrinterAction().isEnabled());
    saveScreenshot(*pane, u"printers-pane-not-connected"_s);
}

// Quarvel refusing the pairing: the reload's notice gives the advice that
// Settings gives, word for word.
TEST_F(PrintersPaneTest, ARevokedPairingGetsTheAdviceSettingsGives)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    // A number is answered as that HTTP status. With the cache filled the form loads nothing by
    // itself, so the refusal is met only when Refresh is clicked, and 401 gets its own advice
    // instead of the "Server returned HTTP" text.
    ASSERT_TRUE(service.setLabelTypesOutcome(401));
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));
    pane->refreshButton().click();
    ASSERT_TRUE(waitUntil([&] { return noticeTitle() == u"Couldn't load label types"; }, 10000));
    EXPECT_EQ(form().noticeRow()->message(),
        u"Quarvel no longer recognises this computer's pairing, so nothing prints. An owner or admin can "
        u"pair it again from Quarvel → Settings → Shipping → Lumetra."_s);
}

TEST_F(PrintersPaneTest, OneNoticeAtATimeInItsOrder)
{
    pair();
    services->mappingStore().setLabelTypeCache(cachedRows());
    std::vector<std::unique_ptr<QTcpServer>> blockers;
    // Every port the agent may choose is taken, as one free port would be enough for the server to
    // start. A port already held by another program makes the test stop here.
    for (const quint16 port : LocalPrintServer::portWindow) {
        blockers.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(blockers.back()->listen(QHostAddress::LocalHost, port));
    }
    services->server().start();
    ASSERT_EQ(services->server().state().kind, ServerState::Kind::failed);
    ASSERT_FALSE(services->loginItemManager().isEnabled());
    // Three troubles are now prepared: a server that cannot listen, a login item that is off, and
    // a reload that will fail. The third does not show yet, because the filled cache keeps the
    // form from loading until Refresh is clicked.
    ASSERT_TRUE(service.setLabelTypesOutcome(503));
    showPane();
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));
    EXPECT_EQ(noticeTitle(), u"Lumetra isn't listening");
    EXPECT_EQ(form().noticeRow()->message(), services->server().state().message);

    // A failed reload comes first of all.
    pane->refreshButton().click();
    ASSERT_TRUE(waitUntil([&] { return noticeTitle() == u"Couldn't load label types"; }, 10000));
    EXPECT_EQ(form().noticeRow()->message(), u"Server returned HTTP 503.");
    // Counts the rows themselves, so a second notice hidden behind the first would be found too.
    EXPECT_EQ(form().findChildren<NoticeRow*>().size(), 1);
    EXPECT_EQ(form().sectionTitles().size(), 3) << "the cached label types stay";

    ASSERT_TRUE(service.setLabelTypesOutcome(u"auto"_s));
    // The button belongs to the notice on show, here the reload. When that succeeds its notice
    // goes and the next trouble in line, the server, is back.
    form().noticeRow()->button().click();
    ASSERT_TRUE(waitUntil([&] { return noticeTitle() == u"Lumetra isn't listening"; }, 10000));

    // "Try Again" starts the server again.
    blockers.clear();
    ASSERT_EQ(form().noticeRow()->button().text(), u"Try Again");
    // The same button text now has another effect, since the notice is the server's. The ports
    // were freed just before, so this start can succeed.
    form().noticeRow()->button().click();
    ASSERT_TRUE(waitUntil([&] { return noticeTitle() == u"Lumetra won't start after a restart"; }));
    EXPECT_TRUE(services->server().state().isRunning());
    EXPECT_EQ(form().noticeRow()->message(),
        u"Turn on Open at Login so labels keep printing without anyone opening the app.");

    ASSERT_EQ(form().noticeRow()->button().text(), u"Turn On");
    form().noticeRow()->button().click();
    ASSERT_TRUE(waitUntil([&] { return !noticeTitle(); }));
    EXPECT_TRUE(services->loginItemManager().isEnabled());
    // The autostart entry lands in the test's folder because the fixture points `XDG_CONFIG_HOME`
    // there.
    EXPECT_TRUE(QFile::exists(home.filePath(u"config/autostart/lumetra.desktop"_s)));
}

TEST_F(PrintersPaneTest, TheFormIsNotRebuiltUnderTheHand)
{
    pair();
    QList<LabelTypeRow> rows = cachedRows();
    services->mappingStore().setLabelTypeCache(rows);
    map(u"ap_parcel"_s, u"Office"_s);
    showPane();
    pane->resize(720, 320); // short enough to scroll
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s) != nullptr; }));
    // The picker has None as well as the printers, so more than three entries means that at least
    // three printers have arrived. Starting sooner would let the listing itself change the list
    // during the test.
    ASSERT_TRUE(waitUntil([&] { return form().row(u"ap_parcel"_s)->picker().count() > 3; }));
    settledGrab(*pane);
    // Kept to compare with later: if the form still has this very row, it was not rebuilt.
    MappingRow* row = form().row(u"ap_parcel"_s);
    QComboBox& picker = row->picker();

    // The wheel over a picker remaps nothing (the picker leaves the event
    // to the form around it).
    auto* scroll = form().findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // Without room to scroll, the check that the wheel moved the form could not succeed.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // As a mouse wheel's notch arrives from the window system (only those
    // pass on to the widgets under the picker).
    QApplication::setActiveWindow(pane.get());
    const QPointF at(picker.width() / 2.0, picker.height() / 2.0);
    // An angle delta of 120 is one notch of a usual wheel, and the minus sign scrolls down, so the
    // scroll bar's value must grow. The event is marked spontaneous below because Qt hands only
    // such wheel events on to the parent when a widget ignores them.
    QWheelEvent wheel(at, picker.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    const int scrolledBefore = scroll->verticalScrollBar()->value();
    QApplication::sendEvent(&picker, &wheel);
    QCoreApplication::processEvents();
    // Checked in the store as well as in the picker, since a changed text and a changed mapping
    // would be separate mistakes.
    EXPECT_EQ(mappingOf(u"ap_parcel"_s), (PrinterMapping { u"Office"_s, std::nullopt, std::nullopt }));
    EXPECT_EQ(picker.currentText(), u"Office");
    EXPECT_GT(scroll->verticalScrollBar()->value(), scrolledBefore) << "the wheel scrolls the form";
    scroll->verticalScrollBar()->setValue(0);

    // An open picker and the focus outlive a logged job, the end of its
    // hint, a login-item change, the server starting, and a printer
    // leaving.
    picker.setFocus();
    picker.showPopup();
    ASSERT_TRUE(picker.view()->isVisible());
    services->printLogStore().append(PrintLogEntry::make(u"j1"_s, u"ap_parcel"_s));
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) == u"Didn't print: unknown error"; }));
    services->loginItemManager().setEnabled(true);
    services->loginItemManager().refresh();
    services->server().start();
    ASSERT_TRUE(services->server().state().isRunning());
    QCoreApplication::processEvents();
    ASSERT_TRUE(cups.deletePrinter(u"ZPL_Raw"_s));
    services->printerManager().refresh();
    // A rebuilt row would take its picker with it.
    const QPointer<QComboBox> alive(&picker);
    // A destroyed picker ends the wait at once instead of being asked for its entries. The test
    // then fails on the comparison of rows below and does not crash here.
    ASSERT_TRUE(waitUntil([&] { return !alive || picker.findText(u"ZPL_Raw"_s) < 0; }, 15000));
    // The hint's end is awaited too, as it is one of the changes an open picker has to survive.
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s) != u"Didn't print: unknown error"; }, 15000));
    ASSERT_EQ(form().row(u"ap_parcel"_s), row) << "the row was rebuilt";
    EXPECT_TRUE(picker.view()->isVisible());
    picker.hidePopup();
    EXPECT_EQ(QApplication::focusWidget(), &picker);

    // A choice by keyboard keeps the focus on the picker.
    picker.showPopup();
    // The entry is made current in the open list and confirmed with Return there, which is the
    // path a choice by keyboard takes.
    picker.view()->setCurrentIndex(picker.model()->index(picker.findText(u"Label_4x6"_s), 0));
    pressKey(picker.view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return mappingOf(u"ap_parcel"_s) && mappingOf(u"ap_parcel"_s)->printerName == u"Label_4x6"; }));
    settledGrab(*pane);
    // The picker is looked up again, so this holds whether or not storing the choice gave the
    // label type a new row.
    EXPECT_EQ(QApplication::focusWidget(), &form().row(u"ap_parcel"_s)->picker());

    // New label types rebuild the form; focus and the open list move to
    // the same label type's new row.
    picker.showPopup();
    // A fifth label type changes the set of rows, which cannot be shown without rebuilding. The
    // popup is opened first, so there is something to carry over.
    rows.append(*LabelTypeRow::fromJson(labelType(u"new_one"_s, u"New One"_s, u"domestic"_s, {}, {})));
    services->mappingStore().setLabelTypeCache(rows);
    ASSERT_TRUE(waitUntil([&] { return form().row(u"new_one"_s) != nullptr; }));
    // The old `row` and `picker` are not used beyond this point, because the rebuild has replaced
    // them.
    MappingRow* rebuilt = form().row(u"ap_parcel"_s);
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(rebuilt->picker().view()->isVisible());
    rebuilt->picker().hidePopup();
    EXPECT_EQ(QApplication::focusWidget(), &rebuilt->picker());
}

TEST_F(PrintersPaneTest, TheFormFitsItsWidth)
{
    pair();
    QJsonArray types = accountLabelTypes;
    // Carrier and paper hint are set as well, so that the name and the line beneath it both
    // compete with the picker for width.
    types.append(labelType(u"long"_s,
        u"International Express Parcel with Signature on Delivery, Extra Cover and Dangerous Goods Declaration"_s,
        u"domestic"_s, u"auspost"_s, u"100x150"_s));
    QList<LabelTypeRow> rows;
    for (const QJsonValue& value : types)
        rows << *LabelTypeRow::fromJson(value.toObject());
    services->mappingStore().setLabelTypeCache(rows);
    map(u"ap_parcel"_s, u"Office"_s);
    showPane();
    // Narrower than the 720 that `showPane` gives, so the long texts have to wrap or be shortened.
    pane->resize(560, 640);
    ASSERT_TRUE(waitUntil([&] { return form().row(u"long"_s) != nullptr; }));
    services->printLogStore().append([] {
        PrintLogEntry failed = PrintLogEntry::make(u"j1"_s, u"ap_parcel"_s);
        // A long error that speaks of a Mac. The row must show the failure without that word, so
        // the stored text is not simply copied to the window.
        failed.error = u"Printer 'Office' is no longer installed on this Mac. Choose another printer for this "
                       u"label type in Lumetra."_s;
        return failed;
    }());
    ASSERT_TRUE(waitUntil([&] { return statusOf(u"ap_parcel"_s).startsWith(u"Didn't print"_s); }));
    EXPECT_FALSE(statusOf(u"ap_parcel"_s).contains(u"Mac"_s));
    settledGrab(*pane);
    auto* scroll = form().findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    // A hidden scroll bar alone proves little, as contents wider than the viewport could just be
    // cut off. Comparing the widths rules that out.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    // Every picker lies wholly inside the visible width.
    for (const QString& key : { u"ap_parcel"_s, u"long"_s, u"dhl_world"_s }) {
        const QComboBox& picker = form().row(key)->picker();
        // The right edge is measured in the viewport's coordinates, where margins and nesting are
        // already counted. A picker 180 wide that begins at 360 ends at 540 and fits a viewport of
        // 540, but not one of 539.
        const QPoint right = picker.mapTo(scroll->viewport(), QPoint(picker.width(), 0));
        EXPECT_LE(right.x(), scroll->viewport()->width()) << key.toStdString();
    }
    saveScreenshot(*pane, u"printers-pane-long-texts"_s);
}

} // namespace
