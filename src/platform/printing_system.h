#pragma once

#include <QString>
#include <QStringList>

// The installed printers as the printing system (CUPS) lists them. The
// printing code extends this with paper lists and job submission.
class PrintingSystem {
public:
    virtual ~PrintingSystem() = default;
    // Destination names in the system's order ("name/instance" for instances).
    virtual QStringList printerNames() = 0;
    // The default destination's name, or empty when there is none.
    virtual QString defaultPrinterName() = 0;
};
