#pragma once

#include <span>

#include "ui/geometry.h"

// Snapping of a window that the user moves or sizes: an edge that comes within a buffer distance of
// an edge of the monitor's work area, or of another window, jumps onto it. Portable arithmetic in
// screen pixels; TForm feeds it from WM_MOVING and WM_SIZING with the rectangle the system proposes,
// which follows the mouse, so the window lets go again once the mouse has moved past the buffer.
namespace kovalix::ui {

// The edges the user drags: all four while moving, one or two while sizing.
using TSnapEdges = unsigned;
enum : TSnapEdges { seLeft = 1, seTop = 2, seRight = 4, seBottom = 8, seAll = 15 };

// What a window snaps to. The work area's edges catch a window from the inside; another window's
// edges catch both sides (side by side, and aligned with it), but only while the two overlap, or
// nearly do, across the other axis.
struct TSnapTargets {
    TRect WorkArea;
    std::span<const TRect> Others;
    int BufferPx = 0;  // a distance of at most this snaps; 0 or less: no snapping
};

// Moving: on each axis the whole rectangle shifts by the smallest distance that puts one of its two
// edges onto a target edge; its size never changes.
TRect SnapMoving(TRect Moving, const TSnapTargets& Targets);
// Sizing: each dragged edge snaps on its own; the others stay where they are.
TRect SnapSizing(TRect Sizing, TSnapEdges Dragged, const TSnapTargets& Targets);

}  // namespace kovalix::ui
