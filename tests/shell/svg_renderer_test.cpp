/*
 * Checks the SVG renderer against the embedded art. Every named picture and flag renders at the
 * asked size with some ink, and lookup ignores case and throws EResourceNotFound for unknown
 * names. DrawResource records one bitmap scaled by the device scale into an unchanged logical box.
 * The alignments place a square picture inside a wide or tall area, and greying keeps alpha while
 * making the colour channels equal.
 */
#include "shell/svg_renderer.h"

#include <gtest/gtest.h>

#include "shell/embedded_art.h"
#include "ui/canvas_recording.h"
#include "ui/pixel_test_util.h"
#include "ui/svg.h"

namespace kovalix {
namespace {

using ui::TBitmap32;
using ui::THorzAlign;
using ui::TVertAlign;
using namespace ui::test;

TEST(SvgRendererTest, EveryPictureParsesAndDrawsAtSmallAndLargeSizes) {
    // Each name is drawn at 16 and at 128 pixels square; the size must be exact and some pixel
    // must carry ink at both sides.
    for (const char* Name : {"SERVICE", "ABOUT", "WELCOME", "PASSWORD", "STACKED", "REGULAR", "LEFT", "RIGHT", "STAR",
                             "ONLINE", "OFFLINE", "SPEED_TOOLBAR", "SPEED_INFO"}) {
        for (const int Side : {16, 128}) {
            const TBitmap32 B = SVGRenderer().RenderResource(Name, {Side, Side}, false);
            ASSERT_EQ(B.Size(), (ui::TSize{Side, Side})) << Name;
            EXPECT_FALSE(InkBounds(B).IsEmpty()) << Name << " at " << Side;
            EXPECT_TRUE(AllValid(B)) << Name;
        }
    }
    EXPECT_THROW(SvgResource("NO-SUCH-PICTURE"), EResourceNotFound);
    EXPECT_EQ(SvgResource("service"), SvgResource("SERVICE")) << "names compare without regard to case";
}

// Every country flag of the embedded set parses and draws; "flag_" + a lower-case code finds it.
TEST(SvgRendererTest, EveryFlagParsesAndDrawsAndIsFoundByItsLowerCaseName) {
    // The flag count is pinned, so adding a flag to the embedded set or dropping one fails here
    // first.
    ASSERT_EQ(FlagPictureCount, 265u);
    for (std::size_t I = 0; I < FlagPictureCount; ++I) {
        const TBitmap32 B = SVGRenderer().RenderResource(FlagPictures[I].Name, {24, 16}, false);
        // A 24 x 16 box has the 3:2 shape of the flags, so each flag must ink it from edge to edge
        // with no empty band.
        EXPECT_EQ(InkBounds(B), (ui::TRect{0, 0, 24, 16})) << FlagPictures[I].Name << " fills a 3:2 box";
    }
    // The data() pointers are compared, not the text: both spellings reach the very same stored
    // picture.
    EXPECT_EQ(SvgResource("flag_de").data(), SvgResource("FLAG_DE").data());
    EXPECT_NE(SvgResource("flag_de"), SvgResource("flag_fr"));
    EXPECT_THROW(SvgResource("flag_zz"), EResourceNotFound);
}

TEST(SvgRendererTest, ScaleSetsThePixelSizeAndTheRectangleStaysTheSame) {
    for (const float Scale : {1.0f, 1.5f, 2.0f}) {
        ui::TRecordingCanvas Canvas({200, 200});
        SVGRenderer().DrawResource(Canvas, "PASSWORD", {10, 20, 42, 52}, Scale, false, THorzAlign::Centre,
                                   TVertAlign::Centre);
        ASSERT_EQ(Canvas.Ops().size(), 1u);
        const ui::TCanvasOp& Op = Canvas.Ops()[0];
        EXPECT_EQ(Op.Kind, ui::TCanvasOp::TKind::Bitmap);
        // The box is 32 x 32 logical units, so the bitmap is 32, 48 and 64 pixels square while
        // Op.Box stays the given rectangle.
        const int Side = static_cast<int>(32 * Scale);
        EXPECT_EQ(Op.BitmapSize, (ui::TSize{Side, Side})) << Scale;
        EXPECT_EQ(Op.Box, (ui::TRectF{10, 20, 42, 52}));
        EXPECT_EQ(Op.Opacity, 1.0f) << "blended by the bitmap's alpha, not made opaque";
    }
}

TEST(SvgRendererTest, AnEmptyRectangleDrawsNothingButAWrongNameStillThrows) {
    ui::TRecordingCanvas Canvas({100, 100});
    // Zero width, zero height and an inverted rectangle each draw nothing.
    for (const ui::TRectF R : {ui::TRectF{5, 5, 5, 40}, ui::TRectF{5, 5, 40, 5}, ui::TRectF{40, 40, 5, 5}})
        SVGRenderer().DrawResource(Canvas, "ABOUT", R, 2, false, THorzAlign::Left, TVertAlign::Top);
    // A 0.2 x 0.2 box at scale 1 is under one pixel and also draws nothing.
    SVGRenderer().DrawResource(Canvas, "ABOUT", {0, 0, 0.2f, 0.2f}, 1, false, THorzAlign::Left, TVertAlign::Top);
    EXPECT_TRUE(Canvas.Ops().empty());
    // The name is still looked up when nothing would be drawn, so a wrong name throws even with an
    // empty rectangle.
    EXPECT_THROW(SVGRenderer().DrawResource(Canvas, "NOPE", {0, 0, 0, 0}, 1, false, THorzAlign::Left, TVertAlign::Top),
                 EResourceNotFound);
}

TEST(SvgRendererTest, TheAlignmentsPlaceTheSquarePictureInAWideOrTallRectangle) {
    struct TCase {
        ui::TSize Size;
        THorzAlign Horz;
        TVertAlign Vert;
        ui::TRect Ink;  // where the 32 x 32 picture may draw
    } Cases[] = {
        {{96, 32}, THorzAlign::Left, TVertAlign::Centre, {0, 0, 32, 32}},
        {{96, 32}, THorzAlign::Centre, TVertAlign::Centre, {32, 0, 64, 32}},
        {{96, 32}, THorzAlign::Right, TVertAlign::Centre, {64, 0, 96, 32}},
        {{32, 96}, THorzAlign::Centre, TVertAlign::Top, {0, 0, 32, 32}},
        {{32, 96}, THorzAlign::Centre, TVertAlign::Centre, {0, 32, 32, 64}},
        {{32, 96}, THorzAlign::Centre, TVertAlign::Bottom, {0, 64, 32, 96}},
    };
    // In 96 x 32 the fit is 32 x 32; Centre starts it at (96 - 32) / 2 = 32, and Right at 96 - 32
    // = 64.
    for (const TCase& C : Cases) {
        const TBitmap32 B = SVGRenderer().RenderResource("PASSWORD", C.Size, false, C.Horz, C.Vert);
        const ui::TRect Ink = InkBounds(B);
        EXPECT_GE(Ink.Left, C.Ink.Left);
        EXPECT_GE(Ink.Top, C.Ink.Top);
        EXPECT_LE(Ink.Right, C.Ink.Right);
        EXPECT_LE(Ink.Bottom, C.Ink.Bottom);
        // The padlock fills most of its square: it is not drawn smaller than the fit.
        EXPECT_GE(Ink.Right - Ink.Left, 24);
        EXPECT_GE(Ink.Bottom - Ink.Top, 28);
    }
}

TEST(SvgRendererTest, GreyedPicturesKeepTheirShapeAndLoseTheirColour) {
    const TBitmap32 Colour = SVGRenderer().RenderResource("ABOUT", {48, 48}, false);
    const TBitmap32 Grey = SVGRenderer().RenderResource("ABOUT", {48, 48}, true);
    bool SawColour = false;
    for (int Y = 0; Y < 48; ++Y)
        for (int X = 0; X < 48; ++X) {
            const std::uint32_t C = Colour.Pixel(X, Y), G = Grey.Pixel(X, Y);
            ASSERT_EQ(Alpha(G), Alpha(C));
            ASSERT_TRUE(Red(G) == Green(G) && Green(G) == Blue(G)) << X << "," << Y;
            // Some pixel of the coloured picture has red unlike blue, so a picture that was grey
            // already cannot pass the grey check above.
            SawColour = SawColour || Red(C) != Blue(C);
        }
    EXPECT_TRUE(SawColour);
    // Pure colours land on their luma.
    TBitmap32 B(3, 1);
    // The expected greys round to the nearest value: 149.7 gives 150 and 14.6 gives 15, and alpha
    // is kept.
    B.SetPixel(0, 0, 0xFFFF0000u);
    B.SetPixel(1, 0, 0xFF00FF00u);
    B.SetPixel(2, 0, 0x80000080u);  // half-transparent blue, premultiplied
    GrayBitmap(B);
    EXPECT_EQ(B.Pixel(0, 0), 0xFF4C4C4Cu);  // 255 * 0.299 = 76
    EXPECT_EQ(B.Pixel(1, 0), 0xFF969696u);  // 255 * 0.587 = 150
    EXPECT_EQ(B.Pixel(2, 0), 0x800F0F0Fu);  // 128 * 0.114 = 15
}

}  // namespace
}  // namespace kovalix
