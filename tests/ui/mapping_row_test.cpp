/*
 * Checks the row that maps one label type to a printer, first through its static functions and
 * then as a live widget. The value tests pass plain label types, mappings and jobs in and compare
 * the returned text or mapping. The widget tests give the row two callbacks, one recording mapping
 * changes and one counting test prints, then send it Qt events or call update() and read the row
 * back. The main rule behind them is that only a person's choice reaches the change callback,
 * while update() just redraws. Tests that build a widget call widgetTestApp() first, because a
 * QWidget needs a running application object.
 */
#include "mapping_row.h"
#include "widget_test_app.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QWheelEvent>

#include <QAbstractButton>
#include <QLocale>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// The usual status line is built from the carrier and the paper hint, so tests copy this row and
// clear or change those two to reach the other wordings.
const LabelTypeRow parcel { u"auspost_parcel"_s, u"Parcel Post"_s, u"100x150"_s, u"auspost"_s,
    u"domestic"_s };
// No entry is called Gone, so a mapping to that name is what makes the row say its printer is not
// connected.
const QList<PrinterInfo> printers { { u"Label_4x6"_s, true, u"available"_s },
    { u"Office"_s, false, u"available"_s } };

// Makes a log entry for the parcel type with no queue state filled in here. Success then reads
// "Printed just now"; failure reads "Didn't print: " and the error, or "unknown error" when the
// error is null or empty.
PrintLogEntry job(bool success, std::optional<QString> error = std::nullopt)
{
    PrintLogEntry entry = PrintLogEntry::make(u"j1"_s, parcel.key);
    entry.success = success;
    entry.error = std::move(error);
    return entry;
}

// A job the scheduler took, as it last described it.
PrintLogEntry followed(const QString& state, QStringList reasons = {}, std::optional<QString> message = {})
{
    // The entry starts as a success, so the state alone has to turn the line around: an "aborted"
    // job still reads "Didn't print" although success is true.
    PrintLogEntry entry = job(true);
    entry.jobState = state;
    entry.jobStateReasons = std::move(reasons);
    entry.jobStateMessage = std::move(message);
    return entry;
}

// Names the queue the job went to. It is the queue the status test marks as stopped, for the case
// where a waiting job reports its printer's pause.
PrintLogEntry onLabelPrinter(PrintLogEntry entry)
{
    entry.printerName = u"Label_4x6"_s;
    return entry;
}

