/*
 * Exercises the activity pane and its export through real widgets over the print log of
 * UiTestServices. Tests build records with entry(), append them to the log and read the outcome
 * back from the table's model, the header, the subtitle or the exported file; cell() is the shared
 * way into the model. The log and the table both put the newest record first, so the last one
 * appended is expected in row 0. The export tests swap the file dialog for a lambda, which has to
 * be set before the button is clicked because the click runs the whole export.
 */
#include "activity_pane.h"

#include "activity_export.h"
#include "activity_table_model.h"
#include "text_styles.h"
#include "print_log_store.h"
#include "ui_test_services.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTableView>
#include <QTimeZone>
#include <QStyle>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// Makes a log record with a fixed moment, so expected cells and CSV lines can be written out as
// plain text. Job state, order number and finish time are left for the caller to set when a test
// needs them.
PrintLogEntry entry(
    const QString& labelType, bool success, std::optional<QString> printer, std::optional<QString> error)
{
    // The job id follows from the label type: ups_ground gives job-ups_ground, the value the CSV
    // test expects in its jobId column.
    PrintLogEntry e = PrintLogEntry::make(u"job-"_s + labelType, labelType);
    // Stated in UTC so that the exported time reads 2025-03-05T14:07:09Z whatever the zone of the
    // machine.
    e.timestamp = QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9), Qt::UTC);
    e.success = success;
    e.printerName = std::move(printer);
    e.error = std::move(error);
    return e;
}

