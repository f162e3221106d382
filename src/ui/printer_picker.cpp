#include "printer_picker.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>

namespace {
// On Linux, Qt names a combo box by its current entry and leaves the
// purpose to a label relation few screen readers follow: "Label_4x6",
// twice, for two rows. A picker is named by what it is for (its accessible
// name, "Printer for UPS Ground 4×6"); the printer it shows is its value.
class PickerAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PickerAccessible(QWidget* picker)
        : QAccessibleWidget(picker, QAccessible::ComboBox)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The printer shown, as read-only text: what a reader says after the name.
    QString shown() const { return static_cast<const PrinterPicker*>(widget())->currentText(); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    int characterCount() const override { return int(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

    QString text(QAccessible::Text which) const override
    {
        const auto* picker = static_cast<const PrinterPicker*>(widget());
        switch (which) {
        case QAccessible::Name:
            return picker->accessibleName().isEmpty() ? picker->currentText() : picker->accessibleName();
        case QAccessible::Value:
            return picker->currentText();
        case QAccessible::Description:
            return picker->accessibleDescription().isEmpty() ? picker->toolTip() : picker->accessibleDescription();
        default:
            return QAccessibleWidget::text(which);
        }
    }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }

    void doAction(const QString& action) override
    {
        if (action == showMenuAction())
            static_cast<PrinterPicker*>(widget())->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* pickerAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("PrinterPicker") && object && object->isWidgetType())
        return new PickerAccessible(static_cast<QWidget*>(object));
    return nullptr;
}
} // namespace

PrinterPicker::PrinterPicker(QWidget* parent)
    : QComboBox(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(pickerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // No focus from the wheel: a scrolling hand must not land in a picker.
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(widthInCharacters);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString& text) { setToolTip(text); });
}

void PrinterPicker::showPopup()
{
    QAbstractItemView* list = view();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    list->setMinimumWidth(std::max(width(), list->sizeHintForColumn(0) + scrollBar + 2 * list->frameWidth()));
    QComboBox::showPopup();
}

QString PrinterPicker::elided(const QStyleOptionComboBox& option) const
{
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    int room = field.width() - 4; // the style's own inset of the label
    if (!option.currentIcon.isNull())
        room -= option.iconSize.width() + 4;
    // A state in brackets ("(not connected)", "(paused)") stays whole; the
    // printer's name gives way.
    const QFontMetrics metrics = fontMetrics();
    const QString& text = option.currentText;
    const qsizetype state = text.endsWith(u')') ? text.lastIndexOf(QStringLiteral(" (")) : -1;
    if (state > 0 && metrics.horizontalAdvance(text) > room) {
        QString word = text.mid(state);
        // "label printer, raw" says "raw" where the name needs the room.
        const QString longNote = QStringLiteral("label printer, raw");
        if (word.contains(longNote)
            && metrics.horizontalAdvance(text.left(state)) > room - metrics.horizontalAdvance(word))
            word.replace(longNote, QStringLiteral("raw"));
        const int nameRoom = room - metrics.horizontalAdvance(word);
        if (nameRoom >= 3 * metrics.horizontalAdvance(QStringLiteral("M")))
            return metrics.elidedText(text.left(state), Qt::ElideRight, nameRoom) + word;
    }
    return metrics.elidedText(text, Qt::ElideRight, std::max(room, 0));
}

QString PrinterPicker::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return elided(option);
}

void PrinterPicker::paintEvent(QPaintEvent*)
{
    // As QComboBox draws itself, but the style would clip a long entry.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = elided(option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void PrinterPicker::wheelEvent(QWheelEvent* event)
{
    // An open list takes the wheel itself; this is the closed picker, which
    // changes nothing: the wheel scrolls the form around it.
    for (QWidget* outer = parentWidget(); outer; outer = outer->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(outer)) {
            const QPoint delta = event->angleDelta();
            QScrollBar* bar = std::abs(delta.x()) > std::abs(delta.y()) ? area->horizontalScrollBar()
                                                                          : area->verticalScrollBar();
            QCoreApplication::sendEvent(bar, event);
            return;
        }
    }
    event->ignore();
}

void PrinterPicker::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        Q_EMIT commandsRequested(QPoint(width() / 2, height() / 2));
        event->accept();
        return;
    }
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            showPopup();
            event->accept();
            return;
        default:
            break;
        }
    }
    // Typing a letter would select a printer by its first letters.
    if (!event->text().isEmpty() && event->text().at(0).isPrint() && !(modifiers & Qt::ControlModifier)
        && event->key() != Qt::Key_Space) {
        showPopup();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}
