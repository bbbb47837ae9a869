/*
 * Keeps the bookkeeping for a tree view's columns: the widths, per-column limits and visibility,
 * indexed by column. FOrder maps each display position to a column index and stays a permutation
 * of 0..Count()-1 through Add, Delete, SetPosition and SetState. The X-axis queries walk FOrder
 * and skip hidden columns, so every left edge is the sum of the visible widths shown before it.
 * Free functions then do the row viewport arithmetic and lay out and hit-test one cell: indent,
 * expand button, check box, image and text.
 */
#include "ui/tree_columns.h"

#include <algorithm>
#include <cstdlib>

namespace kovalix::ui {

namespace {

int MulDivRound(int Value, int Num, int Den) {
    const long long N = static_cast<long long>(Value) * Num;
    return static_cast<int>(N >= 0 ? (N + Den / 2) / Den : -((-N + Den / 2) / Den));
}

}  // namespace

// ---- Columns --------------------------------------------------------------------------------------

int TTreeColumns::Add(const std::string& Text, int WidthPx, THorzAlign Alignment) {
    TTreeColumn C;
    C.Text = Text;
    C.Alignment = Alignment;
    // The new column keeps its default limits, so only its width is clamped here.
    C.WidthPx = std::clamp(WidthPx, C.MinWidthPx, C.MaxWidthPx);
    FColumns.push_back(C);
    // A new column goes to the end of the display order.
    const int Index = Count() - 1;
    FOrder.push_back(Index);
    return Index;
}

void TTreeColumns::Delete(int Index) {
    if (!Valid(Index)) return;
    FColumns.erase(FColumns.begin() + Index);
    // Removes the index from the order and shifts later indexes down so the order stays a
    // permutation. For example, order {2,0,1} with column 0 deleted becomes {2,1} and then {1,0}.
    FOrder.erase(std::find(FOrder.begin(), FOrder.end(), Index));
    for (int& I : FOrder)
        if (I > Index) --I;
}

void TTreeColumns::Clear() {
    FColumns.clear();
    FOrder.clear();
}

void TTreeColumns::SetText(int Index, const std::string& Text) {
    if (Valid(Index)) FColumns[static_cast<size_t>(Index)].Text = Text;
}

int TTreeColumns::SetWidth(int Index, int WidthPx) {
    if (!Valid(Index)) return 0;
    TTreeColumn& C = FColumns[static_cast<size_t>(Index)];
    // The upper bound is at least MinWidthPx, so std::clamp always gets lo <= hi.
    C.WidthPx = std::clamp(WidthPx, C.MinWidthPx, std::max(C.MinWidthPx, C.MaxWidthPx));
    return C.WidthPx;
}

void TTreeColumns::SetLimits(int Index, int MinWidthPx, int MaxWidthPx) {
    if (!Valid(Index)) return;
    TTreeColumn& C = FColumns[static_cast<size_t>(Index)];
    C.MinWidthPx = std::max(0, MinWidthPx);
    C.MaxWidthPx = std::max(C.MinWidthPx, MaxWidthPx);
    // Re-clamps the current width into the new limits.
    SetWidth(Index, C.WidthPx);
}

void TTreeColumns::SetAlignment(int Index, THorzAlign Alignment) {
    if (Valid(Index)) FColumns[static_cast<size_t>(Index)].Alignment = Alignment;
}

void TTreeColumns::SetVisible(int Index, bool Visible) {
    if (Valid(Index)) FColumns[static_cast<size_t>(Index)].Visible = Visible;
}

// Returns the display slot of a column index, or -1 when the index is not in the order.
int TTreeColumns::Position(int Index) const {
    const auto It = std::find(FOrder.begin(), FOrder.end(), Index);
    return It == FOrder.end() ? -1 : static_cast<int>(It - FOrder.begin());
}

void TTreeColumns::SetPosition(int Index, int NewPosition) {
    if (!Valid(Index)) return;
    // After the erase there are Count()-1 entries, so a position of Count()-1 inserts at the end.
    NewPosition = std::clamp(NewPosition, 0, Count() - 1);
    FOrder.erase(FOrder.begin() + Position(Index));
    FOrder.insert(FOrder.begin() + NewPosition, Index);
}

int TTreeColumns::ColumnAtPosition(int Pos) const {
    return Pos >= 0 && Pos < Count() ? FOrder[static_cast<size_t>(Pos)] : NoColumn;
}

std::vector<int> TTreeColumns::VisibleOrder() const {
    std::vector<int> Result;
    Result.reserve(FOrder.size());
    for (int Index : FOrder)
        if (FColumns[static_cast<size_t>(Index)].Visible) Result.push_back(Index);
    return Result;
}

int TTreeColumns::TotalWidth() const {
    int Sum = 0;
    for (const TTreeColumn& C : FColumns)
        if (C.Visible) Sum += C.WidthPx;
    return Sum;
}

int TTreeColumns::ColumnLeft(int Index) const {
    // Hidden or invalid columns have no left edge.
    if (!Valid(Index) || !FColumns[static_cast<size_t>(Index)].Visible) return -1;
    int X = 0;
    for (int I : FOrder) {
        if (I == Index) return X;
        if (FColumns[static_cast<size_t>(I)].Visible) X += FColumns[static_cast<size_t>(I)].WidthPx;
    }
    return -1;
}

// Right edges are exclusive. With widths 100 and 50, X = 100 falls in the second visible column.
int TTreeColumns::ColumnAtX(int X) const {
    if (X < 0) return NoColumn;
    int Right = 0;
    for (int I : FOrder) {
        const TTreeColumn& C = FColumns[static_cast<size_t>(I)];
        if (!C.Visible) continue;
        Right += C.WidthPx;
        if (X < Right) return I;
    }
    return NoColumn;
}

// Finds the visible column whose right edge is nearest X, within SlackPx. Because the test uses
// <=, a tie goes to the later column in display order. With widths 100 and 0, X = 100 picks the
// zero-width column.
int TTreeColumns::DividerAtX(int X, int SlackPx) const {
    int Best = NoColumn;
    int BestDistance = SlackPx + 1;
    int Right = 0;
    for (int I : FOrder) {
        const TTreeColumn& C = FColumns[static_cast<size_t>(I)];
        if (!C.Visible) continue;
        Right += C.WidthPx;
        const int Distance = std::abs(X - Right);
        if (Distance <= BestDistance && Distance <= SlackPx) {
            Best = I;
            BestDistance = Distance;
        }
    }
    return Best;
}

// Gives the display position for Dragged among the other columns, found from where X falls against
// their middles. Example: A, B and C are each 100 wide, A is dragged and X = 160. B's middle is
// 150, which is not past X. C's middle is 250, which is, so the result is 1, and SetPosition(A, 1)
// gives B, A, C.
int TTreeColumns::DropPosition(int Dragged, int X) const {
    if (!Valid(Dragged)) return -1;
    // Positions count without Dragged; the middles are those of the current layout, Dragged included.
    int Position = 0;
    int AfterLastVisible = -1;
    int Left = 0;
    for (int I : FOrder) {
        const TTreeColumn& C = FColumns[static_cast<size_t>(I)];
        if (I != Dragged) {
            if (C.Visible) {
                if (Left + C.WidthPx / 2 > X) return Position;
                AfterLastVisible = Position + 1;
            }
            ++Position;
        }
        if (C.Visible) Left += C.WidthPx;
    }
    // Past every middle, the drop lands just after the last visible column, ahead of any trailing
    // hidden ones. With no other visible column it lands at the end.
    return AfterLastVisible < 0 ? Position : AfterLastVisible;
}

// The x at which Dragged would start if placed at Position: the visible widths of the first
// Position other columns.
int TTreeColumns::DropLeft(int Dragged, int Position) const {
    if (!Valid(Dragged) || !FColumns[static_cast<size_t>(Dragged)].Visible) return -1;
    int Left = 0;
    int K = 0;
    for (int I : FOrder) {
        if (I == Dragged) continue;
        if (K++ >= Position) break;
        if (FColumns[static_cast<size_t>(I)].Visible) Left += FColumns[static_cast<size_t>(I)].WidthPx;
    }
    return Left;
}

// Shares DeltaPx among the visible columns in rounds and returns the part no column could take.
// Each round gives Left / N to each column, and one more unit to each of the first |Left % N|
// columns. Example: 10 over 3 columns gives 4, 3, 3, and -10 gives -4, -3, -3, since division
// truncates toward zero.
int TTreeColumns::Spread(int DeltaPx) {
    std::vector<int> Active = VisibleOrder();
    int Left = DeltaPx;
    while (Left != 0 && !Active.empty()) {
        const int N = static_cast<int>(Active.size());
        const int Share = Left / N;
        const int Extra = std::abs(Left % N);
        const int Unit = Left > 0 ? 1 : -1;
        int Given = 0;
        std::vector<int> Next;
        for (int K = 0; K < N; ++K) {
            TTreeColumn& C = FColumns[static_cast<size_t>(Active[static_cast<size_t>(K)])];
            const int Want = Share + (K < Extra ? Unit : 0);
            const int Old = C.WidthPx;
            C.WidthPx = std::clamp(Old + Want, C.MinWidthPx, std::max(C.MinWidthPx, C.MaxWidthPx));
            Given += C.WidthPx - Old;
            // Only columns that took their whole share stay in the next round; a column stopped by
            // a limit drops out.
            if (C.WidthPx - Old == Want) Next.push_back(Active[static_cast<size_t>(K)]);
        }
        Left -= Given;
        // Ends the loop once no column can change.
        if (Given == 0) break;
        Active.swap(Next);
    }
    return Left;
}

void TTreeColumns::Rescale(int OldDpi, int NewDpi) {
    if (OldDpi <= 0 || NewDpi <= 0 || OldDpi == NewDpi) return;
    for (TTreeColumn& C : FColumns) {
        // The limits scale too, so the width is clamped against the new limits.
        C.MinWidthPx = MulDivRound(C.MinWidthPx, NewDpi, OldDpi);
        C.MaxWidthPx = MulDivRound(C.MaxWidthPx, NewDpi, OldDpi);
        C.WidthPx =
            std::clamp(MulDivRound(C.WidthPx, NewDpi, OldDpi), C.MinWidthPx, std::max(C.MinWidthPx, C.MaxWidthPx));
    }
}

// Saves one entry per column index: the width in DIPs at DefaultDpi, the display position and the
// visibility.
std::vector<TTreeColumnState> TTreeColumns::State(int Dpi) const {
    std::vector<TTreeColumnState> Result;
    Result.reserve(FColumns.size());
    for (int I = 0; I < Count(); ++I) {
        const TTreeColumn& C = FColumns[static_cast<size_t>(I)];
        Result.push_back({MulDivRound(C.WidthPx, DefaultDpi, Dpi), Position(I), C.Visible});
    }
    return Result;
}

void TTreeColumns::SetState(const std::vector<TTreeColumnState>& State, int Dpi) {
    // Widths and visibility are applied for as many columns as both sides have.
    const int N = std::min(Count(), static_cast<int>(State.size()));
    for (int I = 0; I < N; ++I) {
        const TTreeColumnState& S = State[static_cast<size_t>(I)];
        FColumns[static_cast<size_t>(I)].Visible = S.Visible;
        // A width of zero or less keeps the current width.
        if (S.WidthDip > 0) SetWidth(I, ScaleDip(S.WidthDip, Dpi));
    }
    // The order is restored only when the counts match.
    if (static_cast<int>(State.size()) != Count()) return;
    std::vector<int> Order(FColumns.size(), -1);
    for (int I = 0; I < Count(); ++I) {
        const int P = State[static_cast<size_t>(I)].Position;
        // An out-of-range or repeated position leaves the order as it was. The widths already set
        // stay.
        if (P < 0 || P >= Count() || Order[static_cast<size_t>(P)] != -1) return;
        Order[static_cast<size_t>(P)] = I;
    }
    FOrder.swap(Order);
}

// ---- Rows -----------------------------------------------------------------------------------------

int TTreeViewport::PageRows() const {
    // Full rows below the header, and never fewer than 1. For example, client 300, header 20 and
    // rows of 18 give 280 / 18 = 15.
    if (RowHeightPx <= 0) return 1;
    return std::max(1, (ClientPx.Height - HeaderHeightPx) / RowHeightPx);
}

int TTreeViewport::RowAtY(int Y, int RowCount) const {
    // The header, anything below the client area, and rows past the last one give -1.
    if (Y < HeaderHeightPx || Y >= ClientPx.Height || RowHeightPx <= 0) return -1;
    const int Row = TopRow + (Y - HeaderHeightPx) / RowHeightPx;
    return Row < RowCount ? Row : -1;
}

int TTreeViewport::MaxTopRow(int RowCount) const { return std::max(0, RowCount - PageRows()); }

// Scrolls as little as needed to bring Row into view. For example, TopRow 10, 15 page rows and Row
// 30 give 30 - 15 + 1 = 16.
int TTreeViewport::TopRowToShow(int Row, int RowCount) const {
    int Top = TopRow;
    if (Row < Top)
        Top = Row;
    else if (Row >= Top + PageRows())
        Top = Row - PageRows() + 1;
    return std::clamp(Top, 0, MaxTopRow(RowCount));
}

int TTreeViewport::MaxOffsetX(int ContentWidthPx) const { return std::max(0, ContentWidthPx - ClientPx.Width); }

// ---- Cells ----------------------------------------------------------------------------------------

namespace {

// Centres the box vertically in Row; the horizontal position is taken as given.
TRect CentredIn(TRect Row, int Left, int Width, int Height) {
    const int Top = Row.Top + (Row.Height() - Height) / 2;
    return {Left, Top, Left + Width, Top + Height};
}

int IndentWidth(const TTreeMetrics& M, const TCellContent& C) {
    // Only the main column is indented; ShowRoot adds one level.
    return C.MainColumn ? (C.Level + (C.ShowRoot ? 1 : 0)) * M.IndentPx : 0;
}

}  // namespace

TCellLayout LayoutCell(const TTreeMetrics& M, TRect Cell, const TCellContent& Content) {
    TCellLayout L;
    L.Cell = Cell;
    const int Indent = IndentWidth(M, Content);
    L.IndentRight = std::min(Cell.Left + Indent, Cell.Right);
    // The button is centred in the last indent slot. For example, IndentPx 16 at level 2 with
    // ShowRoot gives an Indent of 48. The slot then starts at Cell.Left + 32, and a 9-pixel button
    // starts 3 pixels into it.
    if (Content.MainColumn && Content.HasButton && Indent > 0) {
        const int SlotLeft = Cell.Left + Indent - M.IndentPx;
        const int Left = SlotLeft + (M.IndentPx - M.ButtonSizePx) / 2;
        L.Button = CentredIn(Cell, Left, M.ButtonSizePx, M.ButtonSizePx).Intersect(Cell);
    }
    int X = Cell.Left + Indent + M.MarginPx;
    if (Content.MainColumn && Content.HasCheck) {
        L.Check = CentredIn(Cell, X, M.CheckSizePx, M.CheckSizePx).Intersect(Cell);
        X += M.CheckSizePx + M.SpacingPx;
    }
    if (Content.ImageSize.Width > 0 && Content.ImageSize.Height > 0) {
        L.Image = CentredIn(Cell, X, Content.ImageSize.Width, Content.ImageSize.Height).Intersect(Cell);
        X += Content.ImageSize.Width + M.SpacingPx;
    }
    const int Right = Cell.Right - M.MarginPx;
    // With no room left, Text stays empty.
    if (X < Right) L.Text = {X, Cell.Top, Right, Cell.Bottom};
    return L;
}

TRect LabelRect(const TCellLayout& Layout, int TextWidthPx, THorzAlign Alignment) {
    const TRect& T = Layout.Text;
    if (T.IsEmpty() || TextWidthPx <= 0) return {};
    // Text wider than the text area is cut to that area, then aligned within it.
    const int W = std::min(TextWidthPx, T.Width());
    int Left = T.Left;
    if (Alignment == THorzAlign::Right)
        Left = T.Right - W;
    else if (Alignment == THorzAlign::Centre)
        Left = T.Left + (T.Width() - W) / 2;
    return {Left, T.Top, Left + W, T.Bottom};
}

int CellWidthNeeded(const TTreeMetrics& M, const TCellContent& Content, int TextWidthPx) {
    // Matches the steps of LayoutCell, counting the margin on both sides.
    int W = IndentWidth(M, Content) + 2 * M.MarginPx + std::max(0, TextWidthPx);
    if (Content.MainColumn && Content.HasCheck) W += M.CheckSizePx + M.SpacingPx;
    if (Content.ImageSize.Width > 0 && Content.ImageSize.Height > 0) W += Content.ImageSize.Width + M.SpacingPx;
    return W;
}

THitPart CellPartAt(const TCellLayout& Layout, TRect Label, TPoint P) {
    if (!Layout.Cell.Contains(P)) return THitPart::Nowhere;
    // The button is small: a little slack around it, within the cell.
    if (!Layout.Button.IsEmpty() && Layout.Button.Inflate(2, 2).Intersect(Layout.Cell).Contains(P))
        return THitPart::Button;
    if (Layout.Check.Contains(P)) return THitPart::CheckBox;
    if (Layout.Image.Contains(P)) return THitPart::Image;
    if (Label.Contains(P)) return THitPart::Label;
    if (P.X < Layout.IndentRight) return THitPart::Indent;
    // Points past the indent that fall on no part count as left or right of where the label
    // starts. When there is no label, that point is the text area's left edge, or the cell's right
    // edge if there is no text area.
    const int TextStart = Label.IsEmpty() ? (Layout.Text.IsEmpty() ? Layout.Cell.Right : Layout.Text.Left) : Label.Left;
    return P.X < TextStart ? THitPart::LeftOfLabel : THitPart::RightOfLabel;
}

}  // namespace kovalix::ui
