/*
 * Checks the snapping rules that SnapMoving and SnapSizing apply to a window rectangle. The
 * targets are a work area, other windows' rectangles and a buffer in pixels, all shared through
 * one TSnapTargets. Each table case gives an input rectangle and the exact result, and the case's
 * Name is printed if it fails.
 */
#include "ui/snap.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovalix::ui {
namespace {

// A work area of 1000 x 800 under a 40-pixel bar at the top, one other window in its middle, and a
// buffer of 10 pixels.
constexpr TRect Work{0, 40, 1000, 840};
const std::vector<TRect> Others{{400, 300, 600, 500}};
const TSnapTargets Targets{Work, Others, 10};

// Worked case 'as wide as the work area': the left edge is 3 px from 0 and the right edge 5 px
// from 1000, so the whole window shifts left by 3 rather than being squeezed. In the corner case
// both axes snap at once: 993 to 1000 and 835 to 840.
TEST(SnapTest, AMovedWindowJumpsOntoTheNearestEdgeWithinTheBufferAndKeepsItsSize) {
    struct TCase {
        const char* Name;
        TRect Moving, Expected;
    };
    // The 10 and 11 px pair shows a distance equal to the buffer still snaps. In 'just below it',
    // top 508 is 8 px under the other's bottom 500, so the two count as adjacent, and the left
    // edge 606 snaps to 600 while the top snaps to 500.
    const TCase Cases[] = {
        {"far from everything", {100, 100, 200, 200}, {100, 100, 200, 200}},
        {"10 px from the work area's left edge", {10, 100, 110, 200}, {0, 100, 100, 200}},
        {"11 px from it", {11, 100, 111, 200}, {11, 100, 111, 200}},
        {"beyond the left edge", {-6, 100, 94, 200}, {0, 100, 100, 200}},
        {"near the top of the work area, not the screen", {100, 45, 200, 145}, {100, 40, 200, 140}},
        {"near the bottom right corner", {893, 735, 993, 835}, {900, 740, 1000, 840}},
        {"as wide as the work area: the nearer edge wins", {3, 100, 1005, 200}, {0, 100, 1002, 200}},
        {"beside the other window", {606, 320, 706, 420}, {600, 320, 700, 420}},
        {"left edges aligned with it, just below it", {395, 505, 495, 605}, {400, 500, 500, 600}},
        {"its edge at the other's height, but far below", {606, 600, 706, 700}, {606, 600, 706, 700}},
        {"just below it (within the buffer) still counts", {606, 508, 706, 608}, {600, 500, 700, 600}},
    };
    for (const TCase& C : Cases) EXPECT_EQ(SnapMoving(C.Moving, Targets), C.Expected) << C.Name;
}

TEST(SnapTest, ASizedWindowSnapsOnlyTheEdgesBeingDragged) {
    struct TCase {
        const char* Name;
        TRect Sizing;
        TSnapEdges Dragged;
        TRect Expected;
    };
    // 'never across the opposite edge': left 395 is 5 px from the other's left edge 400, but
    // moving it there would pass the right edge at 398, so nothing changes.
    const TCase Cases[] = {
        {"right edge to the other's left", {300, 320, 396, 420}, seRight, {300, 320, 400, 420}},
        {"left edge near the work area, right edge dragged", {4, 320, 396, 420}, seRight, {4, 320, 400, 420}},
        {"bottom right corner", {100, 100, 995, 834}, seBottom | seRight, {100, 100, 1000, 840}},
        {"top edge onto the work area", {100, 48, 200, 200}, seTop, {100, 40, 200, 200}},
        {"never across the opposite edge", {395, 320, 398, 420}, seLeft, {395, 320, 398, 420}},
    };
    for (const TCase& C : Cases) EXPECT_EQ(SnapSizing(C.Sizing, C.Dragged, Targets), C.Expected) << C.Name;
}

// With a buffer of 0, a window 3 px from the work area's edge stays put, both moving and sizing
// with every edge dragged.
TEST(SnapTest, NoBufferMeansNoSnapping) {
    const TSnapTargets Off{Work, Others, 0};
    EXPECT_EQ(SnapMoving({3, 100, 103, 200}, Off), (TRect{3, 100, 103, 200}));
    EXPECT_EQ(SnapSizing({3, 100, 103, 200}, seAll, Off), (TRect{3, 100, 103, 200}));
}

}  // namespace
}  // namespace kovalix::ui
