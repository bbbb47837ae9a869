/*
 * Window-free geometry and hover state for the taskbar meter. MeterLayout splits the client into a
 * text block, a graph and a grip, MeterHitTest maps a client point to a sizing edge, and
 * TMeterHover turns one pointer sample per tick into opening or closing the popup.
 */
#include "shell/taskbar_form_rules.h"

#include <algorithm>

namespace kovalix {

namespace {

// Negative sizes count as 0; 23 rounds to 30, and 30 stays 30.
int RoundUpToTens(int Px) { return (std::max(Px, 0) + 9) / 10 * 10; }

}  // namespace

TMeterLayout MeterLayout(ui::TSize Client, ui::TSize DownTextPx, ui::TSize UpTextPx, bool Vertical, uint8_t TaskAnchor,
                         uint8_t DisplayOrder) {
    TMeterLayout L;
    const ui::TRect R{0, 0, Client.Width, Client.Height};
    L.Text = L.Graph = R;
    if (Vertical) {
        L.Text.Bottom = L.Text.Top + RoundUpToTens(DownTextPx.Height + UpTextPx.Height) + 20;
        L.Graph.Top += L.Text.Height();
    } else {
        // Texts 47 and 52 wide give 52, rounded to 60, plus 20: an 80 pixel block, so in a 212
        // wide client the graph keeps x 80 to 212.
        L.Text.Right = L.Text.Left + RoundUpToTens(std::max(DownTextPx.Width, UpTextPx.Width)) + 20;
        L.Graph.Left += L.Text.Width();
    }
    const int Half = L.Text.Height() / 2;
    ui::TRect Top{L.Text.Left, L.Text.Top, L.Text.Right, L.Text.Top + Half};
    ui::TRect Bottom{L.Text.Left, L.Text.Bottom - Half, L.Text.Right, L.Text.Bottom};
    if (Vertical) {
        L.Grip = {R.Left, R.Top, R.Right, R.Top + MeterGripPx};
        Top.Top += MeterGripPx;
        Bottom.Top += MeterGripPx;
    } else if (TaskAnchor == 2) {
        L.Grip = {R.Left, R.Top, R.Left + MeterGripPx, R.Bottom};
        Top.Left += MeterGripPx;
        Bottom.Left += MeterGripPx;
    } else if (TaskAnchor == 1) {
        L.Grip = {R.Right - MeterGripPx, R.Top, R.Right, R.Bottom};
        // This grip lies over the graph's far end, so the graph gives up those pixels; a left or
        // top grip overlaps the text block instead.
        L.Graph.Right -= MeterGripPx;
    }
    L.DownHalf = DisplayOrder == 1 ? Bottom : Top;
    L.UpHalf = DisplayOrder == 1 ? Top : Bottom;
    L.GraphVisible = Vertical ? L.Graph.Height() > MeterGraphMinPx : L.Graph.Width() > MeterGraphMinPx;
    return L;
}

bool MeterDrawsGraph(const TMeterLayout& Layout, uint8_t LineType) { return Layout.GraphVisible && LineType != 2; }

int MeterHitTest(ui::TPoint ClientPx, ui::TSize Client, bool Vertical, uint8_t TaskAnchor) {
    if (Vertical) return ClientPx.Y < MeterGripPx ? mhTop : mhClient;
    if (TaskAnchor == 2 && ClientPx.X < MeterGripPx) return mhLeft;
    if (TaskAnchor == 1 && ClientPx.X > Client.Width - MeterGripPx) return mhRight;
    return mhClient;
}

TMeterHover::TAction TMeterHover::Tick(bool Inside, ui::TPoint CursorPx, bool InGrip, uint8_t TrayHover) {
    if (TrayHover == 0) return TAction::None;
    if (!Inside) {
        Clicked = false;
        if (!PopupShown) return TAction::None;
        PopupShown = false;
        return TAction::Close;
    }
    if (Clicked) return TAction::None;
    // A moving pointer never opens the popup. Entering at (100, 5) records that point, and the
    // next tick at the same point opens it. FLastCursor is kept on leaving, so coming back to
    // exactly that point opens on the first tick.
    if (CursorPx.X != FLastCursor.X || CursorPx.Y != FLastCursor.Y) {
        FLastCursor = CursorPx;  // still moving
        return TAction::None;
    }
    if (PopupShown || InGrip) return TAction::None;
    PopupShown = true;
    return TAction::Open;
}

}  // namespace kovalix
