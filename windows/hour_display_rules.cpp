/*
 * Keeps the week's statuses in a 7 x 24 array indexed by grid row (Monday first) and hour, and
 * converts to and from the table's Sunday-first week days and its status letters. Press starts a
 * drag and fixes its status, Move paints that status and updates the hint, and Release ends the
 * drag. The layout computes each cell's pixels from the client size on every call, so HitTest
 * walks all 168 cells.
 */
#include "windows/hour_display_rules.h"

#include <algorithm>
#include <cmath>

#include "core/lang.h"

namespace kovalix {

namespace {
// Week day 0 (Sunday) is row 6 and week day 1 (Monday) is row 0; the second table is the inverse
// of the first.
constexpr int RowOfWeekDay[GridRows] = {6, 0, 1, 2, 3, 4, 5};
constexpr int WeekDayOfRow[GridRows] = {1, 2, 3, 4, 5, 6, 0};
}  // namespace

// No range check here; Load checks WeekDay before calling it.
int GridRowOfWeekDay(int WeekDay) { return RowOfWeekDay[WeekDay]; }
int WeekDayOfGridRow(int Row) { return WeekDayOfRow[Row]; }

// Any status above 2 is written as "P".
const char* HourStatusLetter(uint8_t Status) { return Status == 2 ? "I" : Status == 1 ? "N" : "P"; }

uint8_t HourStatusOfText(const std::string& Text) {
    if (Text.empty()) return 0;
    return Text[0] == 'I' ? 2 : Text[0] == 'N' ? 1 : 0;
}

THourGrid::THourGrid() {
    int K = 0;
    for (auto& Row : FGrid)
        for (uint8_t& Cell : Row) Cell = static_cast<uint8_t>(K++ % HourStatusCount);
}

void THourGrid::Load(const std::vector<THourRow>& Rows) {
    for (const THourRow& Row : Rows) {
        if (Row.WeekDay < 0 || Row.WeekDay >= GridRows || Row.Hour < 0 || Row.Hour >= GridHours || Row.Status.empty())
            continue;
        // Cells the table has no row for keep the constructor's pattern.
        FGrid[GridRowOfWeekDay(Row.WeekDay)][Row.Hour] = HourStatusOfText(Row.Status);
    }
}

std::vector<THourRow> THourGrid::Rows() const {
    std::vector<THourRow> Result;
    Result.reserve(GridRows * GridHours);
    for (int R = 0; R < GridRows; ++R)
        for (int H = 0; H < GridHours; ++H) Result.push_back({WeekDayOfGridRow(R), H, HourStatusLetter(FGrid[R][H])});
    return Result;
}

bool THourGrid::Press(TGridCell Cell) {
    if (!Cell.Valid()) return false;
    FDragging = true;
    // The next status wraps around, so unmetered (2) becomes peak (0). Every cell the drag enters
    // then takes this same status.
    FDragStatus = static_cast<uint8_t>((FGrid[Cell.Row][Cell.Hour] + 1) % HourStatusCount);
    FModified = true;
    FGrid[Cell.Row][Cell.Hour] = FDragStatus;
    return true;
}

bool THourGrid::Move(TGridCell Cell) {
    // Moves within one cell return false, so they cause no repaint. Off the grid, the hover and
    // the hint stay as they were.
    if (!Cell.Valid() || Cell == FHover) return false;
    if (FDragging) FGrid[Cell.Row][Cell.Hour] = FDragStatus;
    FHintText = HintOf(Cell);
    FHover = Cell;
    return true;
}

std::string THourGrid::HintOf(TGridCell Cell) const {
    return FormatTranslated("%s %d:00 - %d:59\r\n%s", {DayNames[static_cast<size_t>(Cell.Row)], Cell.Hour, Cell.Hour,
                                                       Captions[FGrid[Cell.Row][Cell.Hour]]});
}

ui::TRect THourGridLayout::CellRect(int Row, int Hour) const {
    // Example: a client 400 wide with labels 40 and legend 100 gives (400 - 40 - 100 - 1) / 24 ≈
    // 10.79. Hour 1 spans 51 to 63 and hour 2 starts at 62, so neighbours overlap on their shared
    // edge.
    const double CellWidth = (Client.Width - LabelWidthPx - LegendWidthPx - 1) / 24.0;
    const double CellHeight = (Client.Height - 1) / 7.0;
    const int Left = static_cast<int>(std::ceil(Hour * CellWidth)) + LabelWidthPx;
    const int Right = static_cast<int>(std::ceil(Left + CellWidth + 1));
    const int Top = static_cast<int>(std::ceil(Row * CellHeight));
    const int Bottom = static_cast<int>(std::ceil(Top + CellHeight + 1));
    return ui::TRect{Left, Top, Right, Bottom}.Intersect(ui::TRect::FromSize(Client));
}

TGridCell THourGridLayout::HitTest(ui::TPoint Px) const {
    for (int R = 0; R < GridRows; ++R)
        for (int H = 0; H < GridHours; ++H)
            if (CellRect(R, H).Contains(Px)) return {R, H};
    return {};
}

}  // namespace kovalix
