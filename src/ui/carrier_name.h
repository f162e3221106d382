#pragma once

#include <QString>

#include <optional>

// A carrier key as a person reads it.
namespace CarrierName {

// None for an absent or empty key; the known carriers by their names; any
// other key unchanged.
std::optional<QString> display(const std::optional<QString>& key);

} // namespace CarrierName
