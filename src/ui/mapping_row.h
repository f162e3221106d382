#pragma once

#include "agent_config.h"
#include "print_log_entry.h"
#include "printer_manager.h"
#include "symbol_image.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QLabel;

// One label type of the mapping form: its name, a status line and the
// printer picker, with "Print Test Page" and "Remove Printer" on its
// context menu.
class MappingRow : public QWidget {
    Q_OBJECT
public:
    using Change = std::function<void(const std::optional<PrinterMapping>&)>;
    using TestPrint = std::function<void()>;

    // What the line under the name says; empty text when there is no line.
    struct Status {
        std::optional<Symbol> symbol;
        QString text;
        bool operator==(const Status&) const = default;
    };

    MappingRow(const LabelTypeRow& row, const std::optional<PrinterMapping>& mapping,
        const QList<PrinterInfo>& printers, const std::optional<PrintLogEntry>& recentJob, Change onChange,
        TestPrint onTestPrint, QWidget* parent = nullptr);

    // A mapping exists and no listed printer has its name.
    static bool assignedIsMissing(
        const std::optional<PrinterMapping>& mapping, const QList<PrinterInfo>& printers);
    // The first that applies: the recent job's outcome (as the print server
    // last told it), a missing printer, the printer's trouble, the carrier
    // and paper, nothing.
    static Status status(const LabelTypeRow& row, const std::optional<PrinterMapping>& mapping,
        const QList<PrinterInfo>& printers, const std::optional<PrintLogEntry>& recentJob);
    // The mapping stored when `printer` is chosen (none for "None"): the
    // current paper size, else the row's paper hint; the current orientation.
    static std::optional<PrinterMapping> mappingForChoice(const LabelTypeRow& row,
        const std::optional<PrinterMapping>& current, const std::optional<QString>& printer);

    const LabelTypeRow& labelType() const { return m_row; }
    QString statusText() const;
    QComboBox& picker() const { return *m_picker; }
    QAction& printTestPageAction() const { return *m_printTestPage; }
    QAction& removePrinterAction() const { return *m_removePrinter; }

private:
    void chose(int index);

    LabelTypeRow m_row;
    std::optional<PrinterMapping> m_mapping;
    Change m_onChange;
    QLabel* m_statusText = nullptr;
    QComboBox* m_picker = nullptr;
    QAction* m_printTestPage = nullptr;
    QAction* m_removePrinter = nullptr;
};
