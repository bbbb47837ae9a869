#include "ui/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "ui/pixel_test_util.h"
#include "ui/raster_canvas.h"

namespace kovalix::ui {
namespace {

using namespace test;

constexpr TColorA Black{0, 0, 0, 255};
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

double TotalCoverage(const TBitmap32& B) {
    double Sum = 0;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) Sum += Alpha(B.Pixel(X, Y)) / 255.0;
    return Sum;
}

TPath Polygon(std::initializer_list<TPointF> Points) {
    TPath P;
    P.AddPolyline(Points.begin(), static_cast<int>(Points.size()), true);
    return P;
}

TPath Polyline(std::initializer_list<TPointF> Points) {
    TPath P;
    P.AddPolyline(Points.begin(), static_cast<int>(Points.size()), false);
    return P;
}

TBitmap32 Fill(TSize Size, const TPath& P, TFillRule Rule = TFillRule::NonZero, const TMatrix& M = {}) {
    TBitmap32 B(Size.Width, Size.Height);
    TBrush Brush = TBrush::Solid(Black);
    Brush.FillRule = Rule;
    TRasterizer().FillPath(B, TRect::FromSize(Size), M, P, Brush);
    return B;
}

TBitmap32 Stroke(TSize Size, const TPath& P, const TPen& Pen, const TMatrix& M = {}) {
    TBitmap32 B(Size.Width, Size.Height);
    TRasterizer().StrokePath(B, TRect::FromSize(Size), M, P, Pen);
    return B;
}

TPen BlackPen(float Width, TLineJoin Join = TLineJoin::Miter, TLineCap Cap = TLineCap::Flat) {
    TPen Pen = TPen::Solid(Black, Width);
    Pen.Join = Join;
    Pen.Cap = Cap;
    return Pen;
}

// The exact area of a convex polygon inside pixel (X, Y): the polygon clipped by the pixel's four
// sides, then the shoelace formula.
double ExactCoverage(std::vector<TPointF> Poly, int X, int Y) {
    struct TSide {
        double Nx, Ny, Limit;  // keeps points with Nx * x + Ny * y <= Limit
    };
    const TSide Sides[4] = {
        {-1, 0, -static_cast<double>(X)}, {1, 0, X + 1.0}, {0, -1, -static_cast<double>(Y)}, {0, 1, Y + 1.0}};
    std::vector<std::pair<double, double>> P;
    for (const TPointF& Q : Poly) P.emplace_back(Q.X, Q.Y);
    for (const TSide& S : Sides) {
        std::vector<std::pair<double, double>> Out;
        for (size_t I = 0; I < P.size(); ++I) {
            const auto A = P[I], B = P[(I + 1) % P.size()];
            const double Da = S.Nx * A.first + S.Ny * A.second - S.Limit,
                         Db = S.Nx * B.first + S.Ny * B.second - S.Limit;
            if (Da <= 0) Out.push_back(A);
            if ((Da < 0) != (Db < 0) && Da != Db) {
                const double T = Da / (Da - Db);
                Out.emplace_back(A.first + T * (B.first - A.first), A.second + T * (B.second - A.second));
            }
        }
        P = std::move(Out);
        if (P.empty()) return 0;
    }
    double Area = 0;
    for (size_t I = 0; I < P.size(); ++I) {
        const auto A = P[I], B = P[(I + 1) % P.size()];
        Area += A.first * B.second - B.first * A.second;
    }
    return std::fabs(Area) / 2;
}

// Every pixel's alpha is the polygon's exact area in it, within rounding.
void ExpectExactCoverage(const std::vector<TPointF>& Poly, TSize Size, const TMatrix& M = {}) {
    TPath P;
    P.AddPolyline(Poly.data(), static_cast<int>(Poly.size()), true);
    const TBitmap32 B = Fill(Size, P, TFillRule::NonZero, M);
    std::vector<TPointF> Device;
    for (const TPointF& Q : Poly) Device.push_back(M.Apply(Q));
    for (int Y = 0; Y < Size.Height; ++Y)
        for (int X = 0; X < Size.Width; ++X)
            ASSERT_NEAR(Alpha(B.Pixel(X, Y)), ExactCoverage(Device, X, Y) * 255, 1.01) << X << "," << Y;
}

TEST(RasterFillTest, FractionalRectanglesCoverEachPixelByTheirExactArea) {
    struct TCase {
        TRectF R;
        TMatrix M;
    };
    const TCase Cases[] = {
        {{2.25f, 1.6f, 7.7f, 5.1f}, {}},
        {{3.2f, 3.3f, 3.7f, 3.9f}, {}},    // inside one pixel
        {{0.5f, 0.5f, 11.5f, 1.25f}, {}},  // thin, across the row
        {{-3.4f, -2.2f, 4.6f, 3.3f}, {}},  // over the top left corner
        {{6.1f, 2.9f, 30, 6.45f}, {}},     // past the right side
        {{1, 1, 3.3f, 2.6f}, TMatrix::Translate(0.35f, 0.8f) * TMatrix::Scale(2.5f, 1.5f)},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.R.Left << "," << C.R.Top << "," << C.R.Right << "," << C.R.Bottom);
        ExpectExactCoverage(
            {{C.R.Left, C.R.Top}, {C.R.Right, C.R.Top}, {C.R.Right, C.R.Bottom}, {C.R.Left, C.R.Bottom}}, {12, 8}, C.M);
    }
}

