/*
 * Draws the bar panel into a 32-bit bitmap. The background goes first, as one fill or as a
 * gradient painted one row at a time. Then the download bar is drawn at the left and the upload
 * bar at the right, each grown up from the bottom to AnimatedBarHeightPx of the height.
 */
#include "shell/anibars_view.h"

#include <cmath>

#include "shell/anibars_rules.h"

namespace kovalix {

namespace {

ui::TColorA Opaque(TColor C) { return ui::TColorA::From(ColorToRGB(C)); }

}  // namespace

void PaintBarPanel(ui::TBitmap32& Target, const TBarPanelLook& Look, TBarValues Download, TBarValues Upload) {
    const int W = Target.Width(), H = Target.Height();
    if (W <= 0 || H <= 0) return;
    const ui::TColorA Back = Opaque(Look.BackColor);
    if (Look.EnableGradient) {
        const ui::TColorA Top = Opaque(Look.GradientColor);
        for (int Y = 0; Y < H; ++Y) {
            // T runs from 0 on the top row to 1 on the bottom row; a one-row bitmap takes T = 0 to
            // avoid dividing by zero.
            const double T = H > 1 ? static_cast<double>(Y) / (H - 1) : 0;
            // B - A is computed as int, so a falling channel goes negative instead of wrapping:
            // from 200 to 100 at T = 0.5 gives 150.
            const auto Mix = [T](uint8_t A, uint8_t B) { return static_cast<uint8_t>(std::lround(A + (B - A) * T)); };
            Target.FillRect({0, Y, W, Y + 1}, {Mix(Top.R, Back.R), Mix(Top.G, Back.G), Mix(Top.B, Back.B), 255});
        }
    } else {
        Target.Fill(Back);
    }
    // An 8-pixel panel gives 2-pixel bars with a 4-pixel gap between them; a panel below 6 pixels
    // draws no bars.
    const int BarWidth = W / 2 - 2;
    if (BarWidth <= 0) return;
    const auto Bar = [&](int Left, TBarValues Values, TColor Color) {
        const int Filled = AnimatedBarHeightPx(Values.Value, Values.Max, H);
        if (Filled > 0) Target.FillRect({Left, H - Filled, Left + BarWidth, H}, Opaque(Color));
    };
    Bar(0, Download, Look.RecvColor);
    Bar(W - BarWidth, Upload, Look.SendColor);
}

}  // namespace kovalix