// Several cases meet more than one condition at once, which is what pins the order. "printed" maps
// to Gone and still expects "Printed just now", so a recent job comes before an absent printer.
TEST(MappingRow, StatusLineFirstMatchWins)
{
    struct Case {
        const char* name;
        LabelTypeRow row;
        std::optional<PrinterMapping> mapping;
        std::optional<PrintLogEntry> recentJob;
        MappingRow::Status expected;
    };
    const PrinterMapping gone { u"Gone"_s, std::nullopt, std::nullopt };
    const PrinterMapping office { u"Office"_s, std::nullopt, std::nullopt };
    // With neither carrier nor paper there is nothing to describe, and the status is an empty text
    // without a symbol.
    LabelTypeRow bare = parcel;
    bare.carrier.reset();
    bare.paperHint.reset();
    // The hint is empty here, not null. Both must count as no paper, or the line would end in a
    // dangling separator after the carrier.
    LabelTypeRow carrierOnly = parcel;
    carrierOnly.paperHint = u""_s;
    // A carrier key without a display name is shown as the key itself, and a paper hint that is
    // not width by height, such as A6, is shown unchanged. 100x150, by contrast, becomes "100 ×
    // 150 mm".
    LabelTypeRow unknownCarrier = parcel;
    unknownCarrier.carrier = u"ups"_s;
    unknownCarrier.paperHint = u"A6"_s;
    const PrinterMapping label { u"Label_4x6"_s, std::nullopt, std::nullopt };
    // For failed jobs a reason the row has words for, such as media-empty, gives the text. In the
    // stopped case connecting-to-device does not, so the printer's own message is used instead.
    // Jobs still under way carry no symbol.
    const Case cases[] {
        { "printed", parcel, gone, job(true), { Symbol::checkmarkCircle, u"Printed just now"_s } },
        { "completed", parcel, office, followed(u"completed"_s),
            { Symbol::checkmarkCircle, u"Printed just now"_s } },
        { "still printing", parcel, office, followed(u"processing"_s), { std::nullopt, u"Printing…"_s } },
        { "waiting", parcel, office, followed(u"pending"_s), { std::nullopt, u"Printing…"_s } },
        { "held", parcel, office, followed(u"held"_s, { u"job-hold-until-specified"_s }),
            { std::nullopt, u"Held in the print queue"_s } },
        { "out of labels", parcel, office, followed(u"aborted"_s, { u"media-empty"_s, u"aborted-by-system"_s }),
            { Symbol::xmarkOctagon, u"Didn't print: out of labels"_s } },
        { "stopped, in the printer's words", parcel, office,
            followed(u"stopped"_s, { u"connecting-to-device"_s }, u"The printer is not responding."_s),
            { Symbol::xmarkOctagon, u"Didn't print: The printer is not responding."_s } },
        { "canceled", parcel, office, followed(u"canceled"_s, { u"job-canceled-by-user"_s }),
            { Symbol::xmarkOctagon, u"Didn't print: canceled"_s } },
        { "paused printer", parcel, label, std::nullopt, { Symbol::warningTriangle, u"Paused"_s } },
        // A job waiting on a paused printer says so, not "Printing…".
        { "waiting on a paused printer", parcel, label, onLabelPrinter(followed(u"pending"_s)),
            { Symbol::warningTriangle, u"Waiting — paused"_s } },
        { "failed with text", parcel, office, job(false, u"Printer 'Office' is offline."_s),
            { Symbol::xmarkOctagon, u"Didn't print: Printer 'Office' is offline."_s } },
        { "failed without text", parcel, office, job(false),
            { Symbol::xmarkOctagon, u"Didn't print: unknown error"_s } },
        { "failed with empty text", parcel, office, job(false, u""_s),
            { Symbol::xmarkOctagon, u"Didn't print: unknown error"_s } },
        { "printer gone", parcel, gone, std::nullopt,
            { Symbol::warningTriangle, u"Printer not connected to this computer"_s } },
        { "carrier and paper", parcel, office, std::nullopt,
            { std::nullopt, u"Australia Post · 100 × 150 mm"_s } },
        { "carrier only", carrierOnly, std::nullopt, std::nullopt, { std::nullopt, u"Australia Post"_s } },
        { "unknown carrier, other paper", unknownCarrier, std::nullopt, std::nullopt,
            { std::nullopt, u"ups · A6"_s } },
        { "nothing to say", bare, office, std::nullopt, { std::nullopt, u""_s } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<PrinterInfo> listed = printers;
        // The first printer is paused in all cases, also those mapped to Office, so the cases also
        // show that one printer's pause stays out of another printer's line.
        listed[0].state = QueueState { QueueState::Kind::stopped, { u"paused"_s }, true };
        EXPECT_EQ(MappingRow::status(c.row, c.mapping, listed, c.recentJob), c.expected);
    }
}

// The row's last label that didn't print keeps its line, after the hint
// and ahead of the row's usual line.
TEST(MappingRow, TheLastFailureKeepsItsLine)
{
    widgetTestApp();
    const PrinterMapping office { u"Office"_s, std::nullopt, std::nullopt };
    PrintLogEntry failure = followed(u"aborted"_s, { u"media-empty"_s });
    // The time is built as local time and stored as UTC, so the line must convert it back to show
    // 14:02. This holds in whatever time zone the test runs.
    failure.timestamp = QDateTime(QDate(2026, 3, 5), QTime(14, 2, 30)).toUTC();
    const QDateTime sameDay = QDateTime(QDate(2026, 3, 5), QTime(18, 0));
    // The expected time follows the running locale, with seconds taken out where its short format
    // has them. The 30 seconds in the timestamp make a leftover visible: 14:02:30 would not match
    // 14:02.
    const QString at = QLocale().toString(QTime(14, 2), QLocale().timeFormat(QLocale::ShortFormat).remove(u":ss"_s));
    // This checks the expected text itself: a locale that writes seconds another way stops here
    // and not in a puzzling mismatch below.
    EXPECT_FALSE(at.contains(u"30"_s));
    EXPECT_EQ(MappingRow::failureLine(failure, sameDay).toStdString(),
        (u"Last label didn't print: out of labels · "_s + at).toStdString());
    // On the day of the failure the time is enough; from the next day the date goes before it.
    EXPECT_EQ(MappingRow::failureLine(failure, sameDay.addDays(1)).toStdString(),
        (u"Last label didn't print: out of labels · 5 Mar "_s + at).toStdString());
    // Only the part before the first separator is compared, because this entry's timestamp is not
    // set by the test.
    EXPECT_EQ(MappingRow::failureLine(job(false, u"Printer 'Office' is offline."_s), sameDay)
                  .section(u" · "_s, 0, 0),
        u"Last label didn't print: Printer 'Office' is offline."_s);

    // The last failure is a separate argument from the recent job, which is null here. No current
    // time is passed in, so the text is checked by its beginning only.
    const MappingRow::Status line
        = MappingRow::status(parcel, office, printers, std::nullopt, failure);
    EXPECT_EQ(line.symbol, Symbol::xmarkOctagon);
    EXPECT_TRUE(line.dismissible);
    EXPECT_TRUE(line.text.startsWith(u"Last label didn't print: out of labels · "_s));
    // The six-second hint of a new job comes first.
    EXPECT_EQ(MappingRow::status(parcel, office, printers, job(true), failure).text, u"Printed just now"_s);

    // The host is declared before the row so that it is destroyed after it. The other way round,
    // the host would delete its child, which lives on the stack.
    QWidget host;
    MappingRow row(parcel, office, printers, std::nullopt, [](const auto&) {}, {}, &host);
    // The dismiss button can only count as visible once its whole chain of parents is shown.
    host.show();
    int dismissed = 0;
    row.setLastFailure(failure, [&]() { ++dismissed; });
    EXPECT_EQ(row.statusText(), line.text);
    EXPECT_TRUE(row.dismissButton().isVisible());
    EXPECT_EQ(row.dismissButton().accessibleName(), u"Dismiss the failure of Parcel Post"_s);
    row.dismissButton().click();
    EXPECT_EQ(dismissed, 1);
    // A null failure takes the line and its button away together, and the row falls back to its
    // usual text.
    row.setLastFailure(std::nullopt, {});
    EXPECT_EQ(row.statusText(), u"Australia Post · 100 × 150 mm"_s);
    EXPECT_FALSE(row.dismissButton().isVisible());
    // A screen reader names the picker by what it is for.
    EXPECT_EQ(row.picker().accessibleName(), u"Printer for Parcel Post"_s);
}

// The printer comes from the choice, the orientation from the current mapping, and the paper from
// the current mapping or else from the hint. So Old, A6, landscape with Office chosen gives
// Office, A6, landscape, even though the hint says 100x150.
TEST(MappingRow, ChoosingAPrinterKeepsPaperAndOrientation)
{
    struct Case {
        const char* name;
        std::optional<QString> hint;
        std::optional<PrinterMapping> current;
        std::optional<QString> chosen;
        std::optional<PrinterMapping> expected;
    };
    const Case cases[] {
        { "first choice takes the hint", u"100x150"_s, std::nullopt, u"Office"_s,
            PrinterMapping { u"Office"_s, u"100x150"_s, std::nullopt } },
        { "no hint, no paper", std::nullopt, std::nullopt, u"Office"_s,
            PrinterMapping { u"Office"_s, std::nullopt, std::nullopt } },
        { "current paper wins over the hint", u"100x150"_s,
            PrinterMapping { u"Old"_s, u"A6"_s, u"landscape"_s }, u"Office"_s,
            PrinterMapping { u"Office"_s, u"A6"_s, u"landscape"_s } },
        { "mapping without paper takes the hint", u"100x150"_s,
            PrinterMapping { u"Old"_s, std::nullopt, u"portrait"_s }, u"Office"_s,
            PrinterMapping { u"Office"_s, u"100x150"_s, u"portrait"_s } },
        { "None removes", u"100x150"_s, PrinterMapping { u"Old"_s, u"A6"_s, std::nullopt }, std::nullopt,
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LabelTypeRow row = parcel;
        row.paperHint = c.hint;
        EXPECT_EQ(MappingRow::mappingForChoice(row, c.current, c.chosen), c.expected);
    }
}

// What the picker and the two commands should look like for one mapping. A mapped printer that is
// not listed tells the two flags apart: it can be removed, since a mapping exists, but not test
// printed.
struct PickerCase {
    const char* name;
    std::optional<PrinterMapping> mapping;
    QStringList entries; // separator shown as "---"
    QString selected;
    bool canTestPrint;
    bool canRemove;
};

TEST(MappingRow, PickerEntriesAndMenuFollowTheMapping)
{
    widgetTestApp();
    const PickerCase cases[] {
        { "unmapped", std::nullopt, { u"None"_s, u"---"_s, u"Label_4x6"_s, u"Office"_s }, u"None"_s, false,
            false },
        { "mapped", PrinterMapping { u"Office"_s, std::nullopt, std::nullopt },
            { u"None"_s, u"---"_s, u"Label_4x6"_s, u"Office"_s }, u"Office"_s, true, true },
        { "printer gone", PrinterMapping { u"Gone"_s, std::nullopt, std::nullopt },
            { u"None"_s, u"---"_s, u"Label_4x6"_s, u"Office"_s, u"Gone (not connected)"_s },
            u"Gone (not connected)"_s, false, true },
    };
    for (const PickerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removal is reported as a null mapping, so the list of optionals keeps "removed" (one
        // null element) apart from "nothing reported" (no elements).
        std::vector<std::optional<PrinterMapping>> changes;
        int testPrints = 0;
        MappingRow row(
            parcel, c.mapping, printers, std::nullopt,
            [&](const std::optional<PrinterMapping>& m) { changes.push_back(m); }, [&]() { ++testPrints; });
        QStringList entries;
        for (int i = 0; i < row.picker().count(); ++i) {
            // QComboBox marks a separator by this accessible description, and its item text is no
            // help in telling it from an entry.
            const bool separator
                = row.picker().itemData(i, Qt::AccessibleDescriptionRole).toString() == u"separator";
            entries << (separator ? u"---"_s : row.picker().itemText(i));
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(row.picker().currentText(), c.selected);
        EXPECT_EQ(row.printTestPageAction().isEnabled(), c.canTestPrint);
        EXPECT_EQ(row.removePrinterAction().isEnabled(), c.canRemove);

        // Triggering a disabled action emits nothing, so both are triggered in each case and the
        // counts below show which were really live.
        row.printTestPageAction().trigger();
        row.removePrinterAction().trigger();
        EXPECT_EQ(testPrints, c.canTestPrint ? 1 : 0);
        EXPECT_EQ(changes,
            c.canRemove ? std::vector<std::optional<PrinterMapping>> { std::nullopt }
                        : std::vector<std::optional<PrinterMapping>> {});
    }
}

// A row on screen with its changes recorded.
struct ShownRow {
    // The two records are declared before the row because its callbacks write to them: members are
    // built in this order and destroyed in reverse, so the records outlive the row.
    std::vector<std::optional<PrinterMapping>> changes;
    int testPrints = 0;
    MappingRow row;

    // The callbacks capture this, so the object has to stay where it was built. The widget member
    // already rules out copying it.
    explicit ShownRow(const std::optional<PrinterMapping>& mapping, const QList<PrinterInfo>& list = printers,
        const LabelTypeRow& labelType = parcel)
        : row(
            labelType, mapping, list, std::nullopt,
            [this](const std::optional<PrinterMapping>& m) { changes.push_back(m); }, [this]() { ++testPrints; })
    {
        row.resize(520, row.sizeHint().height());
        row.show();
        // Widgets get keyboard focus only in the active window, and the tests ask for hasFocus()
        // and send keys.
        QApplication::setActiveWindow(&row);
    }
    // A list still open, for instance after a failed assertion, is closed before the row goes, so
    // it cannot hang over into the next test.
    ~ShownRow() { row.picker().hidePopup(); }
};

TEST(MappingRow, WheelAndArrowKeysOverAClosedPickerChangeNothing)
{
    widgetTestApp();
    ShownRow shown(PrinterMapping { u"Office"_s, std::nullopt, std::nullopt });
    QComboBox& picker = shown.row.picker();
    // Starting without focus is what gives the hasFocus() check after the wheel its meaning.
    picker.clearFocus();
    // One notch is 120. Office is the last entry, so a notch down could not move the choice
    // anyway; the notch up is the one that would step to Label_4x6 if the picker reacted.
    for (const int delta : { -120, 120, -120, -120 }) {
        const QPointF at(picker.width() / 2.0, picker.height() / 2.0);
        QWheelEvent wheel(at, picker.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(&picker, &wheel);
        EXPECT_FALSE(wheel.isAccepted()) << "the wheel goes on to the form";
    }
    EXPECT_EQ(picker.currentText(), u"Office");
    EXPECT_FALSE(picker.hasFocus()) << "the wheel gives no focus";
    // StrongFocus takes focus by Tab and click. QComboBox starts out with WheelFocus, which would
    // also take it by the wheel.
    EXPECT_EQ(picker.focusPolicy(), Qt::StrongFocus);

    // Keys that would step through the entries open the list instead.
    picker.setFocus();
    // The letter stands for type-ahead: "l" would otherwise jump to Label_4x6. It needs its text
    // as well as its key code, since searching works on the text.
    for (const int key : { int(Qt::Key_Up), int(Qt::Key_Down), int(Qt::Key_Home), int(Qt::Key_End), int(Qt::Key_L) }) {
        SCOPED_TRACE(key);
        pressKey(&picker, Qt::Key(key), Qt::NoModifier, key == Qt::Key_L ? u"l"_s : QString());
        EXPECT_TRUE(picker.view()->isVisible());
        picker.hidePopup();
        EXPECT_EQ(picker.currentText(), u"Office");
    }
    EXPECT_TRUE(shown.changes.empty());

    // A choice made in the open list is what changes the mapping.
    picker.showPopup();
    const int none = picker.findText(u"None"_s);
    // This only moves the highlight in the open list; the Return key below is what makes it a
    // choice.
    picker.view()->setCurrentIndex(picker.model()->index(none, 0));
    pressKey(picker.view(), Qt::Key_Return);
    // This has to be an assertion that stops the test, as front() on an empty vector is undefined.
    ASSERT_EQ(shown.changes.size(), 1u);
    EXPECT_EQ(shown.changes.front(), std::nullopt);
}

TEST(MappingRow, CommandsOpenFromThePickerByMouseMenuKeyAndShiftF10)
{
    widgetTestApp();
    ShownRow shown(PrinterMapping { u"Office"_s, std::nullopt, std::nullopt });
    QComboBox& picker = shown.row.picker();
    QMenu& menu = shown.row.commandMenu();
    struct Case {
        const char* name;
        std::function<void()> ask;
    };
    const Case cases[] {
        { "right click on the picker",
            [&] {
                QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), picker.mapToGlobal(QPoint(5, 5)));
                QApplication::sendEvent(&picker, &click);
            } },
        { "right click on the name",
            [&] {
                // The event goes to the row itself and not to the picker, so the row must open the
                // same menu on its own.
                QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), shown.row.mapToGlobal(QPoint(5, 5)));
                QApplication::sendEvent(&shown.row, &click);
            } },
        { "Menu key", [&] { pressKey(&picker, Qt::Key_Menu); } },
        { "Shift+F10", [&] { pressKey(&picker, Qt::Key_F10, Qt::ShiftModifier); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picker.setFocus();
        c.ask();
        // The menu is already up when ask() returns, so it must be opened without blocking. A call
        // to exec() would hold the test inside ask() until somebody closed the menu.
        ASSERT_TRUE(menu.isVisible());
        const QList<QAction*> actions = menu.actions();
        ASSERT_EQ(actions.size(), 2);
        EXPECT_EQ(actions[0]->text(), u"Print Test Page");
        EXPECT_EQ(actions[1]->text(), u"Remove Printer");
        // Hidden again so the next case cannot pass on a menu this one left open.
        menu.hide();
    }
    // The keyboard picks a command from the open menu.
    pressKey(&picker, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(menu.isVisible());
    // Highlighting alone runs nothing; Return triggers the active action. Test printing is enabled
    // here because Office is in the list.
    menu.setActiveAction(&shown.row.printTestPageAction());
    pressKey(&menu, Qt::Key_Return);
    EXPECT_EQ(shown.testPrints, 1);
    EXPECT_TRUE(shown.changes.empty());
}

TEST(MappingRow, UpdatesInPlaceKeepingFocusAndAnOpenList)
{
    widgetTestApp();
    ShownRow shown(PrinterMapping { u"Office"_s, std::nullopt, std::nullopt });
    QComboBox& picker = shown.row.picker();
    picker.setFocus();
    picker.showPopup();
    ASSERT_TRUE(picker.view()->isVisible());

    // A job, a printer that came and went, the mapping removed elsewhere.
    shown.row.update(PrinterMapping { u"Office"_s, std::nullopt, std::nullopt }, printers, job(true));
    EXPECT_EQ(shown.row.statusText(), u"Printed just now");
    EXPECT_TRUE(picker.view()->isVisible());
    QList<PrinterInfo> more = printers;
    more.append({ u"ZPL_Raw"_s, false, u"available"_s });
    shown.row.update(PrinterMapping { u"Office"_s, std::nullopt, std::nullopt }, more, std::nullopt);
    // Five entries: None, the separator, the two usual printers and the one just added.
    EXPECT_EQ(picker.count(), 5);
    EXPECT_EQ(picker.currentText(), u"Office");
    shown.row.update(std::nullopt, more, std::nullopt);
    EXPECT_EQ(picker.currentText(), u"None");
    // The picker must be the same object after the updates. A rebuilt one would lose focus and its
    // open list, and leave the reference held here dangling.
    EXPECT_EQ(&shown.row.picker(), &picker);
    picker.hidePopup();
    // Asks the row which child last took focus, which does not depend on the window still being
    // active after the popup closed.
    EXPECT_EQ(shown.row.focusWidget(), &picker);
    EXPECT_TRUE(shown.changes.empty()) << "updates are not choices";

    // A printer's state word shows after its name and survives an update.
    shown.row.setPrinterStateWord(u"Office"_s, u"paused"_s);
    shown.row.update(PrinterMapping { u"Office"_s, std::nullopt, std::nullopt }, more, std::nullopt);
    EXPECT_EQ(picker.currentText(), u"Office (paused)");
    shown.row.setPrinterStateWord(u"Office"_s, QString());
    EXPECT_EQ(picker.currentText(), u"Office");
}

TEST(MappingRow, FitsItsWidthWhateverTheTexts)
{
    widgetTestApp();
    const QString longName = u"International Express Parcel with Signature on Delivery and Extra Cover "_s
                             u"for Fragile Goods"_s;
    const QString longPrinter = u"Warehouse_Dock_3_Zebra_ZT410_Thermal_Transfer_300dpi_Second_Floor"_s;
    LabelTypeRow named = parcel;
    named.displayName = longName;
    // The yardstick for the widths: usual name, short printer names and no job.
    ShownRow plain(std::nullopt);
    ShownRow wide(PrinterMapping { longPrinter, std::nullopt, std::nullopt },
        { { longPrinter, false, u"available"_s } }, named);
    wide.row.update(PrinterMapping { longPrinter, std::nullopt, std::nullopt }, { { longPrinter, false, u"available"_s } },
        job(false, u"Printer '"_s + longPrinter + u"' stopped: the ribbon is out and the head is open, "_s
                u"so nothing can print until someone fixes it."_s));

    // Pickers are one width, from the font, whatever their entries.
    EXPECT_EQ(wide.row.picker().sizeHint().width(), plain.row.picker().sizeHint().width());
    // The long name, printer and message must not raise the minimum width, or a narrow window
    // could no longer hold the row.
    EXPECT_LT(wide.row.minimumSizeHint().width(), 400);
    // At most the status symbol wider: the texts add nothing.
    EXPECT_LE(wide.row.sizeHint().width(), plain.row.sizeHint().width() + 30);
    // Cut texts keep their whole wording as hover help.
    settledGrab(wide.row);
    // The labels are found by object name, so these two names are part of what the row must keep.
    const auto* name = wide.row.findChild<QLabel*>(u"labelTypeName"_s);
    const auto* status = wide.row.findChild<QLabel*>(u"statusText"_s);
    ASSERT_TRUE(name && status);
    EXPECT_TRUE(name->text().endsWith(u"…"_s)) << name->text().toStdString();
    EXPECT_EQ(name->toolTip(), longName);
    EXPECT_TRUE(status->text().endsWith(u"…"_s)) << status->text().toStdString();
    EXPECT_TRUE(status->toolTip().startsWith(u"Didn't print: Printer '"_s));
    EXPECT_EQ(wide.row.picker().toolTip(), longPrinter);

    // A printer that is gone keeps "(not connected)" in sight in the closed
    // picker, its name cut in the middle.
    ShownRow gone(PrinterMapping { longPrinter, std::nullopt, std::nullopt }, {}, parcel);
    settledGrab(gone.row);
    // currentText() would return the whole entry; shownText() is what the closed picker has room
    // for. Cutting at the end would lose the "(not connected)" suffix first.
    const QString shown = gone.row.picker().shownText();
    EXPECT_TRUE(shown.endsWith(u"(not connected)"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"…"_s)) << shown.toStdString();
    EXPECT_LT(gone.row.picker().fontMetrics().horizontalAdvance(shown), gone.row.picker().width());
}

// This label type has no carrier or paper, so its status starts out empty. The row has to reserve
// the line's height all the same, or a list of rows would jump when a job fails.
TEST(MappingRow, KeepsItsHeightWhenTheStatusLineComesAndGoes)
{
    widgetTestApp();
    LabelTypeRow bare = parcel;
    bare.carrier.reset();
    bare.paperHint.reset();
    ShownRow shown(std::nullopt, printers, bare);
    settledGrab(shown.row);
    const int without = shown.row.sizeHint().height();
    shown.row.update(std::nullopt, printers, job(false, u"Printer 'Office' is offline."_s));
    settledGrab(shown.row);
    EXPECT_EQ(shown.row.sizeHint().height(), without);
}

// Stored errors may name another platform, and the wording is changed only for display: "on this
// Mac" becomes "on this computer". There is no mapping here, so a job's line shows for an unmapped
// type too.
TEST(MappingRow, SpeaksOfThisComputer)
{
    widgetTestApp();
    const struct {
        QString error;
        QString shown;
    } cases[] {
        { u"Printer 'Office' is no longer installed on this Mac."_s,
            u"Didn't print: Printer 'Office' is no longer installed on this computer."_s },
        { u"macOS rejected the print operation."_s,
            u"Didn't print: The CUPS print system rejected the print operation."_s },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MappingRow::status(parcel, std::nullopt, printers, job(false, c.error)).text, c.shown);
    }
}

} // namespace

namespace {

TEST(MappingRow, ARawQueueIsNamedAsSuchAndTakesTheLabelPrintersResolution)
{
    widgetTestApp();
    QList<PrinterInfo> list = printers;
    PrinterInfo raw { u"ZPL_Raw"_s, false, u"available"_s };
    // The flag gives the queue its "(label printer, raw)" suffix and its resolution picker;
    // Office, without it, gets neither.
    raw.raw = true;
    list.append(raw);
    ShownRow shown(PrinterMapping { u"Office"_s, u"100x150"_s, std::nullopt }, list);
    QComboBox& picker = shown.row.picker();
    // Entries are looked up by their data, which is the bare queue name, because the visible text
    // carries suffixes.
    EXPECT_EQ(picker.itemText(picker.findData(u"ZPL_Raw"_s)), u"ZPL_Raw (label printer, raw)");
    EXPECT_EQ(picker.itemText(picker.findData(u"Office"_s)), u"Office");
    // A state word joins the same brackets in lower case: "Paused" becomes ", paused".
    EXPECT_EQ(MappingRow::entryText(raw, u"Paused"_s), u"ZPL_Raw (label printer, raw, paused)");
    EXPECT_FALSE(shown.row.resolutionPicker().isVisible()) << "a driver knows its printer's resolution";

    // Chosen: the resolution shows, 203 dpi unless the mapping says else,
    // and a choice keeps the rest of the mapping.
    shown.row.update(PrinterMapping { u"ZPL_Raw"_s, u"100x150"_s, std::nullopt }, list, std::nullopt);
    QComboBox& resolution = shown.row.resolutionPicker();
    EXPECT_TRUE(resolution.isVisible());
    EXPECT_EQ(resolution.currentText(), u"203 dpi");
    // QComboBox emits activated only when a person chooses, not on setCurrentIndex(), so the
    // helper sends the signal itself to complete the choice.
    const auto choose = [&](const QString& text) {
        const int index = resolution.findText(text);
        resolution.setCurrentIndex(index);
        Q_EMIT resolution.activated(index);
    };
    choose(u"300 dpi"_s);
    ASSERT_EQ(shown.changes.size(), 1u);
    PrinterMapping expected { u"ZPL_Raw"_s, u"100x150"_s, std::nullopt };
    expected.resolution = 300;
    EXPECT_EQ(shown.changes.back(), expected);
    // The callback merely records, so the test hands the new mapping back, as the row's owner
    // would, before making the next choice.
    shown.row.update(expected, list, std::nullopt);
    EXPECT_EQ(resolution.currentText(), u"300 dpi");
    choose(u"203 dpi"_s);
    ASSERT_EQ(shown.changes.size(), 2u);
    // The default has one stored form, no resolution at all, so equal mappings compare equal. The
    // outer parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(shown.changes.back(), (PrinterMapping { u"ZPL_Raw"_s, u"100x150"_s, std::nullopt }))
        << "203 dpi is the mapping without a resolution";
    // Another printer keeps the resolution in the mapping, unseen.
    EXPECT_EQ(MappingRow::mappingForChoice(parcel, expected, u"Office"_s)->resolution, 300);
}

} // namespace