TEST(RasterFillTest, TurnedAndSlantedShapesCoverEachPixelByTheirExactArea) {
    // A unit square turned 45 degrees about a pixel corner, one about a pixel centre, a larger square
    // turned 30 degrees, and a thin sliver that crosses many cells in each row.
    const float H = std::numbers::sqrt2_v<float> / 2;
    ExpectExactCoverage({{4, 4 - H}, {4 + H, 4}, {4, 4 + H}, {4 - H, 4}}, {8, 8});
    ExpectExactCoverage({{4.5f, 4.5f - H}, {4.5f + H, 4.5f}, {4.5f, 4.5f + H}, {4.5f - H, 4.5f}}, {8, 8});
    std::vector<TPointF> Turned;
    for (int I = 0; I < 4; ++I) {
        const double A = (30 + 90 * I) * std::numbers::pi / 180;
        Turned.push_back({static_cast<float>(8.3 + 5 * std::cos(A)), static_cast<float>(7.6 + 5 * std::sin(A))});
    }
    ExpectExactCoverage(Turned, {16, 16});
    ExpectExactCoverage({{0.3f, 1.2f}, {15.7f, 3.9f}, {15.2f, 4.6f}}, {16, 6});
}

TEST(RasterFillTest, FillRulesDecideWhatOverlapsAndCrossingsCover) {
    // A pentagram: its centre is wound twice. Two squares that overlap in [10, 20) x [10, 20).
    TPath Star;
    for (int I = 0; I < 5; ++I) {
        const double A = (-90 + 144 * I) * std::numbers::pi / 180;
        const TPointF P{static_cast<float>(20 + 18 * std::cos(A)), static_cast<float>(20 + 18 * std::sin(A))};
        if (I == 0)
            Star.MoveTo(P);
        else
            Star.LineTo(P);
    }
    Star.Close();
    TPath Same = Polygon({{0, 0}, {20, 0}, {20, 20}, {0, 20}});
    TPath Opposite = Same;
    const TPointF Clockwise[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    const TPointF Anticlockwise[] = {{10, 10}, {10, 30}, {30, 30}, {30, 10}};
    Same.AddPolyline(Clockwise, 4, true);
    Opposite.AddPolyline(Anticlockwise, 4, true);

    struct TCase {
        const char* Name;
        const TPath* Path;
        TFillRule Rule;
        TPoint Inside;  // covered by one figure only
        TPoint Overlap;
        int OverlapAlpha;
    };
    const TCase Cases[] = {
        {"star, non-zero", &Star, TFillRule::NonZero, {20, 5}, {20, 20}, 255},
        {"star, even-odd", &Star, TFillRule::EvenOdd, {20, 5}, {20, 20}, 0},
        {"same sense, non-zero", &Same, TFillRule::NonZero, {5, 5}, {15, 15}, 255},
        {"same sense, even-odd", &Same, TFillRule::EvenOdd, {5, 5}, {15, 15}, 0},
        {"opposite sense, non-zero", &Opposite, TFillRule::NonZero, {5, 5}, {15, 15}, 0},
        {"opposite sense, even-odd", &Opposite, TFillRule::EvenOdd, {5, 5}, {15, 15}, 0},
    };
    for (const TCase& C : Cases) {
        const TBitmap32 B = Fill({40, 40}, *C.Path, C.Rule);
        EXPECT_EQ(Alpha(B.Pixel(C.Inside.X, C.Inside.Y)), 255) << C.Name;
        EXPECT_EQ(Alpha(B.Pixel(C.Overlap.X, C.Overlap.Y)), C.OverlapAlpha) << C.Name;
        EXPECT_EQ(Alpha(B.Pixel(39, 39)), 0) << C.Name;
    }
    // Where the overlap ends on a pixel boundary nothing bleeds into its neighbours.
    const TBitmap32 Hole = Fill({40, 40}, Opposite, TFillRule::NonZero);
    EXPECT_EQ(Alpha(Hole.Pixel(9, 15)), 255);
    EXPECT_EQ(Alpha(Hole.Pixel(10, 15)), 0);
    EXPECT_EQ(Alpha(Hole.Pixel(19, 15)), 0);
    EXPECT_EQ(Alpha(Hole.Pixel(20, 15)), 255);
}

TEST(RasterFillTest, ACircleCoversPiRSquaredAndItsInsideFully) {
    const float R = 20;
    const TPointF Centre{32.3f, 30.7f};
    TPath Circle;
    Circle.AddEllipse(Centre, R, R);
    const TBitmap32 B = Fill({64, 64}, Circle);
    // Chords cut the arcs by at most the flattening tolerance.
    EXPECT_LE(TotalCoverage(B), std::numbers::pi * R * R);
    EXPECT_GE(TotalCoverage(B), std::numbers::pi * (R - FlattenTolerancePx) * (R - FlattenTolerancePx));
    for (int Y = 0; Y < 64; ++Y)
        for (int X = 0; X < 64; ++X) {
            // Distances of the pixel's nearest and farthest points from the centre.
            const double Nx = std::clamp<double>(Centre.X, X, X + 1) - Centre.X,
                         Ny = std::clamp<double>(Centre.Y, Y, Y + 1) - Centre.Y;
            const double Fx = std::max(std::fabs(X - Centre.X), std::fabs(X + 1 - Centre.X));
            const double Fy = std::max(std::fabs(Y - Centre.Y), std::fabs(Y + 1 - Centre.Y));
            if (std::hypot(Fx, Fy) < R - FlattenTolerancePx) {
                ASSERT_EQ(Alpha(B.Pixel(X, Y)), 255) << X << "," << Y;
            } else if (std::hypot(Nx, Ny) > R) {
                ASSERT_EQ(Alpha(B.Pixel(X, Y)), 0) << X << "," << Y;
            }
        }
}

TEST(RasterFillTest, EmptyAndPointlessPathsDrawNothing) {
    TPath MoveOnly;
    MoveOnly.MoveTo({3, 3});
    MoveOnly.MoveTo({8, 8});
    TPath Flat = Polygon({{1, 5}, {9, 5}, {4, 5}});  // no area
    for (const TPath& P : {TPath(), MoveOnly, Flat}) EXPECT_EQ(InkBounds(Fill({10, 10}, P)), TRect{});
    for (const TPath& P : {TPath(), MoveOnly}) EXPECT_EQ(InkBounds(Stroke({10, 10}, P, BlackPen(2))), TRect{});
}

// Rows of a vertical profile through a stroked horizontal line.
TEST(RasterStrokeTest, LineWidthsCoverTheRowsTheirAreaFalls) {
    struct TCase {
        float Y, Width;
        std::vector<int> Rows;  // alpha of rows 8..12
    };
    const TCase Cases[] = {
        {10.5f, 1, {0, 0, 255, 0, 0}},                                        // exactly row 10
        {10, 1, {0, 128, 128, 0, 0}},                                         // half of rows 9 and 10
        {10.5f, 3, {0, 255, 255, 255, 0}}, {10.5f, 0.5f, {0, 0, 128, 0, 0}},  // thinner than a pixel: shows by coverage
        {10.5f, 0.1f, {0, 0, 26, 0, 0}},   {10.25f, 0.5f, {0, 0, 128, 0, 0}},
        {10.9f, 0.4f, {0, 0, 77, 26, 0}},  // straddles rows 10 and 11
    };
    for (const TCase& C : Cases) {
        const TBitmap32 B = Stroke({30, 20}, Polyline({{2, C.Y}, {28, C.Y}}), BlackPen(C.Width));
        for (int Row = 8; Row <= 12; ++Row)
            EXPECT_NEAR(Alpha(B.Pixel(15, Row)), C.Rows[Row - 8], 1)
                << "y " << C.Y << " width " << C.Width << " row " << Row;
        // Flat caps end exactly at the end points.
        EXPECT_EQ(Alpha(B.Pixel(1, 10)), 0);
        EXPECT_EQ(Alpha(B.Pixel(28, 10)), 0);
    }
}

TEST(RasterStrokeTest, CapsReachBeyondTheEndsAsTheirShapeSays) {
    struct TCase {
        TLineCap Cap;
        bool Square;  // (33, 23): inside a square cap's corner, outside a round cap
        bool Beyond;  // (32, 20) and (7, 20): two pixels past the ends, on the line
    };
    for (const TCase C : {TCase{TLineCap::Flat, false, false}, TCase{TLineCap::Square, true, true},
                          TCase{TLineCap::Round, false, true}}) {
        const TBitmap32 B = Stroke({40, 40}, Polyline({{10, 20}, {30, 20}}), BlackPen(8, TLineJoin::Miter, C.Cap));
        EXPECT_EQ(Alpha(B.Pixel(20, 20)), 255);
        EXPECT_EQ(Alpha(B.Pixel(33, 23)), C.Square ? 255 : 0) << static_cast<int>(C.Cap);
        EXPECT_EQ(Alpha(B.Pixel(32, 20)), C.Beyond ? 255 : 0) << static_cast<int>(C.Cap);
        EXPECT_EQ(Alpha(B.Pixel(7, 20)), C.Beyond ? 255 : 0) << static_cast<int>(C.Cap);
        EXPECT_EQ(Alpha(B.Pixel(35, 20)), 0);
        EXPECT_TRUE(AllValid(B));
    }
}

TEST(RasterStrokeTest, JoinsFillTheOuterCornerAsTheirShapeSays) {
    // A right angle at (30, 30), 8 wide: the miter's corner reaches (34, 34), a bevel cuts along
    // x + y = 64, a round join follows the circle of radius 4.
    struct TCase {
        TLineJoin Join;
        bool Corner;  // pixel (33, 33)
        bool Middle;  // pixel (32, 32), centre 4.95 from the vertex, beyond the bevel
    };
    for (const TCase C : {TCase{TLineJoin::Miter, true, true}, TCase{TLineJoin::Round, false, true},
                          TCase{TLineJoin::Bevel, false, false}}) {
        const TBitmap32 B = Stroke({50, 50}, Polyline({{10, 30}, {30, 30}, {30, 10}}), BlackPen(8, C.Join));
        EXPECT_EQ(Alpha(B.Pixel(33, 33)), C.Corner ? 255 : 0) << static_cast<int>(C.Join);
        EXPECT_EQ(Alpha(B.Pixel(32, 32)) > 200, C.Middle) << static_cast<int>(C.Join);
        EXPECT_EQ(Alpha(B.Pixel(31, 31)), 255) << static_cast<int>(C.Join);
        EXPECT_EQ(Alpha(B.Pixel(27, 27)), 255);  // inner corner
        EXPECT_EQ(Alpha(B.Pixel(25, 25)), 0);
    }
    // A 20 degree spike: its miter is 1 / sin(10 degrees) = 5.76 half widths long, so a limit of 5
    // bevels it and a limit of 6 keeps the point, at about (51.3, 42).
    const TPath Spike = Polyline({{10, 40}, {40, 40}, {10, 40 - 30 * std::tan(20 * std::numbers::pi_v<float> / 180)}});
    for (const float Limit : {5.0f, 6.0f}) {
        TPen Pen = BlackPen(4);
        Pen.MiterLimit = Limit;
        const TBitmap32 B = Stroke({60, 60}, Spike, Pen);
        EXPECT_EQ(Alpha(B.Pixel(47, 41)), Limit == 6.0f ? 255 : 0) << Limit;
        EXPECT_EQ(Alpha(B.Pixel(39, 39)), 255);
    }
}

TEST(RasterStrokeTest, ClosedFiguresJoinAtTheirStartAndOpenOnesCapThere) {
    const TPath Closed = Polygon({{10, 10}, {30, 10}, {30, 30}, {10, 30}});
    const TPath Open = Polyline({{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}});
    const TBitmap32 C = Stroke({40, 40}, Closed, BlackPen(6));
    const TBitmap32 O = Stroke({40, 40}, Open, BlackPen(6));
    // The start corner is mitred like the others when closed, left with two flat ends when open.
    EXPECT_EQ(Alpha(C.Pixel(7, 7)), 255);
    EXPECT_EQ(Alpha(C.Pixel(32, 32)), 255);
    EXPECT_EQ(Alpha(O.Pixel(7, 7)), 0);
    EXPECT_EQ(Alpha(O.Pixel(32, 32)), 255);
    EXPECT_EQ(Alpha(C.Pixel(20, 20)), 0);  // the inside stays empty
    // Points repeated along the way change nothing.
    const TBitmap32 Repeated =
        Stroke({40, 40}, Polygon({{10, 10}, {10, 10}, {30, 10}, {30, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}}),
               BlackPen(6));
    EXPECT_TRUE(std::equal(C.Bits(), C.Bits() + 40 * 40, Repeated.Bits()));
}

TEST(RasterStrokeTest, CurvesOfManyShortSegmentsCoverTheirLengthTimesTheirWidth) {
    // A sine wave sampled every quarter pixel, as a graph draws one, under each join.
    std::vector<TPointF> Wave;
    double Length = 0;
    for (float X = 5; X <= 95; X += 0.25f) {
        Wave.push_back({X, 20 + 8 * std::sin(X / 10)});
        if (Wave.size() > 1)
            Length += std::hypot(Wave.back().X - Wave[Wave.size() - 2].X, Wave.back().Y - Wave[Wave.size() - 2].Y);
    }
    TPath WavePath;
    WavePath.AddPolyline(Wave.data(), static_cast<int>(Wave.size()), false);
    for (const TLineJoin Join : {TLineJoin::Miter, TLineJoin::Round, TLineJoin::Bevel}) {
        const TBitmap32 B = Stroke({100, 40}, WavePath, BlackPen(1.5f, Join));
        EXPECT_NEAR(TotalCoverage(B), Length * 1.5, Length * 1.5 * 0.003) << static_cast<int>(Join);
        EXPECT_TRUE(AllValid(B));
    }
    // Closed circles of 720 points: a ring where the pen is narrower than the circle, a disc without
    // a hole where it is wider.
    struct TCase {
        float Radius, Width;
        int CentreAlpha;
    };
    for (const TCase C : {TCase{12, 3, 0}, TCase{5, 8, 0}, TCase{3.5f, 8, 255}, TCase{2, 8, 255}}) {
        std::vector<TPointF> Circle;
        for (int I = 0; I < 720; ++I)
            Circle.push_back({static_cast<float>(20.5 + C.Radius * std::cos(I * std::numbers::pi / 360)),
                              static_cast<float>(20.5 + C.Radius * std::sin(I * std::numbers::pi / 360))});
        TPath Ring;
        Ring.AddPolyline(Circle.data(), 720, true);
        const TBitmap32 B = Stroke({41, 41}, Ring, BlackPen(C.Width, TLineJoin::Round));
        const double Outer = C.Radius + C.Width / 2, Inner = std::max(0.0, C.Radius - C.Width / 2.0);
        EXPECT_NEAR(TotalCoverage(B), std::numbers::pi * (Outer * Outer - Inner * Inner), 0.005 * Outer * Outer * 3.2)
            << C.Radius << " " << C.Width;
        EXPECT_EQ(Alpha(B.Pixel(20, 20)), C.CentreAlpha) << C.Radius << " " << C.Width;
    }
}

TEST(RasterStrokeTest, AFigureOfOnePointIsADotUnderRoundAndSquareCaps) {
    TPath Dot;
    Dot.MoveTo({20, 20});
    Dot.LineTo({20, 20});
    TPath ClosedDot;
    ClosedDot.MoveTo({20, 20});
    ClosedDot.Close();
    for (const TPath* P : {&Dot, &ClosedDot}) {
        const TBitmap32 Round = Stroke({40, 40}, *P, BlackPen(10, TLineJoin::Miter, TLineCap::Round));
        const TBitmap32 Square = Stroke({40, 40}, *P, BlackPen(10, TLineJoin::Miter, TLineCap::Square));
        const TBitmap32 Flat = Stroke({40, 40}, *P, BlackPen(10));
        EXPECT_LE(TotalCoverage(Round), std::numbers::pi * 25);
        EXPECT_GE(TotalCoverage(Round), std::numbers::pi * (5 - FlattenTolerancePx) * (5 - FlattenTolerancePx));
        EXPECT_EQ(Alpha(Round.Pixel(15, 15)), 0);  // outside the disc, inside the square
        EXPECT_EQ(InkBounds(Square), (TRect{15, 15, 25, 25}));
        EXPECT_NEAR(TotalCoverage(Square), 100, 0.5);
        EXPECT_EQ(InkBounds(Flat), TRect{});
    }
}

TEST(RasterStrokeTest, TheTransformScalesThePenAlongEachAxis) {
    // Stretched four times in x: a vertical line becomes 4 px wide, a horizontal one stays 1 px high.
    const TMatrix M = TMatrix::Scale(4, 1);
    const TBitmap32 V = Stroke({40, 20}, Polyline({{5, 2}, {5, 18}}), BlackPen(1), M);
    EXPECT_EQ(InkBounds(V), (TRect{18, 2, 22, 18}));
    EXPECT_NEAR(TotalCoverage(V), 4 * 16, 0.1);
    const TBitmap32 H = Stroke({40, 20}, Polyline({{1, 10.5f}, {9, 10.5f}}), BlackPen(1), M);
    EXPECT_EQ(InkBounds(H), (TRect{4, 10, 36, 11}));
    // The outline is what the stroke fills.
    const TPath Path = Polyline({{2, 3}, {7, 12}, {8, 4}});
    TPen Pen = BlackPen(1.5f, TLineJoin::Round, TLineCap::Round);
    const TBitmap32 Stroked = Stroke({40, 20}, Path, Pen, M);
    const TBitmap32 Filled = Fill({40, 20}, StrokeToPath(Path, Pen, M), TFillRule::NonZero, M);
    EXPECT_TRUE(std::equal(Stroked.Bits(), Stroked.Bits() + 40 * 20, Filled.Bits()));
    const TRectF Bounds =
        StrokeToPath(Polyline({{0, 0}, {10, 0}}), BlackPen(2, TLineJoin::Miter, TLineCap::Square)).Bounds();
    EXPECT_EQ(Bounds, (TRectF{-1, -1, 11, 1}));
}

TEST(RasterStrokeTest, StrokesThatCannotShowDrawNothing) {
    const TPath Line = Polyline({{0, 5}, {10, 5}});
    for (const float Width : {0.0f, -1.0f, NaN, Inf})
        EXPECT_EQ(InkBounds(Stroke({10, 10}, Line, BlackPen(Width))), TRect{}) << Width;
    for (const TMatrix& M : {TMatrix::Scale(0, 1), TMatrix{NaN, 0, 0, 1, 0, 0}, TMatrix::Translate(Inf, 0)}) {
        EXPECT_EQ(InkBounds(Stroke({10, 10}, Line, BlackPen(2), M)), TRect{});
        EXPECT_EQ(InkBounds(Fill({10, 10}, Polygon({{1, 1}, {8, 1}, {8, 8}}), TFillRule::NonZero, M)), TRect{});
    }
}

TBrush ThreeStops(TPointF Start, TPointF End) {
    TBrush G;
    G.Kind = TBrush::TKind::LinearGradient;
    G.Start = Start;
    G.End = End;
    G.Stops = {{0, {255, 0, 0, 255}}, {0.5f, {0, 255, 0, 255}}, {1, {0, 0, 255, 255}}};
    return G;
}

TEST(RasterPaintTest, GradientsInterpolateBetweenStopsAndPadBeyondTheEnds) {
    TBitmap32 B(100, 4);
    TPath All;
    All.AddRect({0, 0, 100, 4});
    TRasterizer().FillPath(B, TRect::FromSize(B.Size()), {}, All, ThreeStops({40, 0}, {60, 0}));
    for (const int X : {0, 20, 38}) EXPECT_EQ(B.Pixel(X, 2), 0xFFFF0000u) << X;
    for (const int X : {62, 80, 99}) EXPECT_EQ(B.Pixel(X, 2), 0xFF0000FFu) << X;
    // Pixel 45's centre is at t = 0.275, 55% of the way from red to green.
    const std::uint32_t Quarter = B.Pixel(45, 2);
    EXPECT_NEAR(Red(Quarter), 115, 2);
    EXPECT_NEAR(Green(Quarter), 140, 2);
    EXPECT_EQ(Blue(Quarter), 0);
    EXPECT_NEAR(Green(B.Pixel(50, 2)), 242, 2);  // t = 0.525

    // Through a transform the gradient moves with the shape: here it runs down device rows 0..40.
    TBitmap32 T(10, 40);
    TBrush Fade;
    Fade.Kind = TBrush::TKind::LinearGradient;
    Fade.Start = {0, 0};
    Fade.End = {0, 10};
    Fade.Stops = {{0, {0, 0, 255, 255}}, {1, {0, 0, 255, 0}}};
    TPath Box;
    Box.AddRect({0, 0, 10, 10});
    TRasterizer().FillPath(T, TRect::FromSize(T.Size()), TMatrix::Scale(1, 4), Box, Fade);
    EXPECT_NEAR(Alpha(T.Pixel(5, 1)), 255 * (1 - 1.5 / 40), 2);
    EXPECT_NEAR(Alpha(T.Pixel(5, 20)), 255 * (1 - 20.5 / 40), 2);
    EXPECT_NEAR(Blue(T.Pixel(5, 20)), Alpha(T.Pixel(5, 20)), 1);  // premultiplied
    EXPECT_TRUE(AllValid(T));

    // No stops paint nothing; one stop, or a gradient of no length, paints the last stop's colour.
    TBrush Degenerate = ThreeStops({5, 5}, {5, 5});
    TBitmap32 D(4, 4);
    TRasterizer().FillPath(D, TRect::FromSize(D.Size()), {}, Polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), Degenerate);
    EXPECT_EQ(D.Pixel(1, 1), 0xFF0000FFu);
    Degenerate.Stops.clear();
    D.Fill({0, 0, 0, 0});
    TRasterizer().FillPath(D, TRect::FromSize(D.Size()), {}, Polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), Degenerate);
    EXPECT_EQ(InkBounds(D), TRect{});
}

