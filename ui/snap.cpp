#include "ui/snap.h"

#include <cstdlib>

namespace kovalix::ui {

namespace {

enum class TAxis { X, Y };

// The shift that would put Edge onto Target, kept in Best when it is the smallest within the buffer.
void Consider(int Edge, int Target, int BufferPx, int& Best, bool& Found) {
    const int Delta = Target - Edge;
    if (std::abs(Delta) > BufferPx) return;
    if (!Found || std::abs(Delta) < std::abs(Best)) {
        Best = Delta;
        Found = true;
    }
}

// Whether Other lies beside R across Axis (within the buffer), so that its edges along Axis count.
bool Beside(const TRect& R, const TRect& Other, TAxis Axis, int BufferPx) {
    if (Other.IsEmpty()) return false;
    if (Axis == TAxis::X) return Other.Top < R.Bottom + BufferPx && R.Top - BufferPx < Other.Bottom;
    return Other.Left < R.Right + BufferPx && R.Left - BufferPx < Other.Right;
}

// The snap of one edge of R on Axis (the near edge when Near, else the far one): true with the shift.
bool SnapEdge(const TRect& R, TAxis Axis, bool Near, const TSnapTargets& T, int& Delta) {
    const int Edge = Axis == TAxis::X ? (Near ? R.Left : R.Right) : (Near ? R.Top : R.Bottom);
    const int Work =
        Axis == TAxis::X ? (Near ? T.WorkArea.Left : T.WorkArea.Right) : (Near ? T.WorkArea.Top : T.WorkArea.Bottom);
    bool Found = false;
    if (!T.WorkArea.IsEmpty()) Consider(Edge, Work, T.BufferPx, Delta, Found);
    for (const TRect& Other : T.Others) {
        if (!Beside(R, Other, Axis, T.BufferPx)) continue;
        Consider(Edge, Axis == TAxis::X ? Other.Left : Other.Top, T.BufferPx, Delta, Found);
        Consider(Edge, Axis == TAxis::X ? Other.Right : Other.Bottom, T.BufferPx, Delta, Found);
    }
    return Found;
}

// The smaller of the two edges' shifts on Axis; 0 when neither snaps.
int MoveShift(const TRect& R, TAxis Axis, const TSnapTargets& T) {
    int Near = 0, Far = 0;
    const bool HasNear = SnapEdge(R, Axis, true, T, Near);
    const bool HasFar = SnapEdge(R, Axis, false, T, Far);
    if (HasNear && HasFar) return std::abs(Near) <= std::abs(Far) ? Near : Far;
    return HasNear ? Near : HasFar ? Far : 0;
}

}  // namespace

TRect SnapMoving(TRect Moving, const TSnapTargets& Targets) {
    if (Targets.BufferPx <= 0) return Moving;
    const int Dx = MoveShift(Moving, TAxis::X, Targets);
    const int Dy = MoveShift(Moving, TAxis::Y, Targets);
    return Moving.Offset(Dx, Dy);
}

TRect SnapSizing(TRect Sizing, TSnapEdges Dragged, const TSnapTargets& Targets) {
    if (Targets.BufferPx <= 0) return Sizing;
    TRect R = Sizing;
    int Delta = 0;
    // An edge never snaps across the opposite one: the window keeps at least a pixel.
    if ((Dragged & seLeft) && SnapEdge(Sizing, TAxis::X, true, Targets, Delta) && Sizing.Left + Delta < R.Right)
        R.Left = Sizing.Left + Delta;
    if ((Dragged & seRight) && SnapEdge(Sizing, TAxis::X, false, Targets, Delta) && Sizing.Right + Delta > R.Left)
        R.Right = Sizing.Right + Delta;
    if ((Dragged & seTop) && SnapEdge(Sizing, TAxis::Y, true, Targets, Delta) && Sizing.Top + Delta < R.Bottom)
        R.Top = Sizing.Top + Delta;
    if ((Dragged & seBottom) && SnapEdge(Sizing, TAxis::Y, false, Targets, Delta) && Sizing.Bottom + Delta > R.Top)
        R.Bottom = Sizing.Bottom + Delta;
    return R;
}

}  // namespace kovalix::ui
