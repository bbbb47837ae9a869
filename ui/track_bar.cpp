#include "ui/track_bar.h"

#include <algorithm>

namespace kovalix::ui {

TTrackBar::TTrackBar(TWindow* Parent) : TControl(Parent) {
    SetBoundsDip(0, 0, 150, 45);
    SetTabStop(true);
}

TCreateArgs TTrackBar::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = TRACKBAR_CLASSW;
    Args.Style |= FOrientation == TTrackBarOrientation::Vertical ? TBS_VERT : TBS_HORZ;
    Args.Style |= FTickStyle == TTickStyle::Auto ? TBS_AUTOTICKS : TBS_NOTICKS;
    return Args;
}

void TTrackBar::InitializeHandle() {
    TControl::InitializeHandle();
    SendMessageW(FHandle, TBM_SETRANGEMIN, FALSE, FMin);
    SendMessageW(FHandle, TBM_SETRANGEMAX, FALSE, FMax);
    SendMessageW(FHandle, TBM_SETTICFREQ, FFrequency, 0);
    SendMessageW(FHandle, TBM_SETPAGESIZE, 0, FPageSize);
    SendMessageW(FHandle, TBM_SETLINESIZE, 0, FLineSize);
    SendMessageW(FHandle, TBM_SETPOS, TRUE, FPosition);
    FPositionStale = true;  // the control held FPosition inside its range by itself
}

void TTrackBar::HandleDestroying() { FPosition = Position(); }

void TTrackBar::SetRange(int MinValue, int MaxValue) {
    const int Old = Position();
    FMin = MinValue;
    FMax = std::max(MinValue, MaxValue);
    // The control moves its thumb into a new range by itself, silently: compare with the old position.
    const int New = std::max(FMin, std::min(Old, FMax));
    FPosition = New;
    if (HandleAllocated()) {
        SendMessageW(FHandle, TBM_SETRANGEMIN, FALSE, FMin);
        SendMessageW(FHandle, TBM_SETRANGEMAX, FALSE, FMax);
        SendMessageW(FHandle, TBM_SETPOS, TRUE, New);
        FPositionStale = false;
    }
    if (New != Old && OnChange) OnChange(this);
}

int TTrackBar::Position() {
    if (FPositionStale && HandleAllocated()) {
        FPosition = static_cast<int>(SendMessageW(FHandle, TBM_GETPOS, 0, 0));
        FPositionStale = false;
    }
    return FPosition;
}

void TTrackBar::SetPosition(int Value) {
    Value = std::max(FMin, std::min(Value, FMax));
    const int Old = Position();
    FPosition = Value;
    if (HandleAllocated() && Old != Value) {
        SendMessageW(FHandle, TBM_SETPOS, TRUE, Value);
        FPositionStale = false;
    }
    if (Value != Old && OnChange) OnChange(this);
}

void TTrackBar::SetFrequency(int Value) {
    FFrequency = std::max(1, Value);
    if (HandleAllocated()) SendMessageW(FHandle, TBM_SETTICFREQ, FFrequency, 0);
}

void TTrackBar::SetTickStyle(TTickStyle Value) {
    if (FTickStyle == Value) return;
    FTickStyle = Value;
    RecreateHandle();  // a creation style of the class
}

void TTrackBar::SetPageSize(int Value) {
    FPageSize = std::max(1, Value);
    if (HandleAllocated()) SendMessageW(FHandle, TBM_SETPAGESIZE, 0, FPageSize);
}

void TTrackBar::SetLineSize(int Value) {
    FLineSize = std::max(1, Value);
    if (HandleAllocated()) SendMessageW(FHandle, TBM_SETLINESIZE, 0, FLineSize);
}

void TTrackBar::SetOrientation(TTrackBarOrientation Value) {
    if (FOrientation == Value) return;
    FOrientation = Value;
    RecreateHandle();  // a creation style of the class
}

bool TTrackBar::HandleScroll(UINT, WORD, LRESULT& Result) {
    // Every user move arrives here (several codes per drag); compare with what we last reported.
    const int Old = FPosition;
    const int New = static_cast<int>(SendMessageW(FHandle, TBM_GETPOS, 0, 0));
    FPosition = New;
    FPositionStale = false;
    if (New != Old && OnChange) OnChange(this);
    Result = 0;
    return true;
}

LRESULT TTrackBar::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case TBM_SETPOS:
        case WM_USER + 34:  // TBM_SETPOSNOTIFY
        case TBM_SETRANGE:
        case TBM_SETRANGEMIN:
        case TBM_SETRANGEMAX:
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_MOUSEWHEEL:
            // Set by message (our own setters clear the mark after theirs), or moved by the user, whose
            // moves also arrive as scroll messages.
            FPositionStale = true;
            break;
        default:
            break;
    }
    return TControl::WndProc(Msg, W, L);
}

}  // namespace kovalix::ui
