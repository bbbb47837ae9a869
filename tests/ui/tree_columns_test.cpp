/*
 * Tests the arithmetic behind a tree's columns, rows and cells. TTreeColumns keeps each column's
 * width, display position and visibility, and every query here is derived from those three: left
 * edges, column and divider hit tests, drop places, spreading a width change, and the stored
 * state. TTreeViewport turns the client size, header height and row height into rows. LayoutCell,
 * LabelRect and CellPartAt place a cell's parts and hit-test them. Most tests start from
 * ThreeColumns, whose display order differs from the order in which the columns were added.
 */
#include "ui/tree_columns.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovalix::ui {
namespace {

// Name 100, Size 50, Date 80, shown as Date, Name, Size.
TTreeColumns ThreeColumns() {
    TTreeColumns C;
    C.Add("Name", 100);
    C.Add("Size", 50, THorzAlign::Right);
    C.Add("Date", 80);
    // Moving Date to display position 0 shifts Name and Size one place right, while the indices
    // stay 0, 1, 2 in the order added.
    C.SetPosition(2, 0);
    return C;
}

TEST(TreeColumnsTest, DisplayOrderAndHiddenColumnsDecideWhereEachColumnLies) {
    TTreeColumns C = ThreeColumns();
    EXPECT_EQ(C.VisibleOrder(), (std::vector<int>{2, 0, 1}));
    // A column's left edge is the sum of the visible widths shown before it: Date 0, Name 80, Size
    // 80 + 100 = 180.
    EXPECT_EQ(C.ColumnLeft(2), 0);
    EXPECT_EQ(C.ColumnLeft(0), 80);
    EXPECT_EQ(C.ColumnLeft(1), 180);
    EXPECT_EQ(C.TotalWidth(), 230);
    // Each column owns its left edge but not its right, so x 79 is still Date and 80 is Name;
    // anything left of 0, or from the total 230 on, is no column.
    const std::pair<int, int> AtX[] = {{-1, NoColumn}, {0, 2},   {79, 2},  {80, 0},
                                       {179, 0},       {180, 1}, {229, 1}, {230, NoColumn}};
    for (const auto& [X, Column] : AtX) EXPECT_EQ(C.ColumnAtX(X), Column) << "x " << X;

    C.SetVisible(0, false);
    // A hidden column has no left edge, and the columns after it close up: Size moves from 180 to
    // 80.
    EXPECT_EQ(C.ColumnLeft(0), -1);
    EXPECT_EQ(C.ColumnLeft(1), 80);
    EXPECT_EQ(C.TotalWidth(), 130);
    EXPECT_EQ(C.ColumnAtX(100), 1);
    EXPECT_EQ(C.Position(0), 1);  // a hidden column keeps its place
    C.SetVisible(0, true);

    // A divider is a column's right edge, hit within the given tolerance: Date's edge at 80 is 2
    // from 82, Name's at 180 is 3 from 177, but 5 from 175.
    EXPECT_EQ(C.DividerAtX(82, 3), 2);
    EXPECT_EQ(C.DividerAtX(177, 3), 0);
    EXPECT_EQ(C.DividerAtX(175, 3), NoColumn);
    C.SetWidth(0, 10);  // edges at 80 and 90: the nearer wins
    // 84 is 4 from Date's edge and 6 from Name's; 86 is the other way round.
    EXPECT_EQ(C.DividerAtX(84, 5), 2);
    EXPECT_EQ(C.DividerAtX(86, 5), 0);
    // Name's lower limit goes to 0 first; the Spread test shows columns stopping at a 10-pixel
    // minimum otherwise.
    C.SetLimits(0, 0, 1000);
    C.SetWidth(0, 0);  // both edges at 80: the empty column stays reachable
    // When two edges share an x, the later column in display order is returned.
    EXPECT_EQ(C.DividerAtX(80, 5), 0);
}

TEST(TreeColumnsTest, ADroppedColumnGoesBeforeTheFirstColumnWhoseMiddleIsRightOfTheDrop) {
    struct TCase {
        int Dragged;
        int X;
        bool HideName;
        int Position;
    };
    // Middles: Date 40, Name 130, Size 205.
    const TCase Cases[] = {
        {1, 10, false, 0},  {1, 100, false, 1}, {1, 500, false, 2}, {2, 300, false, 2},
        {2, 135, false, 1}, {1, 10, true, 0},   {2, 1000, true, 2},
    };
    // Positions are counted with the dragged column taken out. Date dropped at 135 passes Name's
    // middle at 130 and lands before Size, position 1. A hidden Name still holds a position, so
    // Date dropped at the end gets 2.
    for (const TCase& K : Cases) {
        TTreeColumns C = ThreeColumns();
        if (K.HideName) C.SetVisible(0, false);
        EXPECT_EQ(C.DropPosition(K.Dragged, K.X), K.Position) << "column " << K.Dragged << " at " << K.X;
        // The drop mark's place, found without moving the column.
        TTreeColumns Moved = C;
        Moved.SetPosition(K.Dragged, K.Position);
        EXPECT_EQ(C.DropLeft(K.Dragged, K.Position), Moved.ColumnLeft(K.Dragged))
            << "column " << K.Dragged << " at " << K.X;
    }
    TTreeColumns C = ThreeColumns();
    // x 300 is right of every middle, so Date goes last.
    C.SetPosition(2, C.DropPosition(2, 300));
    EXPECT_EQ(C.VisibleOrder(), (std::vector<int>{0, 1, 2}));
}

TEST(TreeColumnsTest, SpreadSharesTheChangeEvenlyWithinEachColumnsLimits) {
    TTreeColumns C = ThreeColumns();
    // 31 pixels over three visible columns is 10 each with 1 left over; Spread returns the part it
    // could not place, here none.
    EXPECT_EQ(C.Spread(31), 0);
    EXPECT_EQ(C[2].WidthPx, 91);  // the odd pixel to the first column shown
    EXPECT_EQ(C[0].WidthPx, 110);
    EXPECT_EQ(C[1].WidthPx, 60);

    TTreeColumns Limited = ThreeColumns();
    // Size may not exceed 55, so it takes only 5; the other columns absorb the rest and the total
    // still grows by the full 30.
    Limited.SetLimits(1, 10, 55);
    EXPECT_EQ(Limited.Spread(30), 0);
    EXPECT_EQ(Limited[1].WidthPx, 55);
    EXPECT_EQ(Limited.TotalWidth(), 260);

    TTreeColumns Shrunk = ThreeColumns();
    Shrunk.SetVisible(1, false);
    // Date can give 70 and Name 90 before both reach the minimum, so only 160 of the 1000 are used
    // and -840 is returned.
    EXPECT_EQ(Shrunk.Spread(-1000), -1000 + 90 + 70);  // down to the 10-pixel minimum, hidden one untouched
    EXPECT_EQ(Shrunk[0].WidthPx, 10);
    EXPECT_EQ(Shrunk[1].WidthPx, 50);
}

TEST(TreeColumnsTest, TheStoredStateKeepsWidthsAt96DpiAndIgnoresABrokenOrder) {
    TTreeColumns C;
    C.Add("Name", 150);
    C.Add("Size", 75);
    C.Add("Date", 120);
    C.SetPosition(2, 0);
    C.SetVisible(1, false);
    // Widths are stored scaled to 96 dpi, so at 144 dpi 150 becomes 100, 75 becomes 50 and 120
    // becomes 80; each entry also keeps its display position and visibility.
    const std::vector<TTreeColumnState> State = C.State(144);
    EXPECT_EQ(State, (std::vector<TTreeColumnState>{{100, 1, true}, {50, 2, false}, {80, 0, true}}));

    TTreeColumns Fresh;
    for (const char* Name : {"Name", "Size", "Date"}) Fresh.Add(Name, 30);
    // Restoring at 96 dpi takes the widths as stored, so reading the state back gives the same
    // entries.
    Fresh.SetState(State, 96);
    EXPECT_EQ(Fresh.State(96), State);

    TTreeColumns Broken;
    for (const char* Name : {"Name", "Size", "Date"}) Broken.Add(Name, 30);
    // Two columns claim position 0, so the positions are dropped and the columns keep the order
    // they were added in, while the widths still apply.
    Broken.SetState({{100, 0, true}, {50, 0, true}, {80, 1, true}}, 96);
    EXPECT_EQ(Broken.VisibleOrder(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Broken[2].WidthPx, 80);
    // Only Name gets an entry: its width and visibility are taken, but position 2 is not applied.
    Broken.SetState({{40, 2, false}}, 96);  // an older program's shorter state
    EXPECT_EQ(Broken[0].WidthPx, 40);
    EXPECT_FALSE(Broken[0].Visible);
    EXPECT_EQ(Broken.Position(0), 0);
}

TEST(TreeColumnsTest, RowsAreFoundAndScrolledIntoViewByArithmetic) {
    TTreeViewport V;
    V.ClientPx = {200, 100};
    V.HeaderHeightPx = 20;
    V.RowHeightPx = 16;
    // (100 - 20) / 16 gives 5 whole rows below the header.
    EXPECT_EQ(V.PageRows(), 5);
    const std::pair<int, int> AtY[] = {{19, -1}, {20, 0}, {35, 0}, {36, 1}, {99, 4}, {100, -1}};
    // Rows start at y 20 and are 16 pixels high, so y 35 is row 0 and 99 is row 4; the header and
    // y 100 give -1. The second argument is the number of rows.
    for (const auto& [Y, Row] : AtY) EXPECT_EQ(V.RowAtY(Y, 50), Row) << "y " << Y;
    V.TopRow = 3;
    EXPECT_EQ(V.RowAtY(20, 50), 3);
    EXPECT_EQ(V.RowAtY(36, 4), -1);  // below the last row
    // Row 4 is one below the top row 3, so it starts at 20 + 16 = 36.
    EXPECT_EQ(V.RowTopPx(4), 36);

    V.TopRow = 10;
    // Rows 10 to 14 are in view. A row above becomes the top row, a row in view changes nothing,
    // and a row below becomes the last row shown: 15 gives 11, and 99 gives 95.
    const std::pair<int, int> Show[] = {{5, 5}, {12, 10}, {14, 10}, {15, 11}, {99, 95}};
    for (const auto& [Row, Top] : Show) EXPECT_EQ(V.TopRowToShow(Row, 100), Top) << "row " << Row;
    // With only 3 rows there is nothing to scroll.
    EXPECT_EQ(V.TopRowToShow(2, 3), 0);
    // The offset can reach the content width minus the 200-pixel client width, and never less than
    // 0.
    EXPECT_EQ(V.MaxOffsetX(150), 0);
    EXPECT_EQ(V.MaxOffsetX(450), 250);
}

TEST(TreeColumnsTest, CellPartsLieWhereTheyArePaintedAndHitTestAccordingly) {
    TTreeMetrics M;
    M.RowHeightPx = 20;
    M.IndentPx = 16;
    M.MarginPx = 4;
    M.SpacingPx = 3;
    M.ButtonSizePx = 9;
    M.CheckSizePx = 13;
    TCellContent Content;
    Content.Level = 1;
    Content.ShowRoot = true;
    Content.HasButton = true;
    Content.HasCheck = true;
    Content.ImageSize = {16, 16};
    // Level 1 with the root shown gives two 16-pixel indent steps, 0 to 32, and the 9-pixel button
    // is centred in the second step. After the 4-pixel margin comes the check box at 36..49, then
    // 3 pixels of spacing and the image at 52..68. The text runs from 71 to 4 pixels short of the
    // right edge.
    const TCellLayout L = LayoutCell(M, {0, 20, 200, 40}, Content);
    EXPECT_EQ(L.Button, (TRect{19, 25, 28, 34}));
    EXPECT_EQ(L.Check, (TRect{36, 23, 49, 36}));
    EXPECT_EQ(L.Image, (TRect{52, 22, 68, 38}));
    EXPECT_EQ(L.Text, (TRect{71, 20, 196, 40}));

    const TRect Left = LabelRect(L, 50, THorzAlign::Left);
    const TRect Right = LabelRect(L, 50, THorzAlign::Right);
    EXPECT_EQ(Left, (TRect{71, 20, 121, 40}));
    EXPECT_EQ(Right, (TRect{146, 20, 196, 40}));
    EXPECT_EQ(LabelRect(L, 500, THorzAlign::Centre), L.Text);  // cut to the room there is
    struct TCase {
        int X;
        TRect Label;
        THitPart Part;
    };
    // The button's hit area begins at 17, left of its painted box. The gap at 50 between the check
    // box and the image counts as left of the label. The room past the label, up to the cell's
    // edge at 200, counts as right of it.
    const TCase Cases[] = {
        {5, Left, THitPart::Indent},         {14, Left, THitPart::Indent},   {17, Left, THitPart::Button},
        {23, Left, THitPart::Button},        {40, Left, THitPart::CheckBox}, {50, Left, THitPart::LeftOfLabel},
        {60, Left, THitPart::Image},         {80, Left, THitPart::Label},    {150, Left, THitPart::RightOfLabel},
        {199, Left, THitPart::RightOfLabel}, {200, Left, THitPart::Nowhere}, {100, Right, THitPart::LeftOfLabel},
        {160, Right, THitPart::Label},
    };
    for (const TCase& K : Cases) EXPECT_EQ(CellPartAt(L, K.Label, {K.X, 30}), K.Part) << "x " << K.X;
    // The bottom edge at y 40 is outside the cell.
    EXPECT_EQ(CellPartAt(L, Left, {80, 40}), THitPart::Nowhere);

    // Another column: no indent, the margin is beside the text.
    TCellContent Plain;
    Plain.MainColumn = false;
    // Outside the main column, the text is inset by the margin on both sides, and a click in that
    // margin counts as left of the label.
    const TCellLayout P = LayoutCell(M, {200, 20, 300, 40}, Plain);
    EXPECT_EQ(P.Text, (TRect{204, 20, 296, 40}));
    EXPECT_EQ(CellPartAt(P, LabelRect(P, 20, THorzAlign::Left), {202, 30}), THitPart::LeftOfLabel);

    // The width a cell needs gives its text exactly the room it measured.
    const int Needed = CellWidthNeeded(M, Content, 50);
    EXPECT_EQ(LayoutCell(M, {0, 0, Needed, 20}, Content).Text.Width(), 50);
    // A 30-pixel cell ends before the text would start at 71.
    EXPECT_TRUE(LayoutCell(M, {0, 0, 30, 20}, Content).Text.IsEmpty());
}

}  // namespace
}  // namespace kovalix::ui
