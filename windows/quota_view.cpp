#include "windows/quota_view.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/os_util.h"

namespace kovalix {

namespace {

// The corners of every bar.
constexpr float CornerRadiusPx = 20;

ui::TRect Shrunk(ui::TRect R, int Margin) {
    const int Vertical = std::min(Margin, R.Height() / 4);
    return {R.Left + Margin, R.Top + Vertical, R.Right - Margin, R.Bottom - Vertical};
}

ui::TRectF ToF(ui::TRect R) {
    return {static_cast<float>(R.Left), static_cast<float>(R.Top), static_cast<float>(R.Right),
            static_cast<float>(R.Bottom)};
}

}  // namespace

std::string QuotaUsageText(uint64_t Used, uint64_t Allowance, const TFormatter& Formatter) {
    if (Allowance == 0) return {};
    const double Percent = static_cast<double>(Used) / static_cast<double>(Allowance) * 100.0;
    return FormatTranslated("%s of %s", {Formatter.FormatSize(Used), Formatter.FormatSize(Allowance)}) +
           Format(" (%d%%)", {static_cast<int64_t>(std::nearbyint(Percent))});  // halves to even
}

void TQuotaInfoView::Paint(ui::TCanvas& Canvas, ui::TSize SizePx, int Dpi, const TQuotaFigures& Figures, TDateTime Now,
                           const TFormatter& Formatter) {
    FRows.clear();
    FMargin = ui::ScaleDip(10, Dpi);
    Canvas.Clear(ui::TColorA::From(BackColor));
    if (SizePx.Width <= 0 || SizePx.Height <= 0) return;
    const ui::TPen Outline = ui::TPen::Solid(ui::TColorA::From(TextColor));
    Canvas.Rectangle({0.5f, 0.5f, SizePx.Width - 0.5f, SizePx.Height - 0.5f}, nullptr, &Outline);

    const int RowCount = Figures.Separate ? 3 : 2;
    const int BarsRight = SizePx.Width * 60 / 100;
    for (int I = 0; I < RowCount; ++I) {
        const int Top = SizePx.Height * I / RowCount, Bottom = SizePx.Height * (I + 1) / RowCount;
        TRow& Row = FRows.emplace_back();
        Row.Track = Shrunk({0, Top, BarsRight, Bottom}, FMargin);
        Row.TextCell = Shrunk({BarsRight, Top, SizePx.Width, Bottom}, FMargin);
    }

    TRow& Usage = FRows[0];
    Usage.Caption = Translate(Figures.Separate ? "Used Peak" : "Used");
    Usage.Value = QuotaUsageText(Figures.OnPeakUsed, Figures.OnPeakAllowance, Formatter);
    Bar(Canvas, Usage, Figures.OnPeakUsed, Figures.OnPeakAllowance, RecvColor);
    if (Figures.Separate) {
        TRow& OffPeak = FRows[1];
        OffPeak.Caption = Translate("Used Off-Peak");
        OffPeak.Value = QuotaUsageText(Figures.OffPeakUsed, Figures.OffPeakAllowance, Formatter);
        Bar(Canvas, OffPeak, Figures.OffPeakUsed, Figures.OffPeakAllowance, SendColor);
    }
    TRow& Period = FRows.back();
    const TQuotaDays Days = QuotaDaysOf(Figures.First, Figures.Last, Now);
    Period.Caption = Translate("Period");
    // The day and the last hours have no days left to count; a week and a month have.
    Period.Value = Figures.Kind == 1 || Figures.Kind == 2
                       ? FormatTranslated("%s (%d days left)", {Figures.PeriodCaption, Days.DaysLeft})
                       : Figures.PeriodCaption;
    Bar(Canvas, Period, static_cast<uint64_t>(Days.Elapsed), static_cast<uint64_t>(Days.TotalDays), TextColor);
    for (const TRow& Row : FRows) Texts(Canvas, Row);
}

void TQuotaInfoView::Bar(ui::TCanvas& Canvas, TRow& Row, uint64_t Value, uint64_t Maximum, ui::TColor Color) {
    Row.Color = Color;
    if (Row.Track.IsEmpty()) return;
    const ui::TPen Edge = ui::TPen::Solid(ui::TColorA::From(DarkenColor(Color, 30)));
    const ui::TBrush Empty = ui::TBrush::Solid(ui::TColorA::From(DarkenColor(Color, 45)));
    Canvas.RoundRect(ToF(Row.Track), CornerRadiusPx, &Empty, &Edge);
    if (Maximum == 0) return;
    // Computed in floating point and held at the track: usage past the allowance fills it, no more.
    const double Share = std::min(static_cast<double>(Value) / static_cast<double>(Maximum), 1.0);
    const int Width = static_cast<int>(std::lround(Share * Row.Track.Width()));
    if (Width <= 0) return;
    Row.Filled = {Row.Track.Left, Row.Track.Top, Row.Track.Left + Width, Row.Track.Bottom};
    const ui::TBrush Full = ui::TBrush::Solid(ui::TColorA::From(Color));
    Canvas.RoundRect(ToF(Row.Filled), CornerRadiusPx, &Full, &Edge);
}

void TQuotaInfoView::Texts(ui::TCanvas& Canvas, const TRow& Row) {
    if (Row.TextCell.IsEmpty()) return;
    const ui::TRectF Cell = ToF(Row.TextCell);
    const float Middle = Cell.Top + Cell.Height() / 2;
    ui::TTextFormat Format;
    Format.Vert = ui::TVertAlign::Centre;
    Format.EndEllipsis = true;
    const ui::TColorA Ink = ui::TColorA::From(TextColor);
    ui::TFont Bold = Font;
    Bold.Bold = true;
    Canvas.DrawString(Row.Caption, Bold, {Cell.Left, Cell.Top, Cell.Right, Middle}, Ink, Format);
    if (!Row.Value.empty())
        Canvas.DrawString(Row.Value, Font, {Cell.Left, Middle, Cell.Right, Cell.Bottom}, Ink, Format);
}

}  // namespace kovalix
