/*
 * Shows one label type as a row and reports the user's choices for it. The constructor creates the
 * widgets and ends in update(), which stores the mapping, printers and recent job and refreshes
 * the picker, commands, resolution box and status line from them; later changes come in through
 * the same function. A choice in the picker, the resolution box or the menu does not alter the
 * row's own mapping: it goes out through m_onChange, and the row takes it on when update() is
 * called with the new mapping. The text of the status line is decided in status(), and setStatus()
 * applies it to the widgets.
 */
#include "mapping_row.h"

#include "carrier_name.h"
#include "elided_label.h"
#include "job_state_text.h"
#include "paper_name.h"
#include "printer_picker.h"
#include "text_styles.h"
#include "window_wording.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TextStyles::Style;

// The closing update() call touches the picker, the resolution box, both actions and the status
// line, so all of them have to exist before it. m_lastFailure is still empty then; a failure line
// can appear only after setLastFailure().
MappingRow::MappingRow(const LabelTypeRow& row, const std::optional<PrinterMapping>& mapping,
    const QList<PrinterInfo>& printers, const std::optional<PrintLogEntry>& recentJob, Change onChange,
    TestPrint onTestPrint, QWidget* parent)
    : QWidget(parent)
    , m_row(row)
    , m_onChange(std::move(onChange))
{
    setObjectName(row.key);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 7, 12, 7);
    line->setSpacing(12);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_name = new ElidedLabel(Qt::ElideRight, this);
    // Ignoring the width hint lets the label take whatever the column has left and elide there;
    // otherwise a long name would ask for more width and push at the picker.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name->setObjectName(u"labelTypeName"_s);
    m_name->setFullText(row.displayName);
    column->addWidget(m_name);

    m_statusLine = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(m_statusLine);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    m_statusIcon = new QLabel(m_statusLine);
    statusLayout->addWidget(m_statusIcon);
    m_statusText = new ElidedLabel(Qt::ElideRight, m_statusLine);
    m_statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_statusText->setObjectName(u"statusText"_s);
    m_statusText->setFont(TextStyles::font(Style::caption));
    TextStyles::makeSecondary(*m_statusText);
    statusLayout->addWidget(m_statusText, 1);
    m_dismiss = new QToolButton(m_statusLine);
    m_dismiss->setObjectName(u"dismissFailure"_s);
    m_dismiss->setText(u"Dismiss"_s);
    m_dismiss->setAutoRaise(true);
    m_dismiss->setFont(TextStyles::font(Style::caption));
    m_dismiss->setAccessibleName(u"Dismiss the failure of "_s + row.displayName);
    m_dismiss->setToolTip(u"Take this line away; the label stays in Activity"_s);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    m_dismiss->setStyleSheet(u"QToolButton { padding: 0 4px; border: none; color: palette(link); }"_s);
    // The status line's height is fixed to one line of caption text, so the button must not ask
    // for more than that.
    m_dismiss->setMaximumHeight(QFontMetrics(TextStyles::font(Style::caption)).height());
    m_dismiss->hide();
    // The callback is looked up at the click, so one set later by setLastFailure() works without
    // connecting again.
    connect(m_dismiss, &QToolButton::clicked, this, [this]() {
        if (m_onDismiss)
            m_onDismiss();
    });
    statusLayout->addWidget(m_dismiss);
    // The row keeps its height whether or not the line shows.
    m_statusLine->setFixedHeight(QFontMetrics(m_statusText->font()).height());
    // sizePolicy() returns a copy, so the changed policy has to be set back. Without the retained
    // size the layout would give a hidden line no room.
    QSizePolicy keep = m_statusLine->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_statusLine->setSizePolicy(keep);
    m_statusLine->hide();
    column->addWidget(m_statusLine);
    line->addLayout(column, 1);

    // Drawn for the printer's own dots: only a raw queue's label printer
    // needs to be told.
    m_resolution = new QComboBox(this);
    m_resolution->setObjectName(u"resolution"_s);
    // Strong focus comes by Tab or click but not by the wheel, so scrolling over the box does not
    // pull the focus into it.
    m_resolution->setFocusPolicy(Qt::StrongFocus);
    for (const int dpi : PrinterMapping::resolutions)
        m_resolution->addItem(QString::number(dpi) + u" dpi"_s, dpi);
    m_resolution->setAccessibleName(u"Resolution for "_s + row.displayName);
    m_resolution->setToolTip(u"The label printer's resolution: PDF labels are drawn for it"_s);
    m_resolution->hide();
    // activated comes only from the user, not from setCurrentIndex(), so updateResolution() can
    // move the selection without reporting a change.
    connect(m_resolution, &QComboBox::activated, this, [this](int index) {
        if (!m_mapping)
            return;
        PrinterMapping changed = *m_mapping;
        const int dpi = m_resolution->itemData(index).toInt();
        // The default resolution is stored as no value. Picking it for a mapping that has none
        // therefore yields an equal mapping, and nothing is reported.
        changed.resolution = dpi == PrinterMapping::defaultResolution ? std::nullopt : std::optional<int>(dpi);
        if (changed != *m_mapping)
            m_onChange(changed);
    });
    line->addWidget(m_resolution, 0, Qt::AlignVCenter);

    m_picker = new PrinterPicker(this);
    // A screen reader names the picker by what it is for, not by the
    // printer it shows (that is its value).
    m_picker->setAccessibleName(u"Printer for "_s + row.displayName);
    connect(m_picker, &QComboBox::activated, this, &MappingRow::chose);
    line->addWidget(m_picker, 0, Qt::AlignVCenter);

    m_printTestPage = new QAction(u"Print Test Page"_s, this);
    connect(m_printTestPage, &QAction::triggered, this, [onTestPrint = std::move(onTestPrint)]() {
        if (onTestPrint)
            onTestPrint();
    });
    m_removePrinter = new QAction(u"Remove Printer"_s, this);
    connect(m_removePrinter, &QAction::triggered, this, [this]() { m_onChange(std::nullopt); });
    m_menu = new QMenu(this);
    m_menu->addAction(m_printTestPage);
    m_menu->addAction(m_removePrinter);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the coordinates of the widget that sent it, so the row and the
    // picker each pass themselves along for showCommands() to convert.
    connect(this, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& at) { showCommands(this, at); });
    m_picker->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_picker, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& at) { showCommands(m_picker, at); });
    connect(m_picker, &PrinterPicker::commandsRequested, this,
        [this](const QPoint& at) { showCommands(m_picker, at); });

    update(mapping, printers, recentJob);
}

