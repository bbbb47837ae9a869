/*
 * Checks the pure rules behind the graph window, with no window involved: font scale and opacity
 * steps with their limits, whether a stored geometry may be reused on the current virtual screen,
 * the default bounds on a monitor, which edge or corner of a borderless client area a point sizes,
 * and the rectangles asked of and accepted from the shell for a docked bar. Each test feeds fixed
 * numbers and compares exact results, doubles included.
 */
#include "shell/graph_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovalix {
namespace {

TEST(GraphRules, FontScaleStepsByTwoTenthsFromOneUpToFivePointFourAndDownToZeroPointFour) {
    std::vector<double> Up{1.0};
    for (int I = 0; I < 30; ++I) Up.push_back(GraphFontScaleUp(Up.back()));
    // 22 steps reach 5.4 exactly, and it stays there.
    EXPECT_EQ(Up[1], 1.2);
    // Ten steps of 0.2 from 1.0 must equal the literal 3.0 exactly, so the steps may not pile up
    // rounding error.
    EXPECT_EQ(Up[10], 3.0);
    EXPECT_EQ(Up[21], 5.2);
    EXPECT_EQ(Up[22], 5.4);
    EXPECT_EQ(Up[30], 5.4);

    double Down = 1.0;
    std::vector<double> Seen;
    for (int I = 0; I < 5; ++I) Seen.push_back(Down = GraphFontScaleDown(Down));
    // Three steps reach the 0.4 floor, and the last two presses leave it there.
    EXPECT_EQ(Seen, (std::vector<double>{0.8, 0.6, 0.4, 0.4, 0.4}));

    // A stored value off the 0.2 grid or out of range comes back into it.
    EXPECT_EQ(GraphFontScaleUp(5.3), 5.4);
    EXPECT_EQ(GraphFontScaleDown(0.5), 0.4);
    // Zero and negative values clamp to the floor, and 99 clamps to the ceiling.
    EXPECT_EQ(ClampGraphFontScale(0), 0.4);
    EXPECT_EQ(ClampGraphFontScale(-3), 0.4);
    EXPECT_EQ(ClampGraphFontScale(99), 5.4);
}

TEST(GraphRules, OpacityStepsBy25AndNeverBelow25) {
    std::vector<int> Down{255};
    while (Down.size() < 12) Down.push_back(GraphAlphaDown(static_cast<uint8_t>(Down.back())));
    EXPECT_EQ(Down, (std::vector<int>{255, 230, 205, 180, 155, 130, 105, 80, 55, 30, 25, 25}));

    struct TCase {
        int From, Up;
    };
    // Upward steps add 25 and cap at 255: 230 + 25 is exactly 255, while 231 and 254 would pass it
    // and land on 255.
    for (const TCase& C : std::vector<TCase>{{25, 50}, {205, 230}, {230, 255}, {231, 255}, {254, 255}, {255, 255}})
        EXPECT_EQ(GraphAlphaUp(static_cast<uint8_t>(C.From)), C.Up) << C.From;
    // Percentages map onto 0..255 and are rounded up at the half: 10% of 255 is 25.5, giving 26,
    // and 50% is 127.5, giving 128.
    for (const auto& [Percent, Alpha] : std::vector<std::pair<int, int>>{{10, 26}, {50, 128}, {100, 255}})
        EXPECT_EQ(GraphOpacityToAlpha(Percent), Alpha) << Percent;
}

// A virtual screen of two monitors side by side, 1920 + 1280 wide, 1080 high.
constexpr ui::TRect Virtual{0, 0, 3200, 1080};

TEST(GraphRules, AStoredGeometryIsUsedOnlyWithinTheVirtualScreenGrownBy50Pixels) {
    // Missing in the position fields makes a geometry unusable, even when its size is set.
    constexpr int32_t M = TGraphGeometry::Missing;
    struct TCase {
        const char* Name;
        TGraphGeometry G;
        bool Valid;
    };
    const TCase Cases[] = {
        {"on the second monitor", {2000, 500, 400, 200}, true},
        {"50 px beyond the left and top edges", {-50, -50, 400, 200}, true},
        {"51 px beyond the left edge", {-51, 100, 400, 200}, false},
        {"50 px beyond the right and bottom edges", {2850, 930, 400, 200}, true},
        {"51 px beyond the bottom edge", {100, 931, 400, 200}, false},
        {"on a monitor no longer there", {4000, 300, 400, 200}, false},
        {"never saved", {M, M, M, M}, false},
        {"only the size saved", {M, M, 400, 200}, false},
        {"no width", {100, 100, 0, 200}, false},
        {"negative height", {100, 100, 400, -5}, false},
        {"wider than the grown screen", {-50, 0, 3301, 200}, false},
        {"as wide as the grown screen", {-50, 0, 3300, 200}, true},
        {"far out, the right edge wrapping around in 32 bits", {M - 10, 0, 400, 200}, false},
    };
    // The grown screen spans -50..3250 by -50..1130. 2850 + 400 = 3250 and 930 + 200 = 1130 touch
    // it exactly, while 931 + 200 overshoots by one. A width of 3301 from -50 also overshoots by
    // one.
    for (const TCase& C : Cases) EXPECT_EQ(GraphGeometryValid(C.G, Virtual), C.Valid) << C.Name;
}

TEST(GraphRules, TheDefaultIsHalfTheMonitorsWidthAndAQuarterOfItsHeightCentred) {
    // 1920 / 2 = 960 wide and 1080 / 4 = 270 high, centred: left (1920 - 960) / 2 = 480, top (1080
    // - 270) / 2 = 405.
    EXPECT_EQ(DefaultGraphBounds({0, 0, 1920, 1080}), (ui::TRect{480, 405, 1440, 675}));
    // Odd sizes round down; a monitor left of the primary one has negative coordinates.
    EXPECT_EQ(DefaultGraphBounds({-1281, 0, 0, 1023}), (ui::TRect{-961, 384, -321, 639}));
}

TEST(GraphRules, ABorderlessWindowIsSizedAtItsCornersFirstThenItsEdges) {
    const ui::TSize Client{200, 100};
    struct TCase {
        ui::TPoint P;
        TGraphEdge Edge;
    };
    const TCase Cases[] = {
        {{0, 0}, TGraphEdge::TopLeft},        {{9, 9}, TGraphEdge::TopLeft}, {{10, 9}, TGraphEdge::Top},
        {{191, 5}, TGraphEdge::TopRight},     {{190, 5}, TGraphEdge::Top},   {{5, 91}, TGraphEdge::BottomLeft},
        {{199, 99}, TGraphEdge::BottomRight}, {{5, 50}, TGraphEdge::Left},   {{191, 50}, TGraphEdge::Right},
        {{100, 91}, TGraphEdge::Bottom},      {{100, 90}, TGraphEdge::None}, {{10, 10}, TGraphEdge::None},
        {{100, 50}, TGraphEdge::None},
    };
    // With margin 10 on a 200 by 100 client, the bands are x 0..9 and 191..199 and y 0..9 and
    // 91..99. A point in two bands is a corner and in one band an edge, so 190 and 90 already fall
    // inside.
    for (const TCase& C : Cases) EXPECT_EQ(GraphEdgeAt(C.P, Client, 10), C.Edge) << C.P.X << "," << C.P.Y;
}

TEST(GraphRules, ADockedBarSpansItsMonitorAtTheEdgeAndKeepsItsHeightFromTheShellsAnswer) {
    const ui::TRect Monitor{1920, 0, 3200, 1024};
    // The request spans the monitor's whole width at the chosen edge, 80 high: top 0..80, bottom
    // 1024 - 80 = 944..1024.
    EXPECT_EQ(GraphDockRequest(gdTop, Monitor, 80), (ui::TRect{1920, 0, 3200, 80}));
    EXPECT_EQ(GraphDockRequest(gdBottom, Monitor, 80), (ui::TRect{1920, 944, 3200, 1024}));
    // Another bar holds the top 30 and the bottom 40 pixels: the shell moves the docked edge in.
    EXPECT_EQ(GraphDockAdjusted(gdTop, {1920, 30, 3200, 80}, 80), (ui::TRect{1920, 30, 3200, 110}));
    EXPECT_EQ(GraphDockAdjusted(gdBottom, {1920, 944, 3200, 984}, 80), (ui::TRect{1920, 904, 3200, 984}));
}

}  // namespace
}  // namespace kovalix
