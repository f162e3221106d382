/*
 * Builds a titled form section from a heading, a styled frame and a footer label stacked in one
 * column. Both addRow() overloads get an empty row from newRow(), which puts it at the end of the
 * frame's layout, and then fill it with a layout of their own. setFooter() can be called again and
 * again to switch the footer between plain and error looks.
 */
#include "form_section.h"

#include "text_styles.h"

#include <QAbstractButton>
#include <QFrame>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

FormSection::FormSection(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* heading = new QLabel(title, this);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(heading);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("formSectionBox"));
    // The selector names this one frame, so the border and background don't spread to the rows and
    // controls inside it.
    box->setStyleSheet(
        QStringLiteral("#formSectionBox { background: palette(base); border: 1px solid palette(midlight);"
                       " border-radius: 8px; }"));
    m_rows = new QVBoxLayout(box);
    m_rows->setContentsMargins(12, 6, 12, 6);
    m_rows->setSpacing(0);
    layout->addWidget(box);

    m_footer = new QLabel(this);
    m_footer->setWordWrap(true);
    m_footer->setContentsMargins(4, 0, 4, 0);
    TextStyles::makeSecondary(*m_footer);
    QFont footerFont = m_footer->font();
    footerFont.setPointSizeF(footerFont.pointSizeF() * 0.9);
    m_footer->setFont(footerFont);
    m_footer->hide();
    layout->addWidget(m_footer);
}

namespace {
// A check box's caption: a click on it toggles the box, as a click on a
// check box's own text does.
class ToggleCaption : public QLabel {
public:
    ToggleCaption(const QString& text, QAbstractButton* box, QWidget* parent)
        : QLabel(text, parent)
        , m_box(box)
    {
        setBuddy(box);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the caption does nothing, so a press can still be called off by
        // dragging away. click() goes through the button itself, so its signals fire as for a
        // direct click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
            && m_box->isEnabled()) {
            m_box->setFocus(Qt::MouseFocusReason);
            m_box->click();
            event->accept();
            return;
        }
        QLabel::mouseReleaseEvent(event);
    }

private:
    QAbstractButton* m_box;
};
} // namespace

QWidget* FormSection::newRow()
{
    auto* row = new QWidget(this);
    row->setMinimumHeight(34);
    m_rows->addWidget(row);
    return row;
}

QWidget* FormSection::addRow(const QString& caption, QWidget* value)
{
    QWidget* row = newRow();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    // Only a checkable button gets the clickable caption; an ordinary push button gets a plain
    // label, so a click on its caption doesn't trigger it.
    auto* box = qobject_cast<QAbstractButton*>(value);
    if (box && box->isCheckable())
        layout->addWidget(new ToggleCaption(caption, box, row));
    else
        layout->addWidget(new QLabel(caption, row));
    layout->addStretch(1);
    // The row becomes the parent of the control, so hiding or deleting the row takes the control
    // with it.
    value->setParent(row);
    layout->addWidget(value);
    return row;
}

QWidget* FormSection::addRow(QWidget* content)
{
    QWidget* row = newRow();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    content->setParent(row);
    layout->addWidget(content);
    return row;
}

void FormSection::setFooter(const QString& text, bool isError)
{
    m_footer->setText(text);
    m_footerIsError = isError;
    if (isError) {
        QPalette palette = m_footer->palette();
        palette.setColor(QPalette::WindowText, TextStyles::errorColour(palette.color(QPalette::Window)));
        m_footer->setPalette(palette);
        m_footer->setForegroundRole(QPalette::WindowText);
    } else {
        // An empty palette drops the error colour set by an earlier call; makeSecondary() then
        // starts from the inherited colours, not from the red.
        m_footer->setPalette(QPalette());
        TextStyles::makeSecondary(*m_footer);
        m_footer->setForegroundRole(QPalette::WindowText);
    }
    m_footer->setVisible(!text.isEmpty());
}

QString FormSection::footerText() const
{
    return m_footer->text();
}
