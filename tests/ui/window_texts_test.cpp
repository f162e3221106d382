// Every text the window shows, in states that bring up the print paths'
// and the service's error texts, speaks of this computer: none names the
// Mac or macOS. The texts are read from the widgets themselves, so a text
// that reaches the screen by a path that skips the window's wording is
// caught too.
#include "main_window.h"

#include "activity_pane.h"
#include "fake_quarvel_process.h"
#include "mapping_row.h"
#include "mapping_store.h"
#include "mappings_form.h"
#include "notice_row.h"
#include "print_log_store.h"
#include "printers_pane.h"
#include "qt_test_app.h"
#include "security_manager.h"
#include "settings_pane.h"
#include "tray_menu.h"
#include "ui_test_services.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QInputDevice>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointingDevice>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <gtest/gtest.h>

// This test shows a whole window with message boxes in one process. At its
// exit Qt tears down the main thread's font caches after the storage that
// holds them (it says so on stderr), so the leak check would report Qt's
// own cached faces; this process alone leaves libQt6Gui's allocations out.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6Gui.so\n";
}

namespace {
using namespace Qt::StringLiterals;

// "Mac" as a word of its own ("this Mac", "this Mac's"), and macOS written
// any way; words that merely begin so ("Machine", "MacBook") are not about
// the computer this runs on.
const QRegularExpression macWord(u"\\bmac\\b|\\bmac ?os\\b"_s, QRegularExpression::CaseInsensitiveOption);

void addActionTexts(QStringList& texts, const QList<QAction*>& actions)
{
    for (const QAction* action : actions)
        texts << action->text() << action->toolTip() << action->statusTip() << action->iconText();
}

void addModelTexts(QStringList& texts, const QAbstractItemModel& model)
{
    const int roles[] { Qt::DisplayRole, Qt::ToolTipRole, Qt::StatusTipRole, Qt::WhatsThisRole,
        Qt::AccessibleTextRole };
    for (const int role : roles) {
        for (int column = 0; column < model.columnCount(); ++column) {
            texts << model.headerData(column, Qt::Horizontal, role).toString();
            for (int row = 0; row < model.rowCount(); ++row)
                texts << model.data(model.index(row, column), role).toString();
        }
    }
}

// Every text `root` and the widgets in it hold: shown now or on hover,
// revealed by a state change, or read out to assistive tools.
QStringList widgetTexts(QWidget& root)
{
    QStringList texts;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* widget : widgets) {
        texts << widget->windowTitle() << widget->toolTip() << widget->statusTip() << widget->whatsThis()
              << widget->accessibleName() << widget->accessibleDescription();
        addActionTexts(texts, widget->actions());
        if (const auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        if (const auto* button = qobject_cast<QAbstractButton*>(widget))
            texts << button->text();
        if (const auto* field = qobject_cast<QLineEdit*>(widget))
            texts << field->text() << field->placeholderText();
        if (const auto* box = qobject_cast<QGroupBox*>(widget))
            texts << box->title();
        if (auto* menu = qobject_cast<QMenu*>(widget))
            texts << menu->title();
        if (const auto* message = qobject_cast<QMessageBox*>(widget))
            texts << message->text() << message->informativeText() << message->detailedText();
        if (const auto* picker = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < picker->count(); ++i)
                texts << picker->itemText(i) << picker->itemData(i, Qt::ToolTipRole).toString();
        }
        if (const auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model())
            addModelTexts(texts, *view->model());
        // Widgets that draw their own text (the eliding lines) carry it in
        // a property of that name.
        if (const QVariant text = widget->property("text"); text.canConvert<QString>())
            texts << text.toString();
    }
    texts.removeAll(QString());
    return texts;
}

QStringList macTexts(const QStringList& texts)
{
    QStringList found;
    for (const QString& text : texts) {
        if (text.contains(macWord))
            found << text;
    }
    return found;
}

bool containsText(const QStringList& texts, const QString& part)
{
    for (const QString& text : texts) {
        if (text.contains(part))
            return true;
    }
    return false;
}

TEST(WindowTexts, TheMatcherFindsTheMacAndSparesOtherWords)
{
    struct Case {
        QString text;
        bool mac;
    };
    const Case cases[] {
        { u"Printer 'Office' is no longer installed on this Mac."_s, true },
        { u"Quarvel no longer recognises this Mac's pairing."_s, true },
        { u"macOS rejected the print operation."_s, true },
        { u"Needs Mac OS 13"_s, true },
        { u"MacOS"_s, true },
        { u"Machine"_s, false },
        { u"MacBook Pro"_s, false },
        { u"Emacs and stomach"_s, false },
        { u"this computer"_s, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text.contains(macWord), c.mac) << c.text.toStdString();
}

class WindowTextsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start()) << service.output().toStdString();
        // The service no longer knows this computer's token.
        ASSERT_TRUE(service.setLabelTypeRows(QJsonArray {
            QJsonObject { { u"key"_s, u"ap_parcel"_s }, { u"displayName"_s, u"Parcel Post"_s },
                { u"group"_s, u"domestic"_s }, { u"carrier"_s, u"auspost"_s } },
        }));
        ASSERT_TRUE(service.setLabelTypesOutcome(401));
        ASSERT_TRUE(service.setPairingOutcome(401));
        services->mappingStore().update([&](AgentConfig& c) { c.serverUrlOverride = service.baseUrl(); });
    }
    void TearDown() override
    {
        delete QInputDevice::primaryKeyboard();
        delete QPointingDevice::primaryPointingDevice();
    }

    static PrintLogEntry failedJob(const QString& id, const QString& labelType, const QString& error)
    {
        PrintLogEntry entry = PrintLogEntry::make(id, labelType);
        entry.printerName = u"Office"_s;
        entry.error = error;
        return entry;
    }

    FakeQuarvelProcess service;
    UiTestServices services;
};

