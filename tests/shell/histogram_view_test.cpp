#include "shell/histogram_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/datetime.h"
#include "core/formatter.h"
#include "core/lang.h"

namespace kovalix {
namespace {

constexpr TColor Back = 0xFFFFFF, Text = 0x000000, Recv = 0x0000C8, Send = 0x00A000;

uint32_t Px(TColor C) { return ui::TBitmap32::Premultiply(ui::TColorA::From(C)); }

// Samples newest first, pushed oldest first: Count and Pushes are the number of values.
TExportedHistory History(const std::vector<uint64_t>& NewestFirst) {
    TRateHistory H;
    for (auto It = NewestFirst.rbegin(); It != NewestFirst.rend(); ++It) H.Push(*It);
    TExportedHistory Out;
    H.Export(Out);
    return Out;
}

void Fill(TRateHistory& H, uint64_t Value) {
    for (uint32_t I = 0; I < RateHistorySize; ++I) H.SetItem(I, Value);
}

// The download colour, maybe under a grid line (black at 50 of 255).
bool IsDownload(uint32_t P) { return (P & 0xFFFF) == 0 && (P >> 16 & 255) >= 0xA0; }

// One character per pixel: 'R' download, 'S' upload, '.' background, '#' text colour, '?' anything else.
std::vector<std::string> Picture(const ui::TBitmap32& B) {
    std::vector<std::string> Rows;
    for (int Y = 0; Y < B.Height(); ++Y) {
        std::string Row;
        for (int X = 0; X < B.Width(); ++X) {
            const uint32_t P = B.Pixel(X, Y);
            Row += P == Px(Recv) ? 'R' : P == Px(Send) ? 'S' : P == Px(Back) ? '.' : P == Px(Text) ? '#' : '?';
        }
        Rows.push_back(Row);
    }
    return Rows;
}

// A picture written as lines of text, the first line break not counted.
std::vector<std::string> Rows(std::string_view Text) {
    std::vector<std::string> Result;
    if (!Text.empty() && Text.front() == '\n') Text.remove_prefix(1);
    while (!Text.empty()) {
        const size_t End = Text.find('\n');
        Result.emplace_back(Text.substr(0, End));
        Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    }
    return Result;
}

class TFixedClock : public TClock {
public:
    explicit TFixedClock(TDateTime At) : FAt(At) {}
    TDateTime Now() const override { return FAt; }
    uint64_t TickCountMs() const override { return 0; }

private:
    TDateTime FAt;
};

class HistogramViewTest : public testing::Test {
protected:
    HistogramViewTest() {
        View.RateFormatter = &RateFormatter;
        View.BackColor = Back;
        View.TextColor = Text;
        View.RecvColor = Recv;
        View.SendColor = Send;
        View.MeanSamples = 5;
    }

    void Render(int W, int H, int Dpi = 96) { View.Render(Target, {W, H}, Dpi); }
    // No value labels, legend or time labels: the plot does not depend on the font.
    void Plain() {
        View.ShowGrid = false;
        View.ShowLegend = false;
        View.TickInterval = 0;
    }
    void Data(const std::vector<uint64_t>& Down, const std::vector<uint64_t>& Up) {
        View.SetData(History(Down), History(Up));
    }
    std::vector<std::string> LabelTexts() const {
        std::vector<std::string> Texts;
        for (const auto& L : View.Labels()) Texts.push_back(L.Text);
        return Texts;
    }
    const THistogramLabel* FindLabel(const std::string& Text) const {
        for (const auto& L : View.Labels())
            if (L.Text == Text) return &L;
        return nullptr;
    }