// Reads one cell as text. A role without data gives an invalid QVariant, which toString() turns
// into an empty string, so an expected empty text also passes when the model has nothing to say
// for that role.
QString cell(QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

// Checks the look of the pane before any job: texts, an empty subtitle, an export button that
// explains itself but cannot be pressed, and the placeholder picture.
TEST(ActivityPaneTest, EmptyLogShowsThePlaceholder)
{
    // Declared before the pane so that it outlives it: locals are destroyed in reverse order, and
    // the pane follows this store.
    UiTestServices services;
    ActivityPane pane(services->printLogStore());
    pane.resize(560, 440);
    pane.show();
    EXPECT_TRUE(pane.showsPlaceholder());
    EXPECT_EQ(pane.findChild<QLabel*>(u"placeholderTitle"_s)->text(), u"No print jobs yet"_s);
    EXPECT_EQ(pane.findChild<QLabel*>(u"placeholderDescription"_s)->text(),
        u"Jobs appear here when Quarvel sends a label to this computer."_s);
    EXPECT_EQ(pane.subtitle(), QString());
    EXPECT_FALSE(pane.exportButton().isEnabled());
    EXPECT_EQ(pane.exportButton().text(), u"Export"_s);
    EXPECT_EQ(pane.exportButton().toolTip(), u"Export the activity log as JSON"_s);

    // Its picture is drawn at the screen's density: full size and centred
    // in every look.
    const QImage picture = settledGrab(pane);
    const auto* icon = pane.findChild<QLabel*>(u"placeholderIcon"_s);
    ASSERT_TRUE(icon);
    // Widget geometry is in logical pixels while the grabbed picture is in device pixels. At a
    // ratio of 2, an icon at (100, 50) is found at (200, 100) in the picture, so position and size
    // are both scaled before the crop.
    const qreal dpr = picture.devicePixelRatio();
    const QRect area(icon->mapTo(&pane, QPoint(0, 0)) * dpr, icon->size() * dpr);
    // The corner pixel of the icon's area serves as the background colour, so the picture must
    // leave that corner free.
    const QRect ink = inkBox(picture.copy(area), picture.pixelColor(area.topLeft()));
    // At a ratio of 2 the bound is 57.6 device pixels. A picture left at 48 device pixels, looking
    // half its size on such a screen, would fail here although it passes at a ratio of 1.
    EXPECT_GE(ink.width(), 0.6 * 48 * dpr) << "at " << dpr << "x";
    // The centre of the ink is relative to the crop, so the crop's own offset is added before
    // dividing back to logical pixels. In a pane 560 wide it must lie within 3 of 280.
    EXPECT_LE(std::abs((area.x() + ink.center().x()) / dpr - pane.width() / 2.0), 3.0);
    saveScreenshot(pane, u"activity-empty"_s);
}

// Runs a set of jobs through the model and compares each row's texts, tooltips, icon and colour,
// then an update in place, then the limits on column widths.
TEST(ActivityPaneTest, TableColumnsAndCells)
{
    // One job and what its row must show. The lastHelp and resultHelp texts are tooltips, and
    // failed says whether the result cell has a colour of its own.
    struct Case {
        PrintLogEntry entry;
        QString result;
        QString last;
        QString lastHelp;
        bool failed;
        QString resultHelp;
    };
    // Taken by the scheduler, then what it said of the job.
    const auto followed = [](PrintLogEntry e, const QString& state, QStringList reasons) {
        // Takes the record by value, so the caller's entry stays as it was and the changed copy is
        // returned.
        e.jobState = state;
        e.jobStateReasons = std::move(reasons);
        // Only the end states among the cases get a finish time; the "processing" job is still
        // under way and keeps none.
        if (state == u"completed" || state == u"aborted")
            e.finishedAt = e.timestamp.addSecs(2);
        return e;
    };
    // A failure logged with the window's rendering beside the browser's.
    PrintLogEntry rendered = entry(u"ups_2day"_s, false, u"Zebra_ZD421"_s, u"macOS rejected the print operation."_s);
    // Where both texts are present the table shows this one, in the cell as well as in both
    // tooltips; the wording in the error field does not appear.
    rendered.windowError = u"The CUPS print system rejected the print operation."_s;
    // A case's position in the array is the row it is expected in. The job state outranks the
    // success flag: the aborted job was accepted, with success true, yet must read "Failed", and
    // the processing one reads "Printing" instead of "Printed". The reason media-empty is expected
    // in a worker's words, as "out of labels" after the printer's name.
    const Case cases[] {
        { entry(u"ups_ground"_s, true, u"Zebra_ZD421"_s, std::nullopt), u"Printed"_s, u"Zebra_ZD421"_s,
            u"Zebra_ZD421"_s, false, u"Sent to the printer"_s },
        // The error wins over the printer.
        { entry(u"fedex_2day"_s, false, u"Zebra_ZD421"_s, u"Printer not found"_s), u"Failed"_s,
            u"Printer not found"_s, u"Printer not found"_s, true, u"Didn't print: Printer not found"_s },
        { entry(u"usps_priority"_s, false, std::nullopt, std::nullopt), u"Failed"_s, u"—"_s, u""_s, true,
            u"Didn't print: unknown error"_s },
        { rendered, u"Failed"_s, u"The CUPS print system rejected the print operation."_s,
            u"The CUPS print system rejected the print operation."_s, true,
            u"Didn't print: The CUPS print system rejected the print operation."_s },
        { followed(entry(u"dhl_express"_s, true, u"Zebra_ZD421"_s, std::nullopt), u"aborted"_s,
              { u"media-empty"_s, u"aborted-by-system"_s }),
            u"Failed"_s, u"Zebra_ZD421: out of labels"_s,
            u"Zebra_ZD421: out of labels"_s, true, u"Didn't print: out of labels (aborted)"_s },
        { followed(entry(u"ups_next_day"_s, true, u"Zebra_ZD421"_s, std::nullopt), u"processing"_s, {}),
            u"Printing"_s, u"Zebra_ZD421"_s, u"Zebra_ZD421"_s, false, u"Printing"_s },
    };
    UiTestServices services;
    PrintLogStore& log = services->printLogStore();
    // Appended from last to first, because the newest record takes the top row; this way case 0
    // ends up in row 0.
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
        PrintLogEntry e = it->entry;
        // The base() of a reverse iterator points one past its element, hence the minus one. On
        // the first pass base() is the end of the array, the distance is 6 and the order number
        // becomes #105, which is what row 5 is compared with.
        e.orderNumber = u"#10%1"_s.arg(std::distance(std::begin(cases), it.base()) - 1);
        log.append(e);
    }
    ActivityPane pane(log);
    QAbstractItemModel& model = *pane.table().model();

    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList { u"Time"_s, u"Result"_s, u"Order"_s, u"Label type"_s, u"Printer / error"_s }));
    // Fatal on a mismatch, since the loop below pairs row numbers with cases and would read rows
    // that are not there.
    ASSERT_EQ(model.rowCount(), int(std::size(cases)));
    EXPECT_EQ(pane.subtitle(), u"Last 6 jobs"_s);

    for (int row = 0; row < int(std::size(cases)); ++row) {
        const Case& c = cases[row];
        // Adds the label type to any failure inside the loop, which otherwise would not tell which
        // row it came from.
        SCOPED_TRACE(c.entry.labelType.toStdString());
        using Column = ActivityTableModel::Column;
        EXPECT_EQ(cell(model, row, Column::time), ActivityTableModel::formatTime(c.entry.timestamp));
        EXPECT_EQ(cell(model, row, Column::result), c.result);
        // The result cell needs an icon in each state, not just for failures; a null icon would
        // leave its text alone in the cell.
        EXPECT_FALSE(model.data(model.index(row, Column::result), Qt::DecorationRole).value<QIcon>().isNull());
        // The log's order number, which a worker searches by.
        EXPECT_EQ(cell(model, row, Column::order), u"#10%1"_s.arg(row));
        EXPECT_EQ(cell(model, row, Column::labelType), c.entry.labelType);
        EXPECT_EQ(cell(model, row, Column::printerOrError), c.last);
        EXPECT_EQ(cell(model, row, Column::printerOrError, Qt::ToolTipRole), c.lastHelp);
        // A failure is not dimmed: its reason is in the text colour, and
        // "Failed" stands out in red that reads on the table.
        EXPECT_FALSE(model.data(model.index(row, Column::printerOrError), Qt::ForegroundRole).isValid());
        const QVariant resultColour = model.data(model.index(row, Column::result), Qt::ForegroundRole);
        // A row that did not fail must return no colour at all, so the view draws it with its own
        // text colour.
        EXPECT_EQ(resultColour.isValid(), c.failed);
        if (c.failed) {
            // Measured against the palette's Base, the background of the table, so a red that is
            // legible on white but not in a dark look is caught when the tests run in that look.
            EXPECT_GE(TextStyles::contrastRatio(resultColour.value<QBrush>().color(),
                          QApplication::palette().color(QPalette::Base)),
                4.5);
        }
        EXPECT_EQ(cell(model, row, Column::result, Qt::ToolTipRole), c.resultHelp);
    }
    // The scheduler's later word reaches the row in place.
    log.update(log.entries().at(5).id, [](PrintLogEntry& e) { e.jobState = u"completed"_s; });
    // Row 5 is the job that was "processing". Its tooltip changes to "Printed" too, unlike row 0,
    // where no scheduler state is known and the tooltip only claims "Sent to the printer".
    EXPECT_EQ(cell(model, 5, 1), u"Printed"_s);
    EXPECT_EQ(cell(model, 5, 1, Qt::ToolTipRole), u"Printed"_s);
    EXPECT_TRUE(ActivityTableModel::formatTime(cases[0].entry.timestamp).contains(u":09"_s))
        << "the time carries its seconds";

    // Columns keep to their widths when dragged: never narrower than their
    // texts, never far wider.
    QHeaderView& header = *pane.table().horizontalHeader();
    // The bounds are computed from the table's own font, so they hold whatever font the machine
    // uses.
    const QFontMetrics metrics = pane.table().fontMetrics();
    const int timeText = metrics.horizontalAdvance(cell(model, 0, 0));
    // The result cell has an icon beside its text, so the width of the text alone would be too low
    // a bound.
    const int resultText = metrics.horizontalAdvance(u"Printed"_s) + 16;
    // The size is read back straight after the call, so the limit has to act while the section is
    // being resized, not in a later layout pass.
    header.resizeSection(0, 400);
    EXPECT_LT(header.sectionSize(0), 400);
    header.resizeSection(0, 10);
    EXPECT_GT(header.sectionSize(0), timeText);
    header.resizeSection(1, 10);
    EXPECT_GT(header.sectionSize(1), resultText);
    header.resizeSection(1, 400);
    EXPECT_LT(header.sectionSize(1), 400);
    // A width inside the limits must be kept to the pixel; only the 500 asked for next is cut
    // down.
    header.resizeSection(ActivityTableModel::labelType, 130);
    EXPECT_EQ(header.sectionSize(ActivityTableModel::labelType), 130);
    header.resizeSection(ActivityTableModel::labelType, 500);
    EXPECT_LT(header.sectionSize(ActivityTableModel::labelType), 500);
    for (const int column : { 0, 1, 2, 3 })
        header.resizeSection(column, 0); // back to the smallest that fits

    pane.resize(640, 440);
    pane.show();
    saveScreenshot(pane, u"activity-entries"_s);
}

