/*
 * Checks the software bitmap TBitmap32 and the recording canvas. For the bitmap, it covers
 * premultiply and unpremultiply rounding, resizing, clipped fills and source-over blends, and
 * drawing one bitmap onto another. For the recording canvas, it checks that drawing calls become
 * ops whose geometry is already in device pixels, and it checks the canvas's fixed text metrics
 * and ellipsis fitting. The helpers Pack, Changed and At build expected pixels, find the bounds of
 * changed pixels and read recorded path points. Each test builds its own bitmap or canvas, so no
 * test depends on another.
 */
#include "ui/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "ui/canvas_recording.h"
#include "ui/pixel_test_util.h"

namespace kovalix::ui {
namespace {

using namespace test;

// Builds a pixel with alpha in the top byte, then red, green and blue, the layout the bitmap uses
// (0xFF010203 for colour 1,2,3 below); each argument must stay under 256 or it spills into the
// next channel.
std::uint32_t Pack(std::uint32_t A, std::uint32_t R, std::uint32_t G, std::uint32_t B) {
    return A << 24 | R << 16 | G << 8 | B;
}

TEST(Bitmap32Test, PremultiplyRoundsEveryChannelToNearest) {
    // All 65536 channel and alpha pairs; green gets 255 - C so both ends of the range are hit at
    // every alpha.
    for (unsigned A = 0; A < 256; ++A)
        for (unsigned C = 0; C < 256; ++C) {
            const std::uint32_t P =
                TBitmap32::Premultiply({std::uint8_t(C), std::uint8_t(255 - C), 0, std::uint8_t(A)});
            // No exact ties can occur, since C * A / 255 would need 2CA to be an odd multiple of
            // 255; so lround's tie rule never matters, e.g. C = 128, A = 128 gives 64.25, expected
            // 64.
            ASSERT_EQ(Red(P), std::lround(C * A / 255.0)) << C << " at alpha " << A;
            ASSERT_EQ(Green(P), std::lround((255 - C) * A / 255.0)) << C << " at alpha " << A;
            ASSERT_EQ(Alpha(P), A);
        }
    // Byte order of a top-down DIB: blue in the low byte.
    EXPECT_EQ(TBitmap32::Premultiply(TColorA::From(MakeColor(1, 2, 3))), 0xFF010203u);
}

TEST(Bitmap32Test, UnpremultiplyInvertsPremultiplyForEveryValidPixel) {
    for (unsigned A = 1; A < 256; ++A)
        for (unsigned C = 0; C <= A; ++C) {
            // Only channels up to alpha are valid premultiplied values, so C runs to A and the
            // other channels are A - C and C / 2.
            const std::uint32_t P = Pack(A, C, A - C, C / 2);
            ASSERT_EQ(TBitmap32::Premultiply(TBitmap32::Unpremultiply(P)), P) << C << " at alpha " << A;
        }
    // 64 at alpha 128 scales back to 64 * 255 / 128 = 127.5, which must round up to 128, and 128
    // at alpha 128 gives 255.
    EXPECT_EQ(TBitmap32::Unpremultiply(Pack(128, 64, 128, 0)), (TColorA{128, 255, 0, 128}));
    // Transparent pixels carry no colour, and channels above alpha (invalid) clamp instead of wrapping.
    EXPECT_EQ(TBitmap32::Unpremultiply(Pack(0, 10, 20, 30)), (TColorA{0, 0, 0, 0}));
    // Unclamped, 200 at alpha 10 would scale to 5100.
    EXPECT_EQ(TBitmap32::Unpremultiply(Pack(10, 200, 0, 0)).R, 255);
}

TEST(Bitmap32Test, SizesBelowOnePixelGiveAnEmptyBitmapAndResizingClears) {
    TBitmap32 B(3, 2);
    EXPECT_EQ(B.Size(), (TSize{3, 2}));
    B.Fill({255, 0, 0, 255});
    // Resizing does not keep old content: the pixel filled red before reads back as 0.
    B.SetSize(2, 2);
    EXPECT_EQ(B.Pixel(1, 1), 0u);
    // A zero or negative side in either direction gives a 0 by 0 bitmap, not a degenerate one.
    B.SetSize(5, 0);
    EXPECT_TRUE(B.IsEmpty());
    EXPECT_EQ(B.Size(), (TSize{0, 0}));
    B.SetSize(-3, -3);
    EXPECT_TRUE(B.IsEmpty());
    B.Fill({1, 2, 3, 4});  // nothing to fill, nothing to crash
    B.FillRect({0, 0, 10, 10}, {1, 2, 3, 4});
}

// Counts the pixels that differ from Background and returns their bounds.
TRect Changed(const TBitmap32& B, std::uint32_t Background, int& Count) {
    // Starts inverted (left at the width, right at 0) so the first changed pixel sets all four
    // edges through min and max.
    TRect R{B.Width(), B.Height(), 0, 0};
    Count = 0;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X)
            if (B.Pixel(X, Y) != Background) {
                ++Count;
                R = {std::min(R.Left, X), std::min(R.Top, Y), std::max(R.Right, X + 1), std::max(R.Bottom, Y + 1)};
            }
    // No changes give the default empty rectangle, so cases expecting {} compare equal.
    return Count ? R : TRect{};
}

TEST(Bitmap32Test, RectanglesAreClippedToTheBitmap) {
    struct TCase {
        TRect Rect;
        TRect Expected;
    };
    const TCase Cases[] = {
        {{2, 1, 4, 3}, {2, 1, 4, 3}},      // inside
        {{-5, -5, 2, 2}, {0, 0, 2, 2}},    // over the top-left corner
        {{6, 3, 50, 50}, {6, 3, 8, 5}},    // over the bottom-right corner
        {{-10, 2, 100, 3}, {0, 2, 8, 3}},  // wider than the bitmap
        {{3, 3, 3, 9}, {}},                // empty
        {{5, 2, 1, 4}, {}},                // inverted
        {{8, 0, 12, 5}, {}},               // wholly outside
    };
    for (const TCase& C : Cases) {
        // Both the opaque fill and a half-transparent blend must touch exactly the clipped
        // rectangle; on a transparent background either leaves a nonzero pixel.
        for (const bool Blend : {false, true}) {
            TBitmap32 B(8, 5);
            if (Blend)
                B.BlendRect(C.Rect, {255, 255, 255, 128});
            else
                B.FillRect(C.Rect, {255, 255, 255, 255});
            int Count = 0;
            EXPECT_EQ(Changed(B, 0, Count), C.Expected) << C.Rect.Left << "," << C.Rect.Top << " blend " << Blend;
            // The count must equal the area, so every pixel inside changed and none outside did.
            EXPECT_EQ(Count, C.Expected.Width() * C.Expected.Height());
        }
    }
}

TEST(Bitmap32Test, BlendRectComposesSourceOver) {
    TBitmap32 B(2, 1);
    B.FillRect({0, 0, 1, 1}, {0, 0, 255, 255});   // opaque blue
    B.BlendRect({0, 0, 2, 1}, {255, 0, 0, 128});  // half red over it, and over transparent
    // Half red premultiplies to alpha and red 128; the blue keeps 255 * 127 / 255 = 127, and alpha
    // 128 + 127 gives 255.
    EXPECT_EQ(B.Pixel(0, 0), Pack(255, 128, 0, 127));
    // Over a transparent pixel only the premultiplied source remains.
    EXPECT_EQ(B.Pixel(1, 0), Pack(128, 128, 0, 0));
    // Alpha 0 premultiplies the 255 green to 0, so the pixel must not move.
    B.BlendRect({0, 0, 2, 1}, {0, 255, 0, 0});  // fully transparent: no change
    EXPECT_EQ(B.Pixel(1, 0), Pack(128, 128, 0, 0));
}

// Any source over any destination: the destination's share is rounded to nearest, and the result is
// still a valid premultiplied pixel. Catches carries between the channels packed into one multiply.
TEST(Bitmap32Test, BlendingRoundsTheDestinationShareAndStaysValid) {
    // A fixed seed keeps the 20000 random cases the same on every run.
    std::mt19937 Random(7);
    std::uniform_int_distribution<int> Byte(0, 255);
    const auto RandomColor = [&] {
        return TColorA{std::uint8_t(Byte(Random)), std::uint8_t(Byte(Random)), std::uint8_t(Byte(Random)),
                       std::uint8_t(Byte(Random))};
    };
    for (int I = 0; I < 20000; ++I) {
        const TColorA Dst = RandomColor(), Src = RandomColor();
        TBitmap32 B(1, 1);
        B.FillRect({0, 0, 1, 1}, Dst);
        // D is read back from the bitmap so it is the stored premultiplied destination, not Dst
        // itself.
        const std::uint32_t D = B.Pixel(0, 0), S = TBitmap32::Premultiply(Src);
        B.BlendRect({0, 0, 1, 1}, Src);
        const std::uint32_t P = B.Pixel(0, 0);
        ASSERT_TRUE(IsValidPremultiplied(P)) << std::hex << P;
        const double Keep = (255 - Src.A) / 255.0;
        for (const int Shift : {0, 8, 16, 24}) {
            const auto Channel = [Shift](std::uint32_t X) { return static_cast<double>(X >> Shift & 255); };
            // A tolerance of half a unit means each of the four channels, alpha included, must be
            // the exact value rounded to nearest.
            ASSERT_NEAR(Channel(P), Channel(S) + Channel(D) * Keep, 0.5 + 1e-9) << std::hex << D << " " << S;
        }
    }
}

TEST(Bitmap32Test, DrawPlacesClipsAndFadesTheSource) {
    TBitmap32 Src(3, 2);
    for (int Y = 0; Y < 2; ++Y)
        for (int X = 0; X < 3; ++X) Src.SetPixel(X, Y, Pack(255, 10 * X, 10 * Y, 0));

    TBitmap32 Dst(4, 4);
    // Source columns 1 and 2 land on destination columns 0 and 1; only source row 0 reaches
    // destination row 3.
    Dst.Draw(Src, {-1, 3});  // only the top-right 2x1 part lands, at the bottom-left
    int Count = 0;
    EXPECT_EQ(Changed(Dst, 0, Count), (TRect{0, 3, 2, 4}));
    EXPECT_EQ(Dst.Pixel(0, 3), Src.Pixel(1, 0));
    EXPECT_EQ(Dst.Pixel(1, 3), Src.Pixel(2, 0));

    TBitmap32 Faded(1, 1);
    Faded.Fill({0, 0, 255, 255});
    TBitmap32 White(1, 1);
    White.Fill({255, 255, 255, 255});
    // Opacity 64 of 255 scales white to 64 in every channel; blue keeps 255 * 191 / 255 = 191,
    // plus 64 gives 255, and alpha 64 + 191 gives 255.
    Faded.Draw(White, {0, 0}, 64);  // a quarter of white over opaque blue
    EXPECT_EQ(Faded.Pixel(0, 0), Pack(255, 64, 64, 255));
    // Opacity 0 must leave the destination as it is.
    Faded.Draw(White, {0, 0}, 0);
    EXPECT_EQ(Faded.Pixel(0, 0), Pack(255, 64, 64, 255));
}

TEST(Bitmap32Test, DrawingABitmapOntoItselfReadsTheOriginalPixels) {
    TBitmap32 B(4, 1);
    for (int X = 0; X < 4; ++X) B.SetPixel(X, 0, Pack(255, X, 0, 0));
    // If the copy read pixels it had already written, every pixel from 1 on would repeat red 0;
    // the expected 0, 0, 1, 2 shows the original row was read.
    B.Draw(B, {1, 0});
    EXPECT_EQ(B.Pixel(0, 0), Pack(255, 0, 0, 0));
    EXPECT_EQ(B.Pixel(1, 0), Pack(255, 0, 0, 0));
    EXPECT_EQ(B.Pixel(2, 0), Pack(255, 1, 0, 0));
    EXPECT_EQ(B.Pixel(3, 0), Pack(255, 2, 0, 0));
}

// Reads point Point of recorded path command Command; at() throws on a bad command index, so the
// test fails instead of reading past the end.
TPointF At(const TCanvasOp& Op, size_t Command, int Point = 0) { return Op.Path.Commands().at(Command).P[Point]; }

TEST(RecordingCanvasTest, GeometryIsRecordedInDevicePixels) {
    TRecordingCanvas C({100, 50});
    // Scale comes first: (1,1) becomes (2,8) and then (12,13). Pen widths and font sizes grow by
    // the square root of 2 * 8.
    C.SetTransform(TMatrix::Translate(10, 5) * TMatrix::Scale(2, 8));  // mean scale 4
    C.SetClip({-20, 10, 60, 80});

    TPen Pen = TPen::Solid({0, 0, 0, 255}, 1.5f);
    Pen.Fill.Kind = TBrush::TKind::LinearGradient;
    Pen.Fill.Start = {0, 0};
    Pen.Fill.End = {1, 1};
    C.Line({1, 1}, {3, 2}, Pen);
    C.DrawString("abc", TFont{"X", 10}, {0, 0, 5, 2}, {1, 2, 3, 255});
    C.ResetClip();
    C.SetTransform({});
    C.DrawBitmap(TBitmap32(7, 3), {1, 2, 8, 5}, 0.25f);

    ASSERT_EQ(C.Ops().size(), 3u);
    const TCanvasOp& Line = C.Ops()[0];
    EXPECT_EQ(Line.Kind, TCanvasOp::TKind::Stroke);
    EXPECT_EQ(At(Line, 0), (TPointF{12, 13}));
    EXPECT_EQ(At(Line, 1), (TPointF{16, 21}));
    // 1.5 px times the mean scale of 4.
    EXPECT_FLOAT_EQ(Line.Pen.Width, 6);
    // The gradient end points are moved by the same transform as the line: (0,0) to (10,5) and
    // (1,1) to (12,13).
    EXPECT_EQ(Line.Pen.Fill.Start, (TPointF{10, 5}));
    EXPECT_EQ(Line.Pen.Fill.End, (TPointF{12, 13}));
    // The clip is used as given in device pixels, not transformed, and is only cut to the 100 by
    // 50 canvas.
    EXPECT_EQ(Line.Clip, (TRect{0, 10, 60, 50}));  // the clip never reaches outside the canvas

    const TCanvasOp& Text = C.Ops()[1];
    EXPECT_EQ(Text.Kind, TCanvasOp::TKind::Text);
    EXPECT_EQ(Text.Box, (TRectF{10, 5, 20, 21}));
    // 10 px times the mean scale of 4.
    EXPECT_FLOAT_EQ(Text.Font.SizePx, 40);
    EXPECT_EQ(Text.Text, "abc");

    const TCanvasOp& Bitmap = C.Ops()[2];
    EXPECT_EQ(Bitmap.Box, (TRectF{1, 2, 8, 5}));
    EXPECT_EQ(Bitmap.BitmapSize, (TSize{7, 3}));
    EXPECT_FLOAT_EQ(Bitmap.Opacity, 0.25f);
    // After ResetClip the clip is the whole canvas.
    EXPECT_EQ(Bitmap.Clip, (TRect{0, 0, 100, 50}));
}

TEST(RecordingCanvasTest, RotatedBoxesAreRecordedAsTheirBounds) {
    TRecordingCanvas C({100, 100});
    // The rotation is applied before the translation.
    C.SetTransform(TMatrix::Translate(50, 50) * TMatrix::Rotate(90));
    C.DrawBitmap(TBitmap32(1, 1), {0, 0, 20, 10});
    const TRectF Box = C.Ops().at(0).Box;
    EXPECT_NEAR(Box.Left, 40, 1e-4f);
    EXPECT_NEAR(Box.Top, 50, 1e-4f);
    EXPECT_NEAR(Box.Right, 50, 1e-4f);
    // The corner (20,0) rotates to (0,20) and moves to (50,70), and (0,10) ends at (40,50); the
    // record keeps the axis-aligned bounds of all four corners.
    EXPECT_NEAR(Box.Bottom, 70, 1e-4f);
}

TEST(RecordingCanvasTest, ShapeHelpersFillBeforeTheyStrokeAndSkipWhatDrawsNothing) {
    TRecordingCanvas C({10, 10});
    const TBrush Fill = TBrush::Solid({255, 0, 0, 255});
    const TPen Stroke = TPen::Solid({0, 0, 255, 255});
    const TPointF Points[] = {{0, 0}, {4, 0}, {4, 4}};

    C.Rectangle({1, 2, 5, 6}, &Fill, &Stroke);
    ASSERT_EQ(C.Ops().size(), 2u);
    EXPECT_EQ(C.Ops()[0].Kind, TCanvasOp::TKind::Fill);
    EXPECT_EQ(C.Ops()[1].Kind, TCanvasOp::TKind::Stroke);
    EXPECT_EQ(C.Ops()[0].Path.Bounds(), (TRectF{1, 2, 5, 6}));
    EXPECT_EQ(C.Ops()[0].Path.Commands().back().Verb, TPathVerb::Close);

    C.ClearOps();
    // Nothing is recorded without a brush or pen, for a one-point polyline, or for a polygon with
    // neither.
    C.Rectangle({1, 2, 5, 6}, nullptr, nullptr);
    C.Polyline(Points, 1, Stroke);
    C.Polygon(Points, 3, nullptr, nullptr);
    EXPECT_TRUE(C.Ops().empty());

    C.Polyline(Points, 3, Stroke);
    C.Polygon(Points, 3, &Fill, nullptr);
    ASSERT_EQ(C.Ops().size(), 2u);
    EXPECT_NE(C.Ops()[0].Path.Commands().back().Verb, TPathVerb::Close);  // a polyline stays open
    EXPECT_EQ(C.Ops()[1].Path.Commands().back().Verb, TPathVerb::Close);

    C.ClearOps();
    C.Ellipse({2, 4, 12, 8}, &Fill, nullptr);
    C.RoundRect({0, 0, 10, 6}, 2, nullptr, &Stroke);
    ASSERT_EQ(C.Ops().size(), 2u);
    const TRectF E = C.Ops()[0].Path.Bounds();
    EXPECT_NEAR(E.Left, 2, 1e-4f);
    EXPECT_NEAR(E.Top, 4, 1e-4f);
    EXPECT_NEAR(E.Right, 12, 1e-4f);
    EXPECT_NEAR(E.Bottom, 8, 1e-4f);
    EXPECT_EQ(At(C.Ops()[1], 0), (TPointF{2, 0}));  // the round rectangle starts after its corner
}

TEST(RecordingCanvasTest, MeasuresTextByCodePointsAndLines) {
    TRecordingCanvas C({10, 10});
    struct TCase {
        const char* Text;
        // The recording canvas measures 0.6 of the font size per code point and 1.2 per line; the
        // width is the longest line.
        float Width, Height;  // at 10 px: 6 px per code point, 12 px per line
    };
    const TCase Cases[] = {
        {"", 0, 0},           {"abc", 18, 12},
        {"ab\ncdef", 24, 24}, {"\xC3\xA9\xE2\x82\xAC", 12, 12},  // two code points in five bytes
        {"a\n", 6, 24},
    };
    for (const TCase& Case : Cases) {
        const TSizeF S = C.MeasureString(Case.Text, TFont{"Any", 10});
        EXPECT_FLOAT_EQ(S.Width, Case.Width) << Case.Text;
        EXPECT_FLOAT_EQ(S.Height, Case.Height) << Case.Text;
    }
    // Measuring must not record anything.
    EXPECT_TRUE(C.Ops().empty());
}

TEST(CanvasTest, TooLongLinesAreCutAfterWholeCodePointsAndEndInAnEllipsis) {
    TRecordingCanvas C({10, 10});
    const TFont Font{"Any", 10};  // 6 px per code point
    struct TCase {
        const char* Text;
        float MaxWidth;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"abcdef", 36, "abcdef"},  // fits exactly
        {"abcdef", 35, "abcd\u2026"},
        {"ab  cdef", 30, "ab\u2026"},                                                // no spaces before the ellipsis
        {"abcdef", 5, ""},                                                           // not even the ellipsis fits
        {"abc\nabcdefgh", 30, "abc\nabcd\u2026"},                                    // line by line
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 20, "\xC3\xA9\xC3\xA9\u2026"},  // never inside a code point
        {"", 0, ""},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(C.FitWithEllipsis(Case.Text, Font, Case.MaxWidth), Case.Expected)
            << Case.Text << " in " << Case.MaxWidth;
}

}  // namespace
}  // namespace kovalix::ui
