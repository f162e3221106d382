#pragma once

#include <QString>
#include <QUrl>

#include <variant>

enum class UrlError { invalid, insecure };

// Turns the configured service URL and an API path into a request address.
namespace QuarvelServer {
inline constexpr char16_t labelTypesPath[] = u"/api/lumetra/label-types";
inline constexpr char16_t pairingPath[] = u"/api/lumetra/pairing";
inline constexpr char16_t pairingPagePath[] = u"/settings/shipping?tab=lumetra";

// The base without its leading and trailing "/" followed by `path` (a base
// with a path keeps it). Not an absolute http(s) URL with a host: invalid.
// Plain http is allowed only to localhost, 127.0.0.1 and [::1]; to any other
// host it is insecure.
std::variant<QUrl, UrlError> url(const QString& path, const QString& base);
} // namespace QuarvelServer