// The subtitle keeps the plural even for a single job.
TEST(ActivityPaneTest, SubtitleSaysJobsForOne)
{
    UiTestServices services;
    ActivityPane pane(services->printLogStore());
    // Appended after the pane was built, so the subtitle, the export button and the placeholder
    // must all follow the store without the pane being made anew.
    services->printLogStore().append(entry(u"ups_ground"_s, true, u"Office"_s, std::nullopt));
    EXPECT_EQ(pane.subtitle(), u"Last 1 jobs"_s);
    EXPECT_TRUE(pane.exportButton().isEnabled());
    EXPECT_FALSE(pane.showsPlaceholder());
}

// A new job lands at the top without resetting the table; at the cap the
// oldest row leaves from the bottom.
TEST(ActivityPaneTest, NewJobIsInsertedInPlace)
{
    UiTestServices services;
    PrintLogStore& log = services->printLogStore();
    // Fills the log to its limit with old-0 as the oldest record, so that one more append has to
    // push something out.
    for (int i = 0; i < PrintLogStore::capacity; ++i)
        log.append(entry(u"old-%1"_s.arg(i), true, u"Office"_s, std::nullopt));
    ActivityPane pane(log);
    QAbstractItemModel& model = *pane.table().model();
    int resets = 0;
    std::vector<int> inserted;
    std::vector<int> removed;
    // Connected after the log is full and the pane is built, so the lists below record the effect
    // of the single append and nothing of the setup. A reset would still show the right rows, but
    // lose the view's selection and scroll position, which is why it is counted.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&]() { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int) { inserted.push_back(first); });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
        [&](const QModelIndex&, int first, int) { removed.push_back(first); });

    log.append(entry(u"newest"_s, true, u"Office"_s, std::nullopt));

    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, std::vector<int> { 0 });
    // The index also fixes the order of the two changes. With 200 rows the oldest is row 199; had
    // the new row gone in first, the oldest would have moved to 200 and that number would be
    // reported.
    EXPECT_EQ(removed, std::vector<int> { PrintLogStore::capacity - 1 });
    EXPECT_EQ(model.rowCount(), PrintLogStore::capacity);
    EXPECT_EQ(cell(model, 0, ActivityTableModel::labelType), u"newest"_s);
    // old-0 has left, so old-1 is now the last row.
    EXPECT_EQ(cell(model, PrintLogStore::capacity - 1, ActivityTableModel::labelType), u"old-1"_s);
    EXPECT_EQ(pane.subtitle(), u"Last 200 jobs"_s);
}

