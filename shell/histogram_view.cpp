#include "shell/histogram_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/clock.h"
#include "base/datetime.h"
#include "base/format.h"
#include "core/lang.h"
#include "core/os_util.h"
#include "ui/picture.h"
#include "ui/pixel_ops.h"
#include "ui/text_cache.h"

namespace kovalix {

namespace {

constexpr uint64_t MaxU64 = std::numeric_limits<uint64_t>::max();
constexpr int32_t LastIndex = RateHistorySize - 1;

// A double as uint64, saturated at both ends (NaN gives 0): values near the type's range come from
// corrupt samples, and the conversion must not be undefined for them.
uint64_t ToUInt64(double Value) {
    if (!(Value > 0)) return 0;
    if (Value >= 18446744073709551616.0) return MaxU64;
    return static_cast<uint64_t>(Value);
}

uint64_t RoundToUInt64(double Value) { return ToUInt64(std::floor(Value + 0.5)); }

uint64_t MulSat(uint64_t A, uint64_t B) { return A != 0 && B > MaxU64 / A ? MaxU64 : A * B; }

uint64_t AddSat(uint64_t A, uint64_t B) { return B > MaxU64 - A ? MaxU64 : A + B; }

// How many times Value holds a thousand: floor(log10(Value)) div 3, for Value >= 1.
int Thousands(uint64_t Value) {
    int Count = 0;
    for (uint64_t Power = 1000; Value >= Power; Power *= 1000) {
        ++Count;
        if (Power > MaxU64 / 1000) break;
    }
    return Count;
}

// ceil(log10(Value)) for Value >= 1, in integers: log10 of a power of ten must not come out a hair
// above the exponent.
int32_t CeilLog10(uint64_t Value) {
    int32_t Exponent = 0;
    for (uint64_t Power = 1; Power < Value; Power *= 10) {
        ++Exponent;
        if (Power > MaxU64 / 10) break;
    }
    return Exponent;
}

uint64_t Pow10Sat(int32_t Exponent) {
    uint64_t Value = 1;
    for (int32_t I = 0; I < Exponent; ++I) Value = MulSat(Value, 10);
    return Value;
}

// With a base of 1024 the scale is laid out on values rescaled by 1000/1024 per thousand, so that round
// decimal steps stand for round binary amounts: 1,048,576 sits at 1,000,000. The number of steps comes
// from the value as given. Each step rounds half up, in integers (exact beyond 2^53).
uint64_t ToDisplayScale(uint64_t Value, uint64_t Base) {
    if (Base == 1000 || Value == 0) return Value;
    for (int N = Thousands(Value); N > 0; --N) Value = Value / 128 * 125 + (Value % 128 * 125 + 64) / 128;
    return Value;
}

// The way back, for the labels: a row at 2,000,000 reads the rate of 2,097,152.
uint64_t FromDisplayScale(uint64_t Value, uint64_t Base) {
    if (Base == 1000 || Value == 0) return Value;
    for (int N = Thousands(Value); N > 0; --N)
        Value = AddSat(MulSat(Value / 125, 128), (Value % 125 * 256 + 125) / 250);
    return Value;
}

// The next value of one significant digit: 90,000 -> 100,000, 300 -> 400.
uint64_t NextRoundStep(uint64_t Step) {
    uint64_t Unit = 1;
    while (Step / Unit >= 10) Unit *= 10;
    return MulSat(Step / Unit + 1, Unit);
}

ui::TColorA Opaque(TColor C, uint8_t Alpha = 255) { return ui::TColorA::From(ColorToRGB(C), Alpha); }

bool IsDefaultFontName(const std::string& Name) {
    static constexpr char Default[] = "default";
    return Name.empty() || std::equal(Name.begin(), Name.end(), Default, Default + sizeof(Default) - 1,
                                      [](char A, char B) { return (A >= 'A' && A <= 'Z' ? A + 32 : A) == B; });
}

// Copies Src into Target's rows from Top down; both are as wide.
void CopyRows(const ui::TBitmap32& Src, ui::TBitmap32& Target, int Top) {
    std::copy(Src.Bits(), Src.Bits() + static_cast<size_t>(Src.Width()) * Src.Height(),
              Target.Bits() + static_cast<size_t>(Top) * Target.Width());
}

}  // namespace

THistogramView::THistogramView() : FText(std::make_unique<ui::TTextCache>()) {}

THistogramView::~THistogramView() = default;

uint64_t THistogramView::TextRenders() const { return FText->Renders(); }

std::string THistogramView::FormatRate(uint64_t Value) const {
    const TFormatter& F = RateFormatter ? *RateFormatter : Formatter();
    if (DisplayUnit == 0) return F.FormatByteRate(Value);
    if (DisplayUnit == 1) return F.FormatBitRate(Value);
    return {};
}

void THistogramView::ApplySettings(const TSettingsValues& Values) {
    LineType = Values.LineType;
    LeftToRight = Values.LeftToRight;
    LogScale = Values.LogScale;
    TickInterval = Values.MinuteTicks ? 60 : 0;
    DisplayFormat = Values.DisplayFormat;
    DisplayOrder = Values.DisplayOrder;
    SmoothGraph = Values.Hidden.SmoothGraph;
    MeanSamples = static_cast<int32_t>(std::min<uint32_t>(Values.Hidden.MeanSamples, RateHistorySize));
    OriginAxis = Values.Hidden.OriginAxis;
    BackColor = Values.BackColor;
    RecvColor = Values.RecvColor;
    SendColor = Values.SendColor;
    TextColor = Values.TextColor;
    GradientColor = Values.GradientColor;
    EnableGradient = Values.EnableGradient;
    EnableBackImage = Values.EnableBackImage;
    BackImageFileName = Values.BackImageFileName;
    GraphLineStep = Values.GraphLineStep;
    FontName = Values.FontName;
    FontSize = Values.FontSize;
    FixedScaleMax = Values.FixedScaleInDisplayUnits();

    // The copies hold the unit shown: bits are bytes times 8.
    const uint8_t Unit = Values.DisplayUnit;
    const auto Shift = [](TRateHistory& H, bool Right) {
        for (uint32_t I = 0; I < static_cast<uint32_t>(std::clamp(H.Count, 0, RateHistorySize)); ++I)
            H.SetItem(I, Right ? H.GetItem(I) >> 3 : H.GetItem(I) << 3);
    };
    if ((Unit == 0 && ScaleBase == 1000) || (Unit == 1 && ScaleBase == 1024)) {
        Shift(Download, Unit == 0);
        Shift(Upload, Unit == 0);
    }
    DisplayUnit = Unit;
    ScaleBase = Unit == 1 ? 1000 : 1024;

    // The picture is read only while it is shown; switched off it is dropped, once.
    if (EnableBackImage) {
        ui::TBitmap32 Picture;
        if (!BackImageFileName.empty()) ui::LoadPictureFile(BackImageFileName, Picture);
        SetBackImage(Picture);
    } else if (!FBackImage.IsEmpty()) {
        SetBackImage({});
    }
}

void THistogramView::SetBackImage(const ui::TBitmap32& Picture) {
    FBackImage = Picture;
    const uint32_t* P = FBackImage.Bits();
    FBackImageVisible = std::any_of(P, P + static_cast<size_t>(FBackImage.Width()) * FBackImage.Height(),
                                    [](uint32_t Pixel) { return Pixel >> 24 != 0; });
    ++FBackImageVersion;
}

// Each history's own count: the two are pushed together, but a copy must never mix units.
void THistogramView::SetData(const TExportedHistory& Down, const TExportedHistory& Up) {
    Download.Import(Down);
    Upload.Import(Up);
    if (DisplayUnit != 1) return;
    for (TRateHistory* H : {&Download, &Upload})
        for (uint32_t I = 0; I < static_cast<uint32_t>(std::clamp(H->Count, 0, RateHistorySize)); ++I)
            H->SetItem(I, H->GetItem(I) * 8);
}

void THistogramView::Clear() {
    Download.Clear();
    Upload.Clear();
}

// With a fixed maximum of 1 to 3 there is no room for random values: a quarter of it is 0, and the
// samples are 0.
void THistogramView::FillSampleData() {
    const uint64_t A = FixedScaleMax != 0 ? FixedScaleMax / 4 : 100000;
    const auto Random = [this, A]() -> uint64_t {
        return A > 0 ? std::uniform_int_distribution<uint64_t>(0, A - 1)(FRandom) : 0;
    };
    for (uint32_t I = 0; I < RateHistorySize; ++I) {
        Download.SetItem(I, Random() + 3 * A);
        Upload.SetItem(I, Random() + A);
    }
    Download.Count = Upload.Count = RateHistorySize;
}

int32_t THistogramView::ColumnWidth() const {
    if (LineType == ltNumeric) return 0;
    int32_t Width = ui::ScaleBetween(GraphLineStep, ui::DefaultDpi, FDpi);
    Width -= Width % 2;
    return std::max(Width, LineType == ltPolyline ? 2 : 1);
}

int32_t THistogramView::VisibleWidth(int GraphWidth) const {
    return GraphWidth - (ShowGrid ? LabelWidth : 0) + 2 * ColumnWidth();
}

void THistogramView::GoBackward(int32_t Seconds) { MoveView(Seconds); }

void THistogramView::GoForward(int32_t Seconds) { MoveView(-static_cast<int64_t>(Seconds)); }

// The view goes back at most to where a whole number of minutes still fills the graph; a graph wider
// than the hour stays at the newest sample.
void THistogramView::MoveView(int64_t Seconds) {
    if (LineType == ltNumeric) return;
    const int64_t Columns = VisibleWidth(FGraphWidth) / ColumnWidth();
    const int64_t Limit = RateHistorySize - 60 * (Columns / 60) - 60;
    const int64_t Offset = static_cast<int64_t>(ViewOffset) + Seconds;
    ViewOffset = static_cast<int32_t>(std::max<int64_t>(0, std::min(Offset, Limit)));
}

void THistogramView::MeasureFonts(int Dpi) {
    const int32_t Points = FontSize > 0 ? FontSize : DefaultFontSize;
    BaseFontHeight = -ui::ScaleBetween(Points, 72, Dpi);
    const double Px = std::round(-BaseFontHeight * FontScale);  // the canvas scale factor is 1 here
    FFont.Family = IsDefaultFontName(FontName) ? DefaultFontName : FontName;
    FFont.SizePx = Px > 0 && Px < 10000 ? static_cast<float>(Px) : 0;
    LineHeight = FText->Measure("W", FFont).Height;
    LabelWidth = 0;
    for (const uint64_t Value : {999ull, 999999ull, 999999999ull})
        LabelWidth = std::max(LabelWidth, FText->Measure(FormatRate(Value), FFont).Width);
    LabelWidth += 10;
}

// The time labels take a smaller font where a minute is narrower than its label, so that a label
// fills at most 80 % of its cell.
void THistogramView::MeasureTimeLabels() {
    TimeLabelFontHeight = TimeLabelHeight = 0;
    FTickFont = FFont;
    if (TickInterval <= 0) return;
    const double TickSpacing = static_cast<double>(ColumnWidth()) * TickInterval;
    const std::string Time = FormatDateTime("hh:nn", Now());
    const int32_t Width = FText->Measure(Time, FFont).Width;
    const auto Height = static_cast<int32_t>(FFont.SizePx);
    int32_t LabelPx = Height;
    // A text the platform could not measure keeps the graph's font rather than dividing by zero.
    if (Height > 0 && Width > 0)
        LabelPx = static_cast<int32_t>(std::min<double>(Height, std::round(Height * (TickSpacing / Width) * 0.8)));
    LabelPx = std::max(LabelPx, 0);
    TimeLabelFontHeight = -LabelPx;
    FTickFont.SizePx = static_cast<float>(LabelPx);
    if (LabelPx > 0) TimeLabelHeight = static_cast<int32_t>(std::lround(FText->Measure(Time, FTickFont).Height * 1.2));
}

// Running sums make every mean one subtraction; they wrap like the samples' sum would, and the
// difference of two is exact whenever the sum itself fits.
void THistogramView::PrepareSums() {
    const TRateHistory* Series[2] = {&Download, &Upload};
    for (int S = 0; S < 2; ++S) {
        uint64_t Sum = 0;
        FSums[S][0] = 0;
        for (uint32_t I = 0; I < RateHistorySize; ++I) FSums[S][I + 1] = Sum += Series[S]->GetItem(I);
    }
}

namespace {

// The samples a smoothed value averages beyond its own: MeanSamples - 1 when that exceeds 1, else 1.
int32_t SmoothSpan(int32_t MeanSamples) { return MeanSamples - 1 > 1 ? MeanSamples - 1 : 1; }

// Samples per column of the Columns type.
int32_t ColumnSpan(int32_t MeanSamples) { return MeanSamples > 2 ? MeanSamples : 2; }

}  // namespace

uint64_t THistogramView::SampleAt(int Series, int32_t Index) const {
    if (Index < 0 || Index > LastIndex) return 0;
    const TRateHistory& H = Series == 0 ? Download : Upload;
    const auto& Sums = FSums[Series];
    if (LineType == ltColumns) {
        // Blocks follow the absolute sample count, so a column keeps its samples while new ones
        // arrive; samples past the hour add nothing but still count in the divisor.
        const int32_t C = ColumnSpan(MeanSamples);
        const int64_t Start = static_cast<int64_t>(Index / C) * C + H.Pushes % static_cast<uint32_t>(C);
        if (Start > LastIndex) return 0;
        const int64_t End = std::min<int64_t>(Start + C, RateHistorySize);
        return (Sums[End] - Sums[Start]) / static_cast<uint64_t>(C);
    }
    if (SmoothGraph) {
        const int32_t N = SmoothSpan(MeanSamples);
        if (static_cast<int64_t>(Index) + N > LastIndex) return H.GetItem(static_cast<uint32_t>(Index));
        return (Sums[Index + N + 1] - Sums[Index]) / static_cast<uint64_t>(N + 1);
    }
    return H.GetItem(static_cast<uint32_t>(Index));
}

// The largest value shown, raw (not on the display scale), at least one unit of DisplayFormat.
uint64_t THistogramView::ScaleMaximum(int GraphWidth) const {
    if (FixedScaleMax != 0) return FixedScaleMax;
    const int32_t Width = ColumnWidth();
    uint64_t Max = 0;
    if (Width > 0) {
        const int32_t First = std::max(ViewOffset, 0);
        const int32_t Last = static_cast<int32_t>(
            std::min<int64_t>(static_cast<int64_t>(ViewOffset) + VisibleWidth(GraphWidth) / Width, LastIndex));
        const int32_t N = SmoothSpan(MeanSamples);
        for (int32_t I = First; I <= Last; ++I) {
            if (SmoothGraph) {
                if (static_cast<int64_t>(I) + N > LastIndex) break;
                for (int S = 0; S < 2; ++S)
                    Max = std::max(Max, (FSums[S][I + N + 1] - FSums[S][I]) / static_cast<uint64_t>(N + 1));
            } else {
                Max = std::max(
                    {Max, Download.GetItem(static_cast<uint32_t>(I)), Upload.GetItem(static_cast<uint32_t>(I))});
            }
        }
    }
    if (DisplayFormat >= 1 && DisplayFormat <= 3) {
        uint64_t Least = 1;
        for (int I = 0; I < DisplayFormat; ++I) Least = MulSat(Least, ScaleBase);
        Max = std::max(Max, Least);
    }
    return Max;
}

void THistogramView::LayoutPlot(int GraphWidth, int GraphHeight) {
    FPlot = {};
    FRowLabels.clear();
    ui::TRect R{0, 0, GraphWidth, GraphHeight};
    FPlot.LabelsRight = LeftToRight != OriginAxis;
    if (ShowGrid) {
        if (FPlot.LabelsRight)
            R.Right -= LabelWidth;
        else
            R.Left += LabelWidth - 1;
    }
    R.Top -= 1;
    if (ShowBaseline) {
        R = {R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
    } else {
        R.Left -= 1;
        R.Top -= 1;
    }
    R.Top += ShowGrid ? LineHeight / 2 : 1;
    if (TickInterval > 0) R.Bottom -= TimeLabelHeight;
    FPlot.Area = R;

    // The maximum is found on raw values and then laid out on the display scale, as the samples are.
    uint64_t Max = ToDisplayScale(ScaleMaximum(GraphWidth), ScaleBase);
    FPlot.RowHeight = static_cast<int32_t>(std::lround(LineHeight * 1.5));
    const int32_t RowHeight = FPlot.RowHeight;
    const int32_t Height = R.Bottom - R.Top;
    if (LogScale) {
        FPlot.Decades = Max > 0 ? CeilLog10(Max) : 0;
        FPlot.PlotHeight = ShowGrid && RowHeight > 0 && Height > 0 ? Height / RowHeight * RowHeight : Height;
    } else {
        // The per-row value is rounded up to one significant digit, and the maximum up to whole rows; a
        // step whose labels would read alike on two rows takes the next value of one significant digit.
        if (ShowGrid && Max > 0 && Height > 0 && RowHeight > 0) {
            FPlot.Steps = Height / RowHeight;
            if (FPlot.Steps > 0) {
                const double PerRow = static_cast<double>(Max) / FPlot.Steps;
                const double Digit = std::pow(10.0, std::ceil(std::log10(PerRow) - 1));
                FPlot.Step = RoundToUInt64(std::ceil(PerRow / Digit) * Digit);
                const uint64_t Highest = Max;
                while (FPlot.Step > 0) {
                    FPlot.Steps = static_cast<int32_t>(Highest / FPlot.Step + (Highest % FPlot.Step != 0));
                    Max = MulSat(FPlot.Step, static_cast<uint64_t>(FPlot.Steps));
                    if (MakeRowLabels() || FPlot.Steps <= 1) break;
                    FPlot.Step = NextRoundStep(FPlot.Step);
                }
            }
        }
        FPlot.ValuesPerPixel = Height > 0 ? static_cast<double>(Max) / Height : 0;
    }
    FPlot.Max = Max;
}

std::string THistogramView::ScaleLabel(uint64_t DisplayValue) const {
    return FormatRate(FromDisplayScale(DisplayValue, ScaleBase));
}

bool THistogramView::MakeRowLabels() {
    FRowLabels.clear();
    bool Distinct = true;
    for (int32_t I = 1; I <= FPlot.Steps; ++I) {
        FRowLabels.push_back(ScaleLabel(MulSat(static_cast<uint64_t>(I), FPlot.Step)));
        if (I > 1 && FRowLabels.back() == FRowLabels[FRowLabels.size() - 2]) Distinct = false;
    }
    return Distinct;
}

// The height in pixels of a value on the display scale. Both scales stay inside the plot: a fixed
// maximum below the samples would otherwise send logarithmic columns over the caption.
int32_t THistogramView::HeightOf(uint64_t Value) const {
    const THistogramPlot& P = FPlot;
    if (LogScale) {
        if (P.Decades < 1 || P.PlotHeight <= 0) return 0;
        const double Level = Value == 0 ? 0 : Value == 1 ? 0.2 : std::log10(static_cast<double>(Value));
        const double H = std::round(P.PlotHeight * Level / P.Decades);
        return static_cast<int32_t>(std::clamp(H, 0.0, static_cast<double>(P.PlotHeight)));
    }
    if (!(std::fabs(P.ValuesPerPixel) > 1e-12)) return 0;
    // Value x Height / Max is ValuesPerPixel's quotient without its rounding: the maximum itself fills
    // the plot exactly instead of falling a pixel short.
    const double Height = std::max(P.Area.Bottom - P.Area.Top, 0);
    return static_cast<int32_t>(
        std::min(std::trunc(static_cast<double>(Value) * Height / static_cast<double>(P.Max)), Height));
}

namespace {

// Src stretched over all of Dst (nearest pixel centres) and blended source-over at Opacity. A row is
// worked out once: the next destination row that samples the same picture row over the same colour
// is a copy. Backgrounds are opaque, so a picture pixel's share of the colour beneath depends only on
// its alpha, and for opaque pixels it is the same for the whole row.
void BlendStretched(ui::TBitmap32& Dst, const ui::TBitmap32& Src, uint8_t Opacity) {
    using ui::pixel::ScalePixel;
    const int W = Dst.Width(), H = Dst.Height();
    if (W <= 0 || H <= 0 || Src.IsEmpty()) return;
    std::vector<int> Columns(static_cast<size_t>(W));
    for (int X = 0; X < W; ++X)
        Columns[X] = static_cast<int>((2 * static_cast<int64_t>(X) + 1) * Src.Width() / (2 * W));
    std::vector<uint32_t> Row(static_cast<size_t>(W));
    int LastSource = -1;
    uint32_t LastUnder = 0;
    for (int Y = 0; Y < H; ++Y) {
        uint32_t* Out = Dst.Bits() + static_cast<size_t>(Y) * W;
        const int SourceY = static_cast<int>((2 * static_cast<int64_t>(Y) + 1) * Src.Height() / (2 * H));
        const uint32_t Under = Out[0];  // one colour a row: plain or a vertical gradient
        if (SourceY == LastSource && Under == LastUnder) {
            std::copy(Out - W, Out, Out);
            continue;
        }
        const uint32_t* In = Src.Bits() + static_cast<size_t>(SourceY) * Src.Width();
        const uint32_t UnderOpaque = ScalePixel(Under, 255 - Opacity);
        for (int X = 0; X < W; ++X) {
            const uint32_t P = ScalePixel(In[Columns[X]], Opacity);
            const uint32_t Alpha = P >> 24;
            Row[X] = Alpha == Opacity ? P + UnderOpaque : P + ScalePixel(Under, 255 - Alpha);
        }
        std::copy(Row.begin(), Row.end(), Out);
        LastSource = SourceY;
        LastUnder = Under;
    }
}

}  // namespace

// A plain colour is filled in place; a gradient or a picture is kept per size and look, and each second
// is one copy into the target.
void THistogramView::DrawBackgroundInto(ui::TBitmap32& Target) {
    const int W = Target.Width(), H = FGraphHeight;
    const bool Image = EnableBackImage && FBackImageVisible;
    if (!DrawBackground || (!EnableGradient && !Image)) {
        Target.FillRect({0, 0, W, H}, DrawBackground ? ui::TBitmap32::Premultiply(Opaque(BackColor)) : 0);
        if (!FBackground.IsEmpty()) FBackground = {};  // no longer needed: give its memory back
        return;
    }
    const TBackgroundKey Key{{W, H},
                             true,
                             EnableGradient,
                             Image,
                             ColorToRGB(BackColor),
                             EnableGradient ? ColorToRGB(GradientColor) : 0,
                             FBackImageVersion};
    if (!(Key == FBackgroundKey) || FBackground.Size() != ui::TSize{W, H}) {
        FBackground.SetSize(W, H);
        const ui::TColorA Back = Opaque(BackColor);
        if (EnableGradient) {
            const ui::TColorA Top = Opaque(GradientColor);
            for (int Y = 0; Y < H; ++Y) {
                const double T = H > 1 ? static_cast<double>(Y) / (H - 1) : 0;
                const auto Mix = [T](uint8_t A, uint8_t B) {
                    return static_cast<uint8_t>(std::lround(A + (B - A) * T));
                };
                FBackground.FillRect({0, Y, W, Y + 1},
                                     {Mix(Top.R, Back.R), Mix(Top.G, Back.G), Mix(Top.B, Back.B), 255});
            }
        } else {
            FBackground.Fill(Back);
        }
        // The picture at a quarter's opacity over the colour, stretched to the graph.
        if (Image) BlendStretched(FBackground, FBackImage, 64);
        FBackgroundKey = Key;
    }
    CopyRows(FBackground, Target, 0);
}

void THistogramView::DrawSeries(ui::TBitmap32& Target) {
    const int32_t Width = ColumnWidth();
    const ui::TRect R = FPlot.Area;
    const ui::TColorA Colors[2] = {Opaque(RecvColor), Opaque(SendColor)};
    const uint32_t Pixels[2] = {ui::TBitmap32::Premultiply(Colors[0]), ui::TBitmap32::Premultiply(Colors[1])};
    const int32_t Span = ColumnSpan(MeanSamples);
    const bool Polyline = LineType == ltPolyline;
    if (Polyline)
        for (auto& Points : FPoints) Points.clear();
    int X = LeftToRight ? R.Left + 1 : R.Right - 1;
    bool AtEdge = false;
    for (int32_t I = ViewOffset; I < RateHistorySize; ++I) {
        const int32_t Down = HeightOf(ToDisplayScale(SampleAt(0, I), ScaleBase));
        const int32_t Up = HeightOf(ToDisplayScale(SampleAt(1, I), ScaleBase));
        if (Polyline) {
            FPoints[0].push_back({static_cast<float>(X), static_cast<float>(R.Bottom - Down)});
            FPoints[1].push_back({static_cast<float>(X), static_cast<float>(R.Bottom - Up)});
        } else if (LineType == ltHistogram || (LineType == ltColumns && I % Span != 0)) {
            // A column of height h fills the h rows above Bottom. The larger value is drawn first and the
            // smaller over it; on a tie download is drawn last. Only what stays visible is written.
            const int Left = X - Width / 2;
            const int Larger = std::max(Down, Up), Smaller = std::min(Down, Up);
            const int Lower = Down > Up ? 1 : 0;  // the series in front
            Target.FillRect({Left, R.Bottom - Larger, Left + Width, R.Bottom - Smaller}, Pixels[1 - Lower]);
            Target.FillRect({Left, R.Bottom - Smaller, Left + Width, R.Bottom}, Pixels[Lower]);
        }
        if (AtEdge) break;
        if (LeftToRight) {
            X += Width;
            if (X >= R.Right) {
                if (Width <= 1) break;
                X = R.Right;
                AtEdge = true;
            }
        } else {
            X -= Width;
            if (X <= R.Left) {
                if (Width <= 1) break;
                X = R.Left;
                AtEdge = true;
            }
        }
    }
    if (!Polyline) return;
    // Points on whole pixel edges: a pen of even width then covers whole rows where it runs flat.
    const auto Canvas = ui::CreateCanvas(Target);
    Canvas->SetClip(ui::TRect{0, 0, Target.Width(), FGraphHeight});
    for (int S = 0; S < 2; ++S) {
        if (FPoints[S].size() < 2) continue;
        FPath[S].Clear();
        FPath[S].AddPolyline(FPoints[S].data(), static_cast<int>(FPoints[S].size()), false);
        Canvas->StrokePath(FPath[S], ui::TPen::Solid(Colors[S], static_cast<float>(Width)));
    }
}

void THistogramView::DrawLabel(ui::TBitmap32& Target, const std::string& Text, const ui::TFont& Font, TColor Color,
                               ui::TRect Box, ui::THorzAlign Horz, ui::TVertAlign Vert, bool Composed) {
    if (Text.empty() || !(Font.SizePx > 0)) return;
    const ui::TColorA C = Opaque(Color);
    const ui::TRect Drawn = Composed ? FText->DrawComposed(Target, Text, Font, C, Box, Horz, Vert)
                                     : FText->Draw(Target, Text, Font, C, Box, Horz, Vert);
    FLabels.push_back({Text, Drawn, Color});
}

void THistogramView::DrawGrid(ui::TBitmap32& Target) {
    const int W = Target.Width();
    const bool Right = FPlot.LabelsRight;
    const ui::TColorA Pen = Opaque(TextColor, 50);
    const int LineLeft = Right ? 0 : LabelWidth, LineRight = Right ? W - LabelWidth : W;
    const int LabelLeft = Right ? W - LabelWidth + 5 : 5;
    const int Top = FPlot.Area.Top, Bottom = FPlot.Area.Bottom;
    const auto Row = [&](int Y, const std::string& Label) {
        Target.BlendRect({LineLeft, Y, LineRight, Y + 1}, Pen);
        const int LabelTop = Y - LineHeight / 2;
        DrawLabel(Target, Label, FFont, TextColor, {LabelLeft, LabelTop, W, LabelTop + LineHeight},
                  ui::THorzAlign::Left, ui::TVertAlign::Top, true);
    };
    if (!LogScale) {
        // The layout made the labels while it chose the step (not when the step came out 0).
        if (FRowLabels.size() != static_cast<std::size_t>(FPlot.Steps)) MakeRowLabels();
        for (int32_t I = 1; I <= FPlot.Steps; ++I)
            Row(Top +
                    static_cast<int>(std::lround(static_cast<double>(Bottom - Top) / FPlot.Steps * (FPlot.Steps - I))),
                FRowLabels[static_cast<std::size_t>(I - 1)]);
    } else {
        const int32_t Rows = FPlot.RowHeight > 0 ? (Bottom - Top) / FPlot.RowHeight : 0;
        if (Rows > 0 && FPlot.Decades > 0)
            for (int32_t I = 1; I <= Rows; ++I)
                Row(Bottom - FPlot.RowHeight * I,
                    ScaleLabel(I == Rows
                                   ? Pow10Sat(FPlot.Decades)
                                   : RoundToUInt64(std::pow(10.0, static_cast<double>(I) * FPlot.Decades / Rows))));
    }
    if (TickInterval > 0) DrawTicks(Target);
}

// One tick a minute from the newest sample's edge, each cell labelled with the time at its edge
// towards the newest sample.
void THistogramView::DrawTicks(ui::TBitmap32& Target) {
    const int64_t Spacing64 = static_cast<int64_t>(ColumnWidth()) * TickInterval;
    if (Spacing64 <= 0 || Spacing64 > Target.Width()) return;  // not one minute fits
    const int Spacing = static_cast<int>(Spacing64);
    const int W = Target.Width(), H = FGraphHeight;
    const ui::TColorA Pen = Opaque(TextColor, 50);
    const TDateTime Newest = Now();
    int64_t Seconds = ViewOffset;
    const auto Tick = [&](int X, ui::TRect Cell) {
        Target.BlendRect({X, 0, X + 1, H}, Pen);
        // Each time from the newest one, so that no rounding piles up over the ticks.
        DrawLabel(Target, FormatDateTime("hh:nn", Newest - static_cast<double>(Seconds) * 1000 / MSecsPerDay),
                  FTickFont, TextColor, Cell, ui::THorzAlign::Centre, ui::TVertAlign::Centre, true);
        Seconds += 60;
    };
    const int CellTop = H - TimeLabelHeight;
    if (LeftToRight) {
        for (int X = Spacing + (OriginAxis ? LabelWidth : 0); X < W - (OriginAxis ? 0 : LabelWidth); X += Spacing)
            Tick(X, {X - Spacing, CellTop, X, H});
    } else {
        for (int X = W - Spacing - (OriginAxis ? LabelWidth : 0); X > (OriginAxis ? 0 : LabelWidth); X -= Spacing)
            Tick(X, {X, CellTop, X + Spacing, H});
    }
}

void THistogramView::DrawCaption(ui::TBitmap32& Target) {
    if (ViewOffset == 0) return;
    const int32_t S = ViewOffset % 86400, Hours = S / 3600, Minutes = S % 3600 / 60, Seconds = S % 60;
    std::string Text;
    if (Hours >= 1)
        Text =
            Format("-%d %s %d %s %d %s", {Hours, Translate("h"), Minutes, Translate("min"), Seconds, Translate("s")});
    else if (Minutes >= 1)
        Text = Format("-%d %s %d %s", {Minutes, Translate("min"), Seconds, Translate("s")});
    else
        Text = Format("-%d %s", {Seconds, Translate("s")});
    DrawLabel(Target, Text, FFont, TextColor, {0, 0, Target.Width(), LineHeight}, ui::THorzAlign::Centre,
              ui::TVertAlign::Top, 0);
}

// The two averages change every second: they are composed of cached glyphs, not cached as strings.
void THistogramView::DrawLegend(ui::TBitmap32& Target, ui::TRect Area, bool Stacked) {
    Target.FillRect(Area, ui::TBitmap32::Premultiply(Opaque(BackColor)));
    const ui::TRect R = Area.Inflate(-2, -2);
    const std::string DownText = "\u25BC " + FormatRate(Download.Average(MeanSamples));
    const std::string UpText = "\u25B2 " + FormatRate(Upload.Average(MeanSamples));
    ui::TRect First = R, Second = R;
    if (Stacked) {
        First.Bottom = Second.Top = R.Top + R.Height() / 2;
    } else {
        First.Right = Second.Left = R.Left + R.Width() / 2;
    }
    const bool DownloadFirst = DisplayOrder != 1;
    DrawLabel(Target, DownText, FFont, RecvColor, DownloadFirst ? First : Second, ui::THorzAlign::Centre,
              ui::TVertAlign::Centre, true);
    DrawLabel(Target, UpText, FFont, SendColor, DownloadFirst ? Second : First, ui::THorzAlign::Centre,
              ui::TVertAlign::Centre, true);
}

// Everything goes straight into the target, the graph first and the legend below it, so that nothing
// the graph draws past its bottom edge survives.
void THistogramView::Render(ui::TBitmap32& Target, ui::TSize SizePx, int Dpi) {
    FLabels.clear();
    FDpi = Dpi > 0 ? Dpi : ui::DefaultDpi;
    const int W = SizePx.Width, H = SizePx.Height;
    if (W <= 0 || H <= 0) {
        Target.SetSize(0, 0);
        FGraphWidth = FGraphHeight = 0;
        return;
    }
    if (Target.Size() != SizePx) Target.SetSize(W, H);
    MeasureFonts(FDpi);

    if (LineType == ltNumeric) {
        FGraphWidth = W;
        FGraphHeight = 0;
        DrawLegend(Target, {0, 0, W, H}, true);
    } else {
        const int LegendHeight = ShowLegend ? std::min(H, LineHeight + 5) : 0;
        FGraphWidth = W;
        FGraphHeight = H - LegendHeight;
        if (FGraphHeight > 0) {
            DrawBackgroundInto(Target);
            MeasureTimeLabels();
            if (SmoothGraph || LineType == ltColumns) PrepareSums();
            LayoutPlot(W, FGraphHeight);
            DrawSeries(Target);
            if (ShowGrid) DrawGrid(Target);
            DrawCaption(Target);
            if (ShowBaseline) Target.FillRect({0, FGraphHeight - 1, W, FGraphHeight}, Opaque(TextColor));
        }
        if (LegendHeight > 0) DrawLegend(Target, {0, FGraphHeight, W, H}, false);
    }
    if (DrawOutline) {
        const ui::TColorA C = Opaque(TextColor);
        Target.FillRect({0, 0, W, 1}, C);
        Target.FillRect({0, H - 1, W, H}, C);
        Target.FillRect({0, 0, 1, H}, C);
        Target.FillRect({W - 1, 0, W, H}, C);
    }
}

}  // namespace kovalix
