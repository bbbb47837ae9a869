// The peak-hour grid without a window: the table's rows in and out, the mouse's rules, the hint, the
// cells' geometry and the painter on the recording canvas.
#include "windows/hour_display_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "core/db.h"
#include "ui/canvas_recording.h"
#include "windows/hour_display_view.h"

namespace kovalix {
namespace {

std::string StoredStatus(TKovalixDB& DB, int WeekDay, int Hour) {
    for (const THourRow& Row : DB.GetHourRows())
        if (Row.WeekDay == WeekDay && Row.Hour == Hour) return Row.Status;
    return "?";
}

TEST(HourGridTest, RowsMapSundayLastAndTheStoredLettersBothWays) {
    auto DB = TKovalixDB::OpenOrThrow(":memory:");
    THourGrid Grid;
    Grid.Load(DB->GetHourRows());
    // A click on Sunday 3:00 (last row) moves it on one status; it is written with WEEK_DAY 0.
    const uint8_t Before = Grid.Status(6, 3);
    ASSERT_TRUE(Grid.Press({6, 3}));
    Grid.Release();
    EXPECT_EQ(Grid.Status(6, 3), (Before + 1) % 3);
    EXPECT_EQ(DB->SaveHourRows(Grid.Rows()), 1);
    EXPECT_EQ(StoredStatus(*DB, 0, 3), HourStatusLetter(Grid.Status(6, 3)));
    // A grid loaded afresh shows it in the last row.
    THourGrid Again;
    Again.Load(DB->GetHourRows());
    EXPECT_EQ(Again.Status(6, 3), Grid.Status(6, 3));
    for (int R = 0; R < GridRows; ++R) EXPECT_EQ(GridRowOfWeekDay(WeekDayOfGridRow(R)), R);
    EXPECT_EQ(WeekDayOfGridRow(0), 1);  // Monday
    EXPECT_EQ(HourStatusOfText("I"), 2);
    EXPECT_EQ(HourStatusOfText("N"), 1);
    EXPECT_EQ(HourStatusOfText("X"), 0);
}

TEST(HourGridTest, ClicksCycleDragsPaintAndTheHintNamesTheCell) {
    THourGrid Grid;
    Grid.Load({{2, 14, "P"}, {2, 15, "N"}, {2, 16, "I"}, {2, 17, "P"}});  // Tuesday
    EXPECT_FALSE(Grid.Modified());
    for (int I = 0; I < 3; ++I) {
        Grid.Press({1, 14});
        Grid.Release();
    }
    EXPECT_EQ(Grid.Status(1, 14), 0) << "three clicks return a cell to its first status";
    EXPECT_TRUE(Grid.Modified());
    // A drag from a peak cell paints off-peak over whatever the others held.
    Grid.Press({1, 14});
    for (int H = 15; H <= 17; ++H) Grid.Move({1, H});
    Grid.Release();
    Grid.Move({1, 12});
    for (int H = 14; H <= 17; ++H) EXPECT_EQ(Grid.Status(1, H), 1) << H;
    EXPECT_EQ(Grid.Status(1, 12), 0) << "a cell entered after the button went up is not painted";
    // The hint of Tuesday 14.
    Grid.Move({1, 14});
    EXPECT_EQ(Grid.HintText(), "Tue 14:00 - 14:59\r\nOff-peak");
    EXPECT_FALSE(Grid.Move({1, 14})) << "the same cell again changes nothing";
    EXPECT_FALSE(Grid.Press({})) << "a press beside the cells does nothing";
}

TEST(HourGridTest, RowsOutsideTheGridOrWithoutStatusAreSkipped) {
    THourGrid Grid;
    const THourGrid Fresh;
    Grid.Load({{7, 0, "I"}, {-1, 0, "I"}, {0, 24, "I"}, {0, -1, "I"}, {0, 5, ""}});
    for (int R = 0; R < GridRows; ++R)
        for (int H = 0; H < GridHours; ++H) ASSERT_EQ(Grid.Status(R, H), Fresh.Status(R, H));
    EXPECT_EQ(Fresh.Status(0, 0), 0);
    EXPECT_EQ(Fresh.Status(0, 1), 1);
    EXPECT_EQ(Fresh.Status(1, 0), 0) << "cell 24 of the week is 24 mod 3";
}

TEST(HourGridTest, AnUntouchedGridWritesNothingAndAFailedSaveLeavesTheTable) {
    auto DB = TKovalixDB::OpenOrThrow(":memory:");
    THourGrid Grid;
    Grid.Load(DB->GetHourRows());
    EXPECT_EQ(DB->SaveHourRows(Grid.Rows()), 0);
    const std::vector<THourRow> Stored = DB->GetHourRows();
    ASSERT_EQ(Stored.size(), 168u);
    // Two cells changed, the second write refused: neither stays.
    Grid.Press({0, 0});
    Grid.Release();
    Grid.Press({6, 23});
    Grid.Release();
    const auto Exec = [&](const char* SQL) {
        const auto Lock = DB->Guard();
        DB->Exec(SQL);
    };
    Exec("CREATE TEMP TRIGGER REFUSE BEFORE UPDATE ON HOUR WHEN OLD.WEEK_DAY = 0 AND OLD.HOUR_DAY = 23 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(DB->SaveHourRows(Grid.Rows()), Exception);
    EXPECT_EQ(DB->GetHourRows(), Stored);
    Exec("DROP TRIGGER REFUSE");
    EXPECT_EQ(DB->SaveHourRows(Grid.Rows()), 2);
}

TEST(HourGridTest, CellsShareTheirEdgesAndTheHitTestFindsThem) {
    // 40 px of day names, 60 of legend, 241 between them: 10 px a cell; 71 high: 10 px a row.
    const THourGridLayout Layout{{341, 71}, 40, 60};
    EXPECT_EQ(Layout.CellRect(0, 0), (ui::TRect{40, 0, 51, 11}));
    EXPECT_EQ(Layout.CellRect(0, 1), (ui::TRect{50, 0, 61, 11}));
    EXPECT_EQ(Layout.CellRect(6, 23), (ui::TRect{270, 60, 281, 71}));
    struct TCase {
        ui::TPoint Px;
        TGridCell Cell;
    } Cases[] = {
        {{40, 0}, {0, 0}},  {{50, 10}, {0, 0}},  // a shared edge belongs to the first cell
        {{51, 11}, {1, 1}}, {{280, 70}, {6, 23}}, {{39, 5}, {}}, {{281, 5}, {}}, {{100, 71}, {}},
    };
    for (const TCase& C : Cases) EXPECT_EQ(Layout.HitTest(C.Px), C.Cell) << C.Px.X << "," << C.Px.Y;
}

TEST(HourGridTest, ThePainterMarksTheCurrentHourAndPlacesTheLegend) {
    THourGrid Grid;
    Grid.Colours = {0x0000FF, 0x00FF00, 0xFF0000};
    Grid.Move({1, 14});
    THourGridLayout Layout{{600, 200}, 40, 0};
    ui::TRecordingCanvas Canvas(Layout.Client);
    std::array<ui::TRect, HourStatusCount> Legend{};
    THourGridLook Look;
    Look.Font.SizePx = 10;
    // 2026-12-15 is a Tuesday; 14:30.
    const TDateTime Now = EncodeDate(2026, 12, 15) + 14.5 / 24;
    PaintHourGrid(Canvas, Grid, Layout, Look, Now, Legend);
    // "Unmetered" is the widest caption: 9 characters of 6 px.
    EXPECT_EQ(Layout.LegendWidthPx, 54 + 40);
    EXPECT_EQ(Legend[1], (ui::TRect{600 - 94 + 10, 20, 600 - 94 + 30, 35}));
    EXPECT_EQ(LegendBoxAt(Legend, {520, 25}), 1);
    EXPECT_EQ(LegendBoxAt(Legend, {10, 10}), -1);
    // Exactly one black mark, inside Tuesday 14.
    const ui::TRect Cell = Layout.CellRect(1, 14);
    int Marks = 0;
    for (const ui::TCanvasOp& Op : Canvas.Ops())
        if (Op.Kind == ui::TCanvasOp::TKind::Fill && Op.Brush.Color == ui::TColorA{0, 0, 0, 255}) {
            ++Marks;
            const ui::TRectF B = Op.Path.Bounds();
            EXPECT_EQ(B.Left, Cell.Left + 5);
            EXPECT_EQ(B.Top, Cell.Top + 5);
        }
    EXPECT_EQ(Marks, 1);
    const bool SundayNamed =
        std::any_of(Canvas.Ops().begin(), Canvas.Ops().end(), [](const ui::TCanvasOp& Op) { return Op.Text == "Sun"; });
    EXPECT_TRUE(SundayNamed);
    // The hint's two lines, broken where the canvas breaks them.
    const bool HintDrawn = std::any_of(Canvas.Ops().begin(), Canvas.Ops().end(), [](const ui::TCanvasOp& Op) {
        return Op.Text == "Tue 14:00 - 14:59\nUnmetered";
    });
    EXPECT_TRUE(HintDrawn);
}

}  // namespace
}  // namespace kovalix