// The date in the suggested name comes from the moment in UTC, whatever zone the given QDateTime
// carries.
TEST(ActivityPaneTest, SuggestedNameCarriesTheUtcDate)
{
    struct Case {
        QDateTime now;
        QString name;
    };
    // The zone offsets are in seconds. 23:30 on the 5th at five hours west is 04:30 UTC on the
    // 6th, and 00:30 on the 6th at two hours east is 22:30 UTC on the 5th. A name built from the
    // local date would get both wrong.
    const Case cases[] {
        { QDateTime(QDate(2025, 3, 5), QTime(12, 0), Qt::UTC), u"lumetra-log-2025-03-05.json"_s },
        // Just before midnight west of UTC: already tomorrow in UTC.
        { QDateTime(QDate(2025, 3, 5), QTime(23, 30), QTimeZone(-5 * 3600)),
            u"lumetra-log-2025-03-06.json"_s },
        // Just after midnight east of UTC: still yesterday in UTC.
        { QDateTime(QDate(2025, 3, 6), QTime(0, 30), QTimeZone(2 * 3600)), u"lumetra-log-2025-03-05.json"_s },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActivityExport::suggestedFileName(c.now), c.name)
            << c.now.toString(Qt::ISODate).toStdString();
}

// The entries must be read after the chooser returns; a copy taken when the button was pressed
// would miss a job that arrives while the user picks a name.
TEST(ActivityPaneTest, ExportWritesTheLogAsItIsAfterTheDialog)
{
    UiTestServices services;
    PrintLogStore& log = services->printLogStore();
    log.append(entry(u"ups_ground"_s, true, u"Office"_s, std::nullopt));
    ActivityPane pane(log);
    const QString target = services.path(u"export.json"_s);
    QString suggested;
    // Stands in for the save dialog: it gets the suggested name and returns the chosen path.
    // Appending in here changes the log at the very point where the real dialog would be waiting.
    pane.setFileChooser([&](QWidget*, const QString& name) -> std::optional<QString> {
        suggested = name;
        // A job arrives while the dialog is open.
        log.append(entry(u"fedex_2day"_s, false, std::nullopt, u"Printer not found"_s));
        return target;
    });
    // The click runs the export to its end before returning, so the name and the file can be
    // checked at once, without an event loop.
    pane.exportButton().click();

    EXPECT_EQ(suggested, ActivityExport::suggestedFileName(QDateTime::currentDateTimeUtc()));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Looks for a brace indented by four spaces and a key by eight, the layout of an object inside
    // an indented array.
    EXPECT_TRUE(bytes.contains("\n    {\n        \"")) << "pretty-printed, one key per line";
    const QJsonArray exported = QJsonDocument::fromJson(bytes).array();
    ASSERT_EQ(exported.size(), 2);
    // The file keeps the log's order, newest first, and reading each object back must give a
    // record equal to the original, so no field may be lost on the way.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(PrintLogEntry::fromJson(exported.at(i).toObject()), log.entries().at(i)) << i;
    EXPECT_EQ(exported.at(0).toObject().value(u"labelType"_s), u"fedex_2day"_s);
    EXPECT_FALSE(exported.at(0).toObject().contains(u"printerName"_s)) << "absent fields are left out";
    // A successful export shows no message.
    EXPECT_EQ(pane.exportAlert(), nullptr);
}

