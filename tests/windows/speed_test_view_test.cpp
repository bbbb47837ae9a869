// The speed-test window's gauge on the recording canvas: each phase's text, the dots and the bar.
#include "windows/speed_test_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/formatter.h"
#include "ui/canvas_recording.h"

namespace kovalix {
namespace {

TEST(SpeedGaugeView, EachPhaseShowsItsTextAndTheTransfersABarFullAfter30Seconds) {
    TFormatter Formatter;
    TSpeedGaugeView View;
    View.Font.SizePx = 10;  // recorded text: 6 px a code point
    View.SendColor = 0x000011;
    View.RecvColor = 0x000022;
    const ui::TSize Size{400, 50};
    struct TCase {
        const char* Name;
        TSpeedGaugeState State;
        std::string Text;
        bool Bar;
    };
    const std::string Hourglass = "\xE2\x8C\x9B Ping";
    const TCase Cases[] = {
        {"idle: the box only", {0, 0, 0, 0}, "", false},
        {"ping, no dot", {1, 0, 0, 4}, Hourglass, false},
        {"ping, three dots", {1, 0, 0, 7}, Hourglass + "...", false},
        {"upload", {2, 1250000, 10, 3}, Formatter.FormatSpeed(1250000, "\xE2\x96\xB2"), true},
        {"download", {3, 2500000, 30, 3}, Formatter.FormatSpeed(2500000, "\xE2\x96\xBC"), true},
    };
    for (const TCase& Case : Cases) {
        ui::TRecordingCanvas Canvas(Size);
        View.Paint(Canvas, Size, Case.State, Formatter);
        EXPECT_EQ(View.Text(), Case.Text) << Case.Name;
        EXPECT_EQ(!View.Bar().IsEmpty(), Case.Bar) << Case.Name;
        int Texts = 0, Fills = 0;
        for (const auto& Op : Canvas.Ops()) {
            Fills += Op.Kind == ui::TCanvasOp::TKind::Fill;
            if (Op.Kind == ui::TCanvasOp::TKind::Text) {
                ++Texts;
                // No font that wine has carries the hourglass: it is drawn, the text follows it.
                if (Case.State.Phase == 1) {
                    EXPECT_EQ(Op.Text, Case.Text.substr(4)) << Case.Name;
                    EXPECT_GT(Op.Box.Left, 10.0f + View.Font.SizePx * 0.7f) << Case.Name;
                }
                if (Case.State.Phase >= 2) {
                    const ui::TColor Expected = Case.State.Phase == 2 ? View.SendColor : View.RecvColor;
                    EXPECT_EQ(Op.Color, ui::TColorA::From(Expected)) << Case.Name;
                }
            }
        }
        EXPECT_EQ(Texts, Case.Text.empty() ? 0 : 1) << Case.Name;
        // The box, then the hourglass's two halves or the bar.
        EXPECT_EQ(Fills, 1 + (Case.State.Phase == 1 ? 2 : Case.Bar ? 1 : 0)) << Case.Name;
    }
    // Full after 30 seconds: it reaches the area's right edge (the gauge less its margin).
    ui::TRecordingCanvas Canvas(Size);
    View.Paint(Canvas, Size, {3, 2500000, 30, 0}, Formatter);
    const int Left = View.Bar().Left;
    const int Step = static_cast<int>(std::lround((390 - Left) / 30.0));
    EXPECT_EQ(View.Bar().Right, std::min(390, Left + 30 * Step));
    EXPECT_GE(View.Bar().Right, 390 - 15);
    View.Paint(Canvas, Size, {3, 2500000, 31, 0}, Formatter);
    EXPECT_EQ(View.Bar().Right, std::min(390, Left + 31 * Step));
}

}  // namespace
}  // namespace kovalix
