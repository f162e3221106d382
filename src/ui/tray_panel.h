#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

class QPalette;

// What the glyph in the tray has to read against, and the colour it takes
// there. An XEmbed tray manager may name its foreground colour; other
// panels (StatusNotifierItem hosts, Wayland) say nothing, so the desktop's
// colour scheme stands in for the panel's.
struct TrayPanel {
    // The tray manager's foreground, when the icon sits in an XEmbed tray
    // that publishes one.
    std::optional<QColor> trayForeground;
    // The icon is shown by a StatusNotifierItem host, not the XEmbed tray.
    bool statusNotifier = false;
    // GNOME Shell's top bar, which is dark in the light theme too.
    bool gnome = false;
    // The desktop's colour scheme is dark.
    bool darkPalette = false;

    static constexpr QColor lightGlyph { 252, 252, 252 };
    static constexpr QColor darkGlyph { 35, 38, 41 };

    // The tray's foreground where the icon is in that tray; else the light
    // glyph on GNOME or a dark colour scheme, the dark glyph otherwise.
    QColor glyphColour() const;

    // The foreground of a _NET_SYSTEM_TRAY_COLORS value (CARDINALs: the
    // foreground's red, green and blue in 0..65535 first); none when it is
    // short or out of range.
    static std::optional<QColor> foregroundFromTrayColours(const QList<quint32>& cardinals);
    // A colour scheme whose window is darker than its text.
    static bool isDark(const QPalette& palette);
    // XDG_CURRENT_DESKTOP's colon-separated names include GNOME.
    static bool isGnome(const QString& currentDesktop);
};