bool MappingRow::assignedIsMissing(
    const std::optional<PrinterMapping>& mapping, const QList<PrinterInfo>& printers)
{
    // A row without a mapping has nothing to miss. With a mapping and an empty printer list the
    // result is true, as no entry can match.
    if (!mapping)
        return false;
    return std::none_of(printers.begin(), printers.end(),
        [&](const PrinterInfo& printer) { return printer.name == mapping->printerName; });
}

QString MappingRow::failureLine(const PrintLogEntry& failure, const QDateTime& now)
{
    const QLocale locale;
    const QDateTime at = failure.timestamp.toLocalTime();
    // Hour and minute: some locales' short time carries seconds too.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Takes the seconds out together with the separator before them: "HH:mm:ss" becomes "HH:mm",
    // and "h:mm:ss AP" becomes "h:mm AP".
    timeFormat.remove(QRegularExpression(u"[:.]?s+"_s));
    QString when = locale.toString(at.time(), timeFormat);
    // Both dates are compared in local time. A failure of 23:50 looked at ten minutes past
    // midnight gets its day in front, while one from earlier the same day shows the time alone.
    if (at.date() != now.toLocalTime().date())
        when = locale.toString(at.date(), u"d MMM"_s) + u" "_s + when;
    QString reason;
    // An entry can be marked successful and still be passed in here; its wording then comes from
    // the job's reason instead of the error text.
    if (!failure.success) {
        reason = JobStateText::errorText(failure);
    } else {
        reason = JobStateText::reason(failure);
    }
    return u"Last label didn't print: "_s + reason + u" · "_s + when;
}

