#pragma once

#include <QString>

#include <optional>

// The main window's panes, in sidebar order.
enum class Pane { printers, activity, settings };

QString paneName(Pane pane);
std::optional<Pane> paneFromName(const QString& name);