    TFormatter RateFormatter{std::make_shared<const TSettingsValues>()};
    THistogramView View;
    ui::TBitmap32 Target;
};

// A 10 x 12 graph with the baseline: the plot spans rows 1 to 10 and columns 2 to 8 (newest at 8);
// a fixed maximum of 100 makes a pixel worth 10 on the linear scale and a decade 5 pixels on the
// logarithmic one.
TEST_F(HistogramViewTest, EachGraphTypeAndScaleDrawsItsColumnsFromTheDocumentedHeights) {
    struct TCase {
        const char* Name;
        uint8_t Type;
        bool Log, Smooth;
        int32_t MeanSamples;
        std::vector<uint64_t> Down, Up;
        const char* Expected;  // the rows of the whole bitmap
    };
    const std::vector<uint64_t> Down = {50, 20, 100, 0, 35, 5}, Up = {10, 60, 0, 0, 35, 0};
    const TCase Cases[] = {
        // Heights 5 2 10 0 3 0 and 1 6 0 0 3 0 (truncated); the smaller value stands in front, and on a
        // tie the download.
        {"histogram", ltHistogram, false, false, 5, Down, Up, R"(
..........
......R...
......R...
......R...
......R...
......RS..
......RSR.
......RSR.
....R.RSR.
....R.RRR.
....R.RRS.
##########)"},
        // round(5 log10 v): 8 7 10 0 8 3 and 5 9 0 0 8 0.
        {"logarithmic", ltHistogram, true, false, 5, Down, Up, R"(
..........
......R...
......RS..
....R.RSR.
....R.RRR.
....R.RRR.
....R.RRS.
....R.RRS.
...RR.RRS.
...RR.RRS.
...RR.RRS.
##########)"},
        // Means of the sample and the next two: 30 10 10 10 0.
        {"smoothed", ltHistogram, false, true, 3, {90, 0, 0, 30, 0, 0, 0}, {0}, R"(
..........
..........
..........
..........
..........
..........
..........
..........
........R.
........R.
.....RRRR.
##########)"},
        // Three samples a column, every third index a gap. Ten pushes: the blocks start one sample in, at
        // indexes 1-3 (mean 60) and 4-6 (mean 10).
        {"columns", ltColumns, false, false, 3, {0, 30, 60, 90, 10, 10, 10, 100, 100, 100}, {0}, R"(
..........
..........
..........
..........
..........
......RR..
......RR..
......RR..
......RR..
......RR..
...RR.RR..
##########)"},
        // Two pixels wide at least, through the sample points x = 8 6 4 2 and the edge point 1, at
        // y = 11 - h: rows 5-6 and 8-9.
        {"polyline", ltPolyline, false, false, 5, std::vector<uint64_t>(12, 50), std::vector<uint64_t>(12, 20), R"(
..........
..........
..........
..........
..........
.RRRRRRR..
.RRRRRRR..
..........
.SSSSSSS..
.SSSSSSS..
..........
##########)"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Plain();
        View.FixedScaleMax = 100;
        View.LineType = C.Type;
        View.LogScale = C.Log;
        View.SmoothGraph = C.Smooth;
        View.MeanSamples = C.MeanSamples;
        Data(C.Down, C.Up);
        Render(10, 12);
        EXPECT_EQ(Picture(Target), Rows(C.Expected));
    }
}

TEST_F(HistogramViewTest, ALogarithmicScaleBelowTheSamplesStaysInsideThePlot) {
    View.ShowLegend = false;
    View.LogScale = true;
    View.FixedScaleMax = 1024;  // 1 KB/s: three decades; 1 MB/s would be six
    Data(std::vector<uint64_t>(20, 1048576), {0});
    Render(200, 100);
    const THistogramPlot& P = View.Plot();
    ASSERT_GT(P.PlotHeight, 0);
    for (int X = 0; X < Target.Width(); ++X)
        for (int Y = 0; Y < P.Area.Top; ++Y) ASSERT_FALSE(IsDownload(Target.Pixel(X, Y))) << X << "," << Y;
    const int Newest = P.Area.Right - 1;
    EXPECT_TRUE(IsDownload(Target.Pixel(Newest, P.Area.Bottom - P.PlotHeight)));
    EXPECT_FALSE(IsDownload(Target.Pixel(Newest, P.Area.Bottom - P.PlotHeight - 1)));
}

TEST_F(HistogramViewTest, EmptyHistoriesDrawAFlatGraphWithoutGridRows) {
    Render(200, 100);
    EXPECT_EQ(View.Plot().Max, 0u);
    EXPECT_EQ(View.Plot().Steps, 0);
    EXPECT_EQ(LabelTexts(), (std::vector<std::string>{"\u25BC 0.0 KB", "\u25B2 0.0 KB"}));
    const int LegendTop = 100 - (View.LineHeight + 5);
    for (int Y = 0; Y < LegendTop - 1; ++Y)
        for (int X = 0; X < 200; ++X) ASSERT_EQ(Target.Pixel(X, Y), Px(Back)) << X << "," << Y;
    EXPECT_EQ(Target.Pixel(100, LegendTop - 1), Px(Text));  // the baseline
}

// Rows of 200,000 on the display scale stand for 204,800 bytes: whole binary amounts.
TEST_F(HistogramViewTest, OneMebibytePerSecondFillsAScaleOfWholeBinaryAmounts) {
    View.ShowLegend = false;
    Data(std::vector<uint64_t>(3600, 1048576), std::vector<uint64_t>(3600, 0));
    Render(300, 100);
    const int RowHeight = static_cast<int>(std::lround(View.LineHeight * 1.5));
    ASSERT_GT(RowHeight, 0);
    // Room for five rows and a half: the plot is the graph less the baseline and half a line on top.
    Render(300, 1 + View.LineHeight / 2 + 5 * RowHeight + RowHeight / 2);
    EXPECT_EQ(View.Plot().Steps, 5);
    EXPECT_EQ(View.Plot().Step, 200000u);
    EXPECT_EQ(LabelTexts(), (std::vector<std::string>{"200 KB", "400 KB", "600 KB", "800 KB", "1.0 MB"}));
    const THistogramPlot& P = View.Plot();
    EXPECT_TRUE(IsDownload(Target.Pixel(P.Area.Right - 1, P.Area.Top)));
    EXPECT_FALSE(IsDownload(Target.Pixel(P.Area.Right - 1, P.Area.Top - 1)));
}

// A step of one significant digit can still be finer than the labels' one decimal: 0.45 and 0.54 Mbit
// both read "0.5 Mbit". Such a step grows to the next value of one significant digit.
TEST_F(HistogramViewTest, NoTwoRowsOfTheScaleReadAlike) {
    struct TCase {
        uint8_t Unit, Format;
        uint64_t Rate;  // bytes per second, every sample
        int Rows;       // the rows the height has room for
        uint64_t Step;
        std::vector<std::string> Labels;  // empty: only distinct
    };
    const TCase Cases[] = {
        // The settings preview: at least 1 Mbit, twelve rows of 90,000 before.
        {1,
         2,
         43750,
         12,
         100000,
         {"0.1 Mbit", "0.2 Mbit", "0.3 Mbit", "0.4 Mbit", "0.5 Mbit", "0.6 Mbit", "0.7 Mbit", "0.8 Mbit", "0.9 Mbit",
          "1.0 Mbit"}},
        // 1.2 MB/s on twenty rows: 60,000 and 70,000 both repeat "1.1 MB" past the change of unit.
        {0, 0, 1258291, 20, 80000, {}},
        // A step the labels show apart is kept as it is.
        {0, 0, 1048576, 5, 200000, {"200 KB", "400 KB", "600 KB", "800 KB", "1.0 MB"}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << "unit " << int(C.Unit) << " rate " << C.Rate);
        TSettingsValues V;
        V.DisplayUnit = C.Unit;
        V.DisplayFormat = C.Format;
        TFormatter Formatter{std::make_shared<const TSettingsValues>(V)};
        THistogramView Local;
        Local.RateFormatter = &Formatter;
        Local.ApplySettings(V);
        Local.ShowLegend = false;
        Local.SetData(History(std::vector<uint64_t>(3600, C.Rate)), History({0}));
        Local.Render(Target, {300, 100}, 96);
        const int RowHeight = static_cast<int>(std::lround(Local.LineHeight * 1.5));
        ASSERT_GT(RowHeight, 0);
        Local.Render(Target, {300, 1 + Local.LineHeight / 2 + C.Rows * RowHeight + RowHeight / 2}, 96);
        EXPECT_EQ(Local.Plot().Step, C.Step);
        std::vector<std::string> Texts;
        for (const auto& L : Local.Labels()) Texts.push_back(L.Text);
        ASSERT_EQ(Texts.size(), static_cast<size_t>(Local.Plot().Steps));
        EXPECT_TRUE(std::adjacent_find(Texts.begin(), Texts.end()) == Texts.end()) << testing::PrintToString(Texts);
        if (!C.Labels.empty()) {
            EXPECT_EQ(Texts, C.Labels);
        }
    }
}

TEST_F(HistogramViewTest, SwitchingBetweenBitsAndBytesConvertsTheStoredSamples) {
    TSettingsValues Bytes, Bits;
    Bits.DisplayUnit = 1;
    View.ApplySettings(Bytes);
    Data({1000, 3}, {24});
    EXPECT_EQ(View.ScaleBase, 1024u);
    View.ApplySettings(Bits);
    EXPECT_EQ(View.ScaleBase, 1000u);
    EXPECT_EQ(View.Download.GetItem(0), 8000u);
    EXPECT_EQ(View.Download.GetItem(1), 24u);
    EXPECT_EQ(View.Upload.GetItem(0), 192u);
    View.ApplySettings(Bits);  // no change of unit, no change of samples
    EXPECT_EQ(View.Download.GetItem(0), 8000u);
    Data({1000, 3}, {24});  // new data in bits mode arrives in bytes
    EXPECT_EQ(View.Download.GetItem(0), 8000u);
    View.ApplySettings(Bytes);
    EXPECT_EQ(View.Download.GetItem(0), 1000u);
    EXPECT_EQ(View.Download.GetItem(1), 3u);
    EXPECT_EQ(View.Upload.GetItem(0), 24u);

    // Each copy converts its own samples, also when the two histories differ in length.
    View.ApplySettings(Bits);
    Data({1}, {5, 6, 7});
    EXPECT_EQ(View.Download.GetItem(0), 8u);
    EXPECT_EQ(View.Upload.GetItem(2), 56u);
    View.ApplySettings(Bytes);
    EXPECT_EQ(View.Upload.GetItem(2), 7u);
}

TEST_F(HistogramViewTest, AFixedMaximumOverridesTheRateUnitsSmallestScale) {
    Plain();
    View.DisplayFormat = 2;  // M: at least 1 MB/s
    Data({100, 200}, {50});
    Render(100, 60);
    EXPECT_EQ(View.Plot().Max, 1000000u);  // 1,048,576 on the display scale
    View.ShowGrid = true;                  // whole rows can only add to it
    Render(100, 60);
    EXPECT_GE(View.Plot().Max, 1000000u);

    TSettingsValues Fixed;
    Fixed.DisplayFormat = 2;
    Fixed.FixedScale = true;
    Fixed.FixedScaleUnit = 0;  // KB/s
    Fixed.FixedScaleValue = 512;
    View.ApplySettings(Fixed);
    View.ShowGrid = false;
    Render(100, 60);
    EXPECT_EQ(View.Plot().Max, 512000u);  // 524,288 on the display scale
}

TEST_F(HistogramViewTest, ValueLabelsStandBesideTheNewestSampleUnlessOriginAxisSaysOtherwise) {
    struct TCase {
        bool LeftToRight, OriginAxis, LabelsRight;
    };
    for (const TCase C :
         {TCase{false, true, true}, TCase{true, true, false}, TCase{false, false, false}, TCase{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << "left to right " << C.LeftToRight << ", origin axis " << C.OriginAxis);
        View.ShowLegend = false;
        View.LeftToRight = C.LeftToRight;
        View.OriginAxis = C.OriginAxis;
        View.FixedScaleMax = 100;
        Data({100}, {0});
        Render(200, 100);
        const THistogramPlot& P = View.Plot();
        EXPECT_EQ(P.LabelsRight, C.LabelsRight);
        ASSERT_FALSE(View.Labels().empty());
        for (const auto& L : View.Labels()) EXPECT_EQ(L.Box.Left, C.LabelsRight ? 200 - View.LabelWidth + 5 : 5);
        const int Newest = C.LeftToRight ? P.Area.Left + 1 : P.Area.Right - 1;
        EXPECT_EQ(Target.Pixel(Newest, P.Area.Bottom - 1), Px(Recv));
        EXPECT_EQ(Target.Pixel(C.LeftToRight ? Newest + 1 : Newest - 1, P.Area.Bottom - 1), Px(Back));
    }
}

TEST_F(HistogramViewTest, ColumnsAreEvenAndPolylinesAtLeastTwoPixelsWide) {
    struct TCase {
        uint8_t Type;
        int32_t Step;
        int Dpi;
        int32_t Width;
    };
    for (const TCase C : {TCase{ltHistogram, 1, 96, 1}, TCase{ltHistogram, 3, 96, 2}, TCase{ltColumns, 5, 96, 4},
                          TCase{ltPolyline, 1, 96, 2}, TCase{ltHistogram, 1, 144, 2}, TCase{ltHistogram, 2, 144, 2},
                          TCase{ltHistogram, 0, 96, 1}, TCase{ltNumeric, 3, 96, 0}}) {
        View.LineType = C.Type;
        View.GraphLineStep = C.Step;
        Render(50, 40, C.Dpi);
        EXPECT_EQ(View.ColumnWidth(), C.Width) << "type " << int(C.Type) << " step " << C.Step << " dpi " << C.Dpi;
    }
    Plain();
    View.LineType = ltHistogram;
    View.GraphLineStep = 3;
    View.FixedScaleMax = 100;
    Data({100}, {0});
    Render(10, 12);
    EXPECT_EQ(Picture(Target)[5], ".......RR.");
}

TEST_F(HistogramViewTest, GoingBackStopsWhereTheLastWholeMinuteOfTheHourFillsTheGraph) {
    struct TCase {
        int Width;
        int32_t Back, Forward, Expected;
    };
    // Without labels a graph W wide shows W + 2 samples: 602 make ten whole minutes, 3540 - 600.
    for (const TCase C : {TCase{600, 100, 0, 100}, TCase{600, 5000, 0, 2940}, TCase{600, 5000, 40, 2900},
                          TCase{600, 100, 500, 0}, TCase{4000, 100, 0, 0}, TCase{40, 5000, 0, 3540}}) {
        Plain();
        View.ViewOffset = 0;
        Render(C.Width, 50);
        View.GoBackward(C.Back);
        View.GoForward(C.Forward);
        EXPECT_EQ(View.ViewOffset, C.Expected) << "width " << C.Width << " back " << C.Back << " forward " << C.Forward;
    }
}

TEST_F(HistogramViewTest, AnOffsetViewIsCaptionedWithHowFarBackItIs) {
    struct TCase {
        int32_t Offset;
        const char* Caption;
    };
    for (const TCase C :
         {TCase{3725, "-1 h 2 min 5 s"}, TCase{3600, "-1 h 0 min 0 s"}, TCase{125, "-2 min 5 s"}, TCase{59, "-59 s"}}) {
        View.ShowLegend = false;
        View.ViewOffset = C.Offset;
        Render(300, 100);
        const THistogramLabel* L = FindLabel(C.Caption);
        ASSERT_NE(L, nullptr) << C.Caption;
        EXPECT_EQ(L->Box.Top, 0);
        EXPECT_NEAR((L->Box.Left + L->Box.Right) / 2, 150, 1);
    }
    View.ViewOffset = 0;
    Render(300, 100);
    EXPECT_TRUE(View.Labels().empty());

    struct TRestoreLanguage {
        ~TRestoreLanguage() {
            Language().LoadBuiltIn();
            Language().SetLanguage("English");
        }
    } Restore;
    Language().Parse("[German]\r\nh = Std.\r\nmin = Min.\r\ns = Sek.\r\n");
    Language().SetLanguage("German");
    View.ViewOffset = 3725;
    Render(300, 100);
    EXPECT_NE(FindLabel("-1 Std. 2 Min. 5 Sek."), nullptr) << testing::PrintToString(LabelTexts());
}

// The legend strip puts the first direction left; numeric mode puts it on top and draws nothing else.
TEST_F(HistogramViewTest, TheLegendAndTheNumericDisplayShowTheAveragesInTheChosenOrder) {
    struct TCase {
        uint8_t Type, Order;
    };
    for (const TCase C : {TCase{ltHistogram, 0}, TCase{ltHistogram, 1}, TCase{ltNumeric, 0}, TCase{ltNumeric, 1}}) {
        SCOPED_TRACE(testing::Message() << "type " << int(C.Type) << " order " << int(C.Order));
        View.LineType = C.Type;
        View.DisplayOrder = C.Order;
        View.MeanSamples = 2;
        Data({3072, 1024, 99999}, {512, 0});  // means of the newest two: 2 KB and 256 bytes
        Render(300, 100);
        const THistogramLabel* Down = FindLabel("\u25BC 2.0 KB");
        const THistogramLabel* Up = FindLabel("\u25B2 0.3 KB");
        ASSERT_TRUE(Down && Up) << testing::PrintToString(LabelTexts());
        const bool DownFirst = C.Order == 0;
        if (C.Type == ltNumeric) {
            EXPECT_EQ(Down->Box.Top < Up->Box.Top, DownFirst);
            EXPECT_EQ(View.Labels().size(), 2u);
            // Only the two texts: no graph, no baseline.
            // Ink may reach a pixel or two past a measured box.
            const ui::TRect DownInk = Down->Box.Inflate(2, 2), UpInk = Up->Box.Inflate(2, 2);
            for (int Y = 0; Y < 100; ++Y) {
                for (int X = 0; X < 300; ++X) {
                    if (!DownInk.Contains({X, Y}) && !UpInk.Contains({X, Y})) {
                        ASSERT_EQ(Target.Pixel(X, Y), Px(Back)) << X << "," << Y;
                    }
                }
            }
        } else {
            EXPECT_EQ(Down->Box.Left < Up->Box.Left, DownFirst);
            EXPECT_GE(Down->Box.Top, 100 - (View.LineHeight + 5));
        }
    }
}

TEST_F(HistogramViewTest, NumericModeIgnoresMovingTheView) {
    View.LineType = ltNumeric;
    Render(300, 100);
    View.GoBackward(100);
    EXPECT_EQ(View.ViewOffset, 0);
    View.LineType = ltHistogram;
    View.GoBackward(100);
    EXPECT_EQ(View.ViewOffset, 100);
    View.LineType = ltNumeric;
    View.GoForward(100);
    EXPECT_EQ(View.ViewOffset, 100);
}

TEST_F(HistogramViewTest, MinuteTicksWithoutTheGridKeepTheirStripButDrawNothing) {
    Plain();
    View.TickInterval = 60;
    Render(300, 100);
    ASSERT_GT(View.TimeLabelHeight, 0);
    EXPECT_EQ(View.Plot().Area.Bottom, 99 - View.TimeLabelHeight);
    EXPECT_TRUE(View.Labels().empty());
    for (int Y = 0; Y < 99; ++Y)
        for (int X = 0; X < 300; ++X) ASSERT_EQ(Target.Pixel(X, Y), Px(Back)) << X << "," << Y;
}

// Newest at the right with the labels there too: ticks every 60 pixels leftwards from the label
// column, each cell named after the time at its right edge, counted back from now minus the offset.
TEST_F(HistogramViewTest, MinuteTicksCountBackFromTheNewestSample) {
    const TFixedClock Clock(EncodeDate(2024, 5, 6) + EncodeTime(12, 34, 56, 0));
    SetClock(&Clock);
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } Restore;
    View.ShowLegend = false;
    View.OriginAxis = true;
    View.TickInterval = 60;
    View.ViewOffset = 120;
    Render(400, 120);
    const int First = 400 - 60 - View.LabelWidth;
    std::vector<std::string> Times;
    for (const auto& L : View.Labels())
        if (L.Text.find(':') != std::string::npos) Times.push_back(L.Text);
    std::vector<std::string> Expected;
    for (int X = First, Minute = 32; X > 0; X -= 60, --Minute) Expected.push_back("12:" + std::to_string(Minute));
    EXPECT_EQ(Times, Expected);
    const THistogramLabel* Newest = FindLabel("12:32");
    ASSERT_NE(Newest, nullptr);
    EXPECT_NEAR((Newest->Box.Left + Newest->Box.Right) / 2.0, First + 30, 1);
    EXPECT_GE(Newest->Box.Top, 120 - View.TimeLabelHeight - 1);
    // The tick line: the text colour at 50 of 255 over the background, from the top down.
    EXPECT_NE(Target.Pixel(First, 1), Px(Back));
    EXPECT_EQ(Target.Pixel(First + 1, 1), Px(Back));
}

// What the taskbar meter sets: the graph on a transparent background, framed by the outline.
TEST_F(HistogramViewTest, WithoutBackgroundTheGraphStaysTransparentAndTheOutlineFramesIt) {
    Plain();
    View.ShowBaseline = false;
    View.DrawBackground = false;
    View.DrawOutline = true;
    View.FixedScaleMax = 100;
    Data({100, 100, 50}, {0, 20});
    Render(12, 10);
    // Without the baseline's inset the plot runs from row -1 to 10: 100 fills it, 50 is 5 pixels.
    std::vector<std::string> Seen = Picture(Target);
    for (auto& Row : Seen) std::replace(Row.begin(), Row.end(), '?', ' ');
    EXPECT_EQ(Seen, Rows(R"(
############
#         R#
#         R#
#         R#
#         R#
#        RR#
#        RR#
#        RR#
#        RS#
############)"));
    EXPECT_EQ(Target.Pixel(5, 5), 0u);  // transparent, not merely dark
}

TEST_F(HistogramViewTest, TheBackgroundIsAGradientUnderAFaintPicture) {
    Plain();
    View.ShowBaseline = false;
    View.EnableGradient = true;
    View.GradientColor = 0xFF0000;  // blue at the top
    Render(8, 11);
    EXPECT_EQ(Target.Pixel(3, 0), Px(0xFF0000));
    EXPECT_EQ(Target.Pixel(3, 10), Px(Back));
    EXPECT_EQ(Target.Pixel(3, 5), Px(0xFF8080));  // half-way: 255 + (0 - 255) / 2 in red and green

    View.EnableGradient = false;
    View.EnableBackImage = true;
    ui::TBitmap32 Picture(2, 1);  // red, then transparent: stretched, each takes half the graph
    Picture.SetPixel(0, 0, ui::TBitmap32::Premultiply({255, 0, 0, 255}));
    View.SetBackImage(Picture);
    Render(8, 11);
    for (int X = 0; X < 8; ++X) {
        const ui::TColorA Blended = ui::TBitmap32::Unpremultiply(Target.Pixel(X, 4));
        EXPECT_EQ(Blended.R, 255) << X;
        EXPECT_NEAR(Blended.G, X < 4 ? 191 : 255, 1) << X;  // 64 of 255 red over white
        EXPECT_EQ(Blended.G, Blended.B) << X;
    }

    Picture.Fill({0, 0, 0, 0});  // nothing to show: the plain colour
    View.SetBackImage(Picture);
    Render(8, 11);
    EXPECT_EQ(Target.Pixel(4, 4), Px(Back));
}

TEST_F(HistogramViewTest, SampleDataFillsTheHourWithinTheFixedMaximum) {
    struct TCase {
        uint64_t Fixed, DownLow, DownHigh, UpLow, UpHigh;  // half-open ranges
    };
    // A fixed maximum of 3 leaves no room for random values: a quarter of it is 0.
    for (const TCase C :
         {TCase{0, 300000, 400000, 100000, 200000}, TCase{400, 300, 400, 100, 200}, TCase{3, 0, 1, 0, 1}}) {
        View.FixedScaleMax = C.Fixed;
        View.FillSampleData();
        EXPECT_EQ(View.Download.Count, 3600);
        EXPECT_EQ(View.Upload.Count, 3600);
        uint64_t DownMin = UINT64_MAX, DownMax = 0, UpMin = UINT64_MAX, UpMax = 0;
        for (uint32_t I = 0; I < 3600; ++I) {
            DownMin = std::min(DownMin, View.Download.GetItem(I));
            DownMax = std::max(DownMax, View.Download.GetItem(I));
            UpMin = std::min(UpMin, View.Upload.GetItem(I));
            UpMax = std::max(UpMax, View.Upload.GetItem(I));
        }
        EXPECT_GE(DownMin, C.DownLow) << C.Fixed;
        EXPECT_LT(DownMax, C.DownHigh) << C.Fixed;
        EXPECT_GE(UpMin, C.UpLow) << C.Fixed;
        EXPECT_LT(UpMax, C.UpHigh) << C.Fixed;
    }
}

// A paint each second must not rasterise text once its strings and glyphs are known: the cost of an
// open window does not grow with the hours it has been open.
TEST_F(HistogramViewTest, LabelsAndChangingAveragesStopCostingTextRendersOnceSeen) {
    const TFixedClock Clock(EncodeDate(2024, 5, 6) + EncodeTime(12, 34, 56, 0));
    SetClock(&Clock);
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } Restore;
    View.TickInterval = 60;
    View.FixedScaleMax = 20000;
    TRateHistory Down, Up;
    // Traffic that repeats every 70 seconds: after two rounds every text has been shown once.
    const auto Tick = [&](int Second) {
        Down.Push(1024 * (Second % 70 % 10) + 100 * (Second % 70 % 7));
        Up.Push(512 * (Second % 70 % 9));
        TExportedHistory D, U;
        Down.Export(D);
        Up.Export(U);
        View.SetData(D, U);
        Render(400, 150);
    };
    for (int S = 0; S < 140; ++S) Tick(S);
    const uint64_t Seen = View.TextRenders();
    for (int S = 140; S < 280; ++S) Tick(S);
    EXPECT_EQ(View.TextRenders(), Seen);
}

// Inputs at the edges of their ranges must draw something sensible, not divide by zero, overflow or
// read outside the history (the sanitizers watch).
TEST_F(HistogramViewTest, DegenerateInputsStillRender) {
    struct TCase {
        const char* Name;
        void (*Setup)(THistogramView&);
    };
    const TCase Cases[] = {
        {"no font", [](THistogramView& V) { V.FontScale = 0; }},
        {"smoothing with MeanSamples 0",
         [](THistogramView& V) {
             V.SmoothGraph = true;
             V.MeanSamples = 0;
         }},
        {"columns with MeanSamples 0",
         [](THistogramView& V) {
             V.LineType = ltColumns;
             V.MeanSamples = 0;
         }},
        {"the largest fixed maximum, logarithmic",
         [](THistogramView& V) {
             V.FixedScaleMax = UINT64_MAX;
             V.LogScale = true;
         }},
        {"the largest fixed maximum, linear", [](THistogramView& V) { V.FixedScaleMax = UINT64_MAX; }},
        {"the largest samples",
         [](THistogramView& V) {
             Fill(V.Download, UINT64_MAX);
             V.Download.Count = 3600;
         }},
        {"the largest samples, logarithmic",
         [](THistogramView& V) {
             Fill(V.Download, UINT64_MAX);
             V.Download.Count = 3600;
             V.LogScale = true;
         }},
        {"a negative offset", [](THistogramView& V) { V.ViewOffset = -50; }},
        {"an offset past the hour", [](THistogramView& V) { V.ViewOffset = 5000; }},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        THistogramView V;
        V.RateFormatter = &RateFormatter;
        V.TickInterval = 60;
        Fill(V.Download, 1000);
        V.Download.Count = 3600;
        C.Setup(V);
        for (const ui::TSize Size : {ui::TSize{300, 100}, ui::TSize{3, 2}, ui::TSize{1, 1}, ui::TSize{0, 0}}) {
            V.Render(Target, Size, 96);
            EXPECT_EQ(Target.Size(), Size);
        }
    }
    THistogramView NoFont;
    NoFont.RateFormatter = &RateFormatter;
    NoFont.FontScale = 0;
    NoFont.Render(Target, {300, 100}, 96);
    EXPECT_EQ(NoFont.LineHeight, 0);
    EXPECT_EQ(NoFont.Plot().Steps, 0);
}

}  // namespace
}  // namespace kovalix
