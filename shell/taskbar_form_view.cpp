/*
 * Paints one frame of the taskbar meter off screen. ComposeMeter sizes the target to the client,
 * measures both rate texts in the chosen font, takes the layout from MeterLayout, then draws the
 * background, the lit grip, the texts and the graph, so later layers cover earlier ones.
 * PrepareLayeredMeter then adjusts only the fully transparent pixels of a composed bitmap.
 */
#include "shell/taskbar_form_view.h"

#include <cmath>
#include <memory>

#include "core/os_util.h"
#include "shell/histogram_view.h"

namespace kovalix {

namespace {

ui::TSize TextSizePx(ui::TCanvas& Canvas, const std::string& Text, const ui::TFont& Font) {
    const ui::TSizeF Size = Canvas.MeasureString(Text, Font);
    // Rounding up keeps measured text from being clipped: 51.2 by 15.6 becomes 52 by 16.
    return {static_cast<int>(std::ceil(Size.Width)), static_cast<int>(std::ceil(Size.Height))};
}

ui::TRectF ToRectF(const ui::TRect& R) {
    return {static_cast<float>(R.Left), static_cast<float>(R.Top), static_cast<float>(R.Right),
            static_cast<float>(R.Bottom)};
}

}  // namespace

TMeterLayout ComposeMeter(ui::TBitmap32& Target, ui::TSize Client, const std::string& DownText,
                          const std::string& UpText, const TMeterStyle& Style, THistogramView* Graph, int Dpi) {
    Target.SetSize(Client.Width, Client.Height);
    const std::unique_ptr<ui::TCanvas> Canvas = ui::CreateCanvas(Target);
    ui::TFont Font;
    Font.Family = Style.FontName;
    Font.SizePx = Style.FontPx;
    const TMeterLayout L = MeterLayout(Client, TextSizePx(*Canvas, DownText, Font), TextSizePx(*Canvas, UpText, Font),
                                       Style.Vertical, Style.TaskAnchor, Style.DisplayOrder);
    const ui::TRect All{0, 0, Client.Width, Client.Height};
    // With Transparent nothing is painted here, so the taskbar shows wherever no grip, text or
    // graph lands.
    if (!Style.Transparent) {
        if (Style.EnableGradient) {
            ui::TBrush Gradient;
            Gradient.Kind = ui::TBrush::TKind::LinearGradient;
            Gradient.Start = {0, 0};
            Gradient.End = {0, static_cast<float>(Client.Height)};
            Gradient.Stops = {{0, ui::TColorA::From(Style.GradientColor)}, {1, ui::TColorA::From(Style.BackColor)}};
            Canvas->Rectangle(ToRectF(All), &Gradient, nullptr);
        } else {
            Target.FillRect(All, ui::TColorA::From(Style.BackColor));
        }
    }
    if (Style.InGrip) {
        // Inset 2 pixels on every side, filled halfway between the receive and send colours.
        const ui::TRect Lit{L.Grip.Left + 2, L.Grip.Top + 2, L.Grip.Right - 2, L.Grip.Bottom - 2};
        Target.FillRect(Lit, ui::TColorA::From(BlendColors(Style.RecvColor, Style.SendColor, 50)));
    }
    Canvas->DrawString(UpText, Font, ToRectF(L.UpHalf), ui::TColorA::From(Style.SendColor));
    Canvas->DrawString(DownText, Font, ToRectF(L.DownHalf), ui::TColorA::From(Style.RecvColor));
    if (Graph && MeterDrawsGraph(L, Style.LineType)) {
        ui::TBitmap32 Picture;
        // The graph is rendered at exactly the graph rectangle's size and placed at its corner, so
        // it cannot spread over the text block.
        Graph->Render(Picture, L.Graph.Size(), Dpi);
        Target.Draw(Picture, L.Graph.TopLeft());
    }
    return L;
}

void PrepareLayeredMeter(ui::TBitmap32& Bitmap) {
    uint32_t* P = Bitmap.Bits();
    // The pixel count is multiplied in size_t, and only pixels with alpha 0 change; partly
    // transparent ones stay as drawn.
    for (const uint32_t* End = P + static_cast<std::size_t>(Bitmap.Width()) * Bitmap.Height(); P != End; ++P)
        if ((*P >> 24) == 0) *P = 0x01000000u;
}

}  // namespace kovalix
