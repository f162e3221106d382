/*
 * Builds the activity pane and connects its table, buttons and messages to the print log. A change
 * in the store runs refresh, which switches between table and placeholder and enables the exports.
 * An export goes through exportAs: the file chooser gives a path, ActivityExport writes the
 * entries, and a failure opens an alert. Print Again takes the selected row to LabelPrinting and
 * shows the answer above the table. Column widths are set once from the font, then kept in bounds
 * by the resize handler and narrowed by fitColumns, with m_fitting keeping those two from working
 * against each other.
 */
#include "activity_pane.h"

#include "activity_export.h"
#include "activity_table_model.h"
#include "label_printing.h"
#include "print_log_store.h"
#include "symbol_image.h"
#include "text_styles.h"
#include "ui_pictures.h"
#include "window_wording.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A column's widths, from the font: the widest text it shows plus room for
// its padding (and the result's icon). The last column takes what is left.
struct ColumnWidth {
    // The minimum and maximum bound what the user can drag to, and the ideal is the starting
    // width. fitColumns may take the label type column below this minimum.
    int minimum;
    int ideal;
    int maximum;
};

// Measures sample texts in the table's font instead of using fixed pixel counts, so the columns
// suit large fonts too.
ColumnWidth columnWidth(ActivityTableModel::Column column, const QFontMetrics& metrics, int iconSize)
{
    // Two widths of "M" stand for the space on both sides of the text, so the padding grows with
    // the font.
    const int padding = metrics.horizontalAdvance(QLatin1Char('M')) * 2;
    auto widest = [&](std::initializer_list<QString> texts) {
        int width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        return width + padding;
    };
    switch (column) {
    case ActivityTableModel::time: {
        // Wide digits and the longest month names of the locale.
        const QDateTime sample(QDate(2026, 12, 28), QTime(22, 58, 58));
        // Three months before 28 December is 28 September, so two long month names are measured.
        // The heading is measured too, in case it is wider than the times.
        const int width = widest({ ActivityTableModel::formatTime(sample),
            ActivityTableModel::formatTime(sample.addMonths(-3)), QStringLiteral("Time") });
        // With minimum and ideal equal, the column can be widened but not narrowed: a measured 120
        // pixels gives a range of 120 to 180.
        return { width, width, width * 3 / 2 };
    }
    case ActivityTableModel::result: {
        // The icon sits beside the text, so its width and a gap of 4 pixels come on top of the
        // widest word.
        const int width = widest({ QStringLiteral("Printed"), QStringLiteral("Printing"), QStringLiteral("Failed"), QStringLiteral("Result") })
            + iconSize + 4;
        return { width, width, width * 3 / 2 };
    }
    case ActivityTableModel::order: {
        // Room for a shop's usual order numbers ("#100234", "SO-2025-0193").
        const int width = std::max(metrics.horizontalAdvance(QStringLiteral("SO-2025-00193")),
                              metrics.horizontalAdvance(QStringLiteral("Order")))
            + padding;
        // The minimum keeps the heading with half the usual padding. Longer order numbers are then
        // cut with an ellipsis until the column is widened.
        return { metrics.horizontalAdvance(QStringLiteral("Order")) + padding / 2, width, width * 2 };
    }
    case ActivityTableModel::labelType: {
        const int width = metrics.averageCharWidth() * 16 + padding;
        // Narrowed by hand, it still shows its whole heading.
        return { widest({ QStringLiteral("Label type") }), width, width * 3 / 2 };
    }
    case ActivityTableModel::printerOrError:
    case ActivityTableModel::columnCount_:
        break;
    }
    // The last column has no width of its own, since it stretches. The constructor's loop stops
    // before it, so this result is just a harmless answer for the remaining cases.
    return { 0, 0, QWIDGETSIZE_MAX };
}

constexpr int placeholderIconSize = 48;

// Builds the page shown while the log is empty. The equal stretches above and below the contents
// keep them centred vertically, and `parent` owns the whole page.
QWidget* placeholder(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setObjectName(QStringLiteral("placeholderIcon"));
    // The icon is drawn once, with the colours and pixel ratio of this moment; the device pixel
    // ratio keeps it sharp on scaled screens.
    icon->setPixmap(symbolPixmap(Symbol::printer, placeholderIconSize, TextStyles::secondaryColour(box->palette()),
        box->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("No print jobs yet"), box);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto* description
        = new QLabel(QStringLiteral("Jobs appear here when Quarvel sends a label to this computer."), box);
    description->setObjectName(QStringLiteral("placeholderDescription"));
    TextStyles::makeSecondary(*description);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    layout->addWidget(icon);
    layout->addSpacing(6);
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch(1);
    return box;
}
} // namespace

