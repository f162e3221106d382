/*
 * Draws eight spokes whose opacity fades behind a leading one. Show and hide events start and stop
 * a 100 ms timer; each tick moves the shared step on by one and asks for a repaint, which reads
 * the step to shade the spokes.
 */
#include "busy_spinner.h"

#include <QPainter>

#include <cmath>

namespace {
constexpr int spokes = 8;
}

BusySpinner::BusySpinner(int size, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this]() {
        m_step = (m_step + 1) % spokes;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal outer = width() / 2.0 - 1;
    const qreal inner = outer * 0.45;
    QColor colour = palette().color(QPalette::WindowText);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the others fade behind it.
        const int age = (m_step - i + spokes) % spokes;
        // Ages run from 0 to 7, so alpha stays between 1.0 and 0.23. At step 2, spoke 1 has age 1
        // and spoke 3 has age 7.
        colour.setAlphaF(1.0 - age * 0.11);
        painter.setPen(QPen(colour, std::max(1.5, width() / 8.0), Qt::SolidLine, Qt::RoundCap));
        // Spoke 0 points up and the rest follow clockwise, since y grows downwards.
        const double angle = 2 * M_PI * i / spokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(centre + direction * inner, centre + direction * outer);
    }
}

void BusySpinner::showEvent(QShowEvent*)
{
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent*)
{
    m_timer.stop();
}