TEST_F(WindowTextsTest, NoWindowTextNamesTheMac)
{
    const QString gone = u"Printer 'Office' is no longer installed on this Mac."_s;
    const QString missing = u"Printer 'Label_4x6' is not installed on this Mac."_s;
    const QString rejected = u"macOS rejected the print operation."_s;
    services.pair();
    services->mappingStore().setLabelTypeCache({ *LabelTypeRow::fromJson(QJsonObject {
        { u"key"_s, u"ap_parcel"_s }, { u"displayName"_s, u"Parcel Post"_s }, { u"group"_s, u"domestic"_s } }) });
    services->mappingStore().setMapping(u"ap_parcel"_s, PrinterMapping { u"Office"_s, std::nullopt, std::nullopt });
    PrintLogStore& log = services->printLogStore();
    log.append(failedJob(u"j1"_s, u"ap_parcel"_s, gone));
    log.append(failedJob(u"j2"_s, u"ap_parcel"_s, missing));
    log.append(failedJob(u"j3"_s, u"ap_parcel"_s, rejected));
    // Someone else holds the agent's ports: the server's failure is shown.
    services.occupyPortWindow();
    services->server().start();
    ASSERT_EQ(services->server().state().kind, ServerState::Kind::failed);

    MainWindow window(*services);
    window.resize(900, 640);
    window.show();
    QStringList seen;
    const auto look = [&](const char* where) {
        settledGrab(window);
        const QStringList texts = widgetTexts(window);
        const QStringList mac = macTexts(texts);
        EXPECT_TRUE(mac.isEmpty()) << where << ":\n" << mac.join(u'\n').toStdString();
        seen << texts;
    };

    // Printers: the label-type load fails as the service no longer knows
    // the pairing, and a job that just failed shows on its row.
    window.setPane(Pane::printers);
    auto* printers = qobject_cast<PrintersPane*>(window.paneWidget());
    ASSERT_NE(printers, nullptr);
    ASSERT_NE(printers->mappingsForm(), nullptr);
    MappingsForm& form = *printers->mappingsForm();
    ASSERT_TRUE(waitUntil([&] { return form.row(u"ap_parcel"_s) != nullptr; }));
    // Refresh, once the first printer listing is in.
    ASSERT_TRUE(waitUntil([&] { return printers->refreshButton().isEnabled(); }, 10000));
    printers->refreshButton().click();
    ASSERT_TRUE(waitUntil([&] { return !form.isRefreshing() && services->securityManager().pairingRejected(); },
        10000));
    log.append(failedJob(u"j4"_s, u"ap_parcel"_s, gone));
    ASSERT_TRUE(waitUntil([&] { return form.row(u"ap_parcel"_s)->statusText().startsWith(u"Didn't print"_s); }));
    look("printers pane");
    EXPECT_TRUE(containsText(seen, u"Quarvel no longer recognises this computer's pairing"_s));
    EXPECT_TRUE(containsText(seen, u"Didn't print: Printer 'Office' is no longer installed on this computer."_s));

    // Activity: every failed job's error.
    window.setPane(Pane::activity);
    auto* activity = qobject_cast<ActivityPane*>(window.paneWidget());
    ASSERT_NE(activity, nullptr);
    look("activity pane");
    EXPECT_TRUE(containsText(seen, u"Printer 'Label_4x6' is not installed on this computer."_s));
    EXPECT_TRUE(containsText(seen, u"The CUPS print system rejected the print operation."_s));
    // Its alert for a failed export.
    activity->setFileChooser(
        [&](QWidget*, const QString&) { return std::optional<QString>(services.path(u"no/such/log.json"_s)); });
    activity->exportButton().click();
    ASSERT_NE(activity->exportAlert(), nullptr);
    look("export alert");
    activity->exportAlert()->done(QMessageBox::Ok);

    // Settings: the pairing Quarvel rejected, the server's failure, and the
    // unpair question.
    window.setPane(Pane::settings);
    auto* settings = qobject_cast<SettingsPane*>(window.paneWidget());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(waitUntil([&] { return services->securityManager().pairingRejected(); }));
    look("settings pane");
    auto* unpair = settings->findChild<QPushButton*>(u"unpairButton"_s);
    ASSERT_NE(unpair, nullptr);
    unpair->click();
    ASSERT_NE(settings->unpairConfirmation(), nullptr);
    look("unpair question");
    settings->unpairConfirmation()->done(QMessageBox::Cancel);

    // Unpaired, the printers pane pairs, and says why nothing listens.
    services->securityManager().clearToken();
    window.setPane(Pane::printers);
    printers = qobject_cast<PrintersPane*>(window.paneWidget());
    ASSERT_NE(printers, nullptr);
    ASSERT_NE(printers->pairingView(), nullptr);
    look("pairing view");

    // The tray's menu, in the same states.
    TrayMenu tray(*services, false);
    const QStringList menu = widgetTexts(tray.menu());
    EXPECT_TRUE(macTexts(menu).isEmpty()) << macTexts(menu).join(u'\n').toStdString();
    EXPECT_FALSE(menu.isEmpty());
}

} // namespace
