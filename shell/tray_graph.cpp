#include "shell/tray_graph.h"

#include <algorithm>
#include <cmath>

#include "core/os_util.h"

namespace kovalix {

uint64_t TrayGraphScaleMax(uint64_t PeakBytes, const TSettingsValues& Values) {
    if (Values.FixedScale) {
        const uint64_t Fixed = Values.FixedScaleInBytes();
        if (Fixed != 0) return Fixed;
    }
    // The chosen rate unit sets the smallest full scale: with bits and mega, 1 Mbit/s = 125,000 B/s.
    const uint64_t Base = Values.DisplayUnit == 1 ? 1000 : 1024;
    const uint64_t Divisor = Values.DisplayUnit == 1 ? 8 : 1;
    switch (Values.DisplayFormat) {
        case 1:
            return std::max(PeakBytes, Base / Divisor);
        case 2:
            return std::max(PeakBytes, Base * Base / Divisor);
        case 3:
            return std::max(PeakBytes, Base * Base * Base / Divisor);
        default:
            return std::max<uint64_t>(PeakBytes, 1024);
    }
}

int TrayGraphHeight(uint64_t Value, uint64_t ScaleMax, int AreaUnits) {
    if (AreaUnits <= 0 || ScaleMax == 0) return 0;
    // nearbyint rounds half to even in the default rounding mode; the min keeps traffic above a fixed
    // scale at full height instead of past the frame.
    const double Units =
        std::nearbyint(static_cast<double>(AreaUnits) * static_cast<double>(Value) / static_cast<double>(ScaleMax));
    return Units >= AreaUnits ? AreaUnits : static_cast<int>(Units);
}

struct TTrayGraph::TColors {
    ui::TColorA Back, Text, Recv, Send;
};

namespace {

ui::TColorA Opaque(TColor C) { return ui::TColorA::From(ColorToRGB(C)); }

}  // namespace

void TTrayGraph::Draw(const TExportedHistory& Down, const TExportedHistory& Up) { Draw(Down, Up, Settings()); }

void TTrayGraph::Draw(const TExportedHistory& Down, const TExportedHistory& Up, const TSettingsValues& Values) {
    DownHistory = Down;
    UpHistory = Up;
    if (!Drawable(Values)) return;
    TRateHistory DownRates, UpRates;
    DownRates.Import(DownHistory);
    UpRates.Import(UpHistory);
    Render(DownRates, UpRates, Values);
}

void TTrayGraph::Draw(const TRateHistory& Down, const TRateHistory& Up, const TSettingsValues& Values) {
    Down.Export(DownHistory);
    Up.Export(UpHistory);
    if (Drawable(Values)) Render(Down, Up, Values);
}

bool TTrayGraph::Drawable(const TSettingsValues& Values) const {
    const uint8_t Kind = Values.GraphIconKind;
    return (Kind == tgScrolling || Kind == tgBarsWide || Kind == tgBarsNarrow) && !IsEmpty();
}

// Down and Up hold the same samples as DownHistory and UpHistory.
void TTrayGraph::Render(const TRateHistory& Down, const TRateHistory& Up, const TSettingsValues& Values) {
    const uint8_t Kind = Values.GraphIconKind;
    const TColors Colors{Opaque(Values.BackColor), Opaque(Values.TextColor), Opaque(Values.RecvColor),
                         Opaque(Values.SendColor)};
    // Each direction has its own scale, from the peak of its newest MeanSamples seconds.
    const auto Samples = static_cast<int32_t>(std::min<uint32_t>(Values.Hidden.MeanSamples, RateHistorySize));
    const uint64_t DownMax = TrayGraphScaleMax(Down.Peak(Samples), Values);
    const uint64_t UpMax = TrayGraphScaleMax(Up.Peak(Samples), Values);

    DrawFrame(Colors);
    if (Kind == tgScrolling) {
        DrawScrolling(Colors, DownMax, UpMax);
        return;
    }
    const int SegmentPx = Kind == tgBarsWide ? 2 : 1;
    const int Segments = std::max(0, Height() - 4) / (SegmentPx + 1);
    DrawBars(Colors, SegmentPx, TrayGraphHeight(Down.Average(Samples), DownMax, Segments),
             TrayGraphHeight(Up.Average(Samples), UpMax, Segments), Values.DisplayOrder == 1);
}

void TTrayGraph::DrawFrame(const TColors& C) {
    Fill(C.Back);
    const int W = Width(), H = Height();
    FillRect({0, 0, W, 1}, C.Text);
    FillRect({0, H - 1, W, H}, C.Text);
    FillRect({0, 0, 1, H}, C.Text);
    FillRect({W - 1, 0, W, H}, C.Text);
}

// HeightPx pixels ending at row Bottom (inclusive), as a pen line drawn from Bottom upwards would.
void TTrayGraph::VerticalLine(int X, int Bottom, int HeightPx, ui::TColorA Color) {
    if (HeightPx > 0) FillRect({X, Bottom - HeightPx + 1, X + 1, Bottom + 1}, Color);
}

void TTrayGraph::DrawScrolling(const TColors& C, uint64_t DownMax, uint64_t UpMax) {
    // The area spans rows 1..H-2, but a full column is Bottom - Top pixels high: row 1 and column 1
    // always stay background.
    const int Left = 1, Top = 1, Right = Width() - 2, Bottom = Height() - 2;
    const int AreaPx = Bottom - Top;
    for (int I = 0; Right - I > Left && I < RateHistorySize; ++I) {
        const int X = Right - I;
        const uint64_t D = DownHistory[I], U = UpHistory[I];
        const int Hd = TrayGraphHeight(D, DownMax, AreaPx);
        const int Hu = TrayGraphHeight(U, UpMax, AreaPx);
        // The shorter direction goes on top, so both stay visible.
        if (Hd > 0 && Hu < Hd) {
            VerticalLine(X, Bottom, Hd, C.Recv);
            VerticalLine(X, Bottom, Hu, C.Send);
        } else if (Hu > 0 && Hd < Hu) {
            VerticalLine(X, Bottom, Hu, C.Send);
            VerticalLine(X, Bottom, Hd, C.Recv);
        } else if (Hd > 0) {
            VerticalLine(X, Bottom, Hd, D > U ? C.Recv : U > D ? C.Send : C.Text);
        }
    }
}

void TTrayGraph::DrawBars(const TColors& C, int SegmentPx, int DownLit, int UpLit, bool UploadFirst) {
    const int Left = 2, Right = Width() - 2, Bottom = Height() - 2;
    const int BarPx = (Width() - 6) / 2;
    if (BarPx <= 0) return;
    // The left bar is BarPx wide from the inner left edge; the right one BarPx + 1 up to the inner
    // right edge, which leaves a one-pixel gap between them.
    const ui::TColorA LeftColor = UploadFirst ? C.Send : C.Recv;
    const ui::TColorA RightColor = UploadFirst ? C.Recv : C.Send;
    const int LeftLit = UploadFirst ? UpLit : DownLit;
    const int RightLit = UploadFirst ? DownLit : UpLit;
    for (int I = 0; I < std::max(LeftLit, RightLit); ++I) {
        const int SegmentBottom = Bottom - I * (SegmentPx + 1);  // exclusive
        const int SegmentTop = SegmentBottom - SegmentPx;
        if (I < LeftLit) FillRect({Left, SegmentTop, Left + BarPx, SegmentBottom}, LeftColor);
        if (I < RightLit) FillRect({Right - BarPx - 1, SegmentTop, Right, SegmentBottom}, RightColor);
    }
}

}  // namespace kovalix
