/*
 * Checks that TMatrix products apply their right-hand factor first, and that TPath turns arcs,
 * quadratics and round rectangles into move, line and cubic commands. The tests read back the
 * command list, the current point and the bounds.
 */
#include "ui/path.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kovalix::ui {
namespace {

// Compares both coordinates within 1e-3, since points reached through trigonometry in float rarely
// land exactly.
void ExpectNear(TPointF A, TPointF B) {
    EXPECT_NEAR(A.X, B.X, 1e-3f);
    EXPECT_NEAR(A.Y, B.Y, 1e-3f);
}

TEST(MatrixTest, TransformListsApplyTheRightmostFirst) {
    // translate(10,0) rotate(90): the point is rotated, then moved.
    const TMatrix M = TMatrix::Translate(10, 0) * TMatrix::Rotate(90);
    // (1, 0) rotated 90 degrees becomes (0, 1), and the translation then moves it to (10, 1).
    ExpectNear(M.Apply({1, 0}), {10, 1});
    // 4 is the square root of 2 times 8, not their average of 5.
    EXPECT_NEAR((TMatrix::Scale(2, 8)).MeanScale(), 4.0f, 1e-6f);
}

TEST(PathTest, ArcsEndExactlyWhereAsked) {
    TPath P;
    P.MoveTo({0, 0});
    P.ArcTo(5, 5, 0, false, true, {10, 0});  // a half circle: two cubics
    // One move plus two cubics, one per quarter of the half circle.
    ASSERT_EQ(P.Commands().size(), 3u);
    EXPECT_EQ(P.Commands().back().P[2], (TPointF{10, 0}));
    // The half circle bulges to negative y when swept clockwise in screen coordinates.
    const TPointF Mid = P.Commands()[1].P[2];
    ExpectNear(Mid, {5, -5});
}

TEST(PathTest, ArcRadiiTooSmallAreScaledUpAndZeroRadiiDrawALine) {
    TPath P;
    P.MoveTo({0, 0});
    // A 10-long chord cannot be spanned by radius 1, so the radius becomes half the chord and the
    // arc matches the previous test.
    P.ArcTo(1, 1, 0, false, true, {10, 0});  // radius grows to 5
    ExpectNear(P.Commands()[1].P[2], {5, -5});
    TPath L;
    L.MoveTo({0, 0});
    L.ArcTo(0, 3, 0, false, true, {4, 4});
    ASSERT_EQ(L.Commands().size(), 2u);
    // A zero radius collapses the arc to one straight line to the end point.
    EXPECT_EQ(L.Commands()[1].Verb, TPathVerb::Line);
}

TEST(PathTest, QuadraticsBecomeEquivalentCubics) {
    TPath P;
    P.MoveTo({0, 0});
    P.QuadTo({3, 3}, {6, 0});
    const auto& C = P.Commands()[1];
    // Each cubic control point lies two thirds of the way from an end point to the quadratic
    // control: (0,0) plus 2/3 of (3,3) gives (2,2), and (6,0) plus 2/3 of (-3,3) gives (4,2).
    ExpectNear(C.P[0], {2, 2});
    ExpectNear(C.P[1], {4, 2});
}

TEST(PathTest, CloseReturnsToTheSubpathStartAndBoundsCoverEveryPoint) {
    TPath P;
    P.AddRoundRect({0, 0, 20, 10}, 4, 4);
    EXPECT_EQ(P.CurrentPoint(), (TPointF{4, 0}));
    const TRectF B = P.Bounds();
    EXPECT_NEAR(B.Left, 0, 1e-4f);
    EXPECT_NEAR(B.Right, 20, 1e-4f);
    EXPECT_NEAR(B.Bottom, 10, 1e-4f);
}

}  // namespace
}  // namespace kovalix::ui
