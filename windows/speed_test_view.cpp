#include "windows/speed_test_view.h"

#include <algorithm>
#include <cmath>

#include "core/formatter.h"
#include "core/lang.h"
#include "windows/speed_test_rules.h"

namespace kovalix {

void TSpeedGaugeView::Paint(ui::TCanvas& Canvas, ui::TSize SizePx, const TSpeedGaugeState& State,
                            const TFormatter& Formatter) {
    FText.clear();
    FBar = {};
    const float W = static_cast<float>(SizePx.Width), H = static_cast<float>(SizePx.Height);
    const ui::TBrush Fill = ui::TBrush::Solid(ui::TColorA::From(BackColor));
    const ui::TPen Outline = ui::TPen::Solid(ui::TColorA::From(TextColor));
    Canvas.RoundRect({0.5f, 0.5f, W - 0.5f, H - 0.5f}, static_cast<float>(MarginPx), &Fill, &Outline);
    const ui::TRect Area{MarginPx, 0, SizePx.Width - MarginPx, SizePx.Height};
    if (Area.Width() <= 0 || State.Phase == 0 || State.Phase > 3) return;
    ui::TTextFormat Format;
    Format.Vert = ui::TVertAlign::Centre;
    const ui::TRectF Box{static_cast<float>(Area.Left), 0, static_cast<float>(Area.Right), H};
    if (State.Phase == 1) {
        // The dots step with the 500-ms timer.
        const std::string Label = Translate("Ping") + std::string(static_cast<std::size_t>(State.TickCount % 4), '.');
        FText = "\xE2\x8C\x9B " + Label;  // U+231B HOURGLASS
        // The hourglass is drawn, not written: wine's fonts have no such glyph (a box would show), and
        // not every Windows font has it either. Two triangles meeting at the waist, one em high.
        const float Side = std::max(Font.SizePx, 4.0f), Width = Side * 0.7f;
        const float Left = Box.Left, Top = std::round((H - Side) / 2), Waist = Top + Side / 2;
        const ui::TBrush Glass = ui::TBrush::Solid(ui::TColorA::From(TextColor));
        const ui::TPointF Upper[] = {{Left, Top}, {Left + Width, Top}, {Left + Width / 2, Waist}};
        const ui::TPointF Lower[] = {{Left + Width / 2, Waist}, {Left + Width, Top + Side}, {Left, Top + Side}};
        Canvas.Polygon(Upper, 3, &Glass, nullptr);
        Canvas.Polygon(Lower, 3, &Glass, nullptr);
        Canvas.DrawString(Label, Font, {Left + Width + Side * 0.4f, Box.Top, Box.Right, Box.Bottom},
                          ui::TColorA::From(TextColor), Format);
        return;
    }
    const bool Upload = State.Phase == 2;
    const ui::TColor PhaseColor = Upload ? SendColor : RecvColor;
    // U+25B2 and U+25BC, the triangles up and down.
    FText = Formatter.FormatSpeed(static_cast<uint64_t>(std::max<int64_t>(State.CurrentRate, 0)),
                                  Upload ? "\xE2\x96\xB2" : "\xE2\x96\xBC");
    Canvas.DrawString(FText, Font, Box, ui::TColorA::From(PhaseColor), Format);
    const int TextRight = Area.Left + static_cast<int>(std::ceil(Canvas.MeasureString(FText, Font).Width));
    FBar = GaugeBar(Area, TextRight, MarginPx, State.ElapsedSeconds);
    if (FBar.IsEmpty()) return;
    const ui::TBrush BarFill = ui::TBrush::Solid(ui::TColorA::From(PhaseColor));
    Canvas.RoundRect({static_cast<float>(FBar.Left), static_cast<float>(FBar.Top), static_cast<float>(FBar.Right),
                      static_cast<float>(FBar.Bottom)},
                     5, &BarFill, nullptr);
}

}  // namespace kovalix
