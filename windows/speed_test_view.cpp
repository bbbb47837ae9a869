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
        // U+231B HOURGLASS; the dots step with the 500-ms timer.
        FText = "\xE2\x8C\x9B " + Translate("Ping") + std::string(static_cast<std::size_t>(State.TickCount % 4), '.');
        Canvas.DrawString(FText, Font, Box, ui::TColorA::From(TextColor), Format);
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
