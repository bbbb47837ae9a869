#include "windows/hour_display_view.h"

#include <algorithm>
#include <cmath>

namespace kovalix {

namespace {
ui::TRectF ToF(const ui::TRect& R) {
    return {static_cast<float>(R.Left), static_cast<float>(R.Top), static_cast<float>(R.Right),
            static_cast<float>(R.Bottom)};
}
}  // namespace

void PaintHourGrid(ui::TCanvas& Canvas, const THourGrid& Grid, THourGridLayout& Layout, const THourGridLook& Look,
                   TDateTime Now, std::array<ui::TRect, HourStatusCount>& LegendRects) {
    const auto Scale = [&](int Dip) { return ui::ScaleDip(Dip, Look.Dpi); };
    const ui::TColorA Text = ui::TColorA::From(Look.TextColor);
    Canvas.Clear(ui::TColorA::From(Look.BackColor));

    // 1. The legend's width follows its captions; today's row and the current hour.
    float Widest = 0;
    for (const std::string& Caption : Grid.Captions)
        Widest = std::max(Widest, Canvas.MeasureString(Caption, Look.Font).Width);
    Layout.LegendWidthPx = static_cast<int>(std::ceil(Widest)) + Layout.LabelWidthPx;
    const int TodayRow = (DayOfWeek(Now) + 5) % 7;  // DayOfWeek: 1 = Sunday
    const int CurrentHour = DecodeTime(Now).Hour;

    // 2. Day names.
    ui::TTextFormat Name;
    Name.Vert = ui::TVertAlign::Centre;
    for (int R = 0; R < GridRows; ++R) {
        const ui::TRect Cell = Layout.CellRect(R, 0);
        Canvas.DrawString(Grid.DayNames[static_cast<size_t>(R)], Look.Font,
                          {5.0f, static_cast<float>(Cell.Top), static_cast<float>(Layout.LabelWidthPx - 5),
                           static_cast<float>(Cell.Bottom)},
                          Text, Name);
    }

    // 3. The cells; the current hour gets a black square inset by 5 pixels.
    const ui::TPen Outline = ui::TPen::Solid(ui::TColorA::From(Look.OutlineColor));
    for (int R = 0; R < GridRows; ++R)
        for (int H = 0; H < GridHours; ++H) {
            const ui::TRect Cell = Layout.CellRect(R, H);
            const ui::TBrush Fill = ui::TBrush::Solid(ui::TColorA::From(Grid.Colours[Grid.Status(R, H)]));
            // The outline runs along the pixel centres, so it covers the cell's last row and column.
            const ui::TRectF Box{Cell.Left + 0.5f, Cell.Top + 0.5f, Cell.Right - 0.5f, Cell.Bottom - 0.5f};
            Canvas.Rectangle(Box, &Fill, &Outline);
            if (R == TodayRow && H == CurrentHour) {
                const ui::TBrush Black = ui::TBrush::Solid({0, 0, 0, 255});
                const ui::TRect Mark = Cell.Inflate(-5, -5);
                if (!Mark.IsEmpty()) Canvas.Rectangle(ToF(Mark), &Black, nullptr);
            }
        }

    // 4. The legend: a colour box and a caption per status, the hint below.
    const int LegendLeft = Layout.Client.Width - Layout.LegendWidthPx + Scale(10);
    ui::TTextFormat Caption;
    Caption.Vert = ui::TVertAlign::Centre;
    for (int I = 0; I < HourStatusCount; ++I) {
        const int Top = Scale(20 * I), Bottom = Scale(20 * I + 15);
        LegendRects[static_cast<size_t>(I)] = {LegendLeft, Top, LegendLeft + Scale(20), Bottom};
        const ui::TBrush Fill = ui::TBrush::Solid(ui::TColorA::From(Grid.Colours[static_cast<size_t>(I)]));
        Canvas.Rectangle(ToF(LegendRects[static_cast<size_t>(I)]), &Fill, &Outline);
        Canvas.DrawString(Grid.Captions[static_cast<size_t>(I)], Look.Font,
                          {static_cast<float>(LegendLeft + Scale(25)), static_cast<float>(Top),
                           static_cast<float>(Layout.Client.Width), static_cast<float>(Bottom)},
                          Text, Caption);
    }
    ui::TTextFormat Hint;
    Hint.WordWrap = true;
    // The canvas breaks lines at LF; a CR would be drawn as a glyph of its own.
    std::string HintText = Grid.HintText();
    std::erase(HintText, '\r');
    Canvas.DrawString(HintText, Look.Font,
                      {static_cast<float>(LegendLeft), static_cast<float>(Scale(60)),
                       static_cast<float>(Layout.Client.Width), static_cast<float>(Layout.Client.Height)},
                      Text, Hint);
}

int LegendBoxAt(const std::array<ui::TRect, HourStatusCount>& LegendRects, ui::TPoint Px) {
    for (int I = 0; I < HourStatusCount; ++I)
        if (LegendRects[static_cast<size_t>(I)].Contains(Px)) return I;
    return -1;
}

}  // namespace kovalix
