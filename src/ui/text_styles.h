#pragma once

#include <QFont>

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
// A flat button that looks and acts like a link.
void makeLinkButton(QPushButton& button);

// Adds `widget` (usually a wrapped label) to `column`, centred and at most
// `maxWidth` wide. Added with an alignment instead, a wrapped label is laid
// out at its preferred width and loses lines.
void addCentred(QVBoxLayout& column, QWidget* widget, int maxWidth);

} // namespace TextStyles
