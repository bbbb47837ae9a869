#pragma once

#include <cstdint>
#include <string>

#include "ui/canvas.h"

// The speed-test window's gauge as portable drawing code: a rounded box in the graph colours, and in it
// the running phase: "⌛ Ping" (the hourglass drawn) with 0 to 3 dots that step every timer tick, or the current rate
// with "▲" (upload, in the send colour) or "▼" (download, in the receive colour) and a bar that is full after 30
// seconds. The window's paint box hands it a canvas over its pixels. UI thread only.
namespace kovalix {

class TFormatter;

struct TSpeedGaugeState {
    uint8_t Phase = 0;        // TSpeedTestPhase: 0 idle, 1 ping, 2 upload, 3 download
    int64_t CurrentRate = 0;  // bytes in the last completed second
    uint64_t ElapsedSeconds = 0;
    int32_t TickCount = 0;  // timer ticks (500 ms) since the test started
};

class TSpeedGaugeView {
public:
    ui::TColor TextColor = 0, BackColor = 0xFFFFFF, SendColor = 0x00A000, RecvColor = 0x0000C8;
    ui::TFont Font;
    int MarginPx = 10;  // 10 pixels at 96 dpi, scaled by the window

    void Paint(ui::TCanvas& Canvas, ui::TSize SizePx, const TSpeedGaugeState& State, const TFormatter& Formatter);

    // What the last Paint showed: the phase's text and the bar (empty when none).
    const std::string& Text() const { return FText; }
    ui::TRect Bar() const { return FBar; }

private:
    std::string FText;
    ui::TRect FBar;
};

}  // namespace kovalix