// The order of the steps matters. The table needs its model before its selection model is
// connected, because setModel installs a new selection model. The starting widths are set before
// the resize handler is connected, and refresh comes last because it uses the buttons, the
// subtitle and the stacked pages made above it.
ActivityPane::ActivityPane(PrintLogStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 24);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Activity"), this);
    title->setObjectName(QStringLiteral("paneTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    m_subtitle = new QLabel(this);
    TextStyles::makeSecondary(*m_subtitle);
    titles->addWidget(title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);

    // Stays hidden until setLabelPrinting supplies something to print with.
    m_printAgain = new QToolButton(this);
    m_printAgain->setObjectName(QStringLiteral("printAgainButton"));
    m_printAgain->setText(QStringLiteral("Print Again"));
    m_printAgain->setIcon(symbolIcon(Symbol::printer, palette().color(QPalette::ButtonText)));
    m_printAgain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_printAgain->setToolTip(QStringLiteral("Print the selected job's label again on its label type's printer"));
    m_printAgain->hide();
    header->addWidget(m_printAgain, 0, Qt::AlignTop);

    m_export = new QToolButton(this);
    m_export->setText(QStringLiteral("Export"));
    m_export->setIcon(symbolIcon(Symbol::export_, palette().color(QPalette::ButtonText)));
    m_export->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_export->setToolTip(QStringLiteral("Export the activity log as JSON"));
    header->addWidget(m_export, 0, Qt::AlignTop);
    // Beside it, for the spreadsheets shops keep.
    m_exportCsv = new QToolButton(this);
    m_exportCsv->setText(QStringLiteral("Export as CSV"));
    m_exportCsv->setIcon(symbolIcon(Symbol::export_, palette().color(QPalette::ButtonText)));
    m_exportCsv->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_exportCsv->setToolTip(QStringLiteral("Export the activity log as a CSV file for a spreadsheet"));
    header->addWidget(m_exportCsv, 0, Qt::AlignTop);
    layout->addLayout(header);

    m_printAgainMessage = new QLabel(this);
    m_printAgainMessage->setObjectName(QStringLiteral("printAgainMessage"));
    m_printAgainMessage->setWordWrap(true);
    m_printAgainMessage->hide();
    layout->addWidget(m_printAgainMessage);

    m_model = new ActivityTableModel(store, this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 10);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    // A narrowed heading ends in an ellipsis rather than cut off.
    columns->setTextElideMode(Qt::ElideRight);
    const QFontMetrics metrics = m_table->fontMetrics();
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_table);
    // Indexed by column number, so the loop must run from 0 without gaps. The stretched last
    // column has no entry, which is how the resize handler recognises it.
    std::vector<ColumnWidth> widths;
    for (int column = 0; column < ActivityTableModel::printerOrError; ++column)
        widths.push_back(columnWidth(ActivityTableModel::Column(column), metrics, iconSize));
    columns->setMinimumSectionSize(metrics.averageCharWidth() * 4);
    for (int column = 0; column < int(widths.size()); ++column)
        columns->resizeSection(column, widths[size_t(column)].ideal);
    columns->setStretchLastSection(true);
    // Only when the pane itself is too narrow (a large font in the smallest
    // window) does it give way further, to its heading's first word.
    m_labelTypeMinimum = metrics.horizontalAdvance(QStringLiteral("Label")) + metrics.averageCharWidth();
    m_orderMinimum = widths[size_t(ActivityTableModel::order)].minimum;
    // A stretched last section never gets narrower than the default size.
    m_lastColumnMinimum = std::max(metrics.averageCharWidth() * 12, columns->defaultSectionSize());
    // The viewport is watched, not the table, because its width is what the columns really share,
    // without the frame or a vertical scroll bar.
    m_table->viewport()->installEventFilter(this);
    // Columns are fitted to the width and cut texts elide: as in the
    // printers pane, nothing scrolls sideways.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Holds a dragged column within its bounds. The correction emits sectionResized again, but
    // that nested call finds the size already in range and stops: with a maximum of 150, a drag to
    // 200 is set to 150, and the second call changes nothing. The widths are captured by copy
    // because the constructor's vector is gone by the time a user drags.
    connect(columns, &QHeaderView::sectionResized, this, [this, columns, widths](int column, int, int size) {
        if (column >= int(widths.size()) || m_fitting)
            return;
        const ColumnWidth& width = widths[size_t(column)];
        const int bounded = std::clamp(size, width.minimum, width.maximum);
        if (bounded != size)
            columns->resizeSection(column, bounded);
    });

    m_content = new QStackedWidget(this);
    m_placeholder = placeholder(m_content);
    m_content->addWidget(m_placeholder);
    m_content->addWidget(m_table);
    layout->addWidget(m_content, 1);

    connect(m_export, &QToolButton::clicked, this, &ActivityPane::exportLogs);
    connect(m_exportCsv, &QToolButton::clicked, this, &ActivityPane::exportLogsAsCsv);
    connect(m_printAgain, &QToolButton::clicked, this, &ActivityPane::printAgainSelected);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ActivityPane::updatePrintAgain);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_table->indexAt(at);
        if (!m_printing || !index.isValid())
            return;
        // printAgainSelected works on the selection, so the row under the pointer has to be
        // selected before the menu opens. The position is in viewport coordinates, which is why
        // both indexAt and the viewport's mapToGlobal take it unchanged.
        m_table->selectRow(index.row());
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Print Again"), this, &ActivityPane::printAgainSelected);
        // popup returns at once, so the menu lives on the heap and deletes itself when it closes.
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(&store, &PrintLogStore::entriesChanged, this, &ActivityPane::refresh);
    refresh();
}

