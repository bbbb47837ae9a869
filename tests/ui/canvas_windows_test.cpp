// The Windows canvas (the portable rasteriser, with GDI+ text) and the bitmap glue, pixel by pixel,
// under the real (or wine's) GDI+.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "ui/bitmap_windows.h"
#include "ui/canvas.h"
#include "ui/pixel_test_util.h"

namespace kovalix::ui {
namespace {

using namespace test;

constexpr TColorA Black{0, 0, 0, 255};
constexpr TColorA White{255, 255, 255, 255};
constexpr TColorA RedColor{255, 0, 0, 255};
constexpr TColorA BlueColor{0, 0, 255, 255};

// Integer edges must fill columns 2 to 9 fully, with no partly covered pixel on either side.
TEST(WindowsCanvasTest, EdgesOnPixelBoundariesCoverWholePixels) {
    TBitmap32 B(20, 10);
    auto C = CreateCanvas(B);
    const TBrush Fill = TBrush::Solid(Black);
    C->Rectangle({2, 0, 10, 10}, &Fill, nullptr);
    EXPECT_EQ(InkBounds(B), (TRect{2, 0, 10, 10}));
    EXPECT_EQ(B.Pixel(2, 0), 0xFF000000u);
    EXPECT_EQ(B.Pixel(9, 9), 0xFF000000u);
}

TEST(WindowsCanvasTest, AFractionalEdgeIsAntiAliased) {
    TBitmap32 B(20, 10);
    auto C = CreateCanvas(B);
    const TBrush Fill = TBrush::Solid(Black);
    // The right edge at 10.5 covers half of column 10, so its alpha must fall between a quarter
    // and three quarters, and column 11 must stay empty.
    C->Rectangle({2, 0, 10.5f, 10}, &Fill, nullptr);
    EXPECT_EQ(Alpha(B.Pixel(9, 5)), 255u);
    EXPECT_GT(Alpha(B.Pixel(10, 5)), 64u);  // half covered
    EXPECT_LT(Alpha(B.Pixel(10, 5)), 192u);
    EXPECT_EQ(Alpha(B.Pixel(11, 5)), 0u);
    EXPECT_TRUE(AllValid(B));
}

TEST(WindowsCanvasTest, TransformScalesShapesAndStrokeWidths) {
    TBitmap32 B(20, 20);
    auto C = CreateCanvas(B);
    C->SetTransform(TMatrix::Scale(2, 2));
    // Under scale 2, y = 5 maps to device y 10 and the 2 px pen becomes 4 px, covering rows 8 to
    // 11 fully.
    C->Line({0, 5}, {10, 5}, TPen::Solid(Black, 2));  // device rows 8 to 11
    for (int Y = 0; Y < 20; ++Y) EXPECT_EQ(Alpha(B.Pixel(10, Y)), Y >= 8 && Y < 12 ? 255u : 0u) << "row " << Y;
}

TEST(WindowsCanvasTest, CapsDecideHowFarALineReachesBeyondItsEnds) {
    struct TCase {
        TLineCap Cap;
        bool ReachesPastEnd;
    };
    // A 6 px pen reaches 3 px past each end with square and round caps, so pixels 8 and 21 are
    // more than half covered. A flat cap ends exactly at x = 10 and x = 20.
    for (const TCase Case :
         {TCase{TLineCap::Flat, false}, TCase{TLineCap::Square, true}, TCase{TLineCap::Round, true}}) {
        TBitmap32 B(30, 10);
        auto C = CreateCanvas(B);
        TPen Pen = TPen::Solid(Black, 6);
        Pen.Cap = Case.Cap;
        C->Line({10, 5}, {20, 5}, Pen);
        EXPECT_EQ(Alpha(B.Pixel(15, 5)), 255u);
        EXPECT_EQ(Alpha(B.Pixel(8, 5)) > 128, Case.ReachesPastEnd) << static_cast<int>(Case.Cap);
        EXPECT_EQ(Alpha(B.Pixel(21, 5)) > 128, Case.ReachesPastEnd) << static_cast<int>(Case.Cap);
    }
}

TEST(WindowsCanvasTest, GradientsPadBeyondTheirEndsInsteadOfRepeating) {
    TBitmap32 B(100, 4);
    auto C = CreateCanvas(B);
    TBrush G;
    G.Kind = TBrush::TKind::LinearGradient;
    G.Start = {40, 0};
    G.End = {60, 0};
    G.Stops = {{0, RedColor}, {0.5f, {0, 255, 0, 255}}, {1, BlueColor}};
    C->Rectangle({0, 0, 100, 4}, &G, nullptr);
    // Tiling would show the middle stop again 20 px out on both sides.
    for (const int X : {0, 10, 20, 30, 38}) EXPECT_EQ(B.Pixel(X, 2), 0xFFFF0000u) << X;
    for (const int X : {62, 70, 80, 90, 99}) EXPECT_EQ(B.Pixel(X, 2), 0xFF0000FFu) << X;
    // Pixel 50 covers 50 to 51, a little past the green stop at x = 50, so the check allows some
    // red and blue.
    const std::uint32_t Middle = B.Pixel(50, 2);
    EXPECT_GT(Green(Middle), 230u);
    EXPECT_LT(Red(Middle), 25u);
    EXPECT_LT(Blue(Middle), 25u);
}

TEST(WindowsCanvasTest, ClipLimitsDrawingAndClearingToDevicePixels) {
    TBitmap32 B(10, 10);
    auto C = CreateCanvas(B);
    // The translation moves the rectangle from -3..7 to 0..10, yet ink must stay within the device
    // clip 2..5.
    C->SetTransform(TMatrix::Translate(3, 3));  // the clip does not move with the transform
    C->SetClip({2, 2, 5, 5});
    const TBrush Fill = TBrush::Solid(Black);
    C->Rectangle({-3, -3, 7, 7}, &Fill, nullptr);
    EXPECT_EQ(InkBounds(B), (TRect{2, 2, 5, 5}));
    C->ResetClip();
    // After ResetClip a transparent Clear must wipe the whole bitmap.
    C->Clear({0, 0, 0, 0});
    EXPECT_EQ(InkBounds(B), TRect{});
    C->SetClip({0, 0, 1, 10});
    // A clipped Clear only changes column 0.
    C->Clear(White);
    EXPECT_EQ(InkBounds(B), (TRect{0, 0, 1, 10}));
    EXPECT_EQ(B.Pixel(0, 9), 0xFFFFFFFFu);
}

TEST(WindowsCanvasTest, StrokesThatCannotShowDrawNothing) {
    TBitmap32 B(10, 10);
    auto C = CreateCanvas(B);
    // Each of these three strokes must draw nothing: zero width, a transform that squashes x to
    // nothing, and a NaN coordinate.
    C->Line({0, 5}, {10, 5}, TPen::Solid(Black, 0));
    C->SetTransform(TMatrix::Scale(0, 1));
    C->Line({0, 5}, {10, 5}, TPen::Solid(Black, 2));
    C->SetTransform({});
    TPath Nan;
    Nan.MoveTo({0, 0});
    Nan.LineTo({std::nanf(""), 5});
    C->StrokePath(Nan, TPen::Solid(Black, 2));
    EXPECT_EQ(InkBounds(B), TRect{});
}

TEST(WindowsCanvasTest, TextOnATransparentBitmapHasGreyScaleAlphaOnlyNearItsGlyphs) {
    TBitmap32 B(120, 40);
    auto C = CreateCanvas(B);
    const TFont Font{"Arial", 16};
    const TSizeF Size = C->MeasureString("Kovalix 42", Font);
    ASSERT_GT(Size.Width, 30);
    ASSERT_GT(Size.Height, 10);
    C->DrawString("Kovalix 42", Font, {4, 4, 116, 36}, White);

    const TRect Ink = InkBounds(B);
    ASSERT_FALSE(Ink.IsEmpty());
    EXPECT_GE(Ink.Left, 4);
    EXPECT_GE(Ink.Top, 4);
    // The ink must lie within the box origin plus the measured size, so measuring agrees with
    // drawing.
    EXPECT_LE(Ink.Right, 4 + static_cast<int>(std::ceil(Size.Width)));
    EXPECT_LE(Ink.Bottom, 4 + static_cast<int>(std::ceil(Size.Height)));
    int Partial = 0, Opaque = 0;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) {
            const std::uint32_t P = B.Pixel(X, Y);
            const int A = static_cast<int>(Alpha(P));
            Partial += A > 0 && A < 255;
            Opaque += A == 255;
            // White text, premultiplied: every channel equals alpha. Colour fringes (sub-pixel text)
            // would not.
            ASSERT_LE(std::abs(static_cast<int>(Red(P)) - A), 1) << X << "," << Y;
            ASSERT_LE(std::abs(static_cast<int>(Green(P)) - A), 1) << X << "," << Y;
            ASSERT_LE(std::abs(static_cast<int>(Blue(P)) - A), 1) << X << "," << Y;
        }
    EXPECT_GT(Partial, 10);  // anti-aliased
    EXPECT_GT(Opaque, 10);   // and solid where the stems are

