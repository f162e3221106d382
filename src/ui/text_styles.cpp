#include "text_styles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

QFont TextStyles::font(Style style, QFont::Weight weight)
{
    QFont font = QApplication::font();
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    qreal factor = 1.0;
    switch (style) {
    case Style::title:
        factor = 1.6;
        break;
    case Style::title2:
        factor = 1.35;
        break;
    case Style::headline:
        factor = 1.0;
        if (weight == QFont::Normal)
            weight = QFont::DemiBold;
        break;
    case Style::body:
        factor = 1.0;
        break;
    case Style::callout:
        factor = 0.93;
        break;
    case Style::caption:
        factor = 0.85;
        break;
    }
    font.setPointSizeF(base * factor);
    font.setWeight(weight);
    return font;
}

void TextStyles::makeSecondary(QWidget& widget)
{
    QPalette palette = widget.palette();
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    // Two thirds of the way from the background to the text colour.
    const QColor secondary = QColor::fromRgbF(window.redF() + (text.redF() - window.redF()) * 0.62,
        window.greenF() + (text.greenF() - window.greenF()) * 0.62,
        window.blueF() + (text.blueF() - window.blueF()) * 0.62);
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    widget.setPalette(palette);
}

void TextStyles::makeLinkButton(QPushButton& button)
{
    button.setFlat(true);
    button.setCursor(Qt::PointingHandCursor);
    button.setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"
                                        "QPushButton:hover { text-decoration: underline; }"
                                        "QPushButton:disabled { color: palette(mid); }"));
}

void TextStyles::addCentred(QVBoxLayout& column, QWidget* widget, int maxWidth)
{
    widget->setMaximumWidth(maxWidth);
    widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(widget, 1000);
    row->addStretch(1);
    column.addLayout(row);
}
