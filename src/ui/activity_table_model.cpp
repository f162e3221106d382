/*
 * Serves the print log to a table view without copying it: each cell is worked out from the
 * store's entry when the view asks for it. The row count is the one thing kept here, and it
 * follows what the view has been told rather than what the store holds. A new entry reaches the
 * view through entryAdded(), which first removes the rows that fell off the bottom and then
 * inserts one at the top. A changed entry becomes a dataChanged over its whole row, as one new job
 * state can alter the result, the printer text and the hover help together.
 */
#include "activity_table_model.h"

#include "job_state_text.h"
#include "print_log_store.h"
#include "text_styles.h"
#include "ui_pictures.h"
#include "window_wording.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>

using namespace Qt::StringLiterals;

ActivityTableModel::ActivityTableModel(PrintLogStore& store, QObject* parent)
    : QAbstractTableModel(parent)
    , m_store(store)
    , m_rows(int(store.entries().size()))
{
    connect(&store, &PrintLogStore::entryAdded, this, &ActivityTableModel::entryAdded);
    connect(&store, &PrintLogStore::entryUpdated, this, [this](int row) {
        // A row the view has not been told about yet is skipped; it is read fresh once it is
        // inserted.
        if (row < m_rows)
            Q_EMIT dataChanged(index(row, 0), index(row, columnCount_ - 1));
    });
}

int ActivityTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : m_rows;
}

int ActivityTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QString ActivityTableModel::formatTime(const QDateTime& timestamp)
{
    const QLocale locale;
    // The locale's short time names hour, minute and AM/PM; add seconds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // In "h:mm AP" the minutes start at 2, so ":ss" goes in at 4 and gives "h:mm:ss AP". A format
    // without "mm", or one that already holds an "s", stays as it is.
    const qsizetype minutes = timeFormat.indexOf(QStringLiteral("mm"));
    if (minutes >= 0 && !timeFormat.contains(QLatin1Char('s')))
        timeFormat.insert(minutes + 2, QStringLiteral(":ss"));
    return locale.toString(timestamp.toLocalTime(), QStringLiteral("d MMM ") + timeFormat);
}

namespace {
QString duration(qint64 ms)
{
    // 850 gives "850 ms", 2340 gives "2.3 s" with the locale's decimal sign, and 125000 gives "2
    // min 5 s": 125000 / 60000 is 2, and the remaining 5000 ms are 5 s.
    if (ms < 1000)
        return u"%1 ms"_s.arg(ms);
    if (ms < 60000)
        return QLocale().toString(ms / 1000.0, 'f', 1) + u" s"_s;
    return u"%1 min %2 s"_s.arg(ms / 60000).arg(ms % 60000 / 1000);
}
} // namespace

QString ActivityTableModel::timingsText(const PrintLogEntry& entry)
{
    QStringList lines;
    if (entry.reprintOf)
        lines << u"Printed again from this window."_s;
    if (entry.timings) {
        const PrintTimings& t = *entry.timings;
        lines << u"Since the label arrived:"_s;
        // Each time counts from the label's arrival, not from the stage before. A stage without a
        // value gets no line, so a job that stopped early lists just the stages it reached.
        const std::pair<QString, std::optional<qint64>> stages[] { { u"Read"_s, t.decoded }, { u"Drawn"_s, t.drawn },
            { u"Sent to CUPS"_s, t.submitted }, { u"Taken by CUPS"_s, t.accepted }, { u"Completed"_s, t.completed } };
        for (const auto& [name, ms] : stages) {
            if (ms)
                lines << u"%1: %2"_s.arg(name, duration(*ms));
        }
    }
    return lines.join(u'\n');
}

