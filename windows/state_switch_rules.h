#pragma once

#include <string>
#include <vector>

#include "ui/geometry.h"

// The segmented switch's geometry and hit testing, window-free. Pixels of the control's client area.
namespace kovalix {

struct TStateSwitchLayout {
    ui::TRect Frame;                  // the frame's rectangle, from (1, 1) to the client's corner
    std::vector<ui::TRect> Segments;  // one per item; empty when there are none or they do not fit
};

// The client rectangle less (1, 1) at the top left and BorderWidth on every side, split into Count
// equal segments of width (inner width div Count), the last one taking the remainder. Segments narrower
// than one pixel are not laid out.
TStateSwitchLayout LayoutStateSwitch(ui::TSize ClientPx, int BorderWidth, int Count);

// The segment other than Selected that holds Point, or -1.
int StateSwitchHit(const std::vector<ui::TRect>& Segments, ui::TPoint Point, int Selected);

}  // namespace kovalix
