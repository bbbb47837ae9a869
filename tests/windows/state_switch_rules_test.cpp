// The segmented switch's geometry, hit testing and painter, window-free.
#include "windows/state_switch_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/canvas_recording.h"
#include "windows/state_switch_view.h"

namespace kovalix {
namespace {

// The frame is always the rectangle from (1,1) to the client size. Segments lie inside it by the
// border. For 100 px and border 2, the inside runs from 3 to 98, which is 95 px. Three segments
// get 31 each and the last gets 95 - 62 = 33. Eight pixels leave 3 px for 5 items, so no segments
// are made.
TEST(StateSwitchRules, SegmentsShareTheInnerWidthAndTheLastTakesTheRest) {
    struct TCase {
        const char* Name;
        ui::TSize Client;
        int Border, Count;
        std::vector<int> Widths;
    } const Cases[] = {
        {"three items in 100 px, border 2", {100, 24}, 2, 3, {31, 31, 33}},
        {"two items split evenly", {101, 24}, 2, 2, {48, 48}},
        {"no items: the frame only", {100, 24}, 2, 0, {}},
        {"too narrow for a pixel each", {8, 24}, 2, 5, {}},
        {"one item fills the inside", {50, 20}, 1, 1, {47}},
    };
    for (const TCase& Case : Cases) {
        const TStateSwitchLayout Layout = LayoutStateSwitch(Case.Client, Case.Border, Case.Count);
        EXPECT_EQ(Layout.Frame, (ui::TRect{1, 1, Case.Client.Width, Case.Client.Height})) << Case.Name;
        std::vector<int> Widths;
        for (const ui::TRect& S : Layout.Segments) {
            Widths.push_back(S.Width());
            EXPECT_EQ(S.Top, 1 + Case.Border) << Case.Name;
            EXPECT_EQ(S.Bottom, Case.Client.Height - Case.Border) << Case.Name;
        }
        EXPECT_EQ(Widths, Case.Widths) << Case.Name;
        if (!Layout.Segments.empty()) {
            EXPECT_EQ(Layout.Segments.front().Left, 1 + Case.Border) << Case.Name;
            EXPECT_EQ(Layout.Segments.back().Right, Case.Client.Width - Case.Border) << Case.Name;
        }
    }
}

TEST(StateSwitchRules, OnlyAnotherSegmentIsHit) {
    // Segments span 3 to 34, 34 to 65 and 65 to 98, each from 3 to 22 vertically.
    const auto Segments = LayoutStateSwitch({100, 24}, 2, 3).Segments;
    struct TCase {
        ui::TPoint Point;
        int Selected, Hit;
    } const Cases[] = {
        {{10, 10}, 1, 0},  {{40, 10}, 1, -1},  // the selected one
        {{90, 10}, 0, 2},  {{1, 10}, 1, -1},   // the frame
        {{50, 30}, 0, -1},                     // below
    };
    // Hitting the already selected segment, the frame or a point outside gives -1.
    for (const TCase& Case : Cases)
        EXPECT_EQ(StateSwitchHit(Segments, Case.Point, Case.Selected), Case.Hit) << Case.Point.X << "," << Case.Point.Y;
    // With no segments nothing can be hit.
    EXPECT_EQ(StateSwitchHit({}, {10, 10}, 0), -1);
}

// The frame is one stroke in the border colour, and the pen width is the border argument. Each
// segment gets a fill and a centred text. The selected index, 1, uses the highlight colours for
// both.
TEST(StateSwitchView, PaintsTheFrameAndEachSegmentWithItsTextCentred) {
    TStateSwitchColors Colors;
    Colors.Border = 0x000001;
    Colors.Face = 0x000002;
    Colors.Text = 0x000003;
    Colors.Highlight = 0x000004;
    Colors.HighlightText = 0x000005;
    ui::TRecordingCanvas Canvas({100, 24});
    TStateSwitchView View;
    View.Paint(Canvas, {100, 24}, {"Average Speed", "Maximum Speed"}, 1, 2, Colors, {});
    std::vector<std::string> Texts;
    int Fills = 0, Strokes = 0;
    for (const auto& Op : Canvas.Ops()) {
        if (Op.Kind == ui::TCanvasOp::TKind::Stroke) {
            ++Strokes;
            EXPECT_EQ(Op.Pen.Fill.Color, ui::TColorA::From(Colors.Border));
            EXPECT_EQ(Op.Pen.Width, 2);
        } else if (Op.Kind == ui::TCanvasOp::TKind::Fill) {
            EXPECT_EQ(Op.Brush.Color, ui::TColorA::From(Fills == 1 ? Colors.Highlight : Colors.Face));
            ++Fills;
        } else if (Op.Kind == ui::TCanvasOp::TKind::Text) {
            Texts.push_back(Op.Text);
            EXPECT_EQ(Op.Color, ui::TColorA::From(Texts.size() == 2 ? Colors.HighlightText : Colors.Text));
            EXPECT_EQ(Op.Format.Horz, ui::THorzAlign::Centre);
            EXPECT_EQ(Op.Format.Vert, ui::TVertAlign::Centre);
        }
    }
    EXPECT_EQ(Strokes, 1);
    EXPECT_EQ(Fills, 2);
    EXPECT_EQ(Texts, (std::vector<std::string>{"Average Speed", "Maximum Speed"}));

    ui::TRecordingCanvas Empty({100, 24});
    // With no items, only the frame is painted.
    View.Paint(Empty, {100, 24}, {}, 0, 2, Colors, {});
    ASSERT_EQ(Empty.Ops().size(), 1u);  // the frame only
    EXPECT_EQ(Empty.Ops()[0].Kind, ui::TCanvasOp::TKind::Stroke);
}

}  // namespace
}  // namespace kovalix
