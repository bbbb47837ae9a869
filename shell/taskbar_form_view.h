#pragma once

#include <cstdint>
#include <string>

#include "shell/taskbar_form_rules.h"
#include "ui/canvas.h"

namespace kovalix {

class THistogramView;

// How the taskbar meter looks: what the settings say, resolved to pixels and system colours.
struct TMeterStyle {
    std::string FontName = "Segoe UI";
    float FontPx = 12;  // character height at the monitor's DPI
    ui::TColor RecvColor = 0x800000, SendColor = 0x008000, BackColor = 0xFFFFFF, GradientColor = 0xFFAAAA;
    bool EnableGradient = false;
    // No background at all: the taskbar shows through (Transparent on a system that composes it).
    bool Transparent = false;
    bool Vertical = false;
    uint8_t TaskAnchor = 2, DisplayOrder = 0, LineType = 0;
    bool InGrip = false;
};

// The taskbar meter's painter: composes the meter into Target (sized to Client, transparent where
// nothing is drawn): the background, the grip (lit while the pointer is on it), the download and
// upload texts in their halves and, when there is room and the line type draws one, Graph rendered
// without its decorations at Dpi. Returns the layout it used. Portable.
TMeterLayout ComposeMeter(ui::TBitmap32& Target, ui::TSize Client, const std::string& DownText,
                          const std::string& UpText, const TMeterStyle& Style, THistogramView* Graph, int Dpi);

// Readies composed pixels for the layered window: the canvas's pixels are premultiplied already, so
// what is left is the fully transparent ones, which become black with alpha 1 and stay clickable.
void PrepareLayeredMeter(ui::TBitmap32& Bitmap);

}  // namespace kovalix
