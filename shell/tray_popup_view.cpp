/*
 * Measures and paints the tray click popup's panel on a canvas, in device pixels. MeasurePopupInfo
 * takes the bold title's size and the height of a normal "W" and passes them to
 * PopupPreferredSize. PaintPopupInfo lays the lines out with the same fonts and the same "W"
 * height, so what it draws fits that size.
 */
#include "shell/tray_popup_view.h"

#include <cmath>

namespace kovalix {

namespace {

ui::TFont FontOf(const TPopupStyle& Style, bool Bold) {
    ui::TFont Font;
    // An empty FontName leaves the font's own default family.
    if (!Style.FontName.empty()) Font.Family = Style.FontName;
    Font.SizePx = Style.FontPx;
    Font.Bold = Bold;
    return Font;
}

// Rounds up so fractional text metrics never shrink the panel: 12.2 becomes 13.
int Ceil(float Value) { return static_cast<int>(std::ceil(Value)); }

}  // namespace

ui::TSize MeasurePopupInfo(ui::TCanvas& Canvas, const std::string& Title, int LineCount, const TPopupStyle& Style) {
    const ui::TSizeF TitleSize = Canvas.MeasureString(Title, FontOf(Style, true));
    const int LineHeight = Ceil(Canvas.MeasureString("W", FontOf(Style, false)).Height);
    return PopupPreferredSize({Ceil(TitleSize.Width), Ceil(TitleSize.Height)}, LineHeight, LineCount, Style.Dpi);
}

void PaintPopupInfo(ui::TCanvas& Canvas, ui::TSize SizePx, const std::string& Title,
                    const std::vector<TPopupLine>& Lines, const TPopupStyle& Style) {
    const float W = static_cast<float>(SizePx.Width), H = static_cast<float>(SizePx.Height);
    const ui::TRectF Area{0, 0, W, H};
    ui::TBrush Back = ui::TBrush::Solid(ui::TColorA::From(Style.BackColor));
    if (Style.EnableGradient) {
        Back.Kind = ui::TBrush::TKind::LinearGradient;
        Back.Start = {0, 0};
        Back.End = {0, H};
        // Stop 0 at the top is GradientColor, fading to BackColor at the bottom edge H.
        Back.Stops = {{0, ui::TColorA::From(Style.GradientColor)}, {1, ui::TColorA::From(Style.BackColor)}};
    }
    const ui::TPen Border = ui::TPen::Solid(ui::TColorA::From(Style.TextColor), 1);
    Canvas.Rectangle(Area, &Back, nullptr);
    // Inset by half a pixel so the 1-pixel pen falls on whole pixels inside the panel.
    Canvas.Rectangle({0.5f, 0.5f, W - 0.5f, H - 0.5f}, nullptr, &Border);

    // At 144 dpi the margin is 15 pixels.
    const float Margin = 10.0f * static_cast<float>(Style.Dpi) / 96.0f;
    const float Left = Margin, Right = W - Margin;
    float Y = Margin;
    const ui::TFont Bold = FontOf(Style, true), Normal = FontOf(Style, false);
    Canvas.DrawString(Title, Bold, {Left, Y, Right, H}, ui::TColorA::From(Style.TextColor));
    // An empty title still takes one "W" height, so the lines start where they would below a
    // title.
    Y += Canvas.MeasureString(Title.empty() ? "W" : Title, Bold).Height;
    const float LineHeight = Canvas.MeasureString("W", Normal).Height;
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        const TPopupLine& Line = Lines[I];
        const TColor Color = Line.Color == clNoLineColor ? Style.TextColor : Line.Color;
        if (!Line.Text.empty())
            Canvas.DrawString(Line.Text, Normal, {Left, Y, Right, Y + LineHeight}, ui::TColorA::From(Color));
        Y += LineHeight;
        // A line marked for a rule gets none when it is the last.
        if (Line.Separator && I + 1 < Lines.size()) Canvas.Line({Left, Y}, {Right, Y}, Border);
    }
}

}  // namespace kovalix
