#pragma once

#include "http_request.h"

#include <QString>

#include <optional>

// The credential of an "Authorization: Bearer <credential>" value: the
// scheme in any letter case, spaces around the credential dropped.
std::optional<QString> parseBearer(const std::optional<QString>& value);

// The bearer credential of a request ("authorization" header).
std::optional<QString> bearerOf(const HttpRequest& request);