TEST(RasterPaintTest, ClipAndOpacityLimitWhatIsDrawn) {
    TBitmap32 B(20, 20);
    TRasterizer R;
    const TPath Big = Polygon({{-5, -5}, {25, -5}, {25, 25}, {-5, 25}});
    R.FillPath(B, {3, 4, 9, 17}, {}, Big, TBrush::Solid(Black));
    EXPECT_EQ(InkBounds(B), (TRect{3, 4, 9, 17}));
    EXPECT_EQ(Alpha(B.Pixel(3, 4)), 255);

    // Opacity scales coverage, on full and on partly covered pixels alike.
    TBitmap32 O(20, 20);
    R.FillPath(O, TRect::FromSize(O.Size()), {}, Polygon({{2, 2}, {10.5f, 2}, {10.5f, 10}, {2, 10}}),
               TBrush::Solid(Black), 0.5f);
    EXPECT_EQ(Alpha(O.Pixel(5, 5)), 128);
    EXPECT_EQ(Alpha(O.Pixel(10, 5)), 64);
    R.FillPath(O, TRect::FromSize(O.Size()), {}, Big, TBrush::Solid(Black), 0);
    R.FillPath(O, TRect::FromSize(O.Size()), {}, Big, TBrush::Solid(Black), NaN);
    EXPECT_EQ(Alpha(O.Pixel(15, 15)), 0);

    // Source-over onto what is there: half-transparent red over opaque blue.
    TBitmap32 S(4, 4);
    S.Fill({0, 0, 255, 255});
    R.FillPath(S, TRect::FromSize(S.Size()), {}, Polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}),
               TBrush::Solid({255, 0, 0, 128}));
    EXPECT_EQ(Alpha(S.Pixel(1, 1)), 255);
    EXPECT_NEAR(Red(S.Pixel(1, 1)), 128, 1);
    EXPECT_NEAR(Blue(S.Pixel(1, 1)), 127, 1);
}

