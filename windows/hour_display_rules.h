#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/db.h"
#include "ui/canvas.h"
#include "ui/geometry.h"

// The peak-hour grid without a window: the week's 7 x 24 statuses as the user marks them, the cells'
// geometry and hit test, the mouse's rules and the hint, and the rows table HOUR reads and writes. The
// control (windows/hour_display.h) puts it on screen; windows/hour_display_view.h paints it.
namespace kovalix {

// Statuses in the order of THourStatus: 0 peak, 1 off-peak, 2 unmetered.
inline constexpr int HourStatusCount = 3;
inline constexpr int GridRows = 7, GridHours = 24;

// Rows run Monday (0) to Sunday (6); the table's WEEK_DAY runs Sunday (0) to Saturday (6).
int GridRowOfWeekDay(int WeekDay);
int WeekDayOfGridRow(int Row);
// "P", "N", "I" by status; on reading "I" gives 2, "N" 1 and anything else 0.
const char* HourStatusLetter(uint8_t Status);
uint8_t HourStatusOfText(const std::string& Text);

// A cell of the grid; Row -1 for none.
struct TGridCell {
    int Row = -1, Hour = -1;
    bool Valid() const { return Row >= 0; }
    bool operator==(const TGridCell&) const = default;
};

class THourGrid {
public:
    // Until the table is loaded: cell k of the week (row by row) holds k mod 3.
    THourGrid();

    uint8_t Status(int Row, int Hour) const { return FGrid[Row][Hour]; }
    bool Modified() const { return FModified; }

    // The stored rows into the grid; a row naming no cell (WEEK_DAY or HOUR_DAY out of range) or with
    // an empty STATUS is skipped, as it would index beyond the grid.
    void Load(const std::vector<THourRow>& Rows);
    // Every cell as the row SaveHourRows writes.
    std::vector<THourRow> Rows() const;

    // The user's mouse. A press on a cell moves it to its next status (peak, off-peak, unmetered, peak)
    // and paints that status on every cell the mouse enters until the button goes up. Each returns true
    // when the grid or the hint changed (a repaint is due).
    bool Press(TGridCell Cell);
    bool Move(TGridCell Cell);
    void Release() { FDragging = false; }
    bool Dragging() const { return FDragging; }

    // The hint under the legend: the hovered cell's day, hours and status caption.
    const std::string& HintText() const { return FHintText; }
    TGridCell Hover() const { return FHover; }
    // Translated "Mon" ... "Sun" and "Peak", "Off-peak", "Unmetered" (English until set).
    std::array<std::string, GridRows> DayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::array<std::string, HourStatusCount> Captions{"Peak", "Off-peak", "Unmetered"};
    // The hint of a cell: day, "H:00 - H:59", then the caption of its status on the next line.
    std::string HintOf(TGridCell Cell) const;

    std::array<ui::TColor, HourStatusCount> Colours{};

private:
    std::array<std::array<uint8_t, GridHours>, GridRows> FGrid{};
    bool FModified = false;
    bool FDragging = false;
    uint8_t FDragStatus = 0;
    TGridCell FHover;
    std::string FHintText;
};

// Where the grid's parts lie in a client area of Client pixels (left and top at 0).
struct THourGridLayout {
    ui::TSize Client;
    int LabelWidthPx = 40;  // the day names' column
    int LegendWidthPx = 0;  // the legend's column at the right

    // A cell's rectangle: the area between the columns split into 24 x 7 with ceilings, each cell one
    // pixel wider and higher so that neighbours share their edge; clipped to the client area.
    ui::TRect CellRect(int Row, int Hour) const;
    // The first cell whose rectangle holds the point (left and top inclusive); none outside.
    TGridCell HitTest(ui::TPoint Px) const;
};

}  // namespace kovalix
