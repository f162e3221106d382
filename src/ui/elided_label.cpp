#include "elided_label.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QMenu>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent)
    , m_mode(mode)
    , m_shortestText(QStringLiteral("M…"))
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text)
{
    if (text == m_fullText && !text.isEmpty())
        return;
    m_fullText = text;
    setToolTip(text);
    elide();
}

void ElidedLabel::setShortestText(const QString& text)
{
    m_shortestText = text;
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    // Two pixels more leave room for the cursor of a selectable label.
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(m_fullText) + margins.left() + margins.right() + 2,
        fontMetrics().height() + margins.top() + margins.bottom());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_shortestText), sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ElidedLabel::contextMenuEvent(QContextMenuEvent* event)
{
    // A label that cannot be selected leaves the menu to the widget under it.
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse))
        return QLabel::contextMenuEvent(event);
    // What is copied is the whole text, not its shortened form.
    QMenu menu(this);
    menu.addAction(
        QStringLiteral("Copy"), this, [this]() { QApplication::clipboard()->setText(m_fullText); });
    menu.exec(event->globalPos());
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_fullText, m_mode, std::max(0, contentsRect().width())));
}
