#include "windows/usage_chart_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/os_util.h"
#include "shell/svg_renderer.h"

namespace kovalix {

namespace {

constexpr int PlotTopPx = 10;
constexpr int AxisGapPx = 25;  // between the labels and the axis
constexpr int SlotWidthPx = 50;
constexpr int BarWidthPx = 25;
constexpr int ButtonDip = 16;

// Decimal digits of V minus one: the integer part of log10, exact where the floating one is not
// (999,999,999,999,999,999 rounds to 1e18 as a double).
int Log10Floor(uint64_t V) {
    int N = 0;
    while (V >= 10) {
        V /= 10;
        ++N;
    }
    return N;
}

uint64_t SaturatingAdd(uint64_t A, uint64_t B) {
    return A > std::numeric_limits<uint64_t>::max() - B ? std::numeric_limits<uint64_t>::max() : A + B;
}

ui::TColorA Opaque(ui::TColor C) { return ui::TColorA::From(C); }

// GDI's dotted cosmetic pen: every other pixel of a 1-pixel line, one path for the whole line.
void DottedLine(ui::TCanvas& Canvas, ui::TPoint From, ui::TPoint To, ui::TColor Color) {
    ui::TPath Dots;
    if (From.Y == To.Y) {
        for (int X = From.X; X < To.X; X += 2) Dots.AddRect({float(X), float(From.Y), float(X + 1), float(From.Y + 1)});
    } else {
        for (int Y = From.Y; Y < To.Y; Y += 2) Dots.AddRect({float(From.X), float(Y), float(From.X + 1), float(Y + 1)});
    }
    if (!Dots.IsEmpty()) Canvas.FillPath(Dots, ui::TBrush::Solid(Opaque(Color)));
}

ui::TBrush HorizontalGradient(float Left, float Right, ui::TColor From, ui::TColor To) {
    ui::TBrush B;
    B.Kind = ui::TBrush::TKind::LinearGradient;
    B.Start = {Left, 0};
    B.End = {Right, 0};
    B.Stops = {{0, Opaque(From)}, {1, Opaque(To)}};
    return B;
}

}  // namespace

uint64_t TUsageChartSeries::MaxValue(int First, int Last) const {
    First = std::max(First, 0);
    Last = std::min(Last, Count() - 1);
    uint64_t Max = 0;
    for (int I = First; I <= Last; ++I) {
        const TUsageChartPoint& P = (*this)[I];
        uint64_t V = 0;
        switch (Mode) {
            case cmStacked:
                V = SaturatingAdd(P.DataIn, P.DataOut);
                break;
            case cmSideBySide:
                V = std::max(P.DataIn, P.DataOut);
                break;
            case cmReceived:
                V = P.DataIn;
                break;
            case cmSent:
                V = P.DataOut;
                break;
        }
        Max = std::max(Max, V);
    }
    return Max;
}

void TUsageChartSeries::Reverse() { std::reverse(FPoints.begin(), FPoints.end()); }

// round(v x 1000 / 1024) = round(v x 125 / 128), split so that no product overflows.
uint64_t ToAxisUnits(uint64_t Bytes) {
    if (Bytes == 0) return 0;
    uint64_t V = Bytes;
    for (int N = Log10Floor(Bytes); N >= 3; N -= 3) V = V / 128 * 125 + (V % 128 * 125 + 64) / 128;
    return V;
}

// round(v x 1024 / 1000) = round(v x 128 / 125); never exactly half, so adding 62 rounds. Saturates.
uint64_t AxisUnitsToBytes(uint64_t Units) {
    if (Units == 0) return 0;
    uint64_t V = Units;
    for (int N = Log10Floor(Units); N >= 3; N -= 3) {
        const uint64_t Whole = V / 125;
        if (Whole > std::numeric_limits<uint64_t>::max() / 128 - 1) return std::numeric_limits<uint64_t>::max();
        V = Whole * 128 + (V % 125 * 128 + 62) / 125;
    }
    return V;
}

TUsageChartAxis UsageChartAxis(uint64_t MaxValue, int PlotHeightPx, int LineHeightPx) {
    TUsageChartAxis Axis;
    if (MaxValue == 0) return Axis;
    const int RowPx = static_cast<int>(std::lround(LineHeightPx * 1.5));
    Axis.Lines = RowPx > 0 ? std::max(PlotHeightPx, 0) / RowPx : 0;
    if (Axis.Lines == 0) {
        Axis.Max = MaxValue;
        return Axis;
    }
    // A round step: the raw step rounded up in its second digit (250,000 gives 300,000). Tiny maxima
    // (pings of a few milliseconds) would round the step to 0 and leave the axis without a maximum, so
    // the step is at least 1.
    const double RawStep = static_cast<double>(MaxValue) / Axis.Lines;
    const double M = std::pow(10.0, std::ceil(std::log10(RawStep) - 1));
    const double Step = std::round(std::ceil(RawStep / M) * M);
    Axis.Step = std::max<uint64_t>(1, static_cast<uint64_t>(std::min(Step, 1.8e19)));
    Axis.Lines = static_cast<int>((MaxValue - 1) / Axis.Step + 1);
    Axis.Max = Axis.Step * static_cast<uint64_t>(Axis.Lines);
    return Axis;
}

TUsageChartView::TUsageChartView() { Font.SizePx = 12; }

int TUsageChartView::VisibleCount(int WidthPx) const {
    return std::max(1, (WidthPx - FAxisLabelWidth - AxisGapPx) / SlotWidthPx);
}

int TUsageChartView::FirstIndex() const { return std::min(FSeries.Count() - 1, std::max(0, FirstVisible)); }

int TUsageChartView::LastIndex(int WidthPx) const {
    return std::min(FSeries.Count() - 1, std::max(0, FirstIndex() + VisibleCount(WidthPx) - 1));
}

std::string TUsageChartView::FormatValue(uint64_t Value) const {
    std::string Text;
    if (OnFormatValue)
        OnFormatValue(Value, Text);
    else
        Text = std::to_string(Value);
    return Text;
}

void TUsageChartView::Paint(ui::TCanvas& Canvas, ui::TSize SizePx, int Dpi) {
    const int Width = SizePx.Width, Height = SizePx.Height;
    FBars.clear();
    FButtons.clear();
    FModeButton = FLeftButton = FRightButton = {};
    FCanScrollLeft = FCanScrollRight = false;
    FAxis = {};
    FScale = 0;

    Canvas.Clear(Opaque(WindowColor));
    const ui::TPen Frame = ui::TPen::Solid(Opaque(TextColor));
    const ui::TBrush Back = ui::TBrush::Solid(Opaque(BackColor));
    Canvas.Rectangle({0.5f, 0.5f, Width - 0.5f, Height - 0.5f}, &Back, &Frame);
    if (FSeries.Count() == 0) return;

    FTop = PlotTopPx;
    FBottom = Height - ui::ScaleDip(40, Dpi);
    const int LineHeight = static_cast<int>(std::lround(Canvas.MeasureString("W", Font).Height));
    const ui::TPen AxisPen = ui::TPen::Solid(Opaque(TextColor), 2);
    const int First = FirstIndex();
    if (FBottom > FTop) {
        // The slots that fit depend on the labels' width, which depends on the largest value shown: a
        // narrower label admits one more point, whose value must then count for the scale too.
        for (int Pass = 0; Pass < 3; ++Pass) {
            const int Last = LastIndex(Width);
            FAxis = UsageChartAxis(ToUnits(FSeries.MaxValue(First, Last)), FBottom - FTop, LineHeight);
            FAxisLabelWidth = static_cast<int>(std::ceil(Canvas.MeasureString(FormatValue(FAxis.Max), Font).Width));
            if (LastIndex(Width) == Last) break;
        }
        const float X = static_cast<float>(AxisX());
        Canvas.Line({X, float(FTop)}, {X, float(FBottom)}, AxisPen);
        FScale = static_cast<double>(FAxis.Max) / (FBottom - FTop);
        for (int I = 1; I <= FAxis.Lines; ++I) {
            const int Y =
                static_cast<int>(std::lround(double(FBottom - FTop) / FAxis.Lines * (FAxis.Lines - I))) + FTop;
            DottedLine(Canvas, {AxisX(), Y}, {Width, Y}, TextColor);
            const uint64_t Units = FAxis.Step * static_cast<uint64_t>(I);
            const std::string Label = FormatValue(RawValues ? Units : AxisUnitsToBytes(Units));
            const float LabelTop = static_cast<float>(Y - LineHeight / 2);
            Canvas.DrawString(Label, Font, {10, LabelTop, X, LabelTop + LineHeight}, Opaque(TextColor));
        }
    }
    Canvas.Line({float(AxisX()), float(FBottom)}, {float(Width), float(FBottom)}, AxisPen);

    const int Last = LastIndex(Width);
    for (int K = 0, I = First; I <= Last; ++K, ++I) {
        const TUsageChartPoint& P = FSeries[I];
        const int Xs = FAxisLabelWidth + 30 + SlotWidthPx * K;
        const auto HeightOf = [&](uint64_t Value) {
            return FScale == 0 ? 0 : static_cast<int>(std::lround(static_cast<double>(ToUnits(Value)) / FScale));
        };
        switch (Mode()) {
            case cmStacked: {
                const int InPx = HeightOf(P.DataIn);
                DrawSegment(Canvas, I, false, Xs, Xs + BarWidthPx, FBottom, InPx, RecvColor);
                DrawSegment(Canvas, I, true, Xs, Xs + BarWidthPx, FBottom - InPx, HeightOf(P.DataOut), SendColor);
                DottedLine(Canvas, {Xs + 12, FTop}, {Xs + 12, FBottom}, TextColor);
                break;
            }
            case cmSideBySide:
                DrawSegment(Canvas, I, false, Xs, Xs + 12, FBottom, HeightOf(P.DataIn), RecvColor);
                DrawSegment(Canvas, I, true, Xs + 12, Xs + 24, FBottom, HeightOf(P.DataOut), SendColor);
                break;
            case cmReceived:
                DrawSegment(Canvas, I, false, Xs, Xs + BarWidthPx, FBottom, HeightOf(P.DataIn), RecvColor);
                break;
            case cmSent:
                DrawSegment(Canvas, I, true, Xs, Xs + BarWidthPx, FBottom, HeightOf(P.DataOut), SendColor);
                break;
        }
        ui::TTextFormat Format;
        Format.Horz = ui::THorzAlign::Centre;
        Format.WordWrap = true;
        Canvas.DrawString(P.Label, Font, {float(Xs - 12), float(FBottom + 5), float(Xs + 37), float(Height)},
                          Opaque(TextColor), Format);
    }
    DrawButtons(Canvas, SizePx, Dpi);
}

void TUsageChartView::DrawSegment(ui::TCanvas& Canvas, int Index, bool Sent, int Left, int Right, int BaseY,
                                  int HeightPx, ui::TColor Color) {
    const int Top = BaseY - HeightPx;
    FBars.push_back({Index, Sent, {Left, Top, Right, BaseY}});
    const ui::TPen Outline = ui::TPen::Solid(Opaque(TextColor));
    if (HeightPx <= 0) {
        // A flat outline on the base line.
        Canvas.Line({float(Left), BaseY - 0.5f}, {float(Right), BaseY - 0.5f}, Outline);
        return;
    }
    Canvas.Rectangle({Left + 0.5f, Top + 0.5f, Right - 0.5f, BaseY - 0.5f}, nullptr, &Outline);
    // The interior shines in the middle: the colour lightened towards the centre and back.
    const int InLeft = Left + 1, InRight = Right - 1, InTop = Top + 1, InBottom = BaseY - 1;
    if (InRight <= InLeft || InBottom <= InTop) return;
    const int Mid = (InLeft + InRight) / 2;
    const ui::TColor Light = LightenColor(Color, 50);
    const ui::TBrush LeftHalf = HorizontalGradient(InLeft, Mid, Color, Light);
    const ui::TBrush RightHalf = HorizontalGradient(Mid, InRight, Light, Color);
    Canvas.Rectangle({float(InLeft), float(InTop), float(Mid), float(InBottom)}, &LeftHalf, nullptr);
    Canvas.Rectangle({float(Mid), float(InTop), float(InRight), float(InBottom)}, &RightHalf, nullptr);
}

void TUsageChartView::DrawButtons(ui::TCanvas& Canvas, ui::TSize SizePx, int Dpi) {
    const int B = ui::ScaleDip(ButtonDip, Dpi);
    const int Count = FSeries.Count();
    const int Visible = VisibleCount(SizePx.Width);
    FCanScrollLeft = FirstIndex() > 0;
    FCanScrollRight = Count - 1 >= FirstIndex() + Visible;
    if (3 * B >= SizePx.Width) return;
    FModeButton = {SizePx.Width - 3 * B - B / 2, B / 2, SizePx.Width - 2 * B - B / 2, B / 2 + B};
    FLeftButton = FModeButton.Offset(B, 0);
    FRightButton = FLeftButton.Offset(B, 0);
    if (Mode() == cmStacked) FButtons.push_back({"STACKED", FModeButton, false});
    if (Mode() == cmSideBySide) FButtons.push_back({"REGULAR", FModeButton, false});
    FButtons.push_back({"LEFT", FLeftButton, !FCanScrollLeft});
    FButtons.push_back({"RIGHT", FRightButton, !FCanScrollRight});
    for (const TUsageChartButton& Button : FButtons) {
        const ui::TRect& R = Button.Rect;
        SVGRenderer().DrawResource(Canvas, Button.Name, {float(R.Left), float(R.Top), float(R.Right), float(R.Bottom)},
                                   1, Button.Grayed, ui::THorzAlign::Centre, ui::TVertAlign::Centre);
    }
}

bool TUsageChartView::Click(ui::TPoint PosPx, int WidthPx) {
    if (FModeButton.Contains(PosPx)) {
        if (Mode() != cmStacked && Mode() != cmSideBySide) return false;
        SetMode(Mode() == cmStacked ? cmSideBySide : cmStacked);
        return true;
    }
    // Paging starts from the first point shown, so a FirstVisible left beyond a shorter refill moves
    // the view at the first click.
    const int Visible = VisibleCount(WidthPx);
    if (FLeftButton.Contains(PosPx) && FCanScrollLeft) {
        FirstVisible = std::max(0, FirstIndex() - Visible);
        return true;
    }
    if (FRightButton.Contains(PosPx) && FCanScrollRight) {
        const int64_t Next = int64_t(FirstIndex()) + Visible;
        FirstVisible = static_cast<int32_t>(std::min<int64_t>(Next, std::numeric_limits<int32_t>::max()));
        return true;
    }
    return false;
}

}  // namespace kovalix