// Each exported job says what became of it in the end, in JSON and in CSV;
// a cell that a spreadsheet would run as a formula is kept as text.
TEST(ActivityPaneTest, ExportCarriesTheFinalStateAsJsonAndCsv)
{
    UiTestServices services;
    PrintLogStore& log = services->printLogStore();
    // Accepted by the scheduler and then cancelled: success stays true, so only the job state can
    // make its outcome notPrinted.
    PrintLogEntry canceled = entry(u"ups_ground"_s, true, u"Label_4x6"_s, std::nullopt);
    canceled.orderNumber = u"#1002"_s;
    canceled.jobState = u"canceled"_s;
    canceled.jobStateReasons = QStringList { u"job-canceled-at-device"_s };
    // Three seconds after 14:07:09, hence the 14:07:12 in the finishedAt column below.
    canceled.finishedAt = canceled.timestamp.addSecs(3);
    PrintLogEntry printed = entry(u"fedex"_s, true, u"Label_4x6"_s, std::nullopt);
    // Tests two things in one cell: the leading equals sign that would start a formula, and quotes
    // that have to be escaped.
    printed.orderNumber = u"=HYPERLINK(\"x\")"_s;
    printed.jobState = u"completed"_s;
    // The comma in the label type would split the cell in two if it were written without quotes.
    PrintLogEntry refused = entry(u"dhl, express"_s, false, std::nullopt, u"Printer not found"_s);
    // Oldest first, so the cancelled job is expected at index 0, the printed one at 1 and the
    // refused one at 2.
    log.append(refused);
    log.append(printed);
    log.append(canceled);
    ActivityPane pane(log);

    const QString json = services.path(u"log.json"_s);
    pane.setFileChooser([&](QWidget*, const QString& name) -> std::optional<QString> {
        EXPECT_TRUE(name.endsWith(u".json"_s));
        return json;
    });
    pane.exportButton().click();
    QFile jsonFile(json);
    ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
    const QJsonArray exported = QJsonDocument::fromJson(jsonFile.readAll()).array();
    ASSERT_EQ(exported.size(), 3);
    EXPECT_EQ(exported[0].toObject().value(u"outcome"_s), u"notPrinted"_s);
    EXPECT_EQ(exported[0].toObject().value(u"outcomeReason"_s), u"canceled at the printer"_s);
    EXPECT_EQ(exported[0].toObject().value(u"jobState"_s), u"canceled"_s);
    EXPECT_EQ(exported[1].toObject().value(u"outcome"_s), u"printed"_s);
    // This job has no scheduler state; its outcome follows from the success flag and its reason is
    // the error text itself.
    EXPECT_EQ(exported[2].toObject().value(u"outcome"_s), u"notPrinted"_s);
    EXPECT_EQ(exported[2].toObject().value(u"outcomeReason"_s), u"Printer not found"_s);

    EXPECT_TRUE(pane.exportCsvButton().isEnabled());
    EXPECT_EQ(pane.exportCsvButton().text(), u"Export as CSV"_s);
    const QString csv = services.path(u"log.csv"_s);
    QString suggested;
    // Replaces the chooser of the JSON export; the same hook serves both buttons, and the
    // suggested name tells the formats apart.
    pane.setFileChooser([&](QWidget*, const QString& name) -> std::optional<QString> {
        suggested = name;
        return csv;
    });
    pane.exportCsvButton().click();
    EXPECT_EQ(suggested,
        ActivityExport::suggestedFileName(QDateTime::currentDateTimeUtc(), ActivityExport::Format::csv));
    EXPECT_TRUE(suggested.endsWith(u".csv"_s));
    QFile csvFile(csv);
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    // A byte order mark left after decoding would cling to the word "time" and break the
    // comparison of the header, so it is removed first. Rows end in CR LF, and the one after the
    // last row gives the empty fifth piece.
    const QStringList lines = QString::fromUtf8(csvFile.readAll()).remove(QChar(0xFEFF)).split(u"\r\n"_s);
    ASSERT_EQ(lines.size(), 5) << lines.join(u"|"_s).toStdString(); // header, 3 jobs, the last line break
    EXPECT_EQ(lines[0], u"time,order,labelType,printer,outcome,reason,jobState,finishedAt,jobId,carrier"_s);
    // The scheduler's job-canceled-at-device appears as readable text in the reason column, with
    // the bare state in the column after it. The record has no carrier, so the line ends in a
    // comma.
    EXPECT_EQ(lines[1],
        u"2025-03-05T14:07:09Z,#1002,ups_ground,Label_4x6,notPrinted,canceled at the printer,canceled,"
        u"2025-03-05T14:07:12Z,job-ups_ground,"_s);
    // The cell =HYPERLINK("x") first gets an apostrophe in front, so a spreadsheet takes it as
    // text. Its quotes are then doubled and the whole cell is put in quotes.
    EXPECT_TRUE(lines[2].startsWith(u"2025-03-05T14:07:09Z,\"'=HYPERLINK(\"\"x\"\")\",fedex,Label_4x6,printed,"_s))
        << lines[2].toStdString();
    // Missing values keep their place as empty cells: no order number before the label type, no
    // printer after it.
    EXPECT_TRUE(lines[3].startsWith(u"2025-03-05T14:07:09Z,,\"dhl, express\",,notPrinted,Printer not found,"_s))
        << lines[3].toStdString();
    EXPECT_EQ(lines[4], QString());
}