QVariant ActivityTableModel::data(const QModelIndex& index, int role) const
{
    const QList<PrintLogEntry>& entries = m_store.entries();
    // Checked against the store and not m_rows: the store changes first, so it may be shorter than
    // the view still believes.
    if (!index.isValid() || index.row() >= entries.size())
        return {};
    const PrintLogEntry& entry = entries.at(index.row());
    // A job the print server took and then did not print looks like one
    // that was refused, with the reason in words.
    const bool failed = !entry.success || JobStateText::didNotPrint(entry);
    // Taken but not printed yet: not green until the print server says so.
    const bool open = JobStateText::isOpen(entry);
    // An error text wins; next comes the printer with the reason its job ended unprinted;
    // otherwise the printer's name alone, empty when there is none.
    const QString printerOrErrorText = entry.error ? JobStateText::errorText(entry)
        : JobStateText::didNotPrint(entry)
        ? entry.printerName.value_or(QString()) + u": "_s + JobStateText::reason(entry)
        : entry.printerName.value_or(QString());

    switch (Column(index.column())) {
    case time:
        if (role == Qt::DisplayRole)
            return formatTime(entry.timestamp);
        if (role == Qt::ToolTipRole)
            return timingsText(entry);
        break;
    case result:
        // Failure is tested before open, here and for the icon, so that text and icon agree.
        if (role == Qt::DisplayRole)
            return failed ? QStringLiteral("Failed") : open ? QStringLiteral("Printing") : QStringLiteral("Printed");
        if (role == Qt::DecorationRole)
            return UiPictures::statusIcon(failed ? UiPictures::Status::failed
                                          : open ? UiPictures::Status::pending
                                                 : UiPictures::Status::ok);
        if (role == Qt::ToolTipRole)
            return JobStateText::summary(entry);
        // A failure stands out in its own colour, at full strength.
        if (role == Qt::ForegroundRole && failed)
            return QBrush(TextStyles::errorColour(QApplication::palette().color(QPalette::Base)));
        if (role == Qt::FontRole && failed) {
            QFont font = QApplication::font();
            font.setWeight(QFont::DemiBold);
            return font;
        }
        break;
    case order:
        // A missing and an empty order number both show a dash; the hover help stays empty for
        // them.
        if (role == Qt::DisplayRole)
            return entry.orderNumber && !entry.orderNumber->isEmpty() ? *entry.orderNumber : QStringLiteral("—");
        if (role == Qt::ToolTipRole)
            return entry.orderNumber.value_or(QString());
        break;
    case labelType:
        if (role == Qt::DisplayRole)
            // Marked short: the column is narrow, and the hover help says more.
            return entry.reprintOf ? u"↻ "_s + entry.labelType : entry.labelType;
        if (role == Qt::ToolTipRole)
            return timingsText(entry);
        break;
    case printerOrError:
        if (role == Qt::DisplayRole)
            return printerOrErrorText.isEmpty() ? QStringLiteral("—") : printerOrErrorText;
        if (role == Qt::ToolTipRole)
            return printerOrErrorText;
        // Why it failed is what the worker needs: in the table's own text
        // colour, never dimmed.
        break;
    // Listed so that the switch names each enumerator; it leads to the empty value below.
    case columnCount_:
        break;
    }
    return {};
}

QVariant ActivityTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row numbers and the other roles come from the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (Column(section)) {
    case time:
        return QStringLiteral("Time");
    case result:
        return QStringLiteral("Result");
    case order:
        return QStringLiteral("Order");
    case labelType:
        return QStringLiteral("Label type");
    case printerOrError:
        return QStringLiteral("Printer / error");
    case columnCount_:
        break;
    }
    return {};
}

void ActivityTableModel::entryAdded(int droppedOldest)
{
    // The store has already changed: tell the view about the rows that fell
    // off the end, then about the new one at the top.
    const int dropped = qMin(droppedOldest, m_rows);
    if (dropped > 0) {
        // With 200 rows and one dropped, row 199 is removed, m_rows falls to 199, and the insert
        // below brings it back to 200. The count has to change between each begin and end call,
        // because the view reads rowCount() around them.
        beginRemoveRows({}, m_rows - dropped, m_rows - 1);
        m_rows -= dropped;
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    ++m_rows;
    endInsertRows();
}
