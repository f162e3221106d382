/*
 * Shows the devices that LabelPrinterSetup has found, one row each with an Add button, and a
 * message line below them. A click hands the device to the setup object, whose signals lead back
 * to update(); that either builds the rows again or only refreshes their buttons, then chooses the
 * message and what is visible. m_shown records the list the rows were built from and decides
 * between the two.
 */
#include "label_printers_section.h"

#include "label_printer_setup.h"
#include "text_styles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TextStyles::Style;

LabelPrintersSection::LabelPrintersSection(LabelPrinterSetup& setup, QWidget* parent)
    : QWidget(parent)
    , m_setup(setup)
{
    setObjectName(u"labelPrinters"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 14);
    column->setSpacing(6);

    m_list = new QWidget(this);
    auto* listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(6);
    auto* title = new QLabel(u"Label printers without a queue"_s, m_list);
    title->setFont(TextStyles::font(Style::callout, QFont::DemiBold));
    title->setContentsMargins(12, 0, 0, 0);
    TextStyles::makeSecondary(*title);
    listColumn->addWidget(title);
    auto* frame = new QFrame(m_list);
    frame->setObjectName(u"section"_s);
    frame->setStyleSheet(u"QFrame#section { background: palette(base); border: 1px solid palette(midlight);"
                         " border-radius: 8px; }"_s);
    m_rows = new QVBoxLayout(frame);
    // The one pixel margin keeps the rows from covering the frame's border.
    m_rows->setContentsMargins(1, 1, 1, 1);
    m_rows->setSpacing(0);
    listColumn->addWidget(frame);
    column->addWidget(m_list);

    m_message = new QLabel(this);
    m_message->setObjectName(u"labelPrinterMessage"_s);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(TextStyles::font(Style::caption));
    m_message->setContentsMargins(12, 0, 12, 0);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);

    connect(&setup, &LabelPrinterSetup::changed, this, &LabelPrintersSection::update);
    // The name is stored before update() runs, since the message is made from it.
    connect(&setup, &LabelPrinterSetup::queueAdded, this, [this](const QString& name) {
        m_added = name;
        update();
    });
    // The setup object may already have devices or a problem to show; with neither, this hides the
    // whole section.
    update();
}

namespace {
QString addText(bool adding)
{
    return adding ? u"Adding…"_s : u"Add as Label Printer"_s;
}
} // namespace

// Hides QWidget::update(): inside this class the name means bringing the contents up to date, not
// asking for a repaint.
void LabelPrintersSection::update()
{
    const QList<DeviceInfo>& found = m_setup.found();
    // Looking for devices disables the buttons too, but only adding changes their text.
    const bool busy = m_setup.isAdding() || m_setup.isLooking();
    // The rows are made again only for another list, never from within an
    // Add button's own click.
    if (found != m_shown) {
        rebuildRows(found, busy);
    } else {
        // The search goes through all levels below m_list, where the Add buttons are the only push
        // buttons.
        for (QPushButton* add : m_list->findChildren<QPushButton*>()) {
            add->setText(addText(m_setup.isAdding()));
            add->setEnabled(!busy);
        }
    }
    m_list->setVisible(!found.isEmpty());

    QString message;
    // A problem hides the note about the last addition without clearing it, so the note returns
    // once the problem is gone.
    if (m_setup.problem())
        message = *m_setup.problem();
    else if (!m_added.isEmpty())
        message = u"Added "_s + m_added + u" as a label printer: choose it for a label type above."_s;
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    setVisible(!found.isEmpty() || !message.isEmpty());
}

void LabelPrintersSection::rebuildRows(const QList<DeviceInfo>& found, bool busy)
{
    // takeAt() hands over the layout item but not its widget, so both are deleted. Deleting at
    // once also keeps old rows out of later searches by object name.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_shown = found;
    for (qsizetype i = 0; i < found.size(); ++i) {
        // A copy, which the click handler below captures, so a button keeps its own device even
        // after the setup object's list has changed.
        const DeviceInfo device = found[i];
        if (i > 0) {
            auto* line = new QFrame(m_list);
            line->setFixedHeight(1);
            line->setStyleSheet(u"background: palette(midlight); margin-left: 12px;"_s);
            m_rows->addWidget(line);
        }
        auto* row = new QWidget(m_list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 7, 12, 7);
        line->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        const QString shown = LabelPrinterSetup::shownName(device);
        auto* name = new QLabel(shown, row);
        name->setObjectName(u"deviceName"_s);
        name->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        auto* detail = new QLabel(LabelPrinterSetup::connection(device) + u" · ZPL · no print queue yet"_s, row);
        detail->setTextFormat(Qt::PlainText);
        detail->setFont(TextStyles::font(Style::caption));
        TextStyles::makeSecondary(*detail);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        auto* add = new QPushButton(addText(m_setup.isAdding()), row);
        // addButton() finds the button by this object name, so it has to stay equal to the shown
        // name.
        add->setObjectName(shown);
        add->setAccessibleName(u"Add "_s + shown + u" as a label printer"_s);
        add->setEnabled(!busy);
        connect(add, &QPushButton::clicked, this, [this, device] { m_setup.add(device); });
        line->addWidget(add, 0, Qt::AlignVCenter);
        m_rows->addWidget(row);
    }
}

QPushButton* LabelPrintersSection::addButton(const QString& shownName) const
{
    // Null when no row shows that name; if two devices share a name, only one of their buttons is
    // returned.
    return m_list->findChild<QPushButton*>(shownName);
}

QString LabelPrintersSection::messageText() const
{
    return m_message->text();
}

QStringList LabelPrintersSection::shownNames() const
{
    QStringList names;
    // The object name leaves out the list's title and the detail lines, which are labels too.
    for (const QLabel* label : m_list->findChildren<QLabel*>(u"deviceName"_s))
        names << label->text();
    return names;
}
