/*
 * Implements the window-free rules declared in the header as plain functions over numbers and
 * rectangles, with no shared state and no required call order. Font steps go through Tenths and
 * then ClampGraphFontScale, so every result is both rounded and within range. Geometry checks
 * widen to 64 bits before adding. The docking pair is used in sequence: GraphDockRequest builds
 * the rectangle to ask the shell for, and GraphDockAdjusted reshapes the shell's answer.
 */
#include "shell/graph_rules.h"

#include <algorithm>
#include <cmath>

namespace kovalix {

namespace {

// Removes the binary error a step adds: 0.4 + 0.2 is 0.6000000000000001 as a double, and this
// returns 0.6.
double Tenths(double Value) { return std::round(Value * 10) / 10; }

}  // namespace

double ClampGraphFontScale(double Scale) {
    // Examples: 0.2 gives 0.4, and 6.0 gives 5.4.
    if (!(Scale >= MinGraphFontScale)) return MinGraphFontScale;  // NaN too
    return std::min(Scale, MaxGraphFontScale);
}

double GraphFontScaleUp(double Scale) { return ClampGraphFontScale(Tenths(Scale + 0.2)); }

double GraphFontScaleDown(double Scale) { return ClampGraphFontScale(Tenths(Scale - 0.2)); }

// The test keeps Alpha + 25 within uint8: 205 gives 230, while 231 gives 255.
uint8_t GraphAlphaUp(uint8_t Alpha) { return Alpha <= 230 ? static_cast<uint8_t>(Alpha + 25) : 255; }

uint8_t GraphAlphaDown(uint8_t Alpha) { return Alpha >= 50 ? static_cast<uint8_t>(Alpha - 25) : 25; }

uint8_t GraphOpacityToAlpha(int32_t Percent) {
    // Examples: 50 % gives 127.5, which lround makes 128; 150 % is clamped to 100 and gives 255.
    return static_cast<uint8_t>(std::lround(std::clamp(Percent, 0, 100) * 255.0 / 100));
}

bool GraphGeometryValid(const TGraphGeometry& G, ui::TRect VirtualScreenPx) {
    // In 64 bits: a missing value is the largest int32, and left + width must not wrap.
    const int64_t DeskLeft = int64_t{VirtualScreenPx.Left} - 50, DeskTop = int64_t{VirtualScreenPx.Top} - 50;
    const int64_t DeskRight = int64_t{VirtualScreenPx.Right} + 50, DeskBottom = int64_t{VirtualScreenPx.Bottom} + 50;
    // Example: a virtual screen from 0 to 1920 grows to -50..1970, so the width can be at most
    // 2020; Missing is always larger.
    const bool SizeValid =
        G.Width >= 1 && G.Height >= 1 && G.Width <= DeskRight - DeskLeft && G.Height <= DeskBottom - DeskTop;
    const bool PlaceValid = G.Left >= DeskLeft && G.Top >= DeskTop && int64_t{G.Left} + G.Width <= DeskRight &&
                            int64_t{G.Top} + G.Height <= DeskBottom;
    return SizeValid && PlaceValid;
}

ui::TRect DefaultGraphBounds(ui::TRect MonitorPx) {
    // Example: a 1920 x 1080 monitor at 0,0 gives 960 x 270 at left 480, top 405.
    const int Width = MonitorPx.Width() / 2, Height = MonitorPx.Height() / 4;
    const int Left = MonitorPx.Left + (MonitorPx.Width() - Width) / 2;
    const int Top = MonitorPx.Top + (MonitorPx.Height() - Height) / 2;
    return {Left, Top, Left + Width, Top + Height};
}

TGraphEdge GraphEdgeAt(ui::TPoint P, ui::TSize Client, int M) {
    // The comparisons are strict: with M = 10 and a width of 200, X from 0 to 9 is left and X from
    // 191 to 199 is right. Corners are tested first so that a corner point is not reported as a
    // single edge.
    const bool Left = P.X<M, Right = P.X> Client.Width - M;
    const bool Top = P.Y<M, Bottom = P.Y> Client.Height - M;
    if (Left && Top) return TGraphEdge::TopLeft;
    if (Right && Top) return TGraphEdge::TopRight;
    if (Left && Bottom) return TGraphEdge::BottomLeft;
    if (Right && Bottom) return TGraphEdge::BottomRight;
    if (Left) return TGraphEdge::Left;
    if (Right) return TGraphEdge::Right;
    if (Top) return TGraphEdge::Top;
    if (Bottom) return TGraphEdge::Bottom;
    return TGraphEdge::None;
}

ui::TRect GraphDockRequest(uint8_t Mode, ui::TRect MonitorPx, int HeightPx) {
    // Any mode other than gdBottom, gdFloating included, gets the top strip.
    ui::TRect R{MonitorPx.Left, MonitorPx.Top, MonitorPx.Right, MonitorPx.Top + HeightPx};
    if (Mode == gdBottom) R = {MonitorPx.Left, MonitorPx.Bottom - HeightPx, MonitorPx.Right, MonitorPx.Bottom};
    return R;
}

ui::TRect GraphDockAdjusted(uint8_t Mode, ui::TRect AnswerPx, int HeightPx) {
    ui::TRect R = AnswerPx;
    // Example: for a bottom dock where the shell answers with a bottom of 1040 and the height is
    // 30, the top becomes 1010.
    if (Mode == gdBottom)
        R.Top = R.Bottom - HeightPx;
    else
        R.Bottom = R.Top + HeightPx;
    return R;
}

}  // namespace kovalix
