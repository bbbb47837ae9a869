#pragma once

#include <array>

#include "ui/canvas.h"
#include "ui/window.h"
#include "windows/hour_display_rules.h"

// The peak-hour grid of the settings dialog: the week's 7 x 24 hours marked peak, off-peak or
// unmetered with the mouse, a legend whose colours a double-click changes, and the hovered hour's hint.
// It reads and writes table HOUR through the usage database; its rules are windows/hour_display_rules.h
// and its painter windows/hour_display_view.h. UI thread only.
namespace kovalix {

class THourDisplay : public ui::TControl {
public:
    explicit THourDisplay(ui::TWindow* Parent);

    THourGrid& Grid() { return FGrid; }
    const THourGridLayout& Layout() const { return FLayout; }
    const std::array<ui::TRect, HourStatusCount>& LegendRects() const { return FLegendRects; }

    // Table HOUR into the grid; a database error raises.
    void LoadHours();
    // Only when a cell was changed: every changed hour in one transaction; an error rolls it back and
    // raises.
    void SaveHours();
    void SetColour(int Index, ui::TColor Colour);
    ui::TColor Colour(int Index) const { return FGrid.Colours[static_cast<size_t>(Index)]; }

    ui::TNotify OnChange;

protected:
    ui::TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void Resized() override;

private:
    THourGrid FGrid;
    THourGridLayout FLayout;
    std::array<ui::TRect, HourStatusCount> FLegendRects{};
    ui::TBitmap32 FBuffer;
};

}  // namespace kovalix
