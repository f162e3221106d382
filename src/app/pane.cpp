/*
 * Maps panes to fixed names and back.
 */
#include "pane.h"

QString paneName(Pane pane)
{
    switch (pane) {
    case Pane::printers:
        return QStringLiteral("printers");
    case Pane::activity:
        return QStringLiteral("activity");
    case Pane::settings:
        return QStringLiteral("settings");
    }
    return {};
}

std::optional<Pane> paneFromName(const QString& name)
{
    // The reverse lookup goes through paneName(), so each name is spelled once; a pane left out
    // here could not be found.
    for (Pane pane : {Pane::printers, Pane::activity, Pane::settings}) {
        if (paneName(pane) == name)
            return pane;
    }
    return std::nullopt;
}
