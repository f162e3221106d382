#pragma once

#include "renderer_wire.h"

#include <QString>

#include <optional>

// What a label document may be before it is drawn: a bounded number of
// pages, each side within what the PDF format itself allows.
namespace PdfLimits {

constexpr int maxPages = RendererWire::maxPagesMeasured;
constexpr double minSidePoints = 1;
constexpr double maxSidePoints = 14400;

// None when the document is within the limits, else a message naming the
// limit it passed. Pages the renderer could not measure are not judged.
std::optional<QString> check(const RendererWire::Facts& facts);

// Points to hundredths of a millimetre, rounded and held within what an
// int carries (sizes within the limits are far inside it).
int pointsToHmm(double points);

} // namespace PdfLimits
