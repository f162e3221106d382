/*
 * Fits a page box into an area by the smaller axis ratio, halving the leftover space.
 */
#include "label_page_layout.h"

#include <algorithm>

std::optional<LabelPagePlacement> placeLabelPage(QSizeF pageArea, QSizeF pageBox)
{
    const double bw = pageBox.width();
    const double bh = pageBox.height();
    // Negated comparisons refuse NaN too.
    if (!(bw > 0) || !(bh > 0))
        return std::nullopt;
    LabelPagePlacement placement;
    // A 200x200 box in a 100x300 area gets scale 0.5, x 0 and y 100.
    placement.scale = std::min(pageArea.width() / bw, pageArea.height() / bh);
    placement.width = bw * placement.scale;
    placement.height = bh * placement.scale;
    placement.x = (pageArea.width() - placement.width) * 0.5;
    placement.y = (pageArea.height() - placement.height) * 0.5;
    return placement;
}
