#pragma once

#include <QAbstractTableModel>

class PrintLogStore;
struct PrintLogEntry;

// The activity log as a table of five columns (time, result, order, label
// type, printer or error), read straight from the store; a new entry is
// inserted at the top without resetting the table.
class ActivityTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { time, result, order, labelType, printerOrError, columnCount_ };

    explicit ActivityTableModel(PrintLogStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The time column's text: day, abbreviated month, hour, minute and
    // second in the user's locale.
    static QString formatTime(const QDateTime& timestamp);
    // The hover help of the time and label type: a reprint's mark and how
    // long the job took to reach each stage.
    static QString timingsText(const PrintLogEntry& entry);

private:
    void entryAdded(int droppedOldest);

    PrintLogStore& m_store;
    // The rows the view has been told about; the entries stay in the store.
    int m_rows = 0;
};
