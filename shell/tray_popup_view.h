#pragma once

#include <string>
#include <vector>

#include "shell/tray_popup_rules.h"
#include "ui/canvas.h"

namespace kovalix {

// The tray click popup's painter, portable: measured and drawn on any canvas, in device pixels.
struct TPopupStyle {
    TColor BackColor = 0xFFFFFF, TextColor = 0, GradientColor = 0xFFFFFF;
    bool EnableGradient = false;
    std::string FontName;
    float FontPx = 12;  // the character height in device pixels
    int Dpi = 96;
};

// The panel's size for Title and LineCount lines (PopupPreferredSize over the canvas's text metrics).
ui::TSize MeasurePopupInfo(ui::TCanvas& Canvas, const std::string& Title, int LineCount, const TPopupStyle& Style);

// Background (a vertical gradient from GradientColor to BackColor when on), a TextColor border, the bold
// title and the lines 10 pixels in (scaled), each in its colour (TextColor while it has none), a rule under
// a line marked with one unless it is the last.
void PaintPopupInfo(ui::TCanvas& Canvas, ui::TSize SizePx, const std::string& Title,
                    const std::vector<TPopupLine>& Lines, const TPopupStyle& Style);

}  // namespace kovalix
