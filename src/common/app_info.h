#pragma once

#include <QString>

namespace AppInfo {
// The short version string, compiled in from the build's project version.
QString version();

// The name told to browsers; windows and menus say "Lumetra".
inline constexpr char16_t appName[] = u"Quarvel Lumetra";

// The production Quarvel service: default service URL and always-granted
// browser origin.
inline constexpr char16_t defaultServerUrl[] = u"https://app.quarvel.com";
} // namespace AppInfo