// Covers the two ways an export writes no file: the user backs out, which needs no message, and
// the write fails, which does.
TEST(ActivityPaneTest, ExportCancelledOrFailing)
{
    UiTestServices services;
    PrintLogStore& log = services->printLogStore();
    log.append(entry(u"ups_ground"_s, true, u"Office"_s, std::nullopt));
    ActivityPane pane(log);
    pane.show();

    // An empty optional is how the chooser reports a cancelled dialog.
    pane.setFileChooser([](QWidget*, const QString&) { return std::optional<QString>(); });
    pane.exportButton().click();
    EXPECT_EQ(pane.exportAlert(), nullptr) << "cancelling is silent";

    // The parent folder does not exist, so opening the file fails even for a user who may write
    // anywhere; a test based on permissions would depend on who runs it.
    const QString unwritable = services.path(u"no-such-folder/log.json"_s);
    pane.setFileChooser([&](QWidget*, const QString&) { return std::optional<QString>(unwritable); });
    pane.exportButton().click();
    // The click has returned while the alert is still up, so the alert does not block and can be
    // examined here.
    QMessageBox* alert = pane.exportAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), u"Couldn't export the log"_s);
    EXPECT_TRUE(alert->informativeText().startsWith(unwritable + u" could not be written: "_s))
        << alert->informativeText().toStdString();
    EXPECT_EQ(alert->buttons().size(), 1);
    EXPECT_FALSE(QFile::exists(unwritable));
    // A failed export must leave the log as it was.
    EXPECT_EQ(log.entries().size(), 1);
    saveScreenshot(*alert, u"activity-export-failed"_s);
    alert->buttons().constFirst()->click();
    // The closed alert is deleted through a deferred delete, which is carried out here instead of
    // waiting for the event loop. From here on the local pointer must not be used; the pane has to
    // report null by itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pane.exportAlert(), nullptr);
}

