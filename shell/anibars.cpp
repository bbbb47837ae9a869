/*
 * Runs the graph window's two bars. The panel owns one mover per bar, and
 * SetDownloadValue/SetUploadValue only hand that mover a new target. The mover's queued steps call
 * OnStep on the UI thread, which writes the glided value into the bar, and every bar setter
 * invalidates the panel. Paint reads each bar's value and maximum and has PaintBarPanel draw them
 * into an off-screen bitmap, which is then copied to the window. Colours and maxima set before
 * CreateBars wait in FLook and the max fields until the bars are made.
 */
#include "shell/anibars.h"

#include "ui/bitmap_windows.h"

namespace kovalix {

void TAnimatedBar::SetColor(TColor Value) {
    FColor = Value;
    FPanel.Invalidate();
}

void TAnimatedBar::SetMax(uint64_t Value) {
    FMax = Value;
    FPanel.Invalidate();
}

void TAnimatedBar::SetValue(uint64_t Value) {
    // Reached from the mover's OnStep, so each step of a glide repaints the whole panel.
    FValue = Value;
    FPanel.Invalidate();
}

TBarPanel::TBarPanel(ui::TWindow* Parent) : ui::TControl(Parent) {
    FDownloadMover = std::make_unique<TProgressBarMover>();
    FUploadMover = std::make_unique<TProgressBarMover>();
    // While the panel is hidden the mover still advances its own shown value; only the bar is left
    // unchanged.
    FDownloadMover->OnStep = [this](TProgressBarMover*, int64_t Value) {
        if (FDownloadBar && Visible()) FDownloadBar->SetValue(static_cast<uint64_t>(Value));
    };
    FUploadMover->OnStep = [this](TProgressBarMover*, int64_t Value) {
        if (FUploadBar && Visible()) FUploadBar->SetValue(static_cast<uint64_t>(Value));
    };
}

TBarPanel::~TBarPanel() {
    // With OnStep empty, Step returns at once, so nothing reaches the bars from here on.
    FDownloadMover->OnStep = nullptr;
    FUploadMover->OnStep = nullptr;
    // Each mover's destructor joins its thread and removes the steps it queued.
    FDownloadMover.reset();
    FUploadMover.reset();
}

void TBarPanel::CreateBars() {
    // Both bars hold a reference back to this panel, which their setters invalidate.
    FDownloadBar = std::make_unique<TAnimatedBar>(*this);
    FUploadBar = std::make_unique<TAnimatedBar>(*this);
    // Colours and maxima given before the bars existed are applied now.
    FDownloadBar->SetColor(FLook.RecvColor);
    FUploadBar->SetColor(FLook.SendColor);
    FDownloadBar->SetMax(FDownloadMax);
    FUploadBar->SetMax(FUploadMax);
}

void TBarPanel::SetBackColor(TColor Value) {
    FLook.BackColor = Value;
    Invalidate();
}

void TBarPanel::SetGradientColor(TColor Value) {
    FLook.GradientColor = Value;
    Invalidate();
}

void TBarPanel::SetEnableGradient(bool Value) {
    FLook.EnableGradient = Value;
    Invalidate();
}

void TBarPanel::SetRecvColor(TColor Value) {
    FLook.RecvColor = Value;
    // Paint draws with FLook's colour; the bar's SetColor is what invalidates, and without a bar
    // nothing is invalidated here.
    if (FDownloadBar) FDownloadBar->SetColor(Value);
}

void TBarPanel::SetSendColor(TColor Value) {
    FLook.SendColor = Value;
    if (FUploadBar) FUploadBar->SetColor(Value);
}

void TBarPanel::SetDownloadMax(uint64_t Value) {
    // A repeated maximum returns before touching the bar, so a once-a-second feed with an
    // unchanged scale causes no repaint.
    if (Value == FDownloadMax) return;
    FDownloadMax = Value;
    if (FDownloadBar) FDownloadBar->SetMax(Value);
}

void TBarPanel::SetUploadMax(uint64_t Value) {
    if (Value == FUploadMax) return;
    FUploadMax = Value;
    if (FUploadBar) FUploadBar->SetMax(Value);
}

// The value goes to the mover, not the bar; the bar only sees it through the mover's steps.
void TBarPanel::SetDownloadValue(uint64_t Value) { FDownloadMover->SetTarget(static_cast<int64_t>(Value)); }

void TBarPanel::SetUploadValue(uint64_t Value) { FUploadMover->SetTarget(static_cast<int64_t>(Value)); }

ui::TCreateArgs TBarPanel::CreateArgs() { return {}; }

void TBarPanel::Paint(HDC Dc, const RECT&) {
    const ui::TSize Size = ClientSizePx();
    // An empty client area paints nothing and leaves the buffer as it is.
    if (Size.Width <= 0 || Size.Height <= 0) return;
    // The buffer is resized only when the client size changed, but it is repainted whole every
    // time.
    if (FBuffer.Size() != Size) FBuffer.SetSize(Size.Width, Size.Height);
    // Before CreateBars both pairs are zero, and a zero maximum gives AnimatedBarHeightPx a height
    // of 0, so no bar is drawn.
    const TBarValues Download = FDownloadBar ? TBarValues{FDownloadBar->Value(), FDownloadBar->Max()} : TBarValues{};
    const TBarValues Upload = FUploadBar ? TBarValues{FUploadBar->Value(), FUploadBar->Max()} : TBarValues{};
    PaintBarPanel(FBuffer, FLook, Download, Upload);
    // One copy puts background and bars on screen together, and EraseBackground returning false
    // keeps the window from being cleared first.
    ui::PaintBitmap(Dc, FBuffer, {0, 0});
}

}  // namespace kovalix
