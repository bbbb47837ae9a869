#pragma once

#include <string>
#include <vector>

#include "ui/canvas.h"
#include "windows/state_switch_rules.h"

// The segmented switch as portable drawing code: the frame, each segment filled and its text centred on
// one line, the selected one in the highlight colours. The control hands it a canvas over its pixels
// and the system colours resolved; tests read the layout of the last paint.
namespace kovalix {

struct TStateSwitchColors {
    ui::TColor Border = 0;
    ui::TColor Face = 0xF0F0F0, Text = 0;
    ui::TColor Highlight = 0xD77800, HighlightText = 0xFFFFFF;
};

class TStateSwitchView {
public:
    // Draws over SizePx; returns the layout it used (the segments to hit-test).
    TStateSwitchLayout Paint(ui::TCanvas& Canvas, ui::TSize SizePx, const std::vector<std::string>& Items,
                             int ItemIndex, int BorderWidth, const TStateSwitchColors& Colors, const ui::TFont& Font);
};

}  // namespace kovalix
