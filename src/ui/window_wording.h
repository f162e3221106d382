#pragma once

#include <QString>

// Texts from the agent's services keep their exact words for the web
// application, which may match them, and those words name the Mac. Every
// text the window or tray shows from a service passes through here to
// speak of this computer and its Linux parts instead.
namespace WindowWording {

QString forWindow(const QString& text);

// What to do once Quarvel has revoked this computer's pairing: one advice,
// wherever the window gives it.
QString revokedPairingAdvice();

} // namespace WindowWording
