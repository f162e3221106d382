/*
 * Derives fonts and colours from the application font and a palette, and sets up widgets to match.
 * The colour functions form a chain: secondaryColour and errorColour both end in readableOn, which
 * tests candidates with contrastRatio, itself a comparison of two luminances. Results are not
 * cached, so they reflect the font or palette at the time of the call.
 */
#include "text_styles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

QFont TextStyles::font(Style style, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // pointSizeF is -1 for a font sized in pixels; 10 points then stand in, which makes a title
    // 16.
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
        // Only the default weight is replaced, so a caller's Bold stays. An explicit Normal looks
        // the same as the default and becomes DemiBold too.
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
    // The colour comes from the Window and PlaceholderText roles, which are left alone here, so a
    // second call does not dim the text further.
    const QColor secondary = secondaryColour(palette);
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    widget.setPalette(palette);
}

QColor TextStyles::secondaryColour(const QPalette& palette, QPalette::ColorRole background)
{
    const QColor under = palette.color(background).toRgb();
    const QColor over = palette.color(QPalette::PlaceholderText).toRgb();
    // Placeholder colours often come with transparency: what shows is the
    // mix.
    const float a = over.alphaF();
    // Each channel moves from the background towards the text colour by its alpha. Black at alpha
    // 0.5 on white becomes mid grey, about 4:1, which readableOn then darkens to reach 4.5.
    const QColor laid = QColor::fromRgbF(under.redF() + (over.redF() - under.redF()) * a,
        under.greenF() + (over.greenF() - under.greenF()) * a, under.blueF() + (over.blueF() - under.blueF()) * a);
    return readableOn(laid, under);
}

namespace {
double luminance(const QColor& colour)
{
    // Undoes the sRGB curve first, because the weights below hold for linear light. They add up to
    // 1, so black gives 0 and white 1; alpha is ignored.
    auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}
} // namespace

double TextStyles::contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The order of the arguments does not matter. White against black gives 1.05 / 0.05 = 21,
    // equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor TextStyles::readableOn(const QColor& wanted, const QColor& background, double minimum)
{
    if (contrastRatio(wanted, background) >= minimum)
        return wanted;
    // Towards white on a dark background, towards black on a light one, in
    // small steps of lightness so the hue stays.
    const bool lighten = luminance(background) < 0.18;
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 0;
    // A grey has no hue and reports -1, which fromHslF accepts back. The alpha is read but not
    // passed on, so an adjusted colour is opaque.
    wanted.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
    for (int step = 0; step < 100; ++step) {
        lightness = std::clamp(lightness + (lighten ? 0.01f : -0.01f), 0.0f, 1.0f);
        const QColor candidate = QColor::fromHslF(hue, saturation, lightness);
        if (contrastRatio(candidate, background) >= minimum)
            return candidate.toRgb();
    }
    // At the 0.18 split white gives 1.05 / 0.23, about 4.57, and black 0.23 / 0.05 = 4.6, so
    // either end meets the default 4.5. A higher minimum may still be missed.
    return lighten ? QColor(Qt::white) : QColor(Qt::black);
}

QColor TextStyles::errorColour(const QColor& background)
{
    return readableOn(QColor(215, 0, 21), background);
}

void TextStyles::makeLinkButton(QPushButton& button)
{
    button.setFlat(true);
    button.setCursor(Qt::PointingHandCursor);
    // A frame that shows only with the focus: a link reached by Tab must
    // be seen to have it.
    button.setStyleSheet(QStringLiteral("QPushButton { border: 1px solid transparent; border-radius: 3px; "
                                        "padding: 0 2px; color: palette(link); }"
                                        "QPushButton:hover { text-decoration: underline; }"
                                        "QPushButton:focus { border-color: palette(highlight); }"
                                        "QPushButton:disabled { color: palette(mid); }"));
}

void TextStyles::addCentred(QVBoxLayout& column, QWidget* widget, int maxWidth)
{
    widget->setMaximumWidth(maxWidth);
    widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // The large stretch gives the widget nearly the whole row until it reaches its maximum; the
    // two side stretches then share the rest equally. A 600-wide row with a maximum of 400 leaves
    // 100 on each side.
    row->addWidget(widget, 1000);
    row->addStretch(1);
    column.addLayout(row);
}
