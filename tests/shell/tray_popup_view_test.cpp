// The tray click popup's painter on the recording canvas: the title in bold, each line in its colour
// one below the other, a rule under a marked line except the last, and the size from the same metrics.
#include "shell/tray_popup_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/canvas_recording.h"

namespace kovalix {
namespace {

using ui::TCanvasOp;

TEST(TrayPopupViewTest, TitleAndLinesAreDrawnInOrderWithRulesUnderMarkedLinesButTheLast) {
    TPopupStyle Style;
    Style.TextColor = 0x112233;
    Style.FontPx = 10;  // recording metrics: lines 12 px high, characters 6 px wide
    const std::vector<TPopupLine> Lines = {
        {"app", 0x0000FF, false}, {"down", clNoLineColor, true}, {"", clNoLineColor, false}, {"last", 0x00FF00, true}};
    ui::TRecordingCanvas Canvas({200, 100});
    PaintPopupInfo(Canvas, {200, 100}, "Title", Lines, Style);

    std::vector<std::string> Texts;
    std::vector<float> Tops;
    int Rules = 0;
    for (const TCanvasOp& Op : Canvas.Ops()) {
        if (Op.Kind == TCanvasOp::TKind::Text) {
            Texts.push_back(Op.Text + (Op.Font.Bold ? " (bold)" : "") + " " + std::to_string(Op.Color.R) + "," +
                            std::to_string(Op.Color.G) + "," + std::to_string(Op.Color.B));
            Tops.push_back(Op.Box.Top);
        }
        if (Op.Kind == TCanvasOp::TKind::Stroke && Op.Path.Bounds().Height() < 1) ++Rules;
    }
    EXPECT_EQ(Texts,
              (std::vector<std::string>{"Title (bold) 51,34,17", "app 255,0,0", "down 51,34,17", "last 0,255,0"}));
    EXPECT_EQ(Tops, (std::vector<float>{10, 22, 34, 58}));  // the empty third line keeps its place
    EXPECT_EQ(Rules, 1);                                    // under "down"; none under the last line

    ui::TRecordingCanvas Measure({1, 1});
    Style.Dpi = 192;
    const ui::TSize Size = MeasurePopupInfo(Measure, std::string(60, 'x'), 4, Style);
    EXPECT_EQ(Size.Width, 360 + 40 + 40);  // 60 characters, the padding and the margins at 2x
    EXPECT_EQ(Size.Height, 12 + 4 * 12 + 40);
}

}  // namespace
}  // namespace kovalix