// The order of the tests is the priority. Jobs that did not print or are still open are caught
// before the success flag is looked at, so that flag alone cannot make them read as printed. Each
// recent job ends in one of the first four outcomes, so the last failure, the printer's state and
// the carrier line are reached only without one.
MappingRow::Status MappingRow::status(const LabelTypeRow& row, const std::optional<PrinterMapping>& mapping,
    const QList<PrinterInfo>& printers, const std::optional<PrintLogEntry>& recentJob,
    const std::optional<PrintLogEntry>& lastFailure)
{
    if (recentJob && JobStateText::didNotPrint(*recentJob))
        return { Symbol::xmarkOctagon, u"Didn't print: "_s + JobStateText::reason(*recentJob) };
    if (recentJob && JobStateText::isOpen(*recentJob)) {
        // A job waiting on a printer that cannot print says why.
        for (const PrinterInfo& printer : printers) {
            // The job's own printer is compared, not the mapped one, as the mapping may have
            // changed since the job was sent. Without a match or any trouble, the plain held or
            // printing text follows.
            if (recentJob->printerName && printer.name == *recentJob->printerName && !printer.trouble().isEmpty())
                return { Symbol::warningTriangle, u"Waiting — "_s + printer.trouble().toLower() };
        }
        return { std::nullopt,
            recentJob->jobState == u"held"_s ? u"Held in the print queue"_s : u"Printing…"_s };
    }
    if (recentJob && recentJob->success)
        return { Symbol::checkmarkCircle, u"Printed just now"_s };
    if (recentJob) {
        return { Symbol::xmarkOctagon, u"Didn't print: "_s + JobStateText::errorText(*recentJob) };
    }
    // The only status marked dismissible, so the Dismiss button shows for this line and for no
    // other.
    if (lastFailure)
        return { Symbol::xmarkOctagon, failureLine(*lastFailure), true };
    if (assignedIsMissing(mapping, printers))
        return { Symbol::warningTriangle, u"Printer not connected to this computer"_s };
    if (mapping) {
        for (const PrinterInfo& printer : printers) {
            if (printer.name == mapping->printerName && !printer.trouble().isEmpty())
                return { Symbol::warningTriangle, printer.trouble() };
        }
    }
    // Absent or empty parts are skipped, so a lone carrier gets no separator. With neither part
    // the text is empty and setStatus() hides the line.
    QStringList detail;
    for (const auto& part : { CarrierName::display(row.carrier), PaperName::display(row.paperHint) }) {
        if (part && !part->isEmpty())
            detail << *part;
    }
    return { std::nullopt, detail.join(u" · "_s) };
}

// The resolution is carried over as well: a value of 300 stays 300 on the next printer, even while
// the box is hidden because that printer is not raw. Choosing "None" gives up the whole mapping,
// so a printer chosen after that starts again from the row's paper hint.
std::optional<PrinterMapping> MappingRow::mappingForChoice(const LabelTypeRow& row,
    const std::optional<PrinterMapping>& current, const std::optional<QString>& printer)
{
    if (!printer)
        return std::nullopt;
    PrinterMapping chosen;
    chosen.printerName = *printer;
    chosen.paperSize = current && current->paperSize ? current->paperSize : row.paperHint;
    chosen.orientation = current ? current->orientation : std::nullopt;
    chosen.resolution = current ? current->resolution : std::nullopt;
    return chosen;
}

void MappingRow::update(const std::optional<PrinterMapping>& mapping, const QList<PrinterInfo>& printers,
    const std::optional<PrintLogEntry>& recentJob)
{
    // fillPicker() and updateResolution() read these members, not the arguments, so they have to
    // be set first.
    m_mapping = mapping;
    m_printers = printers;
    fillPicker();
    const bool missing = assignedIsMissing(mapping, printers);
    m_printTestPage->setEnabled(mapping && !missing);
    // Removing stays possible for a printer that is not connected, while a test page needs one
    // that is listed.
    m_removePrinter->setEnabled(mapping.has_value());
    m_recentJob = recentJob;
    updateResolution();
    setStatus(status(m_row, mapping, printers, recentJob, m_lastFailure));
}

void MappingRow::setLastFailure(const std::optional<PrintLogEntry>& failure, std::function<void()> onDismiss)
{
    // The callback is replaced even when the failure is the same and the line needs no redrawing.
    m_onDismiss = std::move(onDismiss);
    if (failure == m_lastFailure)
        return;
    m_lastFailure = failure;
    setStatus(status(m_row, m_mapping, m_printers, m_recentJob, m_lastFailure));
}

QAbstractButton& MappingRow::dismissButton() const
{
    return *m_dismiss;
}

void MappingRow::updateResolution()
{
    // A mapped printer that is not in the list does not count as raw, so the box is hidden for it
    // too.
    const bool raw = m_mapping && std::any_of(m_printers.begin(), m_printers.end(), [&](const PrinterInfo& printer) {
        return printer.raw && printer.name == m_mapping->printerName;
    });
    const QSignalBlocker blocker(m_resolution);
    // A stored value that is not among the offered resolutions is not found, and the index of -1
    // leaves the box without a selection.
    if (m_mapping)
        m_resolution->setCurrentIndex(m_resolution->findData(m_mapping->resolutionOrDefault()));
    m_resolution->setVisible(raw);
}

