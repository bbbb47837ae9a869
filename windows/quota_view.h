#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "windows/quota_rules.h"

// The quota picture as portable drawing code: rounded bars of the usage against the allowances and of
// the period's elapsed days on the left three fifths, their captions and values on the right. The quota
// window's control (TQuotaInfo, windows/quota.h) draws it into its bitmap; tests read each row of the
// last paint. UI thread only.
namespace kovalix {

class TFormatter;

class TQuotaInfoView {
public:
    // The settings' graph colours.
    ui::TColor BackColor = 0xFFFFFF, TextColor = 0, RecvColor = 0x800000, SendColor = 0x008000;
    ui::TFont Font;  // the control's font, its size in device pixels

    // One row of the last paint: the bar's track, the filled part (empty for none), the text cell and
    // its two lines.
    struct TRow {
        ui::TRect Track;
        ui::TRect Filled;
        ui::TColor Color = 0;
        ui::TRect TextCell;
        std::string Caption, Value;
    };

    // Draws the picture over SizePx (device pixels) at Dpi: the background and outline, then two rows
    // (usage, period) or with separate peak hours three (peak, off-peak, period). Every cell keeps a
    // margin of 10 pixels at 96 dpi to its sides and at most a quarter of its height above and below.
    void Paint(ui::TCanvas& Canvas, ui::TSize SizePx, int Dpi, const TQuotaFigures& Figures, TDateTime Now,
               const TFormatter& Formatter);

    const std::vector<TRow>& Rows() const { return FRows; }
    int MarginPx() const { return FMargin; }

private:
    void Bar(ui::TCanvas& Canvas, TRow& Row, uint64_t Value, uint64_t Maximum, ui::TColor Color);
    void Texts(ui::TCanvas& Canvas, const TRow& Row);

    std::vector<TRow> FRows;
    int FMargin = 0;
};

// "1.5 GB of 2 GB (75%)" for Used of Allowance; empty for an allowance of 0.
std::string QuotaUsageText(uint64_t Used, uint64_t Allowance, const TFormatter& Formatter);

}  // namespace kovalix
