#pragma once

#include <cstdint>

#include "ui/geometry.h"

namespace kovalix {

// The taskbar meter window's window-free half: where its texts, grip and graph go, its sizing edge and
// when its hover opens and closes the tray popup. All in client pixels.

// The width of the grip strip, and the most room the graph may have and still stay hidden.
inline constexpr int MeterGripPx = 10;
inline constexpr int MeterGraphMinPx = 20;

struct TMeterLayout {
    ui::TRect Text, Graph, Grip;
    ui::TRect DownHalf, UpHalf;  // where the download and the upload rate are drawn
    bool GraphVisible = false;
};

// The layout of a client area: the text block beside (horizontal) or above (vertical) the graph, its
// size rounded up to tens plus 20; the rates' halves by DisplayOrder; the grip strip on the side the
// user drags (the top when vertical, the left with TaskAnchor 2, the right with TaskAnchor 1). The graph
// shows with more than 20 pixels of room.
TMeterLayout MeterLayout(ui::TSize Client, ui::TSize DownTextPx, ui::TSize UpTextPx, bool Vertical, uint8_t TaskAnchor,
                         uint8_t DisplayOrder);
// Whether the graph is drawn: room for it, and a line type other than 2 (numbers only).
bool MeterDrawsGraph(const TMeterLayout& Layout, uint8_t LineType);

// Hit-test answers.
enum : int { mhClient = 1, mhLeft = 10, mhRight = 11, mhTop = 12 };
// The sizing edge under a client point: the grip's edge where the grip lies, else the client area.
int MeterHitTest(ui::TPoint ClientPx, ui::TSize Client, bool Vertical, uint8_t TaskAnchor);

// The hover popup's state across the 250 ms ticks: the pointer must rest one tick inside, away from the
// grip and not after a click, before the popup opens; leaving closes it and forgets the click.
class TMeterHover {
public:
    enum class TAction : unsigned char { None, Open, Close };

    bool PopupShown = false;
    bool Clicked = false;

    TAction Tick(bool Inside, ui::TPoint CursorPx, bool InGrip, uint8_t TrayHover);

private:
    ui::TPoint FLastCursor{-1000000, -1000000};
};

}  // namespace kovalix
