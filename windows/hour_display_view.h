#pragma once

#include <array>

#include "base/datetime.h"
#include "ui/canvas.h"
#include "windows/hour_display_rules.h"

// The peak-hour grid's painter, portable: day names, the cells in their statuses' colours with the
// current hour marked, and the legend with its colour boxes and the hint below.
namespace kovalix {

struct THourGridLook {
    ui::TFont Font;
    ui::TColor BackColor = 0xFFFFFF;
    ui::TColor TextColor = 0;
    ui::TColor OutlineColor = 0;
    int Dpi = 96;
};

// Paints Grid into the canvas; Layout's LegendWidthPx becomes the widest caption plus the label
// column, and LegendRects where the legend's colour boxes went (for the double-click). Now gives the
// cell that is marked as the current hour.
void PaintHourGrid(ui::TCanvas& Canvas, const THourGrid& Grid, THourGridLayout& Layout, const THourGridLook& Look,
                   TDateTime Now, std::array<ui::TRect, HourStatusCount>& LegendRects);

// The legend box under a point, -1 for none.
int LegendBoxAt(const std::array<ui::TRect, HourStatusCount>& LegendRects, ui::TPoint Px);

}  // namespace kovalix