QString MappingRow::entryText(const PrinterInfo& printer, const QString& stateWord)
{
    QStringList notes;
    if (printer.raw)
        notes << u"label printer, raw"_s;
    // A state word that comes first keeps its capital; after another note it is lowered: "P
    // (Paused)", but "P (label printer, raw, paused)".
    if (!stateWord.isEmpty())
        notes << (notes.isEmpty() ? stateWord : stateWord.toLower());
    return notes.isEmpty() ? printer.name : printer.name + u" ("_s + notes.join(u", "_s) + u")"_s;
}

void MappingRow::setStatus(const Status& shown)
{
    // isHidden() tells whether the line itself was hidden, where isVisible() would also be false
    // while the window is not on screen.
    if (shown == m_status && m_statusLine->isHidden() == shown.text.isEmpty())
        return;
    m_status = shown;
    const QFont caption = TextStyles::font(Style::caption);
    m_statusIcon->setVisible(shown.symbol.has_value());
    if (shown.symbol) {
        m_statusIcon->setPixmap(symbolPixmap(*shown.symbol, QFontMetrics(caption).ascent(),
            palette().color(QPalette::WindowText), devicePixelRatioF()));
    }
    m_statusText->setFullText(shown.text);
    m_dismiss->setVisible(shown.dismissible);
    m_statusLine->setVisible(!shown.text.isEmpty());
}

void MappingRow::setPrinterStateWord(const QString& printer, const QString& word)
{
    if (m_stateWords.value(printer) == word)
        return;
    // An empty word removes the entry instead of being stored, because fillPicker() falls back to
    // the printer's own trouble only when there is no entry.
    if (word.isEmpty())
        m_stateWords.remove(printer);
    else
        m_stateWords.insert(printer, word);
    fillPicker();
}

QString MappingRow::statusText() const
{
    return m_statusText->fullText();
}

PrinterPicker& MappingRow::picker() const
{
    return *m_picker;
}

// Entries: "None", a divider, the printers, then the missing printer. The
// entries are rewritten only when they differ, so an open list stays put.
void MappingRow::fillPicker()
{
    struct Entry {
        QString text;
        QVariant data;
    };
    QList<Entry> entries { { u"None"_s, QVariant() } };
    for (const PrinterInfo& printer : m_printers) {
        // The queue's own trouble unless the form named a word for it.
        const QString word = m_stateWords.value(printer.name, printer.trouble());
        entries.append({ entryText(printer, word), printer.name });
    }
    // Without this entry the assigned printer could not be found in the picker, and the selection
    // would go blank.
    if (assignedIsMissing(m_mapping, m_printers))
        entries.append({ m_mapping->printerName + u" (not connected)"_s, m_mapping->printerName });

    // The divider counts as an item. With two printers there are three entries and four items:
    // "None" at 0, the divider at 1, the printers at 2 and 3.
    auto sameEntries = [&]() {
        if (m_picker->count() != entries.size() + 1)
            return false;
        for (int i = 0; i < entries.size(); ++i) {
            const int at = i == 0 ? 0 : i + 1; // the divider sits at 1
            if (m_picker->itemText(at) != entries[i].text || m_picker->itemData(at) != entries[i].data)
                return false;
        }
        return true;
    };
    // Clearing and refilling moves the current index about; the block keeps those passing changes
    // from listeners.
    const QSignalBlocker blocker(m_picker);
    if (!sameEntries()) {
        m_picker->clear();
        m_picker->addItem(entries[0].text, entries[0].data);
        m_picker->insertSeparator(1);
        for (int i = 1; i < entries.size(); ++i)
            m_picker->addItem(entries[i].text, entries[i].data);
    }
    m_picker->setCurrentIndex(m_mapping ? m_picker->findData(m_mapping->printerName) : 0);
    m_picker->setToolTip(m_picker->currentText());
}

void MappingRow::showCommands(QWidget* from, const QPoint& at)
{
    m_menu->popup(from->mapToGlobal(at));
}

void MappingRow::chose(int index)
{
    // Only "None" carries an invalid value, which becomes an empty choice and so removes the
    // mapping.
    const QVariant data = m_picker->itemData(index);
    m_onChange(mappingForChoice(
        m_row, m_mapping, data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt));
}
