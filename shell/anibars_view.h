#pragma once

#include <cstdint>

#include "core/os_util.h"
#include "ui/canvas.h"

// The animated bars' painter: the panel's background and its two bars, into pixels (portable).
namespace kovalix {

struct TBarPanelLook {
    TColor BackColor = 0;
    TColor GradientColor = 0;
    bool EnableGradient = false;
    TColor RecvColor = 0;  // the download bar
    TColor SendColor = 0;  // the upload bar
};

struct TBarValues {
    uint64_t Value = 0, Max = 0;
};

// The panel fills Target: a vertical gradient from GradientColor at the top to BackColor at the bottom
// with EnableGradient, else BackColor. The download bar stands at the left edge and the upload bar at
// the right, each Width / 2 - 2 wide, filled from the bottom to its height (AnimatedBarHeightPx).
void PaintBarPanel(ui::TBitmap32& Target, const TBarPanelLook& Look, TBarValues Download, TBarValues Upload);

}  // namespace kovalix
