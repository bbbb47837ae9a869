#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/formatter.h"
#include "core/rate_history.h"
#include "core/settings.h"
#include "ui/canvas.h"
#include "ui/path.h"

namespace kovalix::ui {
class TTextCache;
}

// The last hour of one traffic source drawn as a histogram, a polyline, columns or two numbers, with
// a value scale, minute ticks with time labels and a legend of the averages. Portable pixel code: the
// Windows control (histogram.h) owns one and copies its picture to the screen; native tests
// check it pixel by pixel. UI thread only.
//
// Drawing is made to cost little once a second (the owners redraw the whole control each second): the
// background (colour, gradient, picture) is kept per size, texts are bitmaps kept per font and colour
// (ui/text_cache.h), columns and grid lines are written straight into the pixels, and only sloped
// polyline segments go through the rasteriser.
namespace kovalix {

enum : uint8_t { ltHistogram = 0, ltPolyline = 1, ltNumeric = 2, ltColumns = 3 };

// A text the last Render drew: its measured box in the target's pixels.
struct THistogramLabel {
    std::string Text;
    ui::TRect Box;
    TColor Color = 0;
};

// The plot area and value scale of the last Render (graph types other than Numeric).
struct THistogramPlot {
    ui::TRect Area;            // Left, Top, Right, Bottom as the layout computed them (may pass the edges)
    bool LabelsRight = false;  // where the value labels stand
    uint64_t Max = 0;          // the scale's maximum on the display scale
    int32_t RowHeight = 0;
    int32_t Steps = 0;  // linear: grid rows, each Step high
    uint64_t Step = 0;
    int32_t Decades = 0;     // logarithmic
    int32_t PlotHeight = 0;  // logarithmic: the height the decades share
    double ValuesPerPixel = 0;
};

class THistogramView {
public:
    THistogramView();
    ~THistogramView();

    // Settings copied by ApplySettings.
    double FontScale = 1.0;
    std::string FontName;  // "default" or empty: DefaultFontName
    int32_t FontSize = 9;  // points; 0: DefaultFontSize
    std::string BackImageFileName;
    bool DrawBackground = true;
    bool EnableBackImage = false;
    bool DrawOutline = false;
    int32_t MeanSamples = 0;
    bool OriginAxis = false;
    int32_t ViewOffset = 0;  // seconds the view is moved back from the newest sample
    TRateHistory Download, Upload;
    uint64_t FixedScaleMax = 0;  // in the display unit; 0 = automatic
    TColor RecvColor = 0x800000, SendColor = 0x008000, BackColor = 0xFFFFFF, TextColor = 0;
    bool ShowGrid = true;
    uint64_t ScaleBase = 1024;
    bool ShowLegend = true;
    bool SmoothGraph = false;
    bool LeftToRight = false;
    uint8_t DisplayUnit = 0;   // 0 bytes, 1 bits per second
    uint8_t DisplayOrder = 0;  // 0 download first
    bool EnableGradient = false;
    TColor GradientColor = 0xFFAAAA;
    int32_t TickInterval = 0;
    uint8_t LineType = ltHistogram;
    int32_t GraphLineStep = 1;
    bool ShowBaseline = true;
    uint8_t DisplayFormat = 0;
    bool LogScale = false;

    // The system's font, for FontName "default" and FontSize 0; the Windows control sets it.
    std::string DefaultFontName = "Segoe UI";
    int32_t DefaultFontSize = 9;
    // The rate texts' formatter; nullptr: the program's (Formatter()).
    const TFormatter* RateFormatter = nullptr;

    // Measured at each Render. Font heights in the class library's signed convention: negative for a
    // character height in pixels.
    int32_t BaseFontHeight = 0;
    int32_t LineHeight = 0;
    int32_t LabelWidth = 0;
    int32_t TimeLabelFontHeight = 0;
    int32_t TimeLabelHeight = 0;

