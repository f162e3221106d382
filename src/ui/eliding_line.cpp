/*
 * Keeps the full text apart from the label's own text, which holds the shortened form and is
 * worked out again whenever the text, size or font changes.
 */
#include "eliding_line.h"

#include <QEvent>

ElidingLine::ElidingLine(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidingLine::setFullText(const QString& text)
{
    if (text == m_fullText && !text.isEmpty())
        return;
    m_fullText = text;
    setToolTip(text);
    elide();
}

QSize ElidingLine::sizeHint() const
{
    // Measured from the full text, so shortening what is shown does not shrink the hint.
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(m_fullText) + margins.left() + margins.right(),
        fontMetrics().height() + margins.top() + margins.bottom());
}

QSize ElidingLine::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("M…")), sizeHint().height());
}

void ElidingLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLine::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ElidingLine::elide()
{
    // Margins wider than the label would make the width negative, so it stops at 0.
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(0, contentsRect().width())));
}