    TBitmap32 Styled(120, 40);
    auto S = CreateCanvas(Styled);
    // The same text with all three style flags set must still draw.
    S->DrawString("Kovalix 42", {"Arial", 16, true, true, true}, {4, 4, 116, 36}, RedColor);
    EXPECT_FALSE(InkBounds(Styled).IsEmpty());
    EXPECT_TRUE(AllValid(Styled));
}

TEST(WindowsCanvasTest, AMissingFontFamilyStillDrawsText) {
    TBitmap32 B(100, 30);
    auto C = CreateCanvas(B);
    // An unknown family must fall back to some font for both measuring and drawing.
    const TFont Missing{"No Such Family 9f3c", 14};
    EXPECT_GT(C->MeasureString("Hello", Missing).Width, 10);
    C->DrawString("Hello", Missing, {0, 0, 100, 30}, Black);
    EXPECT_FALSE(InkBounds(B).IsEmpty());
}

TEST(WindowsCanvasTest, TextAlignsInItsBoxAndWrapsOnlyWhenAsked) {
    const TFont Font{"Arial", 12};
    const auto Ink = [&](const std::string& Text, TTextFormat Format) {
        TBitmap32 B(200, 60);
        auto C = CreateCanvas(B);
        // Each call draws on a fresh 200 by 60 bitmap, so the box centre is (100,30).
        C->DrawString(Text, Font, {0, 0, 200, 60}, Black, Format);
        return InkBounds(B);
    };
    const TRect Left = Ink("Word", {});
    const TRect Right = Ink("Word", {THorzAlign::Right, TVertAlign::Bottom});
    const TRect Centre = Ink("Word", {THorzAlign::Centre, TVertAlign::Centre});
    EXPECT_LT(Left.Right, 100);
    EXPECT_GT(Right.Left, 100);
    EXPECT_GT(Right.Top, 30);
    EXPECT_NEAR((Centre.Left + Centre.Right) / 2.0, 100, 4);
    EXPECT_NEAR((Centre.Top + Centre.Bottom) / 2.0, 30, 4);

    const std::string Long = "one two three four five six seven eight nine ten eleven twelve";
    TTextFormat Wrap;
    Wrap.WordWrap = true;
    // Wrapped, the long text must be more than 8 px taller than on one line.
    EXPECT_GT(Ink(Long, Wrap).Height(), Ink(Long, {}).Height() + 8);  // more than one line
}

TEST(WindowsCanvasTest, EndEllipsisShortensOnlyTextThatDoesNotFit) {
    const TFont Font{"Arial", 12};
    const auto Draw = [&](const std::string& Text, bool Ellipsis) {
        TBitmap32 B(200, 20);
        auto C = CreateCanvas(B);
        TTextFormat Format;
        Format.EndEllipsis = Ellipsis;
        // The box is only 60 px wide inside a 200 px bitmap, so text that does not fit is cut
        // either by the ellipsis or by the box edge.
        C->DrawString(Text, Font, {0, 0, 60, 20}, Black, Format);
        return B;
    };
    const std::string Long = "A rather long label that cannot fit";
    const TBitmap32 Cut = Draw(Long, true), Clipped = Draw(Long, false);
    EXPECT_FALSE(InkBounds(Cut).IsEmpty());
    EXPECT_LE(InkBounds(Cut).Right, 60);
    // Every pixel of both bitmaps is compared; the ellipsis must change some of them.
    EXPECT_FALSE(std::equal(Cut.Bits(), Cut.Bits() + 200 * 20, Clipped.Bits()));  // the dots
    const TBitmap32 Short = Draw("Fits", true), Plain = Draw("Fits", false);
    // Text that fits must draw the same pixels whether or not the ellipsis is asked for.
    EXPECT_TRUE(std::equal(Short.Bits(), Short.Bits() + 200 * 20, Plain.Bits()));
}

TEST(WindowsCanvasTest, DrawBitmapCopiesAtItsSizeAndFadesByOpacity) {
    TBitmap32 Src(4, 4);
    Src.Fill(RedColor);
    Src.SetPixel(0, 0, 0xFF00FF00);  // marks the orientation

    TBitmap32 Copy(10, 10);
    auto C = CreateCanvas(Copy);
    C->DrawBitmap(Src, {3, 2, 7, 6});
    EXPECT_EQ(InkBounds(Copy), (TRect{3, 2, 7, 6}));
    // The green marker at the box's top-left shows the copy is not flipped.
    EXPECT_EQ(Copy.Pixel(3, 2), 0xFF00FF00u);
    EXPECT_EQ(Copy.Pixel(6, 5), 0xFFFF0000u);

    TBitmap32 Faded(4, 4);
    auto F = CreateCanvas(Faded);
    F->DrawBitmap(Src, {0, 0, 4, 4}, 0.5f);
    const std::uint32_t P = Faded.Pixel(2, 2);
    EXPECT_NEAR(Alpha(P), 128, 3);
    // Faded to about half, the red stays premultiplied: equal to alpha within 1, with green still
    // 0.
    EXPECT_NEAR(Red(P), Alpha(P), 1);
    EXPECT_EQ(Green(P), 0u);

    // Scaled up, the edges stay opaque: no blending with transparent pixels outside the source.
    TBitmap32 Big(16, 16);
    auto S = CreateCanvas(Big);
    S->DrawBitmap(Src, {0, 0, 16, 16});
    EXPECT_EQ(Alpha(Big.Pixel(15, 15)), 255u);
    EXPECT_EQ(Alpha(Big.Pixel(15, 8)), 255u);
    EXPECT_TRUE(AllValid(Big));
}

TEST(WindowsCanvasTest, AnEmptyBitmapGetsACanvasThatMeasuresAndDrawsNothing) {
    TBitmap32 Empty;
    auto C = CreateCanvas(Empty);
    EXPECT_EQ(C->SizePx(), (TSize{0, 0}));
    // Measuring still works without a bitmap, but the drawing calls must leave the bitmap empty.
    EXPECT_GT(C->MeasureString("Label", {"Arial", 12}).Width, 0);
    C->Clear(White);
    C->Line({0, 0}, {10, 10}, TPen::Solid(Black));
    C->DrawString("Label", {"Arial", 12}, {0, 0, 50, 20}, Black);
    EXPECT_TRUE(Empty.IsEmpty());
}

TEST(BitmapWindowsTest, IconsKeepEveryPixelAndItsAlpha) {
    TBitmap32 B(16, 16);
    for (int Y = 0; Y < 16; ++Y)
        for (int X = 0; X < 16; ++X)
            B.SetPixel(X, Y,
                       TBitmap32::Premultiply({std::uint8_t(X * 16), std::uint8_t(Y * 16), 77, std::uint8_t(X * 17)}));
    HICON Icon = CreateIconFromBitmap(B);
    ASSERT_NE(Icon, nullptr);
    TBitmap32 Back;
    ASSERT_TRUE(BitmapFromIcon(Icon, Back));
    // Back is read after the icon is destroyed, so it must hold pixels of its own.
    DestroyIcon(Icon);
    ASSERT_EQ(Back.Size(), B.Size());
    for (int Y = 0; Y < 16; ++Y)
        for (int X = 0; X < 16; ++X) ASSERT_EQ(Back.Pixel(X, Y), B.Pixel(X, Y)) << X << "," << Y;
    // An empty bitmap gives no icon.
    EXPECT_EQ(CreateIconFromBitmap(TBitmap32()), nullptr);
}

// A DIB section in a memory DC stands in for the screen.
struct TTestDc {
    // A memory DC compatible with the screen.
    HDC Dc = CreateCompatibleDC(nullptr);
    HBITMAP Bitmap = nullptr;
    HGDIOBJ Old = nullptr;
    std::uint32_t* Bits = nullptr;
    explicit TTestDc(const TBitmap32& Background) {
        void* Raw = nullptr;
        // Raw receives the address of the DIB section's pixels, which start as a copy of
        // Background.
        Bitmap = CreateDibFromBitmap(Background, &Raw);
        Bits = static_cast<std::uint32_t*>(Raw);
        // Selecting the bitmap into the DC makes GDI drawing on Dc write into Bits.
        Old = SelectObject(Dc, Bitmap);
    }
    ~TTestDc() {
        // The original object is selected back before deleting, since GDI does not delete a bitmap
        // still selected into a DC.
        SelectObject(Dc, Old);
        DeleteObject(Bitmap);
        DeleteDC(Dc);
    }
    std::uint32_t Pixel(int X, int Y, int Width) {
        // GdiFlush makes batched GDI work finish before the pixels are read directly.
        GdiFlush();
        // Rows are read top-down with Width pixels each, and the top byte is masked off so only
        // red, green and blue are compared.
        return Bits[Y * Width + X] & 0x00FFFFFF;
    }
};

TEST(BitmapWindowsTest, PaintsCopyOrBlendOverWhatTheDcShows) {
    TBitmap32 Background(8, 8);
    Background.Fill(BlueColor);
    TBitmap32 Half(4, 4);
    // Red at alpha 128 is stored premultiplied as red 128.
    Half.Fill({255, 0, 0, 128});

    TTestDc Copy(Background);
    ASSERT_NE(Copy.Bits, nullptr);
    ASSERT_TRUE(PaintBitmap(Copy.Dc, Half, {2, 2}));
    // PaintBitmap copies without blending, so the covered pixel shows the stored red 128 and no
    // blue.
    EXPECT_EQ(Copy.Pixel(2, 2, 8), 0x800000u);  // the premultiplied channels as they are
    // (6,6) is outside the 4 by 4 image placed at (2,2), so it keeps the blue.
    EXPECT_EQ(Copy.Pixel(6, 6, 8), 0x0000FFu);

    TTestDc Blend(Background);
    ASSERT_TRUE(PaintBitmapBlended(Blend.Dc, Half, {2, 2}));
    const std::uint32_t P = Blend.Pixel(3, 3, 8);
    EXPECT_NEAR(static_cast<int>(P >> 16 & 255), 128, 2);
    // Blended, the blue keeps 255 * 127 / 255 = 127 under red 128, within rounding of 2.
    EXPECT_NEAR(static_cast<int>(P & 255), 127, 2);
    EXPECT_EQ(Blend.Pixel(1, 1, 8), 0x0000FFu);
    // An empty bitmap is not painted and reports false.
    EXPECT_FALSE(PaintBitmap(Copy.Dc, TBitmap32(), {0, 0}));
}

TEST(BitmapWindowsTest, LayeredWindowsTakeTheBitmapAsTheirContent) {
    const HINSTANCE Instance = GetModuleHandleW(nullptr);
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.hInstance = Instance;
    Class.lpszClassName = L"KovalixLayeredTest";
    RegisterClassW(&Class);
    // Both windows are 10 by 10 popups of the same class; only the extended style differs.
    const auto Create = [&](DWORD ExStyle) {
        return CreateWindowExW(ExStyle, Class.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, Instance,
                               nullptr);
    };
    HWND Layered = Create(WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    HWND Plain = Create(WS_EX_TOOLWINDOW);
    ASSERT_NE(Layered, nullptr);
    TBitmap32 B(32, 24);
    B.Fill({0, 128, 0, 200});
    EXPECT_TRUE(UpdateLayeredWindowFromBitmap(Layered, B, {40, 30}));
    // Once with the bitmap's own alpha, once with a constant alpha of 128.
    EXPECT_TRUE(UpdateLayeredWindowFromBitmap(Layered, B, {40, 30}, 128, TLayeredAlpha::Constant));
    RECT R = {};
    GetWindowRect(Layered, &R);
    // The update moves the window to the given point and resizes it to the 32 by 24 bitmap.
    EXPECT_EQ(R.left, 40);
    EXPECT_EQ(R.right - R.left, 32);
    EXPECT_EQ(R.bottom - R.top, 24);
    EXPECT_FALSE(UpdateLayeredWindowFromBitmap(Plain, B, {0, 0}));  // not a layered window
    DestroyWindow(Layered);
    DestroyWindow(Plain);
}

}  // namespace
}  // namespace kovalix::ui
