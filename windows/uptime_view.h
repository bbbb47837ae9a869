#pragma once

#include <string>

#include "ui/canvas.h"
#include "windows/uptime_rules.h"

// The uptime window's status box as portable drawing code: a rounded box with the online or offline
// picture and two lines of text (windows/uptime_rules.h says which). The window's paint box hands it a
// canvas over its pixels; tests read what the last paint showed. UI thread only.
namespace kovalix {

class TUptimeStatusView {
public:
    ui::TColor TextColor = 0, BackColor = 0xFFFFFF;
    ui::TFont Font;  // the window's font, its size in device pixels

    // Draws the box over SizePx (device pixels): the rounded outline (radius 10 px) in TextColor filled
    // with BackColor; while the monitor is on, the picture left-aligned in the square at the left (10 px
    // in from the edges) and the lines in the upper and lower half of the rest.
    void Paint(ui::TCanvas& Canvas, ui::TSize SizePx, const TUptimeStatus& Status, const TFormatter& Formatter);

    // What the last Paint showed.
    const TUptimeStatusText& Shown() const { return FShown; }
    ui::TRectF PictureRect() const { return FPictureRect; }

private:
    TUptimeStatusText FShown;
    ui::TRectF FPictureRect;
};

}  // namespace kovalix
