#pragma once

#include "pane.h"

#include <QColor>
#include <QIcon>
#include <QString>

// The window's and tray's own pictures (PNG resources rendered from the SVG
// sources next to them).
namespace UiPictures {

enum class Status { ok, warning, failed };

// The tray picture: a one-colour template tinted with `tint`, so it suits
// light and dark panels alike. Without the resource (`resourcePath` lets a
// test name a missing one), the theme's "printer" icon.
QIcon menuBarIcon(
    const QColor& tint, const QString& resourcePath = QStringLiteral(":/menubar/MenuBarIcon.png"));

// The sidebar picture of a pane, a template tinted with `tint`.
QIcon paneIcon(Pane pane, const QColor& tint);

// A coloured status picture (check mark, warning triangle, failure octagon).
QIcon statusIcon(Status status);

// A template PNG (and its @2x companion) with every pixel's colour replaced
// by `tint`, keeping its alpha; a null icon when `path` does not load.
QIcon tintedTemplate(const QString& path, const QColor& tint);

} // namespace UiPictures
