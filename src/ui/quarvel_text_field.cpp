/*
 * Sets one style sheet whose palette colours let the border follow the colour scheme.
 */
#include "quarvel_text_field.h"

#include <QLineEdit>

void applyQuarvelTextFieldStyle(QLineEdit& field)
{
    field.setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid palette(mid); border-radius: 6px; padding: 4px 6px; }"
        "QLineEdit:focus { border: 1px solid palette(highlight); }"));
}
