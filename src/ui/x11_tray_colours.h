#pragma once

#include <QList>

// The colours an XEmbed tray manager publishes for its icons.
namespace X11TrayColours {

// The _NET_SYSTEM_TRAY_COLORS value of the tray manager that owns
// _NET_SYSTEM_TRAY_S<screen> on the X server the application draws on;
// empty when the application is not on X11, no tray manager runs, or it
// publishes no colours.
QList<quint32> read();

} // namespace X11TrayColours