TEST(RasterRobustnessTest, HugeAndNonFiniteCoordinatesNeitherCrashNorHang) {
    const auto Start = std::chrono::steady_clock::now();
    TBitmap32 B(32, 32);
    TRasterizer R;
    const TRect All = TRect::FromSize(B.Size());
    std::vector<TPath> Paths;
    Paths.push_back(Polygon({{NaN, 5}, {20, 5}, {20, 20}, {5, 20}}));  // the finite points still fill
    Paths.push_back(Polygon({{5, 5}, {Inf, 5}, {20, -Inf}, {5, 20}}));
    Paths.push_back(Polygon({{-1e30f, -1e30f}, {1e30f, -1e30f}, {1e30f, 1e30f}, {-1e30f, 1e30f}}));
    Paths.push_back(Polygon({{-3e38f, 10}, {3e38f, 10}, {3e38f, 3e38f}}));
    TPath Curves;
    Curves.MoveTo({1, 1});
    Curves.CubicTo({1e30f, -1e30f}, {-1e30f, 1e30f}, {30, 30});
    Curves.CubicTo({NaN, 0}, {0, NaN}, {2, 30});
    Curves.CubicTo({5, 5}, {6, 6}, {Inf, 7});
    Curves.LineTo({1, 1});
    Paths.push_back(Curves);
    for (const TPath& P : Paths) {
        B.Fill({0, 0, 0, 0});
        R.FillPath(B, All, {}, P, TBrush::Solid(Black));
        R.FillPath(B, All, TMatrix::Scale(1e30f, 1e30f), P, TBrush::Solid(Black));
        for (const TLineJoin Join : {TLineJoin::Miter, TLineJoin::Round, TLineJoin::Bevel}) {
            TPen Pen = BlackPen(3, Join, TLineCap::Round);
            Pen.MiterLimit = Inf;
            R.StrokePath(B, All, {}, P, Pen);
            Pen.Width = 1e30f;
            R.StrokePath(B, All, {}, P, Pen);
        }
        R.DrawBitmap(B, All, {}, B, {-1e30f, 3, 1e30f, 1e-30f});
        EXPECT_TRUE(AllValid(B));
    }
    B.Fill({0, 0, 0, 0});
    R.FillPath(B, All, {}, Paths[0], TBrush::Solid(Black));
    EXPECT_EQ(Alpha(B.Pixel(15, 10)), 255);
    EXPECT_EQ(Alpha(B.Pixel(8, 10)), 0);
    // Every pixel of a shape this size must be visited once, but nothing more.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(60));  // a blow-up never ends
}