// A larger desktop font for one test: widths follow it.
class AppFont {
public:
    // Changes only the point size, on a copy of the current font, so family and style stay those
    // of the desktop.
    explicit AppFont(qreal points)
        : m_saved(QApplication::font())
    {
        QFont font = m_saved;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    // The font belongs to the whole application, so it is put back for the tests that follow in
    // the same process.
    ~AppFont() { QApplication::setFont(m_saved); }

private:
    QFont m_saved;
};

// Checks that the time and result columns are wide enough for cells and titles at a larger font,
// and that the table still fits a narrow pane.
TEST(ActivityPaneTest, ColumnsFitTheirTextsAtALargeFont)
{
    UiTestServices services;
    // Set before the pane is built, so the pane measures its columns in this font, and undone only
    // after the pane is gone.
    const AppFont large(12);
    // A second moment with two digits in month, day and hour, so the time column has to suit more
    // than the one fixed time of entry().
    PrintLogEntry late = entry(u"ap_parcel"_s, true, u"Office"_s, std::nullopt);
    late.timestamp = QDateTime(QDate(2026, 12, 16), QTime(19, 28, 58), Qt::UTC);
    services->printLogStore().append(late);
    services->printLogStore().append(entry(u"dhl_world"_s, false, std::nullopt, u"Printer 'X' is offline."_s));
    ActivityPane pane(services->printLogStore());
    pane.resize(760, 440);
    pane.show();
    // The picture itself is not used; the grab is taken so that the layout has settled before
    // widths are read.
    settledGrab(pane);
    auto* table = pane.findChild<QTableView*>();
    ASSERT_TRUE(table);
    QAbstractItemModel& model = *table->model();
    const QFontMetrics metrics = table->fontMetrics();
    // The style decides the size of the icon, so it is asked for here instead of assumed.
    const int icon = table->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, table);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString time = cell(model, row, ActivityTableModel::time);
        EXPECT_GT(table->columnWidth(ActivityTableModel::time), metrics.horizontalAdvance(time)) << time.toStdString();
        const QString result = cell(model, row, ActivityTableModel::result);
        EXPECT_GT(table->columnWidth(ActivityTableModel::result), metrics.horizontalAdvance(result) + icon)
            << result.toStdString();
    }
    const QHeaderView& header = *table->horizontalHeader();
    // Titles are drawn in the header's font, which can differ from that of the cells, so they are
    // measured with the header's own metrics.
    for (const int column : { int(ActivityTableModel::time), int(ActivityTableModel::result) }) {
        const QString title = model.headerData(column, Qt::Horizontal).toString();
        EXPECT_GT(header.sectionSize(column), header.fontMetrics().horizontalAdvance(title)) << title.toStdString();
    }

    // At the width the smallest window leaves the pane, the label type
    // column gives way: nothing scrolls sideways.
    pane.resize(560, 440);
    settledGrab(pane);
    // The header's length is the sum of its sections; once it exceeds the viewport, the table can
    // scroll sideways. One pixel of excess is let through. The message lists the five widths, to
    // show which column took too much.
    EXPECT_LE(header.length(), table->viewport()->width() + 1)
        << header.sectionSize(0) << " " << header.sectionSize(1) << " " << header.sectionSize(2) << " "
        << header.sectionSize(3) << " " << header.sectionSize(4);
    // Fitting must not be bought by squeezing the error text: about ten average characters have to
    // remain.
    EXPECT_GT(header.sectionSize(ActivityTableModel::printerOrError), metrics.averageCharWidth() * 10);
}

