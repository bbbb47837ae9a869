#include "windows/usage_chart.h"

#include "core/settings.h"
#include "ui/bitmap_windows.h"

namespace kovalix {

TUsageChart::TUsageChart(ui::TWindow* Parent) : ui::TControl(Parent), FView(std::make_unique<TUsageChartView>()) {}

TUsageChart::~TUsageChart() = default;

void TUsageChart::SetRawValues(bool Value) {
    FView->RawValues = Value;
    Invalidate();
}

void TUsageChart::AddPoint(uint64_t DataIn, uint64_t DataOut, const std::string& Label) {
    FView->Series().Add({Label, DataIn, DataOut});
}

void TUsageChart::ClearPoints() {
    FView->Series().Clear();
    Invalidate();
}

void TUsageChart::Reverse() { FView->Series().Reverse(); }

void TUsageChart::SetMode(uint8_t Mode) {
    FView->SetMode(Mode);
    Invalidate();
}

uint8_t TUsageChart::Mode() const { return FView->Mode(); }

int TUsageChart::PointCount() const { return FView->Series().Count(); }

const TUsageChartPoint& TUsageChart::Point(int Index) const { return FView->Series()[Index]; }

ui::TCreateArgs TUsageChart::CreateArgs() { return {}; }

void TUsageChart::Resized() {
    ui::TControl::Resized();
    Invalidate();
}

void TUsageChart::DpiChanged(int OldDpi) {
    ui::TControl::DpiChanged(OldDpi);
    Invalidate();
}

void TUsageChart::DoClick() {
    // The click comes on the button's release; where the cursor is now decides what was hit.
    POINT Cursor{};
    GetCursorPos(&Cursor);
    ScreenToClient(Handle(), &Cursor);
    if (FView->Click({Cursor.x, Cursor.y}, ClientSizePx().Width))
        Invalidate();
    else
        ui::TControl::DoClick();
}

void TUsageChart::Paint(HDC Dc, const RECT&) {
    const ui::TSize Size = ClientSizePx();
    if (Size.Width <= 0 || Size.Height <= 0) return;
    const TSettings& S = Settings();
    FView->BackColor = S.BackColor;
    FView->TextColor = S.TextColor;
    FView->RecvColor = S.RecvColor;
    FView->SendColor = S.SendColor;
    FView->WindowColor = ui::ResolveColor(ui::clWindow, 0xFFFFFF);
    FView->OnFormatValue = OnFormatValue;
    const ui::TControlFont System = ui::MessageFont();
    FView->Font.Family = System.Family;
    FView->Font.SizePx = static_cast<float>(System.SizePt * Dpi()) / 72.0f;
    if (FBuffer.Size() != Size) FBuffer.SetSize(Size.Width, Size.Height);
    const std::unique_ptr<ui::TCanvas> Canvas = ui::CreateCanvas(FBuffer);
    FView->Paint(*Canvas, Size, Dpi());
    ui::PaintBitmap(Dc, FBuffer, {0, 0});
}

}  // namespace kovalix