TEST(RasterRobustnessTest, PathsFarOutsideTheBitmapLeaveItAlone) {
    std::vector<TPointF> Far(100000);
    for (size_t I = 0; I < Far.size(); ++I) Far[I] = {1e6f + I * 0.5f, static_cast<float>(I % 200) - 50};
    TPath Right, Left;
    Right.AddPolyline(Far.data(), static_cast<int>(Far.size()), true);
    for (TPointF& P : Far) P.X = -P.X;
    Left.AddPolyline(Far.data(), static_cast<int>(Far.size()), true);
    TBitmap32 B(64, 64);
    TRasterizer R;
    const auto Start = std::chrono::steady_clock::now();
    for (const TPath* P : {&Right, &Left}) {
        R.FillPath(B, TRect::FromSize(B.Size()), {}, *P, TBrush::Solid(Black));
        R.StrokePath(B, TRect::FromSize(B.Size()), {}, *P, BlackPen(4, TLineJoin::Round, TLineCap::Round));
    }
    EXPECT_EQ(InkBounds(B), TRect{});
    // With a small square inside, the far part is clipped away piece by piece instead.
    Right.AddRect({10, 10, 20, 20});
    R.FillPath(B, TRect::FromSize(B.Size()), {}, Right, TBrush::Solid(Black));
    EXPECT_EQ(InkBounds(B), (TRect{10, 10, 20, 20}));
    R.StrokePath(B, TRect::FromSize(B.Size()), {}, Right, BlackPen(4, TLineJoin::Round, TLineCap::Round));
    EXPECT_EQ(InkBounds(B), (TRect{8, 8, 22, 22}));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(60));  // a blow-up never ends
}

