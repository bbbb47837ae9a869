#include "windows/usage_chart_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/os_util.h"
#include "ui/canvas_recording.h"

namespace kovalix {
namespace {

using ui::TCanvasOp;

// A chart whose axis labels are the plain numbers, on a recording canvas. Font 10 px: "W" is 12 px
// high, so grid rows are 18 px apart; a 130-px chart at 96 dpi has a plot of 130 - 40 - 10 = 80 px.
struct TChartFixture {
    TUsageChartView View;
    ui::TSize Size;
    ui::TRecordingCanvas Canvas;

    explicit TChartFixture(ui::TSize SizePx = {600, 130}) : Size(SizePx), Canvas(SizePx) {
        View.Font.SizePx = 10;
        View.OnFormatValue = [](uint64_t Value, std::string& Text) { Text = std::to_string(Value); };
    }
    void Add(uint64_t In, uint64_t Out, std::string Label = "x") { View.Series().Add({std::move(Label), In, Out}); }
    void Paint() {
        Canvas.ClearOps();
        View.Paint(Canvas, Size, 96);
    }
    // Texts drawn left of the axis: the grid labels, top to bottom as drawn (bottom line first).
    std::vector<std::string> AxisLabels() const {
        std::vector<std::string> Texts;
        for (const TCanvasOp& Op : Canvas.Ops())
            if (Op.Kind == TCanvasOp::TKind::Text && Op.Box.Left == 10) Texts.push_back(Op.Text);
        return Texts;
    }
    int GridY(int Line) const {
        const TUsageChartAxis& A = View.Axis();
        return static_cast<int>(std::lround(double(View.PlotBottom() - View.PlotTop()) / A.Lines * (A.Lines - Line))) +
               View.PlotTop();
    }
    // Clicks the middle of a button from the last Paint and paints again.
    bool Click(ui::TRect Button) {
        const bool Changed =
            View.Click({(Button.Left + Button.Right) / 2, (Button.Top + Button.Bottom) / 2}, Size.Width);
        Paint();
        return Changed;
    }
};

TEST(UsageChartTest, MaxValueTakesEachModesValueOverTheInclusiveRange) {
    TUsageChartSeries S;
    S.Add({"a", 10, 50});
    S.Add({"b", 40, 30});
    S.Add({"c", 5, 1});
    struct TCase {
        uint8_t Mode;
        int First, Last;
        uint64_t Max;
    } Cases[] = {
        {cmStacked, 0, 2, 70}, {cmSideBySide, 0, 2, 50}, {cmReceived, 0, 2, 40}, {cmSent, 0, 2, 50},
        {cmStacked, 1, 1, 70}, {cmSent, 1, 2, 30},       {cmStacked, 2, 1, 0},   {cmStacked, 2, 9, 6},
    };
    for (const TCase& C : Cases) {
        S.Mode = C.Mode;
        EXPECT_EQ(S.MaxValue(C.First, C.Last), C.Max) << int(C.Mode) << " " << C.First << ".." << C.Last;
    }
    S.Clear();
    S.Add({"huge", UINT64_MAX, 5});
    S.Mode = cmStacked;
    EXPECT_EQ(S.MaxValue(0, 0), UINT64_MAX) << "the sum saturates instead of wrapping";
}

TEST(UsageChartTest, UnitConversionTakesEachThousandAs1024AndIsNotMonotonic) {
    struct TCase {
        uint64_t Bytes, Units;
    } Cases[] = {
        {0, 0},
        {999, 999},
        {1000, 977},  // 1000 x 1000 / 1024 = 976.56
        {1024, 1000},
        {1048576, 1000000},  // a mebibyte stands where a million does
        {1073741824, 1000000000},
        {999999, 976562},                     // one conversion (five digits past the first)...
        {1000000, 953675},                    // ...two here: lower than the value just below it
        {UINT64_MAX, 15999999999999999999u},  // six conversions, no overflow
    };
    for (const TCase& C : Cases) EXPECT_EQ(ToAxisUnits(C.Bytes), C.Units) << C.Bytes;
    EXPECT_GT(ToAxisUnits(999999), ToAxisUnits(1000000));
    // Back to bytes: the labels of round axis values.
    EXPECT_EQ(AxisUnitsToBytes(1000000), 1048576u);
    EXPECT_EQ(AxisUnitsToBytes(300000), 307200u);
    EXPECT_EQ(AxisUnitsToBytes(1000), 1024u);
    EXPECT_EQ(AxisUnitsToBytes(999), 999u);
    EXPECT_EQ(AxisUnitsToBytes(16000000000000000000u), UINT64_MAX) << "saturates past the 64-bit range";
}

TEST(UsageChartTest, AxisRoundsTheStepUpInItsSecondDigit) {
    struct TCase {
        uint64_t Max;
        int PlotPx;
        uint64_t AxisMax, Step;
        int Lines;
    } Cases[] = {
        {1000000, 80, 1200000, 300000, 4},  // raw step 250,000
        {100, 80, 120, 30, 4},              // raw 25 rounds up to 30
        {100, 180, 100, 10, 10},            // already round
        {97, 180, 100, 10, 10},             // raw 9.7 rounds to 10
        {2, 108, 2, 1, 2},                  // 6 lines of raw step 0.33: step at least 1, so 2 lines
        {1, 108, 1, 1, 1},
        {5000, 10, 5000, 0, 0},  // no room for a line: the maximum stands, no grid
        {0, 80, 0, 0, 0},
    };
    for (const TCase& C : Cases) {
        const TUsageChartAxis A = UsageChartAxis(C.Max, C.PlotPx, 12);
        EXPECT_EQ(A.Max, C.AxisMax) << C.Max;
        EXPECT_EQ(A.Step, C.Step) << C.Max;
        EXPECT_EQ(A.Lines, C.Lines) << C.Max;
    }
}

TEST(UsageChartTest, TinyMaximumStillGetsAnAxisWithLabelsAndBars) {
    TChartFixture F({600, 158});  // plot 108 px: 6 grid rows
    F.View.RawValues = true;
    F.Add(2, 0);
    F.Add(1, 0);
    F.Paint();
    EXPECT_EQ(F.View.Axis().Max, 2u);
    EXPECT_EQ(F.AxisLabels(), (std::vector<std::string>{"1", "2"}));
    ASSERT_GE(F.View.Bars().size(), 4u);
    EXPECT_EQ(F.View.Bars()[0].Rect.Height(), 108) << "the maximum reaches the top";
    EXPECT_EQ(F.View.Bars()[2].Rect.Height(), 54);
}

TEST(UsageChartTest, OneMebibyteStandsAtAMillionAxisUnitsBetweenItsGridLines) {
    TChartFixture F;
    F.Add(1048576, 0, "day");
    F.Paint();
    const TUsageChartAxis& A = F.View.Axis();
    ASSERT_EQ(A.Step, 300000u);
    ASSERT_EQ(A.Lines, 4);
    // Labels back in bytes, each through as many conversions as it has thousands: 300,000 axis units
    // are 307,200 bytes, 1,200,000 are 1,200,000 x 1.024 x 1.024.
    EXPECT_EQ(F.AxisLabels(), (std::vector<std::string>{"307200", "614400", "921600", "1258291"}));
    const TUsageChartBar& Bar = F.View.Bars().at(0);
    EXPECT_FALSE(Bar.Sent);
    EXPECT_EQ(Bar.Rect.Bottom, F.View.PlotBottom());
    EXPECT_EQ(Bar.Rect.Height(), std::lround(1000000.0 * 80 / 1200000));
    EXPECT_LT(Bar.Rect.Top, F.GridY(3)) << "above the 900,000 line";
    EXPECT_GT(Bar.Rect.Top, F.GridY(4)) << "below the 1,200,000 line";
    // Raw values draw the bytes themselves on an axis of bytes.
    F.View.RawValues = true;
    F.Paint();
    EXPECT_EQ(F.View.Axis().Max, 1200000u);
    EXPECT_EQ(F.AxisLabels().back(), "1200000");
    EXPECT_EQ(F.View.Bars().at(0).Rect.Height(), std::lround(1048576.0 * 80 / 1200000));
}

TEST(UsageChartTest, EachModeLaysOutItsBarsInTheSlot) {
    struct TCase {
        uint8_t Mode;
        // Per point: received and sent segments as left, right, height (height -1: not drawn).
        int InLeft, InRight, InHeight, OutLeft, OutRight, OutHeight;
    } Cases[] = {
        {cmStacked, 0, 25, 20, 0, 25, 60},      // sum 80 fills the plot; sent on top of received
        {cmSideBySide, 0, 12, 27, 12, 24, 80},  // max 60
        {cmReceived, 0, 25, 80, 0, 0, -1},
        {cmSent, 0, 0, -1, 0, 25, 80},
    };
    for (const TCase& C : Cases) {
        TChartFixture F;
        F.View.RawValues = true;
        F.View.SetMode(C.Mode);
        F.Add(20, 60);
        F.Paint();
        const int Xs = F.View.AxisLabelWidth() + 30;
        const auto Find = [&](bool Sent) {
            for (const TUsageChartBar& B : F.View.Bars())
                if (B.Sent == Sent) return B.Rect;
            return ui::TRect{0, 0, 0, -1};
        };
        const ui::TRect In = Find(false), Out = Find(true);
        if (C.InHeight >= 0) {
            EXPECT_EQ(In,
                      (ui::TRect{Xs + C.InLeft, F.View.PlotBottom() - C.InHeight, Xs + C.InRight, F.View.PlotBottom()}))
                << int(C.Mode);
        } else {
            EXPECT_EQ(In.Bottom, -1) << int(C.Mode);
        }
        if (C.OutHeight >= 0) {
            const int Base = C.Mode == cmStacked ? In.Top : F.View.PlotBottom();
            EXPECT_EQ(Out, (ui::TRect{Xs + C.OutLeft, Base - C.OutHeight, Xs + C.OutRight, Base})) << int(C.Mode);
        } else {
            EXPECT_EQ(Out.Bottom, -1) << int(C.Mode);
        }
    }
}

TEST(UsageChartTest, BarInteriorShinesFromItsColourToTheLightenedColourAndBack) {
    TChartFixture F;
    F.View.RawValues = true;
    F.View.SetMode(cmReceived);
    F.View.RecvColor = 0x0000C0;  // red
    F.Add(100, 0);
    F.Paint();
    std::vector<const TCanvasOp*> Gradients;
    for (const TCanvasOp& Op : F.Canvas.Ops())
        if (Op.Kind == TCanvasOp::TKind::Fill && Op.Brush.Kind == ui::TBrush::TKind::LinearGradient)
            Gradients.push_back(&Op);
    ASSERT_EQ(Gradients.size(), 2u);
    const ui::TColorA Colour = ui::TColorA::From(0x0000C0);
    const ui::TColorA Light = ui::TColorA::From(LightenColor(0x0000C0, 50));
    EXPECT_NE(Light, Colour);
    EXPECT_EQ(Gradients[0]->Brush.Stops.front().Color, Colour);
    EXPECT_EQ(Gradients[0]->Brush.Stops.back().Color, Light);
    EXPECT_EQ(Gradients[1]->Brush.Stops.front().Color, Light);
    EXPECT_EQ(Gradients[1]->Brush.Stops.back().Color, Colour);
    // Inside the 1-px outline: the halves meet in the middle and leave the outline's pixels alone.
    const ui::TRect Bar = F.View.Bars().at(0).Rect;
    EXPECT_EQ(Gradients[0]->Path.Bounds().Left, Bar.Left + 1);
    EXPECT_EQ(Gradients[0]->Path.Bounds().Right, Gradients[1]->Path.Bounds().Left);
    EXPECT_EQ(Gradients[1]->Path.Bounds().Right, Bar.Right - 1);
    EXPECT_EQ(Gradients[0]->Path.Bounds().Top, Bar.Top + 1);
}

TEST(UsageChartTest, AllZeroValuesDrawNoGridAndFlatOutlinesOnTheBaseLine) {
    TChartFixture F;
    for (int I = 0; I < 3; ++I) F.Add(0, 0);
    F.Paint();
    EXPECT_EQ(F.View.Axis().Lines, 0);
    EXPECT_TRUE(F.AxisLabels().empty());
    ASSERT_EQ(F.View.Bars().size(), 6u);
    for (const TUsageChartBar& B : F.View.Bars()) {
        EXPECT_EQ(B.Rect.Height(), 0);
        EXPECT_EQ(B.Rect.Bottom, F.View.PlotBottom());
    }
    for (const TCanvasOp& Op : F.Canvas.Ops())
        EXPECT_FALSE(Op.Kind == TCanvasOp::TKind::Fill && Op.Brush.Kind == ui::TBrush::TKind::LinearGradient)
            << "no bar has an interior";
}

TEST(UsageChartTest, NoPointsDrawsTheFrameOnlyAndNoButtons) {
    TChartFixture F;
    F.View.BackColor = 0x102030;
    F.Paint();
    ASSERT_EQ(F.Canvas.Ops().size(), 3u);  // clear, frame fill, frame outline
    EXPECT_EQ(F.Canvas.Ops()[1].Brush.Color, ui::TColorA::From(0x102030));
    EXPECT_TRUE(F.View.Buttons().empty());
    EXPECT_FALSE(F.View.Click({F.Size.Width - 20, 12}, F.Size.Width));
}

TEST(UsageChartTest, OnePointInAWideChartGreysBothArrows) {
    TChartFixture F({1200, 130});
    F.Add(5, 5, "only");
    F.Paint();
    EXPECT_GE(F.View.VisibleCount(F.Size.Width), 20);
    EXPECT_EQ(F.View.LastIndex(F.Size.Width), 0);
    ASSERT_EQ(F.View.Buttons().size(), 3u);
    EXPECT_EQ(F.View.Buttons()[0].Name, "STACKED");
    EXPECT_FALSE(F.View.Buttons()[0].Grayed);
    EXPECT_EQ(F.View.Buttons()[1].Name, "LEFT");
    EXPECT_TRUE(F.View.Buttons()[1].Grayed);
    EXPECT_EQ(F.View.Buttons()[2].Name, "RIGHT");
    EXPECT_TRUE(F.View.Buttons()[2].Grayed);
    EXPECT_FALSE(F.Click(F.View.LeftButton()));
    EXPECT_FALSE(F.Click(F.View.RightButton()));
    EXPECT_EQ(F.View.FirstVisible, 0);
    // The pictures are drawn into the three squares at the top right, 16 px at 96 dpi.
    EXPECT_EQ(F.View.ModeButton(), (ui::TRect{1200 - 56, 8, 1200 - 40, 24}));
    EXPECT_EQ(F.View.RightButton(), (ui::TRect{1200 - 24, 8, 1200 - 8, 24}));
    int Pictures = 0;
    for (const TCanvasOp& Op : F.Canvas.Ops())
        if (Op.Kind == TCanvasOp::TKind::Bitmap) ++Pictures;
    EXPECT_EQ(Pictures, 3);
}

TEST(UsageChartTest, ButtonsFollowTheDpiAndVanishWhenThreeDoNotFit) {
    struct TCase {
        int Width, Dpi;
        int Buttons;
        ui::TRect Mode;
    } Cases[] = {
        {48, 96, 0, {}},  // exactly three buttons wide: none
        {49, 96, 3, {49 - 56, 8, 49 - 40, 24}},
        {400, 192, 3, {400 - 112, 16, 400 - 80, 48}},
        {96, 192, 0, {}},
    };
    for (const TCase& C : Cases) {
        TChartFixture F({C.Width, 200});
        F.Add(1, 1);
        F.Canvas.ClearOps();
        F.View.Paint(F.Canvas, F.Size, C.Dpi);
        EXPECT_EQ(static_cast<int>(F.View.Buttons().size()), C.Buttons) << C.Width << "@" << C.Dpi;
        EXPECT_EQ(F.View.ModeButton(), C.Mode) << C.Width << "@" << C.Dpi;
    }
}

TEST(UsageChartTest, ModeButtonSwitchesStackedAndSideBySideOnly) {
    TChartFixture F;
    F.Add(10, 20);
    F.Paint();
    EXPECT_TRUE(F.Click(F.View.ModeButton()));
    EXPECT_EQ(F.View.Mode(), cmSideBySide);
    EXPECT_EQ(F.View.Series().Mode, cmSideBySide) << "the series' maximum follows the mode";
    EXPECT_EQ(F.View.Buttons()[0].Name, "REGULAR");
    EXPECT_TRUE(F.Click(F.View.ModeButton()));
    EXPECT_EQ(F.View.Mode(), cmStacked);
    for (const uint8_t Mode : {cmReceived, cmSent}) {
        F.View.SetMode(Mode);
        F.Paint();
        EXPECT_EQ(F.View.Buttons().size(), 2u) << "no mode picture";
        EXPECT_FALSE(F.Click(F.View.ModeButton()));
        EXPECT_EQ(F.View.Mode(), Mode);
    }
}

TEST(UsageChartTest, PagingStopsAtBothEnds) {
    // 10 points, 4 slots: pages start at 0, 4, 8 (the last shows two points).
    TChartFixture F({100, 130});
    for (int I = 0; I < 10; ++I) F.Add(100 + I, 0, std::to_string(I));
    F.View.OnFormatValue = [](uint64_t, std::string& Text) { Text = "99999"; };  // 5 chars of 6 px: 30 px
    F.Size = {30 + 25 + 4 * 50 + 10, 130};
    F.Paint();
    ASSERT_EQ(F.View.VisibleCount(F.Size.Width), 4);
    EXPECT_FALSE(F.View.CanScrollLeft());
    for (const int Expected : {4, 8}) {
        EXPECT_TRUE(F.Click(F.View.RightButton()));
        EXPECT_EQ(F.View.FirstIndex(), Expected);
    }
    EXPECT_EQ(F.View.LastIndex(F.Size.Width), 9);
    EXPECT_FALSE(F.View.CanScrollRight());
    EXPECT_TRUE(F.View.Buttons().back().Grayed);
    EXPECT_FALSE(F.Click(F.View.RightButton()));
    EXPECT_EQ(F.View.FirstIndex(), 8);
    // The labels of the page shown, and the scale from its points only.
    std::vector<std::string> Labels;
    for (const TCanvasOp& Op : F.Canvas.Ops())
        if (Op.Kind == TCanvasOp::TKind::Text && Op.Format.WordWrap) Labels.push_back(Op.Text);
    EXPECT_EQ(Labels, (std::vector<std::string>{"8", "9"}));
    for (const int Expected : {4, 0}) {
        EXPECT_TRUE(F.Click(F.View.LeftButton()));
        EXPECT_EQ(F.View.FirstIndex(), Expected);
    }
    EXPECT_FALSE(F.Click(F.View.LeftButton()));
    EXPECT_EQ(F.View.FirstVisible, 0);
}

TEST(UsageChartTest, AFirstVisibleBeyondARefillIsClampedAndPagesFromWhatShows) {
    TChartFixture F({600, 130});
    for (int I = 0; I < 30; ++I) F.Add(1, 1);
    F.View.FirstVisible = 25;
    F.View.Series().Clear();
    for (int I = 0; I < 5; ++I) F.Add(1, 1);
    F.Paint();
    EXPECT_EQ(F.View.FirstIndex(), 4);
    EXPECT_EQ(F.View.Bars().front().Index, 4);
    EXPECT_TRUE(F.Click(F.View.LeftButton()));
    EXPECT_EQ(F.View.FirstIndex(), 0) << "one click back shows the start";
}

TEST(UsageChartTest, ReverseSwapsThePointsEnds) {
    TUsageChartSeries S;
    for (const char* L : {"a", "b", "c"}) S.Add({L, 0, 0});
    S.Reverse();
    EXPECT_EQ(S[0].Label, "c");
    EXPECT_EQ(S[1].Label, "b");
    EXPECT_EQ(S[2].Label, "a");
}

TEST(UsageChartTest, ALabelNarrowedByPagingStillScalesEveryBarShown) {
    // The widest label decides how many slots fit; the axis must cover each point drawn, also the one
    // a narrower label admits.
    TChartFixture F({0, 130});
    F.View.RawValues = true;
    F.Add(1000000, 0);
    for (int I = 0; I < 5; ++I) F.Add(9, 0);
    F.Add(90, 0);
    F.Size.Width = 240;  // three slots beside a 7-digit label (42 px), four beside 1 or 2 digits
    F.Paint();
    ASSERT_EQ(F.View.LastIndex(F.Size.Width), 2);
    F.View.FirstVisible = 3;
    F.Paint();
    for (const TUsageChartBar& B : F.View.Bars()) EXPECT_GE(B.Rect.Top, F.View.PlotTop()) << B.Index;
}

}  // namespace
}  // namespace kovalix
