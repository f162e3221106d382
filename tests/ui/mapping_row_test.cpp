#include "mapping_row.h"
#include "widget_test_app.h"

#include <QAction>
#include <QComboBox>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

const LabelTypeRow parcel { u"auspost_parcel"_s, u"Parcel Post"_s, u"100x150"_s, u"auspost"_s,
    u"domestic"_s };
const QList<PrinterInfo> printers { { u"Label_4x6"_s, true, u"available"_s },
    { u"Office"_s, false, u"available"_s } };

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
    PrintLogEntry entry = job(true);
    entry.jobState = state;
    entry.jobStateReasons = std::move(reasons);
    entry.jobStateMessage = std::move(message);
    return entry;
}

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
    LabelTypeRow bare = parcel;
    bare.carrier.reset();
    bare.paperHint.reset();
    LabelTypeRow carrierOnly = parcel;
    carrierOnly.paperHint = u""_s;
    LabelTypeRow unknownCarrier = parcel;
    unknownCarrier.carrier = u"ups"_s;
    unknownCarrier.paperHint = u"A6"_s;
    const PrinterMapping label { u"Label_4x6"_s, std::nullopt, std::nullopt };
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
        listed[0].state = QueueState { QueueState::Kind::stopped, { u"paused"_s }, true };
        EXPECT_EQ(MappingRow::status(c.row, c.mapping, listed, c.recentJob), c.expected);
    }
}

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
        std::vector<std::optional<PrinterMapping>> changes;
        int testPrints = 0;
        MappingRow row(
            parcel, c.mapping, printers, std::nullopt,
            [&](const std::optional<PrinterMapping>& m) { changes.push_back(m); }, [&]() { ++testPrints; });
        QStringList entries;
        for (int i = 0; i < row.picker().count(); ++i) {
            const bool separator
                = row.picker().itemData(i, Qt::AccessibleDescriptionRole).toString() == u"separator";
            entries << (separator ? u"---"_s : row.picker().itemText(i));
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(row.picker().currentText(), c.selected);
        EXPECT_EQ(row.printTestPageAction().isEnabled(), c.canTestPrint);
        EXPECT_EQ(row.removePrinterAction().isEnabled(), c.canRemove);

        row.printTestPageAction().trigger();
        row.removePrinterAction().trigger();
        EXPECT_EQ(testPrints, c.canTestPrint ? 1 : 0);
        EXPECT_EQ(changes,
            c.canRemove ? std::vector<std::optional<PrinterMapping>> { std::nullopt }
                        : std::vector<std::optional<PrinterMapping>> {});
    }
}

} // namespace
