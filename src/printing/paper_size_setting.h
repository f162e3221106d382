#pragma once

#include <QSizeF>
#include <QString>

#include <optional>

// The paper-size setting of a label type's mapping: a named size ("100x150",
// "A4", "A5", "A6") or "W x H" in millimetres (0 < W, H < 10000, spaces
// allowed), as points. None for an absent, empty or unreadable setting,
// which means "use the PDF's own page size".
std::optional<QSizeF> paperSizeInPoints(const std::optional<QString>& paperSize);

// Millimetres to points, with the factor as the setting format defines it.
inline constexpr double pointsPerMillimetre = 2.834645669;
