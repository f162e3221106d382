#pragma once

#include <QString>

#include <optional>

// A label type's paper hint as a person reads it.
namespace PaperName {

// None for an absent or empty hint; "100x150" (exactly) reads
// "100 × 150 mm"; anything else is shown unchanged.
std::optional<QString> display(const std::optional<QString>& hint);

} // namespace PaperName
