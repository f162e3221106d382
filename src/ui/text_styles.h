#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The few text styles the printers pane and pairing view use, derived from
// the application font so they follow the desktop's size.
namespace TextStyles {

enum class Style { title, title2, headline, body, callout, caption };

QFont font(Style style, QFont::Weight weight = QFont::Normal);
// Dims a widget's text to the secondary colour of its palette.
void makeSecondary(QWidget& widget);
// The palette's secondary text colour (its placeholder colour laid on the
// `background` role) made readable there at 4.5:1 or better.
QColor secondaryColour(const QPalette& palette, QPalette::ColorRole background = QPalette::Window);
// The contrast ratio of two colours by their relative luminance (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// `wanted` (a red for errors, say) made light or dark enough to read on
// `background` at `minimum` contrast or better, keeping its hue.
QColor readableOn(const QColor& wanted, const QColor& background, double minimum = 4.5);
// The red of error texts and destructive commands, readable on `background`.
QColor errorColour(const QColor& background);

// A flat button that looks and acts like a link.
void makeLinkButton(QPushButton& button);

// Adds `widget` (usually a wrapped label) to `column`, centred and at most
// `maxWidth` wide. Added with an alignment instead, a wrapped label is laid
// out at its preferred width and loses lines.
void addCentred(QVBoxLayout& column, QWidget* widget, int maxWidth);

} // namespace TextStyles
