// Label printers the scheduler sees without a queue, in the printers pane
// over the real services and a private scheduler whose fake USB backend
// finds a Zebra ZD420: listed, added as a raw queue in one click, then
// printed to; and refused, with the way to get the right, where the user
// may not add printers.
#include "printers_pane.h"

#include "fake_quarvel_process.h"
#include "label_printer_setup.h"
#include "label_printers_section.h"
#include "label_printing.h"
#include "mapping_row.h"
#include "mapping_store.h"
#include "mappings_form.h"
#include "pane_fixture.h"
#include "print_log_store.h"
#include "printer_manager.h"
#include "printer_picker.h"
#include "private_cups.h"
#include "security_manager.h"
#include "zpl_graphic.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

const QString zebra = u"Zebra ZD420"_s;

// Besides its own members it uses the services that PaneFixture holds. C++ destroys this class's
// members before those of the base, so without TearDown the services would outlive the scheduler
// they talk to.
class LabelPrinterSetupTest : public PaneFixture {
protected:
    // Returns void because gtest's ASSERT macros can only be used in a function that does. The
    // scheduler runs before the services are made, so whatever they ask of CUPS goes to the
    // private one from the start.
    void start(PrivateCups::Options options = {})
    {
        ASSERT_TRUE(service.start()) << service.output().toStdString();
        ASSERT_TRUE(cups.start(options)) << cups.error().toStdString();
        makeServices();
        services->mappingStore().update([&](AgentConfig& c) { c.serverUrlOverride = service.baseUrl(); });
        const auto issued = service.issueToken();
        ASSERT_TRUE(issued);
        services->securityManager().storeToken(issued->token);
        // One cached label type is enough to give the mappings form its ap_parcel row. Its size,
        // 100x150, is what the printed width is later checked against.
        services->mappingStore().setLabelTypeCache(
            { LabelTypeRow { u"ap_parcel"_s, u"Parcel Post"_s, u"100x150"_s, u"auspost"_s, u"domestic"_s } });
        pane = std::make_unique<PrintersPane>(*services);
        pane->resize(720, 560);
        pane->show();
    }
    // The pane was built on a reference to the services, so it goes first. The scheduler stops
    // last, once nothing here can still ask it anything.
    void TearDown() override
    {
        pane.reset();
        services.reset();
        cups.stop();
    }
    LabelPrintersSection& section() { return pane->labelPrinters(); }
    QStringList queues()
    {
        // lpstat -e prints one queue name to a line, and SkipEmptyParts drops the empty piece
        // after the last newline, which would otherwise count as a queue.
        return QString::fromUtf8(cups.run(u"lpstat"_s, { u"-e"_s }).out).split(u'\n', Qt::SkipEmptyParts);
    }
    bool found()
    {
        // The backends have a few seconds; the look then ends.
        return waitUntil([&] { return section().shownNames() == QStringList { zebra }; }, 30000);
    }

    FakeQuarvelProcess service;
    PrivateCups cups;
    std::unique_ptr<PrintersPane> pane;
};