// Remembers what it is asked to draw.
class TTextLog final : public TTextRenderer {
public:
    std::vector<std::string>* Drawn;
    explicit TTextLog(std::vector<std::string>* Log) : Drawn(Log) {}
    void DrawString(const std::string& Utf8, const TFont&, TRectF, TColorA, const TTextFormat&, const TMatrix&,
                    TRect) override {
        Drawn->push_back(Utf8);
    }
    TSizeF MeasureString(const std::string& Utf8, const TFont& Font) override {
        return TFixedPitchTextRenderer().MeasureString(Utf8, Font);
    }
};

TEST(RasterCanvasTest, DrawsPathsAndClearsWithinItsClip) {
    TBitmap32 B(20, 20);
    TRasterCanvas C(B, nullptr);
    EXPECT_EQ(C.SizePx(), (TSize{20, 20}));
    C.SetTransform(TMatrix::Translate(3, 3));  // the clip does not move with the transform
    C.SetClip({2, 2, 5, 5});
    const TBrush Fill = TBrush::Solid(Black);
    C.Rectangle({-3, -3, 7, 7}, &Fill, nullptr);
    EXPECT_EQ(InkBounds(B), (TRect{2, 2, 5, 5}));
    C.ResetClip();
    C.Clear({0, 0, 0, 0});
    EXPECT_EQ(InkBounds(B), TRect{});
    C.SetClip({0, 0, 1, 20});
    C.Clear({255, 255, 255, 255});
    EXPECT_EQ(InkBounds(B), (TRect{0, 0, 1, 20}));
    EXPECT_EQ(B.Pixel(0, 19), 0xFFFFFFFFu);
    C.SetClip({-10, -10, 100, 100});  // limited to the bitmap
    C.Clear({0, 0, 0, 0});
    EXPECT_EQ(InkBounds(B), TRect{});
}

