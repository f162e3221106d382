#pragma once

#include "agent_config.h"
#include "print_log_entry.h"
#include "printer_manager.h"
#include "printer_picker.h"
#include "symbol_image.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QAbstractButton;
class QAction;
class QComboBox;
class QToolButton;
class QLabel;
class QMenu;

// One label type of the mapping form: its name, a status line and the
// printer picker, with "Print Test Page" and "Remove Printer" on the
// context menu of the row and of its picker (mouse, Menu key, Shift+F10).
// Everything it shows is updated in place, so an open picker or the focus
// survives a new job, a printer change or a new mapping.
class MappingRow : public QWidget {
    Q_OBJECT
public:
    using Change = std::function<void(const std::optional<PrinterMapping>&)>;
    using TestPrint = std::function<void()>;

    // What the line under the name says; empty text when there is no line.
    struct Status {
        std::optional<Symbol> symbol;
        QString text;
        // The line tells of a label that didn't print; the user may put it away.
        bool dismissible = false;
        bool operator==(const Status&) const = default;
    };

    MappingRow(const LabelTypeRow& row, const std::optional<PrinterMapping>& mapping,
        const QList<PrinterInfo>& printers, const std::optional<PrintLogEntry>& recentJob, Change onChange,
        TestPrint onTestPrint, QWidget* parent = nullptr);

    // A mapping exists and no listed printer has its name.
    static bool assignedIsMissing(
        const std::optional<PrinterMapping>& mapping, const QList<PrinterInfo>& printers);
    // The first that applies: the recent job's outcome (as the print server
    // last told it), the row's last label that didn't print, a missing
    // printer, the printer's trouble, the carrier and paper, nothing.
    static Status status(const LabelTypeRow& row, const std::optional<PrinterMapping>& mapping,
        const QList<PrinterInfo>& printers, const std::optional<PrintLogEntry>& recentJob,
        const std::optional<PrintLogEntry>& lastFailure = std::nullopt);
    // "Last label didn't print: out of labels · 14:02".
    static QString failureLine(const PrintLogEntry& failure, const QDateTime& now = QDateTime::currentDateTime());
    // The mapping stored when `printer` is chosen (none for "None"): the
    // current paper size, else the row's paper hint; the current orientation.
    static std::optional<PrinterMapping> mappingForChoice(const LabelTypeRow& row,
        const std::optional<PrinterMapping>& current, const std::optional<QString>& printer);

    // Brings the row up to date in place: picker entries and selection,
    // commands, status line.
    void update(const std::optional<PrinterMapping>& mapping, const QList<PrinterInfo>& printers,
        const std::optional<PrintLogEntry>& recentJob);
    // Sets the line under the name in place.
    void setStatus(const Status& status);
    // The row's last label that didn't print, kept on its line until a
    // later one prints or the user dismisses it (`onDismiss`).
    void setLastFailure(const std::optional<PrintLogEntry>& failure, std::function<void()> onDismiss);
    QAbstractButton& dismissButton() const;
    // A short word about a printer's state ("paused", "offline"), shown
    // after its name in the picker; empty takes it away.
    void setPrinterStateWord(const QString& printer, const QString& word);

    const LabelTypeRow& labelType() const { return m_row; }
    QString statusText() const;
    Status shownStatus() const { return m_status; }
    PrinterPicker& picker() const;
    // The label printer's resolution, shown while the chosen printer is on
    // a raw queue.
    QComboBox& resolutionPicker() const { return *m_resolution; }
    // A printer's entry in the picker: its name, with "label printer, raw"
    // and its state word in brackets where they apply.
    static QString entryText(const PrinterInfo& printer, const QString& stateWord);
    QMenu& commandMenu() const { return *m_menu; }
    QAction& printTestPageAction() const { return *m_printTestPage; }
    QAction& removePrinterAction() const { return *m_removePrinter; }

private:
    void chose(int index);
    void fillPicker();
    void updateResolution();
    void showCommands(QWidget* from, const QPoint& at);

    LabelTypeRow m_row;
    std::optional<PrinterMapping> m_mapping;
    QList<PrinterInfo> m_printers;
    QHash<QString, QString> m_stateWords;
    Status m_status;
    Change m_onChange;
    ElidedLabel* m_name = nullptr;
    QWidget* m_statusLine = nullptr;
    QLabel* m_statusIcon = nullptr;
    QToolButton* m_dismiss = nullptr;
    std::optional<PrintLogEntry> m_lastFailure;
    std::optional<PrintLogEntry> m_recentJob;
    std::function<void()> m_onDismiss;
    ElidedLabel* m_statusText = nullptr;
    PrinterPicker* m_picker = nullptr;
    QComboBox* m_resolution = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_printTestPage = nullptr;
    QAction* m_removePrinter = nullptr;
};
