#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ActivityTableModel;
class LabelPrinting;
class PrintLogStore;
class QLabel;
class QStackedWidget;
class QTableView;
class QToolButton;

// The activity log: a table of every print attempt, newest first, that
// follows the log live, and its export to a JSON file. Never changes the log.
class ActivityPane : public QWidget {
    Q_OBJECT
public:
    // Asks where to save, given the suggested file name; none on cancel.
    using FileChooser = std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName)>;

    explicit ActivityPane(PrintLogStore& store, QWidget* parent = nullptr);

    // The system's save dialog, for files of the suggested name's kind
    // (JSON or CSV) only.
    static std::optional<QString> chooseWithDialog(QWidget* parent, const QString& suggestedName);
    // Where the export dialog opens: the user's documents folder, else
    // downloads, else home; never the process's working directory.
    static QString exportFolder();
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    // Offers Print Again for the selected job, through `printing`.
    void setLabelPrinting(LabelPrinting* printing);

    // Asks for a file, then writes the log as it is after the dialog closed.
    void exportLogs();
    void exportLogsAsCsv();

    QString subtitle() const;
    QTableView& table() { return *m_table; }
    QToolButton& exportButton() { return *m_export; }
    QToolButton& printAgainButton() { return *m_printAgain; }
    // Prints the selected job's label again; its outcome shows above the
    // table.
    void printAgainSelected();
    QString printAgainMessage() const;
    QToolButton& exportCsvButton() { return *m_exportCsv; }
    bool showsPlaceholder() const;
    // The alert of the last failed export while it is up.
    QMessageBox* exportAlert() const { return m_exportAlert; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void updatePrintAgain();
    void showPrintAgainMessage(const QString& text, bool isError);
    void exportAs(bool csv);
    // Narrows the label type and order columns when the table is too narrow
    // for every column, so the printer or error keeps room without
    // scrolling sideways.
    void fitColumns();

    PrintLogStore& m_store;
    FileChooser m_chooseFile = &ActivityPane::chooseWithDialog;
    ActivityTableModel* m_model = nullptr;
    QLabel* m_subtitle = nullptr;
    QToolButton* m_export = nullptr;
    QToolButton* m_printAgain = nullptr;
    QLabel* m_printAgainMessage = nullptr;
    LabelPrinting* m_printing = nullptr;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    QToolButton* m_exportCsv = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_placeholder = nullptr;
    QTableView* m_table = nullptr;
    QPointer<QMessageBox> m_exportAlert;
    int m_labelTypeMinimum = 0;
    int m_orderMinimum = 0;
    bool m_fitting = false;
    int m_lastColumnMinimum = 0;
};
