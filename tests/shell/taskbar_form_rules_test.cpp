// The taskbar meter window's window-free half: text block, halves, grip and graph by orientation and
// anchor (the 50/51-pixel edge included), the sizing edge, and the hover popup over a fake cursor
// ticking every 250 ms.
#include "shell/taskbar_form_rules.h"

#include <gtest/gtest.h>

namespace kovalix {
namespace {

// At 212x44 with anchor 1, the text block takes 0..90, the 10-pixel grip takes 202..212 and the
// graph takes the 112 pixels between them. Anchor 2 moves the grip to 0..10, so the halves start
// at 10 and the graph runs on to 212. Order 1 puts the upload half on top.
TEST(TaskbarFormRulesTest, TheLayoutPlacesTextsGripAndGraphByOrientationAndAnchor) {
    struct TCase {
        const char* Name;
        ui::TSize Client, Down, Up;
        bool Vertical;
        uint8_t Anchor, Order;
        ui::TRect Text, Graph, Grip, DownHalf, UpHalf;
        bool GraphVisible;
    };
    // The 50/51 edge: with the text block ending at 30, 20 pixels left over hides the graph and 21
    // shows it. At 20 pixels the block is wider than the client, so the graph rectangle ends left
    // of its start. Vertically, the 15-row halves sit below a 10-row grip, 10 rows apart.
    const TCase Cases[] = {
        {"horizontal, grows right",
         {212, 44},
         {61, 16},
         {55, 16},
         false,
         1,
         0,
         {0, 0, 90, 44},
         {90, 0, 202, 44},
         {202, 0, 212, 44},
         {0, 0, 90, 22},
         {0, 22, 90, 44},
         true},
        {"horizontal, grows left, upload first",
         {212, 44},
         {61, 16},
         {55, 16},
         false,
         2,
         1,
         {0, 0, 90, 44},
         {90, 0, 212, 44},
         {0, 0, 10, 44},
         {10, 22, 90, 44},
         {10, 0, 90, 22},
         true},
        {"vertical",
         {60, 200},
         {40, 14},
         {40, 14},
         true,
         2,
         0,
         {0, 0, 60, 50},
         {0, 50, 60, 200},
         {0, 0, 60, 10},
         {0, 10, 60, 25},
         {0, 35, 60, 50},
         true},
        {"20 pixels wide: all text",
         {20, 40},
         {30, 16},
         {30, 16},
         false,
         2,
         0,
         {0, 0, 50, 40},
         {50, 0, 20, 40},
         {0, 0, 10, 40},
         {10, 0, 50, 20},
         {10, 20, 50, 40},
         false},
        {"50 pixels, narrow texts: 20 left is not enough",
         {50, 40},
         {10, 12},
         {8, 12},
         false,
         2,
         0,
         {0, 0, 30, 40},
         {30, 0, 50, 40},
         {0, 0, 10, 40},
         {10, 0, 30, 20},
         {10, 20, 30, 40},
         false},
        {"51 pixels: 21 is",
         {51, 40},
         {10, 12},
         {8, 12},
         false,
         2,
         0,
         {0, 0, 30, 40},
         {30, 0, 51, 40},
         {0, 0, 10, 40},
         {10, 0, 30, 20},
         {10, 20, 30, 40},
         true},
    };
    for (const TCase& C : Cases) {
        const TMeterLayout L = MeterLayout(C.Client, C.Down, C.Up, C.Vertical, C.Anchor, C.Order);
        EXPECT_EQ(L.Text, C.Text) << C.Name;
        EXPECT_EQ(L.Graph, C.Graph) << C.Name;
        EXPECT_EQ(L.Grip, C.Grip) << C.Name;
        EXPECT_EQ(L.DownHalf, C.DownHalf) << C.Name;
        EXPECT_EQ(L.UpHalf, C.UpHalf) << C.Name;
        EXPECT_EQ(L.GraphVisible, C.GraphVisible) << C.Name;
    }
    // MeterDrawsGraph needs both a visible graph and a second argument that draws one. The wide
    // layout draws with 0 but not with 2, and the 50-pixel layout does not draw even with 0.
    const TMeterLayout Wide = MeterLayout({212, 44}, {61, 16}, {55, 16}, false, 1, 0);
    EXPECT_TRUE(MeterDrawsGraph(Wide, 0));
    EXPECT_FALSE(MeterDrawsGraph(Wide, 2)) << "numbers only";
    EXPECT_FALSE(MeterDrawsGraph(MeterLayout({50, 40}, {10, 12}, {8, 12}, false, 2, 0), 0));
}

// Only the grip's outer edge sizes. At anchor 1, x = 203 answers mhRight while 202 does not; at
// anchor 2, x = 9 answers mhLeft and 10 does not; vertically, rows up to 9 answer mhTop. Anchor 0
// answers mhClient at (5, 5).
TEST(TaskbarFormRulesTest, TheGripAnswersItsSizingEdgeOnly) {
    const ui::TSize Client{212, 44};
    struct TCase {
        ui::TPoint At;
        bool Vertical;
        uint8_t Anchor;
        int Expected;
    };
    const TCase Cases[] = {
        {{202, 20}, false, 1, mhClient}, {{203, 20}, false, 1, mhRight}, {{5, 20}, false, 1, mhClient},
        {{9, 20}, false, 2, mhLeft},     {{10, 20}, false, 2, mhClient}, {{205, 20}, false, 2, mhClient},
        {{30, 9}, true, 2, mhTop},       {{30, 10}, true, 2, mhClient},  {{5, 5}, false, 0, mhClient},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(MeterHitTest(C.At, Client, C.Vertical, C.Anchor), C.Expected)
            << C.At.X << "," << C.At.Y << (C.Vertical ? " vertical" : "") << " anchor " << int(C.Anchor);
}

TEST(TaskbarFormRulesTest, TheHoverPopupOpensAfterARestAndClosesOnLeaving) {
    using A = TMeterHover::TAction;
    // Hover keeps its state across all the stages below, so each stage starts where the one before
    // ended.
    TMeterHover Hover;
    // Moving, then resting one tick: open once; leaving closes.
    EXPECT_EQ(Hover.Tick(true, {5, 5}, false, 1), A::None);
    EXPECT_EQ(Hover.Tick(true, {6, 5}, false, 1), A::None);
    // The same position as on the tick before counts as a rest and opens the popup; the next such
    // tick answers None, as the popup is already open.
    EXPECT_EQ(Hover.Tick(true, {6, 5}, false, 1), A::Open);
    EXPECT_EQ(Hover.Tick(true, {6, 5}, false, 1), A::None);
    // With the first argument false the open popup closes, and it closes only once.
    EXPECT_EQ(Hover.Tick(false, {300, 5}, false, 1), A::Close);
    EXPECT_EQ(Hover.Tick(false, {300, 5}, false, 1), A::None);
    // Over the grip: no popup.
    EXPECT_EQ(Hover.Tick(true, {1, 1}, true, 1), A::None);
    EXPECT_EQ(Hover.Tick(true, {1, 1}, true, 1), A::None);
    // After a click, no popup until the pointer has left once.
    Hover.Clicked = true;
    // While Clicked holds, rests stay None, and leaving returns None because no popup is open.
    // After that, a move followed by a rest opens again.
    EXPECT_EQ(Hover.Tick(true, {7, 7}, false, 1), A::None);
    EXPECT_EQ(Hover.Tick(true, {7, 7}, false, 1), A::None);
    EXPECT_EQ(Hover.Tick(false, {300, 7}, false, 1), A::None);
    EXPECT_EQ(Hover.Tick(true, {7, 7}, false, 1), A::None);
    EXPECT_EQ(Hover.Tick(true, {7, 7}, false, 1), A::Open);
    // TrayHover 0: nothing at all.
    TMeterHover Off;
    // A hover setting of 0 answers None even at rest.
    for (int I = 0; I < 3; ++I) EXPECT_EQ(Off.Tick(true, {5, 5}, false, 0), A::None);
}

}  // namespace
}  // namespace kovalix
