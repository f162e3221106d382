#include "mapping_row.h"

#include "carrier_name.h"
#include "job_state_text.h"
#include "paper_name.h"
#include "text_styles.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TextStyles::Style;

MappingRow::MappingRow(const LabelTypeRow& row, const std::optional<PrinterMapping>& mapping,
    const QList<PrinterInfo>& printers, const std::optional<PrintLogEntry>& recentJob, Change onChange,
    TestPrint onTestPrint, QWidget* parent)
    : QWidget(parent)
    , m_row(row)
    , m_mapping(mapping)
    , m_onChange(std::move(onChange))
{
    setObjectName(row.key);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 7, 12, 7);
    line->setSpacing(12);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* name = new QLabel(row.displayName, this);
    name->setTextFormat(Qt::PlainText);
    column->addWidget(name);

    const Status shown = status(row, mapping, printers, recentJob);
    auto* statusLine = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(statusLine);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    const QFont caption = TextStyles::font(Style::caption);
    if (shown.symbol) {
        auto* icon = new QLabel(statusLine);
        icon->setPixmap(
            symbolPixmap(*shown.symbol, QFontMetrics(caption).ascent(), Qt::black, devicePixelRatioF()));
        statusLayout->addWidget(icon);
    }
    m_statusText = new QLabel(shown.text, statusLine);
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusText->setFont(caption);
    TextStyles::makeSecondary(*m_statusText);
    statusLayout->addWidget(m_statusText, 1);
    statusLine->setVisible(!shown.text.isEmpty());
    column->addWidget(statusLine);
    line->addLayout(column, 1);

    // Entries: "None", a divider, the printers, then the missing printer.
    const bool missing = assignedIsMissing(mapping, printers);
    m_picker = new QComboBox(this);
    m_picker->setAccessibleName(row.displayName);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setMinimumWidth(170); // pickers line up unless a name is long
    m_picker->addItem(u"None"_s, QVariant());
    m_picker->insertSeparator(1);
    for (const PrinterInfo& printer : printers) {
        const QString trouble = printer.trouble();
        m_picker->addItem(trouble.isEmpty() ? printer.name : printer.name + u" ("_s + trouble + u")"_s, printer.name);
    }
    if (missing)
        m_picker->addItem(mapping->printerName + u" (not connected)"_s, mapping->printerName);
    m_picker->setCurrentIndex(mapping ? m_picker->findData(mapping->printerName) : 0);
    connect(m_picker, &QComboBox::activated, this, &MappingRow::chose);
    line->addWidget(m_picker, 0, Qt::AlignVCenter);

    m_printTestPage = new QAction(u"Print Test Page"_s, this);
    m_printTestPage->setEnabled(mapping && !missing);
    connect(m_printTestPage, &QAction::triggered, this, [onTestPrint = std::move(onTestPrint)]() {
        if (onTestPrint)
            onTestPrint();
    });
    m_removePrinter = new QAction(u"Remove Printer"_s, this);
    m_removePrinter->setEnabled(mapping.has_value());
    connect(m_removePrinter, &QAction::triggered, this, [this]() { m_onChange(std::nullopt); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(m_printTestPage);
        menu.addAction(m_removePrinter);
        menu.exec(mapToGlobal(at));
    });
}

bool MappingRow::assignedIsMissing(
    const std::optional<PrinterMapping>& mapping, const QList<PrinterInfo>& printers)
{
    if (!mapping)
        return false;
    return std::none_of(printers.begin(), printers.end(),
        [&](const PrinterInfo& printer) { return printer.name == mapping->printerName; });
}

MappingRow::Status MappingRow::status(const LabelTypeRow& row, const std::optional<PrinterMapping>& mapping,
    const QList<PrinterInfo>& printers, const std::optional<PrintLogEntry>& recentJob)
{
    if (recentJob && JobStateText::didNotPrint(*recentJob))
        return { Symbol::xmarkOctagon, u"Didn't print: "_s + JobStateText::reason(*recentJob) };
    if (recentJob && JobStateText::isOpen(*recentJob))
        return { std::nullopt,
            recentJob->jobState == u"held"_s ? u"Held in the print queue"_s : u"Printing…"_s };
    if (recentJob && recentJob->success)
        return { Symbol::checkmarkCircle, u"Printed just now"_s };
    if (recentJob) {
        const bool hasError = recentJob->error && !recentJob->error->isEmpty();
        return { Symbol::xmarkOctagon,
            u"Didn't print: "_s + (hasError ? *recentJob->error : u"unknown error"_s) };
    }
    if (assignedIsMissing(mapping, printers))
        return { Symbol::warningTriangle, u"Printer not connected to this computer"_s };
    if (mapping) {
        for (const PrinterInfo& printer : printers) {
            if (printer.name == mapping->printerName && !printer.trouble().isEmpty())
                return { Symbol::warningTriangle, printer.trouble() };
        }
    }
    QStringList detail;
    for (const auto& part : { CarrierName::display(row.carrier), PaperName::display(row.paperHint) }) {
        if (part && !part->isEmpty())
            detail << *part;
    }
    return { std::nullopt, detail.join(u" · "_s) };
}

std::optional<PrinterMapping> MappingRow::mappingForChoice(const LabelTypeRow& row,
    const std::optional<PrinterMapping>& current, const std::optional<QString>& printer)
{
    if (!printer)
        return std::nullopt;
    PrinterMapping chosen;
    chosen.printerName = *printer;
    chosen.paperSize = current && current->paperSize ? current->paperSize : row.paperHint;
    chosen.orientation = current ? current->orientation : std::nullopt;
    return chosen;
}

QString MappingRow::statusText() const
{
    return m_statusText->text();
}

void MappingRow::chose(int index)
{
    const QVariant data = m_picker->itemData(index);
    m_onChange(mappingForChoice(
        m_row, m_mapping, data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt));
}