// The kind of file is read from the suggested name's ending: ".csv" gives the CSV filter and
// suffix, and any other name gives JSON. With the default suffix, a typed "march" comes back as
// "march.csv".
std::optional<QString> ActivityPane::chooseWithDialog(QWidget* parent, const QString& suggestedName)
{
    QFileDialog dialog(parent, QStringLiteral("Export"), exportFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const bool csv = suggestedName.endsWith(QStringLiteral(".csv"));
    dialog.setNameFilter(csv ? QStringLiteral("CSV (*.csv)") : QStringLiteral("JSON (*.json)"));
    dialog.setDefaultSuffix(csv ? QStringLiteral("csv") : QStringLiteral("json"));
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

QString ActivityPane::exportFolder()
{
    // Documents is tried before downloads. A location that is empty, missing on disk or just the
    // home folder is passed over, and home is the answer when neither will do.
    for (const auto location : { QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation }) {
        const QString folder = QStandardPaths::writableLocation(location);
        // Without a documents folder of its own, the location is home.
        if (!folder.isEmpty() && folder != QDir::homePath() && QDir(folder).exists())
            return folder;
    }
    return QDir::homePath();
}

void ActivityPane::exportLogs()
{
    exportAs(false);
}

void ActivityPane::exportLogsAsCsv()
{
    exportAs(true);
}

// Both export buttons end here. The format decides the suggested name's ending, which the dialog
// reads back to choose its filter, and also the encoder used for writing.
void ActivityPane::exportAs(bool csv)
{
    const auto format = csv ? ActivityExport::Format::csv : ActivityExport::Format::json;
    const std::optional<QString> path
        = m_chooseFile(this, ActivityExport::suggestedFileName(QDateTime::currentDateTimeUtc(), format));
    // An empty path counts as a cancel, like no path at all: nothing is written and no alert
    // appears.
    if (!path || path->isEmpty())
        return;
    // The entries as they are now, after the dialog: jobs may have arrived
    // while it was open.
    const std::optional<QString> error = ActivityExport::write(*path, m_store.entries(), format);
    if (!error)
        return;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn't export the log"),
        QStringLiteral("Couldn't export the log"), QMessageBox::Ok, this);
    // Where it tried, so the worker can pick another folder.
    alert->setInformativeText(QStringLiteral("%1 could not be written: %2").arg(QDir::toNativeSeparators(*path), *error));
    // Qt sizes a message box to its shortest text; this one reads better wider.
    if (auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setMinimumWidth(alert->fontMetrics().averageCharWidth() * 40);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // m_exportAlert is a QPointer, so it turns null by itself once the closed alert is deleted.
    // open does not wait for an answer, so this function returns while the alert is still up.
    m_exportAlert = alert;
    alert->open();
}

bool ActivityPane::eventFilter(QObject* watched, QEvent* event)
{
    // By the time a widget gets its resize event it already has the new size, so fitColumns can
    // read the viewport's width. The event is passed on afterwards, since the table needs it for
    // its own layout.
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    return QWidget::eventFilter(watched, event);
}

// Shares out what the time, the result and the last column's minimum leave over. It narrows
// columns but never widens them again, so a pane made wider keeps the narrowed widths and the
// stretched last column takes the gain.
void ActivityPane::fitColumns()
{
    QHeaderView* columns = m_table->horizontalHeader();
    // The label type and the order number give way together, each in
    // proportion to its width: a worker reads both.
    const QScopedValueRollback fitting(m_fitting, true);
    // In a very narrow pane this can be negative; the minimums below then decide both widths.
    const int room = m_table->viewport()->width() - columns->sectionSize(ActivityTableModel::time)
        - columns->sectionSize(ActivityTableModel::result) - m_lastColumnMinimum;
    const int order = columns->sectionSize(ActivityTableModel::order);
    const int labelType = columns->sectionSize(ActivityTableModel::labelType);
    if (labelType + order <= room)
        return;
    // With room 300, an order width of 200 and a label type width of 400, the order gets 300 * 200
    // / 600 = 100 and the label type the other 200. If the order's minimum is 120, they get 120
    // and 180. The inner max keeps the division from being by zero when both columns have no
    // width.
    const int orderShare = std::max(room * order / std::max(labelType + order, 1), m_orderMinimum);
    // m_fitting is set during these two calls, so the resize handler leaves them alone. Without
    // it, the handler would push the label type back up to its larger dragging minimum and undo
    // the fit.
    columns->resizeSection(ActivityTableModel::order, orderShare);
    columns->resizeSection(ActivityTableModel::labelType, std::max(room - orderShare, m_labelTypeMinimum));
}

// Null takes the feature away again: the button hides and the context menu no longer opens. The
// pane keeps the bare pointer without owning it, so the object must outlive the pane or be
// replaced here first.
void ActivityPane::setLabelPrinting(LabelPrinting* printing)
{
    m_printing = printing;
    m_printAgain->setVisible(printing != nullptr);
    updatePrintAgain();
}

void ActivityPane::updatePrintAgain()
{
    // Needs both a printer service and a selected row. It runs when either one changes: from
    // setLabelPrinting and from the table's selectionChanged signal.
    m_printAgain->setEnabled(m_printing && m_table->selectionModel()->hasSelection());
}

void ActivityPane::showPrintAgainMessage(const QString& text, bool isError)
{
    // The colours are worked out from the pane's palette, not the label's, because the label's
    // text colour may still be the one set for the previous message. They are chosen anew for each
    // message.
    QPalette palette = m_printAgainMessage->palette();
    palette.setColor(QPalette::WindowText,
        isError ? TextStyles::errorColour(this->palette().color(QPalette::Window))
                : TextStyles::secondaryColour(this->palette()));
    m_printAgainMessage->setPalette(palette);
    m_printAgainMessage->setText(text);
    m_printAgainMessage->show();
}

QString ActivityPane::printAgainMessage() const
{
    // A widget counts as visible only while its parents are visible too, so this is also empty
    // when the pane itself is not on screen.
    return m_printAgainMessage->isVisible() ? m_printAgainMessage->text() : QString();
}

void ActivityPane::printAgainSelected()
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // The table's row number is used directly as the position in the store's entries, so the model
    // must show them in the same order. The bounds check covers a row the log no longer has.
    if (!m_printing || rows.isEmpty() || rows.first().row() >= m_store.entries().size())
        return;
    const PrintLogEntry& entry = m_store.entries().at(rows.first().row());
    // Copied out because the answer may come after the entry has left the log, and the message
    // still needs the name.
    const QString labelType = entry.labelType;
    // Shown before the request goes out, so that even an immediate answer replaces this text and
    // not the reverse.
    showPrintAgainMessage(QStringLiteral("Printing %1 again…").arg(labelType), false);
    // m_alive is destroyed with the pane, so an expired weak pointer tells a late answer that
    // `this` is gone. The callback must check it before touching any member. Capturing the shared
    // pointer instead would keep the count up and defeat the check.
    std::weak_ptr<int> alive = m_alive;
    m_printing->printAgain(entry.id, [this, alive, labelType](const LabelPrinting::PrintAgainOutcome& outcome) {
        if (alive.expired())
            return;
        if (outcome.error)
            showPrintAgainMessage(*outcome.error, true);
        else
            showPrintAgainMessage(
                QStringLiteral("%1 was sent to %2 again.").arg(labelType, outcome.printer.value_or(QString())), false);
    });
}

QString ActivityPane::subtitle() const
{
    return m_subtitle->text();
}

bool ActivityPane::showsPlaceholder() const
{
    return m_content->currentWidget() == m_placeholder;
}

// Brings everything that depends on the number of entries into line, at construction and after
// each entriesChanged. The rows themselves are left to the model, which has the store too.
void ActivityPane::refresh()
{
    const qsizetype count = m_store.entries().size();
    m_subtitle->setText(count > 0 ? QStringLiteral("Last %1 jobs").arg(count) : QString());
    // An empty log hides the subtitle, so that no blank line is left under the title.
    m_subtitle->setVisible(count > 0);
    m_export->setEnabled(count > 0);
    m_exportCsv->setEnabled(count > 0);
    m_content->setCurrentWidget(count > 0 ? static_cast<QWidget*>(m_table) : m_placeholder);
}
