/*
 * THistogram forwards each setter to its THistogramView and then invalidates, so the change shows
 * at the next paint. Paint renders the view into the member bitmap FBuffer at the client size and
 * DPI and copies it to the DC at 0,0. Because EraseBackground returns false, that copy alone
 * covers the client area.
 */
#include "shell/histogram.h"

#include "shell/histogram_view.h"
#include "ui/bitmap_windows.h"

namespace kovalix {

// FView is made in the initialiser list, so it exists before the body sets its default font.
THistogram::THistogram(ui::TWindow* Parent) : ui::TControl(Parent), FView(std::make_unique<THistogramView>()) {
    // The settings' "default" font is the system's message font.
    const ui::TControlFont System = ui::MessageFont();
    FView->DefaultFontName = System.Family;
    FView->DefaultFontSize = System.SizePt;
}

THistogram::~THistogram() = default;

void THistogram::ApplySettings(const TSettingsValues& Values) {
    FView->ApplySettings(Values);
    Invalidate();
}

void THistogram::SetData(const TExportedHistory& Down, const TExportedHistory& Up) {
    FView->SetData(Down, Up);
    Invalidate();
}

void THistogram::Clear() {
    FView->Clear();
    Invalidate();
}

void THistogram::FillSampleData() {
    FView->FillSampleData();
    Invalidate();
}

void THistogram::GoBackward(int32_t Seconds) {
    FView->GoBackward(Seconds);
    Invalidate();
}

void THistogram::GoForward(int32_t Seconds) {
    FView->GoForward(Seconds);
    Invalidate();
}

double THistogram::FontScale() const { return FView->FontScale; }

// The value is stored as given; it reaches the fonts when Render measures them at the next paint.
void THistogram::SetFontScale(double Value) {
    FView->FontScale = Value;
    Invalidate();
}

void THistogram::SetDrawBackground(bool Value) {
    FView->DrawBackground = Value;
    Invalidate();
}

void THistogram::SetShowGrid(bool Value) {
    FView->ShowGrid = Value;
    Invalidate();
}

void THistogram::SetShowBaseline(bool Value) {
    FView->ShowBaseline = Value;
    Invalidate();
}

void THistogram::SetTickInterval(int32_t Seconds) {
    FView->TickInterval = Seconds;
    Invalidate();
}

void THistogram::SetShowLegend(bool Value) {
    FView->ShowLegend = Value;
    Invalidate();
}

void THistogram::SetDrawOutline(bool Value) {
    FView->DrawOutline = Value;
    Invalidate();
}

ui::TCreateArgs THistogram::CreateArgs() { return {}; }

// The base handles the resize first; the repaint then uses the new client size.
void THistogram::Resized() {
    ui::TControl::Resized();
    Invalidate();
}

void THistogram::DpiChanged(int OldDpi) {
    ui::TControl::DpiChanged(OldDpi);
    Invalidate();
}

// The update rectangle is ignored and the whole buffer is copied. A zero or negative size, such as
// a collapsed client area, renders nothing.
void THistogram::Paint(HDC Dc, const RECT&) {
    const ui::TSize Size = ClientSizePx();
    if (Size.Width <= 0 || Size.Height <= 0) return;
    // FBuffer is kept between paints, and Render only resizes it when the size differs.
    FView->Render(FBuffer, Size, Dpi());
    ui::PaintBitmap(Dc, FBuffer, {0, 0});
}

}  // namespace kovalix
