#include "shell/histogram.h"

namespace kovalix {

THistogramView::THistogramView() = default;
THistogramView::~THistogramView() = default;

void THistogramView::ApplySettings(const TSettingsValues& Values) {
    LineType = Values.LineType;
    BackColor = Values.BackColor;
    RecvColor = Values.RecvColor;
    SendColor = Values.SendColor;
    TextColor = Values.TextColor;
}

void THistogramView::SetData(const TExportedHistory& Down, const TExportedHistory& Up) {
    Download.Import(Down);
    Upload.Import(Up);
}

void THistogramView::Clear() {
    Download.Clear();
    Upload.Clear();
}

void THistogramView::FillSampleData() {}

void THistogramView::GoBackward(int32_t Seconds) {
    if (LineType != ltNumeric) ViewOffset += Seconds;
}

void THistogramView::GoForward(int32_t Seconds) {
    if (LineType != ltNumeric) ViewOffset = ViewOffset > Seconds ? ViewOffset - Seconds : 0;
}

void THistogramView::Render(ui::TBitmap32& Target, ui::TSize SizePx, int) {
    if (Target.Size() != SizePx) Target.SetSize(SizePx.Width, SizePx.Height);
    Target.Fill(ui::TColorA::From(BackColor));
}

}  // namespace kovalix