// These rules are static functions over a DeviceInfo, so the test needs neither the fixture nor a
// scheduler.
TEST(LabelPrinterSetupRules, WhatCountsAsALabelPrinterAndHowItsQueueIsNamed)
{
    struct Case {
        const char* name;
        DeviceInfo device;
        bool label;
    };
    // The language may stand under CMD or COMMAND SET and anywhere in its list, as in "EPL,ZPL
    // II". Without a device id, the model text can decide. The file entry claims ZPL in both
    // places and is still refused.
    const Case cases[] {
        { "ZPL in the id", { u"usb://Zebra/ZD420?serial=1"_s, u"direct"_s, u"Zebra ZD420"_s, {}, u"MFG:Zebra;MDL:ZD420;CMD:ZPL;"_s }, true },
        { "ZPL among languages", { u"usb://Zebra/ZT410"_s, u"direct"_s, u"Zebra ZT410"_s, {}, u"MANUFACTURER:Zebra;COMMAND SET:EPL,ZPL II;MODEL:ZT410;"_s }, true },
        { "ZPL in the model", { u"socket://10.0.0.9"_s, u"network"_s, u"Zebra ZPL Label Printer"_s, {}, {} }, true },
        { "office printer", { u"usb://HP/LaserJet"_s, u"direct"_s, u"HP LaserJet"_s, {}, u"MFG:HP;CMD:PCL,PJL,PDF;"_s }, false },
        { "a backend's own entry", { u"socket"_s, u"network"_s, u"Unknown"_s, u"AppSocket/HP JetDirect"_s, {} }, false },
        { "a file", { u"file:///tmp/x"_s, u"file"_s, u"ZPL"_s, {}, u"CMD:ZPL;"_s }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelPrinterSetup::isLabelPrinter(c.device), c.label) << c.name;

    const DeviceInfo zd420 = cases[0].device;
    EXPECT_EQ(LabelPrinterSetup::queueNameFor(zd420, {}), u"Zebra_ZD420");
    // Taken names are compared without regard to case, as CUPS does with queue names, so
    // zebra_zd420 already occupies Zebra_ZD420 and the suffix _2 is added.
    EXPECT_EQ(LabelPrinterSetup::queueNameFor(zd420, { u"zebra_zd420"_s }), u"Zebra_ZD420_2");
    // Outer spaces go, and the slash, the space and the run " #" each become one underscore. The
    // final 2 comes from the model text here, not from counting, since no names are taken.
    DeviceInfo odd { u"usb://x"_s, u"direct"_s, u"  Zebra/ZD 420 #2 "_s, {}, u"CMD:ZPL;"_s };
    EXPECT_EQ(LabelPrinterSetup::queueNameFor(odd, {}), u"Zebra_ZD_420_2");
    // A model of "Unknown" says nothing, so the name is put together from MFG and MDL in the
    // device id.
    DeviceInfo unnamed { u"usb://x"_s, u"direct"_s, u"Unknown"_s, {}, u"MFG:Zebra;MDL:GK420d;CMD:ZPL;"_s };
    EXPECT_EQ(LabelPrinterSetup::shownName(unnamed), u"Zebra GK420d");
    // Nothing usable is left of "///", and a queue needs a name, so the fixed one is used.
    EXPECT_EQ(LabelPrinterSetup::queueNameFor(DeviceInfo { u"usb://x"_s, u"direct"_s, u"///"_s, {}, {} }, {}),
        u"Label_Printer");
}

TEST_F(LabelPrinterSetupTest, AFoundLabelPrinterIsAddedAsARawQueueAndPrints)
{
    start();
    ASSERT_TRUE(found()) << section().shownNames().join(u", "_s).toStdString();
    QPushButton* add = section().addButton(zebra);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->text(), u"Add as Label Printer");
    // Checked before the click, so that finding the queue afterwards proves the click made it.
    EXPECT_FALSE(queues().contains(u"Zebra_ZD420"_s));
    saveScreenshot(*pane, u"printers-pane-label-printer-found"_s);

    add->click();
    ASSERT_TRUE(waitUntil([&] { return section().messageText().startsWith(u"Added Zebra_ZD420"_s); }, 30000))
        << section().messageText().toStdString();
    EXPECT_TRUE(queues().contains(u"Zebra_ZD420"_s));
    // Listed as a raw label printer, and found no more.
    ASSERT_TRUE(waitUntil([&] {
        // A queue that is not listed yet and one listed without the raw flag both give false, so
        // the wait ends only when both hold.
        for (const PrinterInfo& printer : services->printerManager().printers()) {
            if (printer.name == u"Zebra_ZD420")
                return printer.raw;
        }
        return false;
    }, 15000));
    // The look must have ended too, so that the empty list is its result and not a state in
    // passing.
    ASSERT_TRUE(waitUntil([&] { return !services->labelPrinterSetup().isLooking() && section().shownNames().isEmpty(); }, 30000));
    MappingRow* row = pane->mappingsForm()->row(u"ap_parcel"_s);
    ASSERT_TRUE(row);
    PrinterPicker& picker = row->picker();
    ASSERT_TRUE(waitUntil([&] { return picker.findText(u"Zebra_ZD420 (label printer, raw)"_s) >= 0; }));
    const int index = picker.findText(u"Zebra_ZD420 (label printer, raw)"_s);
    picker.setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // signal is sent by hand to have the mapping stored.
    Q_EMIT picker.activated(index);
    ASSERT_EQ(services->mappingStore().config().mappings.at(u"ap_parcel"_s).printerName, u"Zebra_ZD420");
    ASSERT_TRUE(waitUntil([&] { return row->resolutionPicker().isVisible(); }));
    EXPECT_EQ(row->resolutionPicker().currentText(), u"203 dpi");
    // Closed, the picker keeps the name whole and says "raw".
    EXPECT_EQ(picker.shownText(), u"Zebra_ZD420 (raw)");
    saveScreenshot(*pane, u"printers-pane-label-printer-added"_s);

    // The window's test page reaches the printer as ZPL.
    ASSERT_TRUE(waitUntil([&] { return row->printTestPageAction().isEnabled(); }));
    row->printTestPageAction().trigger();
    ASSERT_TRUE(waitUntil([&] { return row->statusText() == u"Printed just now"; }, 30000)) << row->statusText().toStdString();
    const auto zpl = cups.waitForOutput(u"usb-Zebra-ZD420.zpl"_s);
    ASSERT_TRUE(zpl);
    // ^XA opens a label format in ZPL.
    EXPECT_TRUE(zpl->startsWith("^XA"));
    QString error;
    const auto graphic = decodeZplGraphic(*zpl, &error);
    ASSERT_TRUE(graphic) << error.toStdString();
    // 100 mm / 25.4 * 203 dpi is 799.2, so 799 whole dots.
    EXPECT_EQ(graphic->printWidth, 799) << "100 mm at 203 dpi";
    // A blank label would decode just as well, so some ink is asked for.
    EXPECT_GT(graphic->image.blackDots(0, 0, graphic->printWidth, graphic->labelLength), 500);
}

TEST_F(LabelPrinterSetupTest, WithoutTheRightToAddPrintersTheWindowSaysHowAndNothingIsMade)
{
    start({ .refuseAdministration = true });
    // Only adding is refused: the printer is still found and offered.
    ASSERT_TRUE(found());
    section().addButton(zebra)->click();
    ASSERT_TRUE(waitUntil([&] { return services->labelPrinterSetup().problem().has_value(); }, 30000));
    const QString message = section().messageText();
    EXPECT_TRUE(message.startsWith(u"This user may not add printers."_s)) << message.toStdString();
    EXPECT_TRUE(message.contains(u"lpadmin group"_s));
    EXPECT_FALSE(queues().contains(u"Zebra_ZD420"_s)) << "nothing half made";
    // The count catches a queue made under another name, which the check by name would miss.
    EXPECT_EQ(queues().size(), 3);
    EXPECT_EQ(section().shownNames(), QStringList { zebra }) << "still there to add once allowed";
    EXPECT_TRUE(section().addButton(zebra)->isEnabled());
    saveScreenshot(*pane, u"printers-pane-label-printer-not-allowed"_s);
}

} // namespace
