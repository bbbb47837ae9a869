#include "windows/uptime_view.h"

#include <algorithm>

#include "shell/svg_renderer.h"

namespace kovalix {

namespace {
// The box's corner radius and inner margin, in device pixels (the canvas is at the screen's scale).
constexpr float Margin = 10;
}  // namespace

void TUptimeStatusView::Paint(ui::TCanvas& Canvas, ui::TSize SizePx, const TUptimeStatus& Status,
                              const TFormatter& Formatter) {
    FShown = UptimeStatusText(Status, Formatter);
    FPictureRect = {};
    const float W = static_cast<float>(SizePx.Width), H = static_cast<float>(SizePx.Height);
    if (W <= 0 || H <= 0) return;
    const ui::TBrush Fill = ui::TBrush::Solid(ui::TColorA::From(BackColor));
    const ui::TPen Outline = ui::TPen::Solid(ui::TColorA::From(TextColor));
    // The outline's one-pixel line runs along the pixel centres of the edge.
    Canvas.RoundRect({0.5f, 0.5f, W - 0.5f, H - 0.5f}, Margin, &Fill, &Outline);
    if (FShown.Picture.empty()) return;

    const float Side = std::min(W, H);
    FPictureRect = {Margin, Margin, Margin + Side, Margin + Side - 2 * Margin};
    SVGRenderer().DrawResource(Canvas, FShown.Picture, FPictureRect, 1, false, ui::THorzAlign::Left,
                               ui::TVertAlign::Centre);
    const ui::TRectF Text{Margin + Side, Margin, W - Margin, H - Margin};
    if (Text.Width() <= 0 || Text.Height() <= 0) return;
    const float Middle = Text.Top + Text.Height() / 2;
    ui::TTextFormat Format;
    Format.Vert = ui::TVertAlign::Centre;
    Format.EndEllipsis = true;
    const ui::TColorA Ink = ui::TColorA::From(TextColor);
    if (!FShown.Line1.empty())
        Canvas.DrawString(FShown.Line1, Font, {Text.Left, Text.Top, Text.Right, Middle}, Ink, Format);
    if (!FShown.Line2.empty())
        Canvas.DrawString(FShown.Line2, Font, {Text.Left, Middle, Text.Right, Text.Bottom}, Ink, Format);
}

}  // namespace kovalix
