#pragma once

#include "pane.h"

#include <QColor>
#include <QIcon>
#include <QString>

// The window's and tray's own pictures (PNG resources rendered from the SVG
// sources next to them).
namespace UiPictures {

enum class Status { ok, warning, failed, pending };

// The tray picture in `glyph`'s colour (see TrayPanel), at 1x, 1.5x and
// 2x. Without the resource, the theme's "printer" icon.
QIcon trayIcon(const QColor& glyph, const QString& resourcePath = QStringLiteral(":/menubar/MenuBarIcon.png"));

// The same picture with a red dot at its top right: the agent needs the
// user (a label didn't print, a printer in trouble, the pairing revoked).
QIcon trayAttentionIcon(const QColor& glyph, const QString& resourcePath = QStringLiteral(":/menubar/MenuBarIcon.png"));

// The sidebar picture of a pane, a template tinted with `tint`.
QIcon paneIcon(Pane pane, const QColor& tint);
// The same with `selectedTint` for the selected look.
QIcon paneIcon(Pane pane, const QColor& tint, const QColor& selectedTint);

// A coloured status picture (check mark, warning triangle, failure octagon).
QIcon statusIcon(Status status);

// A template PNG (and its @2x companion) with every pixel's colour replaced
// by `tint`, keeping its alpha; a null icon when `path` does not load.
QIcon tintedTemplate(const QString& path, const QColor& tint);

} // namespace UiPictures