TEST(RasterCanvasTest, BitmapsCopyExactlyScaleSmoothlyAndFade) {
    TBitmap32 Src(4, 4);
    Src.Fill({255, 0, 0, 255});
    Src.SetPixel(0, 0, 0xFF00FF00);  // marks the orientation

    TBitmap32 Copy(10, 10);
    TRasterCanvas C(Copy, nullptr);
    C.DrawBitmap(Src, {3, 2, 7, 6});
    EXPECT_EQ(InkBounds(Copy), (TRect{3, 2, 7, 6}));
    EXPECT_EQ(Copy.Pixel(3, 2), 0xFF00FF00u);
    EXPECT_EQ(Copy.Pixel(6, 5), 0xFFFF0000u);

    TBitmap32 Faded(4, 4);
    TRasterCanvas(Faded, nullptr).DrawBitmap(Src, {0, 0, 4, 4}, 0.5f);
    EXPECT_EQ(Faded.Pixel(2, 2), 0x80800000u);

    // Scaled up the edges stay opaque; the marked corner blends into its neighbours.
    TBitmap32 Big(16, 16);
    TRasterCanvas S(Big, nullptr);
    S.SetTransform(TMatrix::Scale(2, 2));
    S.DrawBitmap(Src, {0, 0, 8, 8});
    EXPECT_EQ(Big.Pixel(15, 15), 0xFFFF0000u);
    EXPECT_EQ(Big.Pixel(0, 0), 0xFF00FF00u);
    EXPECT_GT(Green(Big.Pixel(2, 2)), 0);
    EXPECT_GT(Red(Big.Pixel(2, 2)), 0);
    EXPECT_TRUE(AllValid(Big));

    // Reduced a lot, a checkerboard averages to grey instead of picking one colour.
    TBitmap32 Checker(64, 64);
    for (int Y = 0; Y < 64; ++Y)
        for (int X = 0; X < 64; ++X) Checker.SetPixel(X, Y, (X + Y) % 2 ? 0xFFFFFFFFu : 0xFF000000u);
    TBitmap32 Small(4, 4);
    TRasterCanvas(Small, nullptr).DrawBitmap(Checker, {0, 0, 4, 4});
    for (int X = 0; X < 4; ++X) EXPECT_NEAR(Red(Small.Pixel(X, 2)), 127, 4) << X;

    // Turned a quarter, the image lands where the transform puts it; a bitmap may draw onto itself.
    TBitmap32 Turned(8, 8);
    TRasterCanvas T(Turned, nullptr);
    T.SetTransform(TMatrix::Translate(8, 0) * TMatrix::Rotate(90));
    T.DrawBitmap(Src, {0, 0, 4, 4});
    EXPECT_EQ(InkBounds(Turned), (TRect{4, 0, 8, 4}));
    EXPECT_EQ(Turned.Pixel(7, 0), 0xFF00FF00u);
    T.SetTransform({});
    T.DrawBitmap(Turned, {-4, 0, 4, 8});
    EXPECT_EQ(InkBounds(Turned), (TRect{0, 0, 8, 4}));
    EXPECT_EQ(Turned.Pixel(3, 0), 0xFF00FF00u);
}

