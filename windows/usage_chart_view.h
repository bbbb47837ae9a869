#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/canvas.h"

// The bar chart under the usage tables, as portable drawing code: one bar slot per point, a value axis
// with grid lines, paging arrows and a stacked / side-by-side switch. The Windows control
// (usage_chart_windows.h) owns one and copies its picture to the screen; native tests check the drawing
// calls on a recording canvas. UI thread only.
namespace kovalix {

struct TUsageChartPoint {
    std::string Label;  // under the bar
    uint64_t DataIn = 0;
    uint64_t DataOut = 0;
};

enum : uint8_t { cmStacked = 0, cmSideBySide = 1, cmReceived = 2, cmSent = 3 };

class TUsageChartSeries {
public:
    uint8_t Mode = cmStacked;  // which value of a point MaxValue takes

    // The largest value of the points First..Last (inclusive, clamped to the series); 0 when Last < First.
    // A point's value by mode: DataIn + DataOut (saturating), the larger of both, DataIn, DataOut.
    uint64_t MaxValue(int First, int Last) const;

    void Add(TUsageChartPoint Point) { FPoints.push_back(std::move(Point)); }
    void Clear() { FPoints.clear(); }
    void Reverse();
    int Count() const { return static_cast<int>(FPoints.size()); }
    const TUsageChartPoint& operator[](int Index) const { return FPoints[static_cast<size_t>(Index)]; }

private:
    std::vector<TUsageChartPoint> FPoints;
};

// Byte counts to axis units and back: each factor of 1000 a value holds is taken as 1024, so a mebibyte
// stands where a million does and the owner's 1000-based labels read as binary sizes. Not monotonic near
// each power of 1000 (999,999 maps above 1,000,000), which is deliberate.
uint64_t ToAxisUnits(uint64_t Bytes);
uint64_t AxisUnitsToBytes(uint64_t Units);

// The value axis for a maximum (axis units) over a plot of PlotHeightPx with lines LineHeightPx apart:
// grid lines at Step, 2 Step, ... Lines Step = Max. Lines 0 draws no grid; Max 0 means no scale.
struct TUsageChartAxis {
    uint64_t Max = 0;
    uint64_t Step = 0;
    int Lines = 0;
};
TUsageChartAxis UsageChartAxis(uint64_t MaxValue, int PlotHeightPx, int LineHeightPx);

// A button picture of the last Paint.
struct TUsageChartButton {
    std::string Name;  // the SVG resource: "STACKED", "REGULAR", "LEFT" or "RIGHT"
    ui::TRect Rect;
    bool Grayed = false;
};

// One bar segment of the last Paint, outline included (right and bottom exclusive).
struct TUsageChartBar {
    int Index = 0;  // of the point
    bool Sent = false;
    ui::TRect Rect;
};

class TUsageChartView {
public:
    TUsageChartView();

    // When set, values are drawn as they are; when clear, through ToAxisUnits.
    bool RawValues = false;
    // Index of the first point shown; kept across refills and clamped when used.
    int32_t FirstVisible = 0;
    // Formats an axis value (bytes unless RawValues); without it the number is written in decimal.
    std::function<void(uint64_t Value, std::string& Text)> OnFormatValue;
    ui::TColor BackColor = 0xFFFFFF, TextColor = 0, RecvColor = 0x800000, SendColor = 0x008000;
    ui::TColor WindowColor = 0xFFFFFF;  // the client area behind the frame
    ui::TFont Font;

    TUsageChartSeries& Series() { return FSeries; }
    const TUsageChartSeries& Series() const { return FSeries; }
    uint8_t Mode() const { return FSeries.Mode; }
    void SetMode(uint8_t Value) { FSeries.Mode = Value; }

    // Slots that fit a chart of WidthPx beside the last drawn axis labels (at least 1).
    int VisibleCount(int WidthPx) const;
    int FirstIndex() const;
    int LastIndex(int WidthPx) const;

    // Draws the whole chart of SizePx (device pixels) at Dpi.
    void Paint(ui::TCanvas& Canvas, ui::TSize SizePx, int Dpi);

    // A left click at PosPx (client pixels) on the last drawn buttons: switches stacked / side by side or
    // pages. True when the picture changed.
    bool Click(ui::TPoint PosPx, int WidthPx);

    // State of the last Paint.
    int AxisLabelWidth() const { return FAxisLabelWidth; }
    const TUsageChartAxis& Axis() const { return FAxis; }
    int AxisX() const { return FAxisLabelWidth + 25; }
    int PlotTop() const { return FTop; }
    int PlotBottom() const { return FBottom; }
    ui::TRect ModeButton() const { return FModeButton; }
    ui::TRect LeftButton() const { return FLeftButton; }
    ui::TRect RightButton() const { return FRightButton; }
    bool CanScrollLeft() const { return FCanScrollLeft; }
    bool CanScrollRight() const { return FCanScrollRight; }
    const std::vector<TUsageChartBar>& Bars() const { return FBars; }
    const std::vector<TUsageChartButton>& Buttons() const { return FButtons; }

private:
    std::string FormatValue(uint64_t Value) const;
    uint64_t ToUnits(uint64_t Value) const { return RawValues ? Value : ToAxisUnits(Value); }
    void DrawSegment(ui::TCanvas& Canvas, int Index, bool Sent, int Left, int Right, int BaseY, int HeightPx,
                     ui::TColor Color);
    void DrawButtons(ui::TCanvas& Canvas, ui::TSize SizePx, int Dpi);

    TUsageChartSeries FSeries;
    int FAxisLabelWidth = 0;
    TUsageChartAxis FAxis;
    int FTop = 0, FBottom = 0;
    double FScale = 0;  // axis units per pixel
    ui::TRect FModeButton, FLeftButton, FRightButton;
    bool FCanScrollLeft = false, FCanScrollRight = false;
    std::vector<TUsageChartBar> FBars;
    std::vector<TUsageChartButton> FButtons;
};

}  // namespace kovalix