    void ApplySettings(const TSettingsValues& Values);
    void SetData(const TExportedHistory& Down, const TExportedHistory& Up);
    void Clear();
    void FillSampleData();
    void GoBackward(int32_t Seconds);
    void GoForward(int32_t Seconds);

    // The background picture as ApplySettings loads it from BackImageFileName (tests, and hosts that
    // have the picture already).
    void SetBackImage(const ui::TBitmap32& Picture);
    const ui::TBitmap32& BackImage() const { return FBackImage; }

    // Width of one sample in device pixels at the last Render's DPI; 0 in Numeric mode.
    int32_t ColumnWidth() const;

    // Draws the whole client area of SizePx (device pixels) at Dpi into Target, which is resized to it.
    // With DrawBackground off the graph's pixels keep their alpha (transparent where nothing is drawn).
    void Render(ui::TBitmap32& Target, ui::TSize SizePx, int Dpi);

    const THistogramPlot& Plot() const { return FPlot; }
    const std::vector<THistogramLabel>& Labels() const { return FLabels; }
    // Strings and glyphs rasterised for text so far (the text cache's misses).
    uint64_t TextRenders() const;

private:
    struct TBackgroundKey {
        ui::TSize Size;
        bool Draw = false, Gradient = false, Image = false;
        TColor Back = 0, Top = 0;
        uint64_t ImageVersion = 0;
        bool operator==(const TBackgroundKey&) const = default;
    };

    std::string FormatRate(uint64_t Value) const;
    void MoveView(int64_t Seconds);
    void MeasureFonts(int Dpi);
    void MeasureTimeLabels();
    void LayoutPlot(int GraphWidth, int GraphHeight);
    uint64_t ScaleMaximum(int GraphWidth) const;
    // The text of a value label; the linear rows' texts must differ from row to row, which a step
    // finer than the formatter's decimals would break (0.45 and 0.54 Mbit both read "0.5 Mbit").
    std::string ScaleLabel(uint64_t DisplayValue) const;
    // FRowLabels made for FPlot's linear rows; false when two neighbours read alike.
    bool MakeRowLabels();
    int32_t VisibleWidth(int GraphWidth) const;
    void PrepareSums();
    uint64_t SampleAt(int Series, int32_t Index) const;
    int32_t HeightOf(uint64_t Value) const;
    // The graph takes the target's top FGraphHeight rows, the legend the rest.
    void DrawBackgroundInto(ui::TBitmap32& Target);
    void DrawSeries(ui::TBitmap32& Target);
    void DrawGrid(ui::TBitmap32& Target);
    void DrawTicks(ui::TBitmap32& Target);
    void DrawCaption(ui::TBitmap32& Target);
    void DrawLegend(ui::TBitmap32& Target, ui::TRect Area, bool Stacked);
    void DrawLabel(ui::TBitmap32& Target, const std::string& Text, const ui::TFont& Font, TColor Color, ui::TRect Box,
                   ui::THorzAlign Horz, ui::TVertAlign Vert, bool Composed = false);

    ui::TBitmap32 FBackImage;
    bool FBackImageVisible = false;  // any pixel not fully transparent
    uint64_t FBackImageVersion = 0;

    std::unique_ptr<ui::TTextCache> FText;
    ui::TFont FFont;      // the graph's and the legend's font
    ui::TFont FTickFont;  // the time labels'
    int FDpi = ui::DefaultDpi;
    int FGraphWidth = 0;  // of the last Render, for the view's limits
    int FGraphHeight = 0;
    ui::TBitmap32 FBackground;
    TBackgroundKey FBackgroundKey;
    THistogramPlot FPlot;
    std::vector<THistogramLabel> FLabels;
    // The linear rows' value labels, bottom up, as the layout made them for the grid to draw.
    std::vector<std::string> FRowLabels;
    // Running sums of both series (index 0 download), for means over many samples.
    std::array<std::array<uint64_t, RateHistorySize + 1>, 2> FSums{};
    ui::TPath FPath[2];
    std::vector<ui::TPointF> FPoints[2];
    std::mt19937_64 FRandom;
};

}  // namespace kovalix
