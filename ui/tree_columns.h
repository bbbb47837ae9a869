#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/geometry.h"
#include "ui/tree_model.h"

// The portable geometry of the virtual tree: its columns (widths, order, visibility, the state a
// program stores), the rows' arithmetic in the client area, and where the parts of a cell lie, so that
// painting and hit testing agree and the native tests can check both. Everything is in device pixels.
namespace kovalix::ui {

struct TTreeColumn {
    std::string Text;
    int WidthPx = 100;
    int MinWidthPx = 10;
    int MaxWidthPx = 10000;
    THorzAlign Alignment = THorzAlign::Left;
    bool Visible = true;
};

// One column as a program stores it: width at 96 dpi, display position, shown or not.
struct TTreeColumnState {
    int WidthDip = 0;
    int Position = 0;
    bool Visible = true;
    bool operator==(const TTreeColumnState&) const = default;
};

// The header as a program stores it, columns by index.
struct TTreeHeaderState {
    std::vector<TTreeColumnState> Columns;
    int SortColumn = NoColumn;
    TSortDirection SortDirection = TSortDirection::Ascending;
    bool operator==(const TTreeHeaderState&) const = default;
};

// Columns by index (creation order) with a display order over all of them, hidden ones included.
// X coordinates are content coordinates: 0 at the left edge of the first visible column.
class TTreeColumns {
public:
    int Add(const std::string& Text, int WidthPx, THorzAlign Alignment = THorzAlign::Left);
    void Delete(int Index);
    void Clear();
    int Count() const { return static_cast<int>(FColumns.size()); }
    bool Valid(int Index) const { return Index >= 0 && Index < Count(); }
    const TTreeColumn& operator[](int Index) const { return FColumns[static_cast<size_t>(Index)]; }

    void SetText(int Index, const std::string& Text);
    // Kept within the column's limits; returns the width set.
    int SetWidth(int Index, int WidthPx);
    void SetLimits(int Index, int MinWidthPx, int MaxWidthPx);
    void SetAlignment(int Index, THorzAlign Alignment);
    void SetVisible(int Index, bool Visible);

    int Position(int Index) const;
    // Moves the column to Position in the display order; the columns between shift by one.
    void SetPosition(int Index, int Position);
    int ColumnAtPosition(int Position) const;
    // Visible columns, left to right.
    std::vector<int> VisibleOrder() const;

    int TotalWidth() const;
    // Left edge of a visible column; -1 for a hidden or unknown one.
    int ColumnLeft(int Index) const;
    int ColumnAtX(int X) const;  // NoColumn beside every column
    // The visible column whose right edge lies within SlackPx of X (the later one where two do: a
    // column shrunk to nothing stays reachable from its right neighbour's edge only by dragging right).
    int DividerAtX(int X, int SlackPx) const;
    // Where Dragged goes when dropped at X: before the first other visible column whose middle is
    // right of X, else after the last one. Returns the new display position.
    int DropPosition(int Dragged, int X) const;
    // The left edge Dragged would have at display Position (as DropPosition gives it), without moving
    // it; -1 for a hidden or unknown column.
    int DropLeft(int Dragged, int Position) const;

    // Changes the visible columns' total width by DeltaPx, spread evenly within their limits; returns
    // the part that no column could take.
    int Spread(int DeltaPx);
    void Rescale(int OldDpi, int NewDpi);

    std::vector<TTreeColumnState> State(int Dpi) const;
    // Applies a stored state to the columns that exist. Widths are clamped; an order that is not a
    // permutation of the present columns is ignored (the rest still applies).
    void SetState(const std::vector<TTreeColumnState>& State, int Dpi);

private:
    std::vector<TTreeColumn> FColumns;
    std::vector<int> FOrder;  // column indexes by display position
};

// Pixel sizes of a tree at its DPI and font.
struct TTreeMetrics {
    int RowHeightPx = 18;
    int HeaderHeightPx = 0;  // 0 when the header is hidden
    int IndentPx = 18;       // per level, and the room of an expand button
    int MarginPx = 4;        // inside each cell at both ends
    int SpacingPx = 4;       // between the check box, the image and the text
    int ButtonSizePx = 9;
    int CheckSizePx = 13;
};

// The scrolled client area: rows below the header, whole rows from TopRow on.
struct TTreeViewport {
    TSize ClientPx;
    int HeaderHeightPx = 0;
    int RowHeightPx = 18;
    int TopRow = 0;
    int OffsetXPx = 0;  // horizontal scroll

    // Rows that fit whole below the header (at least one).
    int PageRows() const;
    // The row under a client Y; -1 on the header, past the last row or for no rows.
    int RowAtY(int Y, int RowCount) const;
    int RowTopPx(int Row) const { return HeaderHeightPx + (Row - TopRow) * RowHeightPx; }
    int MaxTopRow(int RowCount) const;
    // The top row that brings Row into view moving as little as possible.
    int TopRowToShow(int Row, int RowCount) const;
    int MaxOffsetX(int ContentWidthPx) const;
    // A content X in client coordinates and back.
    int ClientX(int ContentX) const { return ContentX - OffsetXPx; }
    int ContentX(int ClientX) const { return ClientX + OffsetXPx; }
};

// What a cell shows besides its text.
struct TCellContent {
    bool MainColumn = true;  // the column that carries the tree: indent, button, check box
    int Level = 0;
    bool ShowRoot = false;  // top-level nodes get a button column of their own
    bool HasButton = false;
    bool HasCheck = false;
    TSize ImageSize;  // empty: no image
};

// Where the parts of one cell lie; absent parts are empty rectangles.
struct TCellLayout {
    TRect Cell;
    TRect Button;
    TRect Check;
    TRect Image;
    TRect Text;           // the room the text may take
    int IndentRight = 0;  // end of the indent (and button) area; the cell's left edge outside the main column
};

TCellLayout LayoutCell(const TTreeMetrics& M, TRect Cell, const TCellContent& Content);
// The part of Layout.Text that a text of TextWidthPx covers with that alignment.
TRect LabelRect(const TCellLayout& Layout, int TextWidthPx, THorzAlign Alignment);
// The width a cell needs to show its content and a text of TextWidthPx whole.
int CellWidthNeeded(const TTreeMetrics& M, const TCellContent& Content, int TextWidthPx);

enum class THitPart : std::uint8_t {
    Nowhere,  // outside every row and column
    Header,
    Indent,  // left of the button or the content in the main column
    Button,
    CheckBox,
    Image,
    Label,         // on the text
    LeftOfLabel,   // in the cell before a centred or right-aligned text
    RightOfLabel,  // in the cell after the text
};

// Which part of a cell laid out as Layout a point falls on (the point lies in the cell's row).
THitPart CellPartAt(const TCellLayout& Layout, TRect Label, TPoint P);

}  // namespace kovalix::ui
