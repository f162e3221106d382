#pragma once

#include <QFont>

class QLabel;
class QPushButton;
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

} // namespace TextStyles
