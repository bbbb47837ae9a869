// The taskbar meter's painter on pixels: the background (plain, gradient, or none when transparent),
// the lit grip, the graph in the download colour under traffic only where there is room and a line
// type that draws one, and the transparent pixels made clickable for the layered window. Text is not
// drawn natively (measured only), so every pixel asserted here is the painter's own.
#include "shell/taskbar_form_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/formatter.h"
#include "core/os_util.h"
#include "core/rate_history.h"
#include "shell/histogram_view.h"

namespace kovalix {
namespace {

constexpr ui::TColor Back = 0xFFFFFF, Gradient = 0x000000, Recv = 0x0000C8, Send = 0x00A000;

uint32_t Px(ui::TColor C) { return ui::TBitmap32::Premultiply(ui::TColorA::From(C)); }

TMeterStyle Style() {
    TMeterStyle S;
    S.BackColor = Back;
    S.GradientColor = Gradient;
    S.RecvColor = Recv;
    S.SendColor = Send;
    S.TaskAnchor = 2;  // grip at the left
    return S;
}

TEST(TaskbarFormViewTest, BackgroundGripAndTransparencyByStyle) {
    // Pixels: in the graph area, the top and bottom rows there, the lit grip and the grip's unlit rim.
    struct TCase {
        bool Transparent, EnableGradient, InGrip;
        uint32_t Middle, Top, Grip, Rim;
    };
    const uint32_t None = 0, White = Px(Back), Lit = Px(BlendColors(Recv, Send, 50));
    const TCase Cases[] = {
        {false, false, false, White, White, White, White},
        {true, true, false, None, None, None, None},  // no background at all, gradient or not
        {false, false, true, White, White, Lit, White},
        {true, false, true, None, None, Lit, None},
    };
    for (const TCase& C : Cases) {
        TMeterStyle S = Style();
        S.Transparent = C.Transparent;
        S.EnableGradient = C.EnableGradient;
        S.InGrip = C.InGrip;
        ui::TBitmap32 B;
        ComposeMeter(B, {212, 44}, "\u25BC 1 KB/s", "\u25B2 1 KB/s", S, nullptr, 96);
        ASSERT_EQ(B.Size(), (ui::TSize{212, 44}));
        const int Row = C.Transparent << 2 | C.EnableGradient << 1 | C.InGrip;
        EXPECT_EQ(B.Pixel(150, 22), C.Middle) << Row;
        EXPECT_EQ(B.Pixel(150, 0), C.Top) << Row;
        EXPECT_EQ(B.Pixel(5, 22), C.Grip) << Row;
        EXPECT_EQ(B.Pixel(1, 22), C.Rim) << Row;  // the lit part is inset by 2 pixels
    }

    // The gradient: GradientColor at the top, the background colour at the bottom.
    TMeterStyle S = Style();
    S.EnableGradient = true;
    ui::TBitmap32 B;
    ComposeMeter(B, {212, 44}, "", "", S, nullptr, 96);
    EXPECT_LE(B.Pixel(150, 0) & 0xFF, 0x10u);
    EXPECT_GE(B.Pixel(150, 43) & 0xFF, 0xF0u);
    EXPECT_EQ(B.Pixel(150, 22) >> 24, 0xFFu);
}

TEST(TaskbarFormViewTest, TheGraphShowsTheDownloadColourOnlyWithRoomAndALineTypeThatDrawsIt) {
    THistogramView Graph;
    const TFormatter RateFormatter{std::make_shared<const TSettingsValues>()};
    Graph.RateFormatter = &RateFormatter;
    Graph.RecvColor = Recv;
    Graph.SendColor = Send;
    Graph.ShowGrid = Graph.ShowLegend = Graph.ShowBaseline = false;
    Graph.TickInterval = 0;
    Graph.DrawBackground = false;
    TRateHistory Down, Up;
    for (int I = 0; I < 600; ++I) {
        Down.Push(100000);
        Up.Push(0);
    }
    TExportedHistory D, U;
    Down.Export(D);
    Up.Export(U);
    Graph.SetData(D, U);

    struct TCase {
        int Width;
        uint8_t LineType;
        bool Drawn;
    };
    for (const TCase& C : {TCase{212, 0, true}, TCase{212, 2, false}, TCase{40, 0, false}}) {
        TMeterStyle S = Style();
        S.Transparent = true;
        S.LineType = C.LineType;
        ui::TBitmap32 B;
        const TMeterLayout L = ComposeMeter(B, {C.Width, 44}, "", "", S, &Graph, 96);
        int Download = 0;
        for (int Y = 0; Y < B.Height(); ++Y)
            for (int X = 0; X < B.Width(); ++X) Download += B.Pixel(X, Y) == Px(Recv);
        EXPECT_EQ(Download > 0, C.Drawn) << C.Width << " " << int(C.LineType);
        if (C.Drawn) {
            // Only inside the graph area, right of the text block.
            for (int Y = 0; Y < B.Height(); ++Y)
                for (int X = 0; X < L.Graph.Left; ++X) ASSERT_NE(B.Pixel(X, Y), Px(Recv)) << X << "," << Y;
        }
    }
}

TEST(TaskbarFormViewTest, TransparentPixelsBecomeClickableAndTheRestStays) {
    ui::TBitmap32 B(3, 1);
    B.SetPixel(1, 0, Px(Recv));
    B.SetPixel(2, 0, 0x80400000u);  // half-transparent, premultiplied
    PrepareLayeredMeter(B);
    EXPECT_EQ(B.Pixel(0, 0), 0x01000000u);
    EXPECT_EQ(B.Pixel(1, 0), Px(Recv));
    EXPECT_EQ(B.Pixel(2, 0), 0x80400000u);
}

}  // namespace
}  // namespace kovalix
