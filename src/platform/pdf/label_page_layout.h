#pragma once

#include <QSizeF>

#include <optional>

// Where one label page lands in its page area: scaled uniformly (aspect
// kept, enlarged or shrunk) until it touches the area's edges, and centred.
struct LabelPagePlacement {
    double scale = 1;
    double x = 0; // offset of the drawn page from the area's left edge
    double y = 0; // and from its top edge (the centring is symmetric)
    double width = 0;
    double height = 0;
};

// None when the page has no area (nothing is drawn, not even white).
std::optional<LabelPagePlacement> placeLabelPage(QSizeF pageArea, QSizeF pageBox);