TEST(RasterCanvasTest, TextGoesToTheRendererShortenedWhenAskedAndIsMeasuredByIt) {
    std::vector<std::string> Drawn;
    TBitmap32 B(100, 20);
    TRasterCanvas C(B, std::make_unique<TTextLog>(&Drawn));
    const TFont Font{"Any", 10};  // 6 px per code point
    EXPECT_FLOAT_EQ(C.MeasureString("abcd", Font).Width, 24);
    EXPECT_FLOAT_EQ(C.MeasureString("ab\ncd", Font).Height, 24);
    TTextFormat Ellipsis;
    Ellipsis.EndEllipsis = true;
    C.DrawString("abcdefgh", Font, {0, 0, 30, 20}, Black, Ellipsis);  // 48 px: cut to four and the dots
    C.DrawString("abc", Font, {0, 0, 30, 20}, Black, Ellipsis);
    Ellipsis.WordWrap = true;  // wrapped text is the renderer's to trim
    C.DrawString("abcdefgh", Font, {0, 0, 30, 20}, Black, Ellipsis);
    C.DrawString("invisible", Font, {0, 0, 30, 20}, {0, 0, 0, 0});
    C.DrawString("no room", Font, {0, 0, 0, 20}, Black);
    EXPECT_EQ(Drawn, (std::vector<std::string>{"abcd\u2026", "abc", "abcdefgh"}));
    EXPECT_EQ(TRasterCanvas(B, nullptr).MeasureString("abc", Font).Width, 0);
}

TEST(RasterCanvasTest, CreateCanvasDrawsIntoTheBitmap) {
    TBitmap32 B(20, 10);
    auto C = CreateCanvas(B);
    const TBrush Fill = TBrush::Solid(Black);
    C->Rectangle({2, 0, 10.5f, 10}, &Fill, nullptr);
    EXPECT_EQ(Alpha(B.Pixel(9, 5)), 255);
    EXPECT_EQ(Alpha(B.Pixel(10, 5)), 128);
    EXPECT_EQ(Alpha(B.Pixel(11, 5)), 0);
    EXPECT_GT(C->MeasureString("Label", {"Any", 12}).Width, 0);
}

}  // namespace
}  // namespace kovalix::ui
