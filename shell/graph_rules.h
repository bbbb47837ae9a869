#pragma once

#include <cstdint>

#include "ui/geometry.h"

// The graph window's rules that need no window: the font scale and opacity steps, whether a stored
// floating geometry can be used and the centred default that replaces it, the edges at which a
// borderless window is sized, and the docked bar's rectangle. The window (shell/graph.h) applies them;
// native tests check them.
namespace kovalix {

// The histogram's font factor: 0.4 to 5.4 in steps of 0.2 from 1.0. Results are rounded to tenths,
// so that 22 steps up from 1.0 land on 5.4 exactly and a stored value compares equal.
constexpr double MinGraphFontScale = 0.4;
constexpr double MaxGraphFontScale = 5.4;
double GraphFontScaleUp(double Scale);
double GraphFontScaleDown(double Scale);
// A stored factor within the range (a damaged row must not give a zero or negative font).
double ClampGraphFontScale(double Scale);

// The window's opacity: 25 more up to 230 and from above 230 straight to 255; 25 less down to 50 and
// from below 50 to 25, so a window never turns invisible.
uint8_t GraphAlphaUp(uint8_t Alpha);
uint8_t GraphAlphaDown(uint8_t Alpha);
// The GraphOpacity setting in percent as an alpha value (rounded).
uint8_t GraphOpacityToAlpha(int32_t Percent);

// A stored floating geometry (outer bounds, screen pixels). A value the row does not hold stays at
// the largest int32, which no check lets through.
struct TGraphGeometry {
    static constexpr int32_t Missing = 2147483647;
    int32_t Left = Missing, Top = Missing, Width = Missing, Height = Missing;
};
// Usable when the size is at least one pixel and fits the virtual screen grown by 50 pixels on every
// side, and the whole window lies within that grown screen.
bool GraphGeometryValid(const TGraphGeometry& G, ui::TRect VirtualScreenPx);
// Half the monitor's width and a quarter of its height, centred on it.
ui::TRect DefaultGraphBounds(ui::TRect MonitorPx);

// Where a point of a borderless window's client area sizes it: the corner squares of Margin pixels,
// then the edge strips; None inside.
enum class TGraphEdge : uint8_t { None, TopLeft, TopRight, BottomLeft, BottomRight, Left, Right, Top, Bottom };
TGraphEdge GraphEdgeAt(ui::TPoint ClientPx, ui::TSize ClientSizePx, int MarginPx);

// The graph window docked as an application bar: mode 1 at the top of the monitor, 2 at the bottom.
enum : uint8_t { gdFloating = 0, gdTop = 1, gdBottom = 2 };
// The rectangle asked for: the monitor's whole width, the window's height at the docked edge.
ui::TRect GraphDockRequest(uint8_t Mode, ui::TRect MonitorPx, int HeightPx);
// The shell's answer may move the docked edge inwards (other bars); the window keeps its height from
// there.
ui::TRect GraphDockAdjusted(uint8_t Mode, ui::TRect AnswerPx, int HeightPx);

}  // namespace kovalix