// Records whose error speaks of a Mac, with no separate text for the window, must be reworded by
// the table itself.
TEST(ActivityPaneTest, ErrorsSpeakOfThisComputer)
{
    UiTestServices services;
    services->printLogStore().append(
        entry(u"a"_s, false, u"Office"_s, u"Printer 'Office' is no longer installed on this Mac."_s));
    services->printLogStore().append(entry(u"b"_s, false, u"Office"_s, u"macOS rejected the print operation."_s));
    ActivityPane pane(services->printLogStore());
    auto* table = pane.findChild<QTableView*>();
    ASSERT_TRUE(table);
    QAbstractItemModel& model = *table->model();
    for (int row = 0; row < model.rowCount(); ++row) {
        // The tooltip repeats the text of the cell, so the wording has to be changed in both.
        for (const int role : { int(Qt::DisplayRole), int(Qt::ToolTipRole) }) {
            const QString text = cell(model, row, ActivityTableModel::printerOrError, role);
            // The search is case-sensitive and "macOS" does not contain "Mac", so both spellings
            // are looked for.
            EXPECT_FALSE(text.contains(u"Mac"_s) || text.contains(u"macOS"_s)) << text.toStdString();
        }
    }
    // Row 0 is label b, the later of the two.
    EXPECT_EQ(cell(model, 0, ActivityTableModel::printerOrError), u"The CUPS print system rejected the print operation.");
    EXPECT_EQ(cell(model, 1, ActivityTableModel::printerOrError),
        u"Printer 'Office' is no longer installed on this computer.");
}

// Builds the folders up from the least preferred to the most preferred; each new one must take
// over from the one before.
TEST(ActivityPaneTest, ExportOpensInDocumentsThenDownloadsThenHome)
{
    // No UiTestServices is made here, so the test asks for the application itself.
    widgetTestApp();
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // Qt looks for the user's folders through these variables. An empty home and a config folder
    // without user-dirs.dirs make it fall back to Documents and Downloads under HOME, so the
    // result does not depend on the real account.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s))); // no user-dirs.dirs
    // Neither folder exists yet, so a name that is merely configured is not enough; the home
    // folder is the answer.
    EXPECT_EQ(ActivityPane::exportFolder(), home.path());
    ASSERT_TRUE(QDir(home.path()).mkpath(u"Downloads"_s));
    EXPECT_EQ(ActivityPane::exportFolder(), home.filePath(u"Downloads"_s));
    ASSERT_TRUE(QDir(home.path()).mkpath(u"Documents"_s));
    EXPECT_EQ(ActivityPane::exportFolder(), home.filePath(u"Documents"_s));
    // A program started from a terminal must not offer the folder it happened to be started in.
    EXPECT_NE(ActivityPane::exportFolder(), QDir::currentPath());
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

} // namespace
