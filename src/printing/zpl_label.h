#pragma once

#include "renderer_wire.h"

#include <QByteArray>

// ZPL for label printers on raw queues: each drawn page becomes one label
// program that prints it as a single graphic.
namespace ZplLabel {

// The rows of a 1-bit image as ^GF data in ZPL's ASCII compression: hex
// digits, runs of one digit counted by the letters G..Y (1..19) and g..z
// (20..400), "," ending a row whose rest is white, "!" one whose rest is
// black, ":" a row like the one before.
QByteArray compressedRows(const char* bits, int bytesPerRow, int rows);

// One label per page: ^XA, the label's width and length in dots (^PW,
// ^LL), the page as one ^GF graphic at the label's origin, ^PQ for the
// copies, ^XZ.
QByteArray fromBitmap(const RendererWire::Bitmap& bitmap, int copies);

} // namespace ZplLabel
