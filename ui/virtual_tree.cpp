/*
 * Draws and drives a tree-list control whose nodes come from the tree model's hooks, with optional
 * sortable, resizable and movable columns under a themed header. Option and font setters feed
 * RecalcMetrics, whose pixel sizes are shared by the viewport, hit testing and painting.
 * Structural changes only mark the scroll bars stale and invalidate; the next Paint settles the
 * scroll ranges before it draws. Paint renders the rows into a top-down DIB back buffer, blends
 * images and handler drawing into it as premultiplied pixels, reuses a cached header band, and
 * then copies the update rectangle to the window. Mouse input runs through a small state machine
 * in FMouseState (row press, header press, header drag, column resize) that holds the capture, and
 * keys map onto the model's navigation, selection and expansion.
 */
#include "ui/virtual_tree.h"

#include <vssym32.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/clock.h"
#include "base/main_queue.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/image_list.h"
#include "ui/menus.h"

namespace kovalix::ui {

namespace {

RECT ToRect(const TRect& R) { return {R.Left, R.Top, R.Right, R.Bottom}; }

// Only Right and Centre get their own flag; Left, and any other value, draws left-aligned.
UINT DrawTextAlign(THorzAlign A) {
    return A == THorzAlign::Right ? DT_RIGHT : A == THorzAlign::Centre ? DT_CENTER : DT_LEFT;
}

// Blends Top over Bottom per channel with weight Amount out of 255, rounded to nearest. For
// example, a Bottom channel of 255, a Top channel of 0 and Amount 40 give (255*215 + 0 + 127)/255
// = 215. Only the three colour bytes are rebuilt, so the high byte of either COLORREF never
// reaches the result.
COLORREF Mix(COLORREF Bottom, COLORREF Top, int Amount) {
    const auto Channel = [&](int Shift) {
        const int B = Bottom >> Shift & 255, T = Top >> Shift & 255;
        return static_cast<COLORREF>((B * (255 - Amount) + T * Amount + 127) / 255) << Shift;
    };
    return Channel(0) | Channel(8) | Channel(16);
}

// Replaces the DC's clip instead of narrowing it. The region is reset first, so each cell or row
// gets exactly its own rectangle and never the intersection with whatever was clipped before.
void ClipTo(HDC Dc, const TRect& R) {
    SelectClipRgn(Dc, nullptr);
    IntersectClipRect(Dc, R.Left, R.Top, R.Right, R.Bottom);
}

}  // namespace

// Hands out the tree's overlay canvas prepared for this cell: the overlay is sized to the back
// buffer, the cell is cleared on first use, and the clip is set to the cell.
TCanvas& TCellPaintArgs::Canvas() { return FTree->CellCanvas(*this); }

// ---- Life ---------------------------------------------------------------------------------------

TVirtualTree::TVirtualTree(TWindow* Parent) : TControl(Parent) {
    // Metrics are computed here already, so row height, header height and hit geometry answer
    // sensibly before any window exists; InitializeHandle recomputes them once the handle is
    // there.
    SetTabStop(true);
    SetBoundsDip(0, 0, 200, 150);
    RecalcMetrics();
}

TVirtualTree::~TVirtualTree() {
    // The window goes first, while this object is whole; then the owner frees its nodes' data.
    DestroyHandle();
    try {
        Clear();
    } catch (...) {
        // A failing free handler must not escape a destructor; its node is gone regardless.
    }
    // The image list is held through a weak reference. Unregistering stops its change callback,
    // which captures this, from running on a destroyed tree.
    if (TImageList* List = FImages.Get()) List->RemoveChangeListeners(this);
    // The canvas drawn on the overlay bitmap is released before the GDI surfaces and the measuring
    // DC are freed.
    FOverlayCanvas.reset();
    FreeBackBuffer();
    // The measuring DC is created lazily by RecalcMetrics and lives as long as the tree.
    if (FMeasureDc) DeleteDC(FMeasureDc);
}

// The client edge is the only optional style here; SetBorder toggles the same bit on a live
// window.
TCreateArgs TVirtualTree::CreateArgs() {
    TCreateArgs Args;
    Args.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    if (FBorder) Args.ExStyle = WS_EX_CLIENTEDGE;
    return Args;
}

void TVirtualTree::InitializeHandle() {
    // The base class creates the window state first; themes can only be opened against a real
    // handle.
    TControl::InitializeHandle();
    OpenThemes();
    // Metrics are measured again now that the window exists. The scroll bars are marked stale and
    // refreshed directly, because UpdateScrollBars does nothing without a handle.
    RecalcMetrics();
    FScrollStale = true;
    UpdateScrollBars();
}

void TVirtualTree::HandleDestroying() {
    // Theme handles belong to the window and are closed with it. Releasing the capture and
    // resetting FMouseState ensures no press, drag or resize survives into a recreated window.
    CloseThemes();
    if (GetCapture() == FHandle) ReleaseCapture();
    FMouseState = TMouseState::None;
}

void TVirtualTree::OpenThemes() {
    // Closing first lets WM_THEMECHANGED call this again without leaking handles. Each
    // OpenThemeData may return null when theming is off; the painters then fall back to classic
    // drawing.
    CloseThemes();
    if (!FHandle) return;
    FButtonTheme = OpenThemeData(FHandle, L"BUTTON");
    FHeaderTheme = OpenThemeData(FHandle, L"HEADER");
    FTreeTheme = OpenThemeData(FHandle, L"TREEVIEW");
}

void TVirtualTree::CloseThemes() {
    // Each handle is closed only when set and then nulled, so calling this twice, or after
    // HandleDestroying, does nothing harmful.
    for (HTHEME* Theme : {&FButtonTheme, &FHeaderTheme, &FTreeTheme}) {
        if (*Theme) CloseThemeData(*Theme);
        *Theme = nullptr;
    }
}

// ---- Options and metrics ------------------------------------------------------------------------

void TVirtualTree::SetOptions(const TVirtualTreeOptions& Value) {
    // The whole option set is replaced at once. MultiSelect is forwarded to its own setter, and
    // metrics are recalculated because HeaderVisible decides whether the header has any height.
    FOptions = Value;
    SetMultiSelect(Value.MultiSelect);
    RecalcMetrics();
    StructureChanged();
}

void TVirtualTree::SetMainColumn(int Index) {
    // Negative values become 0. The index is not checked against the column count; CellContent
    // treats column 0 as the main one whenever there are no columns.
    FMainColumn = std::max(0, Index);
    StructureChanged();
}

void TVirtualTree::SetRowHeightDip(int Value) {
    // 0 means automatic: RecalcMetrics then fits the row to the font, the image list and the check
    // box.
    FRowHeightDip = std::max(0, Value);
    RecalcMetrics();
    StructureChanged();
}

void TVirtualTree::SetHeaderHeightDip(int Value) {
    // 0 means automatic: the header height follows its font plus 8 DIP.
    FHeaderHeightDip = std::max(0, Value);
    RecalcMetrics();
    StructureChanged();
}

void TVirtualTree::SetIndentDip(int Value) {
    FIndentDip = std::max(0, Value);
    RecalcMetrics();
    StructureChanged();
}

void TVirtualTree::SetHeaderFont(const TControlFont& Value) {
    // An empty Family or a SizePt of 0 or less is taken from the control font by
    // EffectiveHeaderFont, which RecalcMetrics calls.
    FHeaderFont = Value;
    RecalcMetrics();
    StructureChanged();
}

TControlFont TVirtualTree::EffectiveHeaderFont() {
    // An empty Family and a non-positive SizePt together mean no header font at all, so the body
    // font is used whole, including fields set only on FHeaderFont. Otherwise only the two unset
    // parts are filled in: a header font with SizePt 11 and no family keeps its own other fields
    // and borrows the body's family.
    if (FHeaderFont.Family.empty() && FHeaderFont.SizePt <= 0) return FBaseFont;
    TControlFont F = FHeaderFont;
    if (F.Family.empty()) F.Family = FBaseFont.Family;
    if (F.SizePt <= 0) F.SizePt = FBaseFont.SizePt;
    return F;
}

void TVirtualTree::SetBorder(bool Value) {
    // The style is stored even without a window; CreateArgs applies it when the handle is made.
    if (FBorder == Value) return;
    FBorder = Value;
    if (!FHandle) return;
    const LONG_PTR Ex = GetWindowLongPtrW(FHandle, GWL_EXSTYLE);
    SetWindowLongPtrW(FHandle, GWL_EXSTYLE, Value ? (Ex | WS_EX_CLIENTEDGE) : (Ex & ~WS_EX_CLIENTEDGE));
    // SWP_FRAMECHANGED makes Windows recalculate and repaint the non-client area, which is the
    // only way the new client edge shows up and the client size changes.
    SetWindowPos(FHandle, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TVirtualTree::SetImages(TImageList* Value) {
    if (Value == FImages.Get()) return;
    // The listener is removed from the old list before the new one is stored, so a list that is no
    // longer used cannot repaint this tree.
    if (TImageList* Old = FImages.Get()) Old->RemoveChangeListeners(this);
    FImages = TWeakRef<TImageList>(Value);
    if (Value) {
        // Any change to the list can change its image size, which feeds the row height, so the
        // callback recalculates metrics and marks the layout stale.
        Value->AddChangeListener(this, [this] {
            RecalcMetrics();
            StructureChanged();
        });
    }
    RecalcMetrics();
    StructureChanged();
}

// Sizes come from the font at the tree's DPI: the row fits the text, the images and a check box.
void TVirtualTree::RecalcMetrics() {
    const int D = Dpi();
    // The control font and its handle are cached along with the DPI they were made for;
    // MeasureTextPx and UseFont reuse FFontHandle whenever a style asks for the base font.
    FBaseFont = EffectiveFont();
    FFontHandle = FontHandle(FBaseFont, D);
    FFontDpi = D;
    // Forgets UseFont's one-entry cache of a non-base font, whose handle may have been made at the
    // previous DPI or for the previous font.
    FLastFontHandle = nullptr;
    if (!FMeasureDc) FMeasureDc = CreateCompatibleDC(nullptr);
    int TextHeight = FontHeightPx(FFontHandle);
    // Falls back to 16 DIP when the font cannot be measured, so rows never collapse to the padding
    // alone.
    if (TextHeight <= 0) TextHeight = ScaleDip(16, D);
    int HeaderTextHeight = TextHeight;
    FHeaderFontUsed = EffectiveHeaderFont();
    // The header font is measured only when it differs from the body font; otherwise the body text
    // height serves for both.
    if (!(FHeaderFontUsed == FBaseFont)) {
        if (const int H = FontHeightPx(FontHandle(FHeaderFontUsed, D)); H > 0) HeaderTextHeight = H;
    }
    const TSize Image = ImageSizeOf(Images());
    FMetrics.CheckSizePx = ScaleDip(13, D);
    // The OR sets the lowest bit, turning an even size into the next odd one: at 192 dpi, 9 DIP
    // becomes 18 pixels, and 18 | 1 gives 19.
    FMetrics.ButtonSizePx = ScaleDip(9, D) | 1;  // odd, so the plus sits on a pixel centre
    FMetrics.IndentPx = ScaleDip(FIndentDip, D);
    FMetrics.MarginPx = ScaleDip(4, D);
    FMetrics.SpacingPx = ScaleDip(3, D);
    // A fixed row height wins. Otherwise the tallest of the text, image and check box needs
    // decides: at 96 dpi, taking DIP as pixels, a 15 px font with 16 px images gives max(15 + 4,
    // 16 + 2, 13 + 3) = 19.
    FMetrics.RowHeightPx = FRowHeightDip > 0 ? ScaleDip(FRowHeightDip, D)
                                             : std::max({TextHeight + ScaleDip(4, D), Image.Height + ScaleDip(2, D),
                                                         FMetrics.CheckSizePx + ScaleDip(3, D)});
    // A hidden header has height 0, which Viewport, HitTest and Paint all read as having no header
    // band.
    FMetrics.HeaderHeightPx = !FOptions.HeaderVisible ? 0
                              : FHeaderHeightDip > 0  ? ScaleDip(FHeaderHeightDip, D)
                                                      : HeaderTextHeight + ScaleDip(8, D);
}

void TVirtualTree::Resized() {
    TControl::Resized();
    // A new client size changes the page size, the scroll ranges and the auto-size column, so the
    // scroll state is refreshed at once and the whole client repainted.
    FScrollStale = true;
    UpdateScrollBars();
    if (FHandle) InvalidateRect(FHandle, nullptr, FALSE);
}

void TVirtualTree::DpiChanged(int OldDpi) {
    // Before the base call, which ends in FontMetricsChanged: the new layout needs the new widths.
    FColumns.Rescale(OldDpi, Dpi());
    TControl::DpiChanged(OldDpi);
}

TTreeViewport TVirtualTree::Viewport() {
    // A value snapshot of the scroll state and client size; callers take a fresh one after
    // anything that scrolls or resizes.
    TTreeViewport V;
    V.ClientPx = ClientSizePx();
    V.HeaderHeightPx = FMetrics.HeaderHeightPx;
    V.RowHeightPx = FMetrics.RowHeightPx;
    V.TopRow = FTopRow;
    V.OffsetXPx = FOffsetX;
    return V;
}

int TVirtualTree::PageRows() { return Viewport().PageRows(); }

// Without columns the content is exactly as wide as the client, so there is nothing to scroll
// sideways.
int TVirtualTree::ContentWidth() { return ColumnCount() > 0 ? FColumns.TotalWidth() : ClientSizePx().Width; }

TRect TVirtualTree::ColumnSpanPx(int Column) {
    // Only the horizontal extent is filled in; Top and Bottom stay 0. Without columns the single
    // span covers the client width.
    if (ColumnCount() == 0) return {0, 0, ClientSizePx().Width, 0};
    const int Left = FColumns.ColumnLeft(Column);
    // A column for which ColumnLeft reports a negative position yields the empty default rect,
    // which GetDisplayRect recognises by its zero Right.
    if (Left < 0) return {};
    return {Left - FOffsetX, 0, Left - FOffsetX + FColumns[Column].WidthPx, 0};
}

// Into FPaintColumns, whose capacity stays: a paint allocates nothing once warm. The spans are
// measured once here instead of per row. After EnsureBackBuffer: the implicit column spans FMemSize.
void TVirtualTree::PaintColumns() {
    FPaintColumns.clear();
    if (ColumnCount() == 0) {
        // The single pseudo-column 0 covers the whole back buffer, and so the whole client width.
        FPaintColumns.push_back({0, 0, FMemSize.Width});
        return;
    }
    // Spans start at minus the horizontal offset, so they are in client pixels, ready for painting
    // and hit comparison.
    int Left = -FOffsetX;
    for (int Pos = 0; Pos < ColumnCount(); ++Pos) {
        const int Index = FColumns.ColumnAtPosition(Pos);
        // Hidden columns take no room, and the following columns close up against the previous
        // visible one.
        if (!FColumns[Index].Visible) continue;
        FPaintColumns.push_back({Index, Left, Left + FColumns[Index].WidthPx});
        Left += FColumns[Index].WidthPx;
    }
}

int TVirtualTree::SearchColumn() const {
    // Incremental search looks in the sort column if one is valid, else in the first visible
    // column in display order, else in column 0.
    if (FColumns.Valid(SortColumn())) return SortColumn();
    for (int Pos = 0; Pos < FColumns.Count(); ++Pos) {
        const int Index = FColumns.ColumnAtPosition(Pos);
        if (FColumns[Index].Visible) return Index;
    }
    return 0;
}

TCellContent TVirtualTree::CellContent(TVirtualNode* Node, int Column, TSize ImageSize) {
    // Collects what the layout helpers need for one cell: the level, whether the cell is the main
    // column, and whether a button and a check box appear. Without columns the single cell is the
    // main one.
    TCellContent C;
    const int Main = ColumnCount() == 0 ? 0 : FMainColumn;
    C.MainColumn = Column == Main;
    C.Level = static_cast<int>(NodeLevel(Node));
    C.ShowRoot = FOptions.ShowRoot;
    C.HasButton = FOptions.ShowButtons && HasChildren(Node);
    C.HasCheck = FOptions.CheckBoxes && CheckType(Node) != TCheckType::None;
    C.ImageSize = ImageSize;
    return C;
}

TSize TVirtualTree::ImageSizeOf(TImageList* List) { return List ? List->SizePx(Dpi()) : TSize{}; }

bool TVirtualTree::CellImage(TVirtualNode* Node, int Column, bool IsSelected, int& Index, TImageList*& List) {
    // The selected image is asked for first, and the normal one only when the handler left Index
    // negative. The result is true only for an index inside a non-null list, so callers may use
    // Index and List only then.
    Index = -1;
    List = Images();
    if (!OnGetImageIndex) return false;
    if (IsSelected) OnGetImageIndex(this, Node, TImageKind::Selected, Column, Index, List);
    if (Index < 0) {
        // List is reset, because the handler's first call may have switched it to another list
        // while leaving Index negative.
        List = Images();
        OnGetImageIndex(this, Node, TImageKind::Normal, Column, Index, List);
    }
    return Index >= 0 && List && Index < List->Count();
}

void TVirtualTree::ToWide(const std::string& Text) {
    // UTF-16 never needs more units than UTF-8 has bytes; resizing keeps the capacity.
    FWide.resize(Text.size());
    // Empty text is skipped, because MultiByteToWideChar fails on a zero-length input.
    const int N = Text.empty() ? 0
                               : MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
                                                     FWide.data(), static_cast<int>(FWide.size()));
    // A failed conversion returns 0, which leaves FWide empty instead of holding garbage.
    FWide.resize(static_cast<size_t>(std::max(0, N)));
}

int TVirtualTree::MeasureTextPx(const TControlFont& Font, const std::string& Text) {
    // No measuring DC means RecalcMetrics has not run yet; widths are then 0.
    if (Text.empty() || !FMeasureDc) return 0;
    // The base font's cached handle is reused; any other font gets its handle from FontHandle at
    // the current DPI.
    const HFONT F = Font == FBaseFont ? FFontHandle : FontHandle(Font, Dpi());
    const HGDIOBJ Old = SelectObject(FMeasureDc, F);
    ToWide(Text);
    SIZE Size{};
    GetTextExtentPoint32W(FMeasureDc, FWide.data(), static_cast<int>(FWide.size()), &Size);
    // The previous font is put back, so the measuring DC is left the way it was found.
    SelectObject(FMeasureDc, Old);
    return Size.cx;
}

int TVirtualTree::LabelWidthPx(TVirtualNode* Node, int Column) {
    // FText and FStyle are scratch members shared with PaintCell and others, so a caller must not
    // rely on their contents across this call.
    CellText(Node, Column, ttNormal, FText);
    if (FText.empty()) return 0;
    // The style is reset to the unselected base look before OnPaintText runs, so a handler that
    // enlarges or bolds the font is reflected in the width, while selection never changes it.
    FStyle.Font = FBaseFont;
    FStyle.Color = ResolveColor(FBaseFont.Color, SystemColor(COLOR_WINDOWTEXT));
    FStyle.Selected = false;
    if (OnPaintText) OnPaintText(this, Node, Column, FStyle);
    return MeasureTextPx(FStyle.Font, FText);
}

// ---- Columns ------------------------------------------------------------------------------------

int TVirtualTree::AddColumn(const std::string& Text, int WidthDip, THorzAlign Alignment) {
    // New columns get limits of 10 to 10000 DIP. The width is set again after the limits, so the
    // width setter's rules apply to the requested width.
    const int Index = FColumns.Add(Text, Scale(WidthDip), Alignment);
    FColumns.SetLimits(Index, Scale(10), Scale(10000));
    FColumns.SetWidth(Index, Scale(WidthDip));
    StructureChanged();
    return Index;
}

void TVirtualTree::DeleteColumn(int Index) {
    // Invalid indexes are ignored. Later columns shift down by one, and the main and sort columns
    // shift with them.
    if (!FColumns.Valid(Index)) return;
    FColumns.Delete(Index);
    // When the main column itself is deleted, FMainColumn keeps its number and so moves to the
    // column that followed it.
    if (FMainColumn > Index) --FMainColumn;
    if (SortColumn() == Index)
        SortTree(NoColumn, SortDirection());
    else if (SortColumn() > Index)
        SortTree(SortColumn() - 1, SortDirection());  // same order, new index
    StructureChanged();
}

void TVirtualTree::ClearColumns() {
    // The main column falls back to 0 and any sorting by column is dropped, since no column
    // indexes remain.
    FColumns.Clear();
    FMainColumn = 0;
    if (SortColumn() != NoColumn) SortTree(NoColumn, SortDirection());
    StructureChanged();
}

void TVirtualTree::SetColumnText(int Index, const std::string& Text) {
    // Text and alignment change only what is drawn, not the layout, so a repaint is enough here.
    FColumns.SetText(Index, Text);
    if (FHandle) InvalidateRect(FHandle, nullptr, FALSE);
}

// Converts the stored pixel width back to DIP at the current DPI; an invalid index reads as 0.
int TVirtualTree::ColumnWidthDip(int Index) { return FColumns.Valid(Index) ? Unscale(FColumns[Index].WidthPx) : 0; }

void TVirtualTree::SetColumnWidthDip(int Index, int WidthDip) {
    FColumns.SetWidth(Index, Scale(WidthDip));
    StructureChanged();
}

void TVirtualTree::SetColumnLimitsDip(int Index, int MinWidthDip, int MaxWidthDip) {
    FColumns.SetLimits(Index, Scale(MinWidthDip), Scale(MaxWidthDip));
    StructureChanged();
}

void TVirtualTree::SetColumnAlignment(int Index, THorzAlign Alignment) {
    FColumns.SetAlignment(Index, Alignment);
    if (FHandle) InvalidateRect(FHandle, nullptr, FALSE);
}

void TVirtualTree::SetColumnVisible(int Index, bool Value) {
    FColumns.SetVisible(Index, Value);
    StructureChanged();
}

void TVirtualTree::SetColumnPosition(int Index, int Position) {
    FColumns.SetPosition(Index, Position);
    StructureChanged();
}

void TVirtualTree::SetAutoSizeColumn(int Index) {
    // The index is not validated; ApplyAutoSize ignores an invalid or hidden auto-size column.
    FAutoSizeColumn = Index;
    StructureChanged();
}

// The auto-size column ends the columns at the client's right edge (but keeps its minimum).
void TVirtualTree::ApplyAutoSize() {
    // Needs a handle because it reads the client width.
    if (!FColumns.Valid(FAutoSizeColumn) || !FColumns[FAutoSizeColumn].Visible || !FHandle) return;
    const int Others = FColumns.TotalWidth() - FColumns[FAutoSizeColumn].WidthPx;
    // For example, a 500 px client with columns totalling 450 px, 100 px of them in the auto-size
    // column, leaves 350 px for the others and so a width of 150 px.
    FColumns.SetWidth(FAutoSizeColumn, ClientSizePx().Width - Others);
}

void TVirtualTree::SpreadColumnWidths(int DeltaPx) {
    FColumns.Spread(DeltaPx);
    StructureChanged();
}

void TVirtualTree::AutoFitColumn(int Index) {
    if (!FColumns.Valid(Index)) return;
    // The caption too, so that fitting never cuts the header.
    int Widest =
        MeasureTextPx(FHeaderFontUsed, FColumns[Index].Text) + 2 * Scale(6) + (SortColumn() == Index ? Scale(14) : 0);
    // Visits every row that RowCount reports, so the cost grows with the number of rows.
    const int Rows = RowCount();
    for (int Row = 0; Row < Rows; ++Row) {
        TVirtualNode* Node = RowNode(Row);
        const int TextWidth = LabelWidthPx(Node, Index);
        int Image;
        TImageList* List;
        const TSize ImageSize = CellImage(Node, Index, Selected(Node), Image, List) ? ImageSizeOf(List) : TSize{};
        int Extra = 0;
        // In Measure mode the paint handlers draw nothing but report ExtraWidthPx through the
        // measuring DC; negative amounts are ignored.
        for (const auto* Event : {&OnBeforeCellPaint, &OnAfterCellPaint}) {
            if (!*Event) continue;
            TCellPaintArgs Args;
            Args.Node = Node;
            Args.Column = Index;
            Args.Mode = TCellPaintMode::Measure;
            Args.Dc = FMeasureDc;
            Args.Selected = Selected(Node);
            Args.FTree = this;
            (*Event)(this, Args);
            Extra += std::max(0, Args.ExtraWidthPx);
        }
        // Each row's need is the layout's width for its indent, button, check, image and label,
        // plus what the handlers asked for.
        Widest = std::max(Widest, CellWidthNeeded(FMetrics, CellContent(Node, Index, ImageSize), TextWidth) + Extra);
    }
    // The width goes through the column's setter, so its limits apply.
    FColumns.SetWidth(Index, Widest);
    StructureChanged();
    if (OnColumnResize) OnColumnResize(this, Index);
}

TTreeHeaderState TVirtualTree::HeaderState() {
    TTreeHeaderState State;
    // The column state is taken with the current DPI, which SetHeaderState also passes when it
    // restores.
    State.Columns = FColumns.State(Dpi());
    State.SortColumn = SortColumn();
    State.SortDirection = SortDirection();
    return State;
}

void TVirtualTree::SetHeaderState(const TTreeHeaderState& State) {
    FColumns.SetState(State.Columns, Dpi());
    // A saved sort column that is not valid now becomes no column, keeping the saved direction.
    SortTree(FColumns.Valid(State.SortColumn) ? State.SortColumn : NoColumn, State.SortDirection);
    StructureChanged();
}

// ---- View ---------------------------------------------------------------------------------------

void TVirtualTree::ClampScroll() {
    // Pulls both scroll positions back into range after rows, columns or the client size have
    // changed.
    const TTreeViewport V = Viewport();
    FTopRow = std::clamp(FTopRow, 0, V.MaxTopRow(RowCount()));
    FOffsetX = std::clamp(FOffsetX, 0, V.MaxOffsetX(ContentWidth()));
}

// Scroll bars appear and go as the rows need them; each change resizes the client area, so the
// ranges are set again until the size holds.
void TVirtualTree::UpdateScrollBars() {
    // The counter guards against re-entry: SetScrollInfo can show or hide a bar, which resizes the
    // client and can come back here through Resized.
    if (!FHandle || FUpdatingScrollBars) return;
    ++FUpdatingScrollBars;
    // Cleared before the work, so Paint does not run it again on its next pass.
    FScrollStale = false;
    try {
        // At most three passes: a vertical bar appearing narrows the client and may call for a
        // horizontal one, which shortens the client again.
        for (int Pass = 0; Pass < 3; ++Pass) {
            const TSize Before = ClientSizePx();
            ApplyAutoSize();
            ClampScroll();
            const TTreeViewport V = Viewport();
            const int Rows = RowCount();
            SCROLLINFO Si{};
            Si.cbSize = sizeof(Si);
            Si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
            // The vertical bar counts rows; a page of PageRows rows lets the thumb reach the last
            // full page.
            Si.nMax = std::max(0, Rows - 1);
            Si.nPage = static_cast<UINT>(V.PageRows());
            Si.nPos = FTopRow;
            SetScrollInfo(FHandle, SB_VERT, &Si, TRUE);
            // Without columns the horizontal range is 0 to 0 with a page of at least 1, so no
            // horizontal scrolling is offered.
            const int Width = ColumnCount() > 0 ? FColumns.TotalWidth() : 0;
            Si.nMax = std::max(0, Width - 1);
            Si.nPage = static_cast<UINT>(std::max(1, V.ClientPx.Width));
            Si.nPos = FOffsetX;
            SetScrollInfo(FHandle, SB_HORZ, &Si, TRUE);
            if (ClientSizePx() == Before) break;
        }
    } catch (...) {
        // The counter is restored before rethrowing, so a failure does not block all later
        // updates.
        --FUpdatingScrollBars;
        throw;
    }
    --FUpdatingScrollBars;
}

void TVirtualTree::SetTopRow(int Row) {
    // The row is clamped to the rows that can be shown, so callers may pass any number, such as
    // INT_MAX for the end.
    const int Top = std::clamp(Row, 0, Viewport().MaxTopRow(RowCount()));
    if (Top == FTopRow) return;
    FTopRow = Top;
    if (!FHandle) return;
    SetScrollPos(FHandle, SB_VERT, Top, TRUE);
    // The whole client is repainted instead of scrolling pixels, because the header and the cached
    // back buffer are redrawn from the new position.
    InvalidateRect(FHandle, nullptr, FALSE);
}

void TVirtualTree::SetOffsetXPx(int Value) {
    const int X = std::clamp(Value, 0, Viewport().MaxOffsetX(ContentWidth()));
    if (X == FOffsetX) return;
    FOffsetX = X;
    if (!FHandle) return;
    SetScrollPos(FHandle, SB_HORZ, X, TRUE);
    InvalidateRect(FHandle, nullptr, FALSE);
}

void TVirtualTree::ScrollRows(int Delta) {
    // Added in long long, so a large Delta cannot overflow before the clamp; SetTopRow then clamps
    // to the real range.
    const long long Target = static_cast<long long>(FTopRow) + Delta;
    SetTopRow(static_cast<int>(std::clamp<long long>(Target, 0, INT_MAX)));
}

TVirtualNode* TVirtualTree::TopNode() { return RowNode(FTopRow); }

void TVirtualTree::SetTopNode(TVirtualNode* Node) {
    // A node that has no row, such as one under a collapsed parent, leaves the view unchanged.
    const int Row = NodeRow(Node);
    if (Row >= 0) SetTopRow(Row);
}

bool TVirtualTree::ScrollIntoView(TVirtualNode* Node, bool Centre) {
    const int Row = NodeRow(Node);
    if (Row < 0) return false;
    const TTreeViewport V = Viewport();
    // Centring puts the row half a page down: row 50 with a 20-row page asks for top row 40, which
    // SetTopRow still clamps.
    SetTopRow(Centre ? Row - V.PageRows() / 2 : V.TopRowToShow(Row, RowCount()));
    return true;
}

TRect TVirtualTree::GetDisplayRect(TVirtualNode* Node, int Column, bool TextOnly) {
    const int Row = NodeRow(Node);
    if (Row < 0) return {};
    const TTreeViewport V = Viewport();
    const int Top = V.RowTopPx(Row);
    // NoColumn gives the whole row across the client, the rectangle the keyboard context menu is
    // placed under.
    if (Column == NoColumn) return {0, Top, V.ClientPx.Width, Top + FMetrics.RowHeightPx};
    const TRect Span = ColumnSpanPx(Column);
    if (Span.IsEmpty() && Span.Right == 0) return {};
    const TRect Cell{Span.Left, Top, Span.Right, Top + FMetrics.RowHeightPx};
    if (!TextOnly) return Cell;
    int Image;
    TImageList* List;
    const TSize ImageSize = CellImage(Node, Column, Selected(Node), Image, List) ? ImageSizeOf(List) : TSize{};
    const TCellLayout L = LayoutCell(FMetrics, Cell, CellContent(Node, Column, ImageSize));
    const THorzAlign Align = ColumnCount() > 0 ? FColumns[Column].Alignment : THorzAlign::Left;
    // With TextOnly, the label's rectangle is found with the same layout, image size and label
    // width that painting uses, so it matches what is drawn.
    return LabelRect(L, LabelWidthPx(Node, Column), Align);
}

void TVirtualTree::InvalidateNode(TVirtualNode* Node) {
    if (!FHandle) return;
    const int Row = NodeRow(Node);
    const TTreeViewport V = Viewport();
    // Nodes without a row (-1) or outside the view are skipped; the row just after a full page
    // still counts, since it may be partly visible.
    if (Row < FTopRow || Row > FTopRow + V.PageRows()) return;
    const RECT R{0, V.RowTopPx(Row), V.ClientPx.Width, V.RowTopPx(Row) + FMetrics.RowHeightPx};
    InvalidateRect(FHandle, &R, FALSE);
}

THitInfo TVirtualTree::HitTest(TPoint P) {
    THitInfo Hit;
    const TTreeViewport V = Viewport();
    // Points outside the client return the default hit info.
    if (!TRect::FromSize(V.ClientPx).Contains(P)) return Hit;
    const bool HasColumns = ColumnCount() > 0;
    // The column is looked up in content coordinates, so horizontal scrolling is taken into
    // account.
    const int Column = HasColumns ? FColumns.ColumnAtX(V.ContentX(P.X)) : 0;
    if (P.Y < V.HeaderHeightPx) {
        Hit.Part = THitPart::Header;
        Hit.Column = HasColumns ? Column : NoColumn;
        return Hit;
    }
    const int Row = V.RowAtY(P.Y, RowCount());
    if (Row < 0) return Hit;
    Hit.Node = RowNode(Row);
    Hit.Column = Column;
    if (Column == NoColumn) return Hit;  // right of the last column
    const TRect Span = ColumnSpanPx(Column);
    const TRect Cell{Span.Left, V.RowTopPx(Row), Span.Right, V.RowTopPx(Row) + FMetrics.RowHeightPx};
    int Image;
    TImageList* List;
    const TSize ImageSize = CellImage(Hit.Node, Column, Selected(Hit.Node), Image, List) ? ImageSizeOf(List) : TSize{};
    // The cell is laid out exactly as PaintCell does, so the parts found here are the parts the
    // user sees.
    const TCellLayout L = LayoutCell(FMetrics, Cell, CellContent(Hit.Node, Column, ImageSize));
    const THorzAlign Align = HasColumns ? FColumns[Column].Alignment : THorzAlign::Left;
    Hit.Part = CellPartAt(L, LabelRect(L, LabelWidthPx(Hit.Node, Column), Align), P);
    return Hit;
}

// ---- Model hooks --------------------------------------------------------------------------------

void TVirtualTree::DoInitNode(TVirtualNode* ParentNode, TVirtualNode* Node, TNodeInitStates& States) {
    // The model hooks below forward to the events when they are set; unset events leave the
    // model's defaults.
    if (OnInitNode) OnInitNode(this, ParentNode, Node, States);
}

void TVirtualTree::DoInitChildren(TVirtualNode* Node, unsigned& ChildCount) {
    if (OnInitChildren) OnInitChildren(this, Node, ChildCount);
}

void TVirtualTree::DoFreeNode(TVirtualNode* Node) {
    // The hot node is forgotten first, so FHotNode never points at a node being freed.
    if (Node == FHotNode) FHotNode = nullptr;
    if (OnFreeNode) OnFreeNode(this, Node);
}

void TVirtualTree::DoGetText(TVirtualNode* Node, int Column, int TextType, std::string& Text) {
    if (OnGetText) OnGetText(this, Node, Column, TextType, Text);
}

// True only when no comparison handler is set, letting the model fall back to comparing node text.
bool TVirtualTree::CompareByText(int) { return !OnCompareNodes; }

int TVirtualTree::DoCompareNodes(TVirtualNode* A, TVirtualNode* B, int Column) {
    if (!OnCompareNodes) return TTreeModel::DoCompareNodes(A, B, Column);
    int Result = 0;
    // A handler that leaves Result untouched makes the two nodes compare as equal.
    OnCompareNodes(this, A, B, Column, Result);
    return Result;
}

bool TVirtualTree::DoExpanding(TVirtualNode* Node) {
    // Expanding is allowed unless the handler clears Allowed; the same holds for collapsing and
    // checking below.
    bool Allowed = true;
    if (OnExpanding) OnExpanding(this, Node, Allowed);
    return Allowed;
}

bool TVirtualTree::DoCollapsing(TVirtualNode* Node) {
    bool Allowed = true;
    if (OnCollapsing) OnCollapsing(this, Node, Allowed);
    return Allowed;
}

void TVirtualTree::DoExpanded(TVirtualNode* Node) {
    if (OnExpanded) OnExpanded(this, Node);
}

void TVirtualTree::DoCollapsed(TVirtualNode* Node) {
    if (OnCollapsed) OnCollapsed(this, Node);
}

bool TVirtualTree::DoChecking(TVirtualNode* Node, TCheckState& NewState) {
    bool Allowed = true;
    // The handler may also change NewState, the state the node is about to take.
    if (OnChecking) OnChecking(this, Node, NewState, Allowed);
    return Allowed;
}

void TVirtualTree::DoChecked(TVirtualNode* Node) {
    if (OnChecked) OnChecked(this, Node);
}

void TVirtualTree::DoChange(TVirtualNode* Node) {
    if (OnChange) OnChange(this, Node);
}

void TVirtualTree::DoFocusChanged(TVirtualNode* Node) {
    if (OnFocusChanged) OnFocusChanged(this, Node);
}

void TVirtualTree::StructureChanged() {
    // The work is deferred: the flag makes the next Paint refresh the scroll bars, so many changes
    // in a row cost one update.
    FScrollStale = true;
    if (FHandle) InvalidateRect(FHandle, nullptr, FALSE);
}

// Called for every node whose look changes, thousands at a time when a selection is cleared: only
// rows on screen cost anything.
void TVirtualTree::NodeChanged(TVirtualNode* Node) {
    // A stale layout already means a full repaint is pending, so single rows need no invalidating.
    if (!FHandle || FScrollStale) return;
    const int Row = KnownRow(Node);
    if (Row < 0) {
        // A node with no known row only forces a full repaint when the model's row list is not
        // current.
        if (!RowsCurrent()) InvalidateRect(FHandle, nullptr, FALSE);
        return;
    }
    const int RowHeight = FMetrics.RowHeightPx;
    if (RowHeight <= 0 || Row < FTopRow) return;
    // For example, a 24 px header and 20 px rows with top row 10 place row 12 at 24 + 2*20 = 64.
    const int Top = FMetrics.HeaderHeightPx + (Row - FTopRow) * RowHeight;
    RECT Client;
    GetClientRect(FHandle, &Client);
    // Rows below the client bottom are not visible and need no repaint.
    if (Top >= Client.bottom) return;
    const RECT R{0, Top, Client.right, Top + RowHeight};
    InvalidateRect(FHandle, &R, FALSE);
}

// ---- Painting -----------------------------------------------------------------------------------

void TVirtualTree::EnsureBackBuffer(TSize Size) {
    // The buffer is reused while the client size holds, and recreated only when it changes.
    if (FMemDc && FMemSize == Size) return;
    FreeBackBuffer();
    FMemDc = CreateCompatibleDC(TScreenDc().Get());
    FMemBitmap = FMemDc ? CreateTopDownDib(Size, FMemBits) : nullptr;
    if (!FMemBitmap) {
        FreeBackBuffer();
        // The throw reaches Paint's handler, which reports it after the paint instead of inside
        // WM_PAINT.
        throw Exception("Cannot create the list's drawing surface (error " + std::to_string(GetLastError()) + ")");
    }
    FMemOld = SelectObject(FMemDc, FMemBitmap);
    FMemSize = Size;
    // The overlay bitmap and its canvas are dropped, so CellCanvas rebuilds them at the new size.
    FOverlayCanvas.reset();
    FOverlay = TBitmap32();
}

void TVirtualTree::FreeBackBuffer() {
    if (FMemDc) {
        // The DC's original bitmap is selected back before the DC is deleted, so the DIB is no
        // longer selected when it is deleted next.
        if (FMemOld) SelectObject(FMemDc, FMemOld);
        DeleteDC(FMemDc);
    }
    if (FMemBitmap) DeleteObject(FMemBitmap);
    FMemDc = nullptr;
    FMemBitmap = nullptr;
    FMemOld = nullptr;
    FMemBits = nullptr;
    FMemSize = {};
    // A fresh DC has its default font, so UseFont must select again.
    FSelectedFont = nullptr;
}

void TVirtualTree::UseFont(HDC Dc, const TControlFont& Font) {
    HFONT F;
    // The base font uses its cached handle, a repeat of the last other font uses the one-entry
    // cache, and anything else gets a new handle, which then becomes the cached one.
    if (Font == FBaseFont) {
        F = FFontHandle;
    } else if (FLastFontHandle && Font == FLastFont) {
        F = FLastFontHandle;
    } else {
        F = FontHandle(Font, Dpi());
        FLastFont = Font;
        FLastFontHandle = F;
    }
    // Only one DC is tracked: FSelectedFont must be reset whenever something else may have changed
    // the DC's font, as Paint and PaintCell do.
    if (F != FSelectedFont) {
        SelectObject(Dc, F);
        FSelectedFont = F;
    }
}

// Premultiplied source-over straight into the back buffer's pixels (same B, G, R, A layout).
void TVirtualTree::BlendIntoBuffer(const TBitmap32& Src, TRect SrcRect, TPoint At, const TRect& Clip) {
    // Without DIB bits there are no pixels to write into.
    if (!FMemBits) return;
    GdiFlush();  // GDI's pending drawing lands before we touch the pixels
    // The destination is clipped to Clip and to the buffer, and the source position is worked out
    // from how far Dest moved from At, so clipping never reads outside the source rectangle.
    const TRect Dest = TRect{At.X, At.Y, At.X + SrcRect.Width(), At.Y + SrcRect.Height()}.Intersect(Clip).Intersect(
        TRect::FromSize(FMemSize));
    for (int Y = Dest.Top; Y < Dest.Bottom; ++Y) {
        const std::uint32_t* S =
            Src.Bits() + static_cast<size_t>(SrcRect.Top + Y - At.Y) * Src.Width() + (SrcRect.Left + Dest.Left - At.X);
        std::uint32_t* D = FMemBits + static_cast<size_t>(Y) * FMemSize.Width + Dest.Left;
        for (int X = Dest.Left; X < Dest.Right; ++X, ++S, ++D) {
            const std::uint32_t P = *S;
            const std::uint32_t A = P >> 24;
            // Fully transparent pixels are skipped and opaque ones copied, which spares the
            // arithmetic for most pixels.
            if (A == 0) continue;
            if (A == 255) {
                *D = P;
                continue;
            }
            const std::uint32_t Keep = 255 - A;
            const std::uint32_t Q = *D;
            const auto Channel = [&](int Shift) {
                // Premultiplied source-over: out = src + dst*(255-A)/255. A source channel of 100
                // at A = 128 over 200 gives 100 + (200*127 + 127)/255 = 100 + 100 = 200.
                const std::uint32_t V = (P >> Shift & 255) + ((Q >> Shift & 255) * Keep + 127) / 255;
                // The clamp keeps a source channel larger than its alpha from carrying into the
                // next channel.
                return (V > 255 ? 255 : V) << Shift;
            };
            *D = 0xFF000000u | Channel(16) | Channel(8) | Channel(0);
        }
    }
}

TCanvas& TVirtualTree::CellCanvas(TCellPaintArgs& Args) {
    // The overlay is as large as the back buffer, so cell rectangles need no translation; it is
    // reallocated only when the buffer's size changes.
    if (FOverlay.Size() != FMemSize || FOverlay.IsEmpty()) {
        FOverlayCanvas.reset();
        FOverlay.SetSize(std::max(1, FMemSize.Width), std::max(1, FMemSize.Height));
    }
    if (!FOverlayCanvas) FOverlayCanvas = CreateCanvas(FOverlay);
    const TRect Clip = Args.CellRect.Intersect(TRect::FromSize(FOverlay.Size()));
    // Each cell event clears its cell on first use, so earlier cells' drawing never shows through;
    // later calls in the same event keep what was drawn.
    if (!Args.FCanvasUsed) {
        FOverlay.FillRect(Clip, TColorA{0, 0, 0, 0});
        Args.FCanvasUsed = true;
    }
    // The clip and transform are reset on every call, so one handler's state never leaks into the
    // next cell.
    FOverlayCanvas->ResetClip();
    FOverlayCanvas->SetClip(Clip);
    FOverlayCanvas->SetTransform(TMatrix{});
    return *FOverlayCanvas;
}

void TVirtualTree::FinishCellCanvas(TCellPaintArgs& Args) {
    // Measure passes never composite, and a cell whose handler never asked for the canvas costs
    // nothing.
    if (!Args.FCanvasUsed || Args.Mode != TCellPaintMode::Paint) return;
    const TRect Clip = Args.CellRect.Intersect(TRect::FromSize(FOverlay.Size()));
    // Only the cell's part of the overlay is blended into the back buffer, at the same position.
    BlendIntoBuffer(FOverlay, Clip, Clip.TopLeft(), Clip);
    Args.FCanvasUsed = false;
}

void TVirtualTree::PaintImage(TImageList* List, int Index, const TRect& R, const TRect& Clip) {
    // The list may have no bitmap for the index at this DPI; then nothing is drawn. The image is
    // clipped to the cell, not the image box.
    const TBitmap32* Bmp = List->Image(Index, Dpi(), Enabled());
    if (Bmp) BlendIntoBuffer(*Bmp, TRect::FromSize(Bmp->Size()), R.TopLeft(), Clip);
}

void TVirtualTree::PaintButton(HDC Dc, TVirtualNode* Node, const TRect& R) {
    const bool IsExpanded = Expanded(Node);
    // A button handler replaces all the built-in drawing for the node's button.
    if (OnPaintButton) {
        TButtonPaintArgs Args{Node, Dc, R, IsExpanded};
        OnPaintButton(this, Args);
        return;
    }
    RECT Rc = ToRect(R);
    const int Glyph = IsExpanded ? GLPS_OPENED : GLPS_CLOSED;
    // A custom ButtonColor skips the theme, since themed glyphs cannot take a colour.
    const bool Plain = ButtonColor != clDefault && ButtonColor != clNone;
    // A failed theme call falls through to the classic drawing.
    if (!Plain && FTreeTheme && SUCCEEDED(DrawThemeBackground(FTreeTheme, Dc, TVP_GLYPH, Glyph, &Rc, nullptr))) return;
    // The classic box with a plus or a minus.
    SelectObject(Dc, GetStockObject(DC_PEN));
    SelectObject(Dc, GetStockObject(DC_BRUSH));
    SetDCPenColor(Dc, ResolveColor(ButtonColor, SystemColor(COLOR_GRAYTEXT)));
    SetDCBrushColor(Dc, ResolveColor(Color(), SystemColor(COLOR_WINDOW)));
    Rectangle(Dc, R.Left, R.Top, R.Right, R.Bottom);
    SetDCPenColor(Dc, ResolveColor(ButtonColor, SystemColor(COLOR_WINDOWTEXT)));
    // The lines start 2 px inside the box. The odd button size from RecalcMetrics puts the centre
    // on a whole pixel, so the plus is symmetric.
    const int Cx = (R.Left + R.Right) / 2, Cy = (R.Top + R.Bottom) / 2;
    MoveToEx(Dc, R.Left + 2, Cy, nullptr);
    LineTo(Dc, R.Right - 2, Cy);
    if (!IsExpanded) {
        MoveToEx(Dc, Cx, R.Top + 2, nullptr);
        LineTo(Dc, Cx, R.Bottom - 2);
    }
}

void TVirtualTree::PaintCheck(HDC Dc, TCheckState State, const TRect& R) {
    RECT Rc = ToRect(R);
    if (FButtonTheme) {
        // Every state is drawn in its normal look; hot and pressed looks are not used.
        const int ThemeState = State == TCheckState::Checked ? CBS_CHECKEDNORMAL
                               : State == TCheckState::Mixed ? CBS_MIXEDNORMAL
                                                             : CBS_UNCHECKEDNORMAL;
        if (SUCCEEDED(DrawThemeBackground(FButtonTheme, Dc, BP_CHECKBOX, ThemeState, &Rc, nullptr))) return;
    }
    UINT Flags = DFCS_BUTTONCHECK;
    if (State == TCheckState::Checked) Flags |= DFCS_CHECKED;
    // Mixed replaces the flags rather than adding to them: a three-state box drawn checked shows
    // the grey mark.
    if (State == TCheckState::Mixed) Flags = DFCS_BUTTON3STATE | DFCS_CHECKED;
    DrawFrameControl(Dc, &Rc, DFC_BUTTON, Flags);
}

// One line in the box: drawn as it is when it fits, else cut with an ellipsis.
int TVirtualTree::DrawCellText(HDC Dc, const std::string& Text, const TRect& Box, THorzAlign Align) {
    ToWide(Text);
    const int N = static_cast<int>(FWide.size());
    SIZE Size{};
    GetTextExtentPoint32W(Dc, FWide.data(), N, &Size);
    RECT Rc = ToRect(Box);
    // Text that fits is placed by hand, aligned and centred vertically; only overflowing text goes
    // through DrawTextW for the ellipsis.
    if (Size.cx <= Box.Width()) {
        const int X = Align == THorzAlign::Right    ? Box.Right - Size.cx
                      : Align == THorzAlign::Centre ? Box.Left + (Box.Width() - Size.cx) / 2
                                                    : Box.Left;
        ExtTextOutW(Dc, X, Box.Top + (Box.Height() - Size.cy) / 2, ETO_CLIPPED, &Rc, FWide.data(), static_cast<UINT>(N),
                    nullptr);
    } else {
        DrawTextW(Dc, FWide.data(), N, &Rc,
                  DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX | DrawTextAlign(Align));
    }
    // Returns the full measured width, even when the text was cut.
    return Size.cx;
}

void TVirtualTree::PaintCell(HDC Dc, TVirtualNode* Node, int Column, const TRect& Cell, bool IsSelected) {
    // Order inside the cell: the before handler, the button, the check box, the image, the text,
    // and the after handler, all clipped to the cell.
    ClipTo(Dc, Cell);
    int Image;
    TImageList* List;
    const bool HasImage = CellImage(Node, Column, IsSelected, Image, List);
    const TSize ImageSize = HasImage ? ImageSizeOf(List) : TSize{};
    const TCellLayout L = LayoutCell(FMetrics, Cell, CellContent(Node, Column, ImageSize));
    const auto CellEvent = [&](const std::function<void(TObject*, TCellPaintArgs&)>& Event) {
        if (!Event) return;
        TCellPaintArgs Args;
        Args.Node = Node;
        Args.Column = Column;
        Args.Dc = Dc;
        Args.CellRect = Cell;
        // ContentRect runs from the image, or else the text, to the end of the text; with no text
        // box it starts and ends at the cell's right edge.
        Args.ContentRect = {HasImage ? L.Image.Left : (L.Text.IsEmpty() ? Cell.Right : L.Text.Left), Cell.Top,
                            L.Text.IsEmpty() ? Cell.Right : L.Text.Right, Cell.Bottom};
        Args.Selected = IsSelected;
        // Handlers get the same selection colours the tree uses: highlight when focused, button
        // face when not.
        Args.SelectionBack = SystemColor(FFocusedPaint ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
        Args.SelectionText = FFocusedPaint ? SystemColor(COLOR_HIGHLIGHTTEXT)
                                           : ResolveColor(FBaseFont.Color, SystemColor(COLOR_WINDOWTEXT));
        Args.FTree = this;
        Event(this, Args);
        FinishCellCanvas(Args);
        // The handler may have changed the clip, so it is set to the cell again.
        ClipTo(Dc, Cell);
        FSelectedFont = nullptr;  // the handler may have selected its own
    };
    CellEvent(OnBeforeCellPaint);
    if (!L.Button.IsEmpty()) PaintButton(Dc, Node, L.Button);
    if (!L.Check.IsEmpty()) PaintCheck(Dc, CheckState(Node), L.Check);
    if (HasImage && !L.Image.IsEmpty())
        PaintImage(List, Image, {L.Image.Left, Cell.Top + (Cell.Height() - ImageSize.Height) / 2, 0, 0}, Cell);
    CellText(Node, Column, ttNormal, FText);
    if (!FText.empty() && !L.Text.IsEmpty()) {
        FStyle.Font = FBaseFont;
        // Highlight text colour is used only for a focused selection; an unfocused selection keeps
        // the normal text colour over its button-face background.
        FStyle.Selected = IsSelected && FFocusedPaint;
        FStyle.Color = FStyle.Selected ? SystemColor(COLOR_HIGHLIGHTTEXT)
                                       : ResolveColor(FBaseFont.Color, SystemColor(COLOR_WINDOWTEXT));
        // Disabled text is grey before OnPaintText runs, so the handler still has the last word.
        if (!Enabled()) FStyle.Color = SystemColor(COLOR_GRAYTEXT);
        if (OnPaintText) OnPaintText(this, Node, Column, FStyle);
        UseFont(Dc, FStyle.Font);
        SetTextColor(Dc, ResolveColor(FStyle.Color, SystemColor(COLOR_WINDOWTEXT)));
        DrawCellText(Dc, FText, L.Text, ColumnCount() > 0 ? FColumns[Column].Alignment : THorzAlign::Left);
    }
    CellEvent(OnAfterCellPaint);
}

void TVirtualTree::PaintRow(HDC Dc, int Row, const TRect& Update) {
    TVirtualNode* Node = RowNode(Row);
    if (!Node) return;
    // The row's top follows from the header and the top row, the same formula NodeChanged uses.
    const int Top = FMetrics.HeaderHeightPx + (Row - FTopRow) * FMetrics.RowHeightPx;
    const int Bottom = Top + FMetrics.RowHeightPx;
    const int SpanLeft = ColumnCount() > 0 ? -FOffsetX : 0;
    // The row's painted span ends at the last visible column, so the background, grid line and
    // focus rectangle stop where the columns do.
    const int SpanRight = FPaintColumns.empty() ? SpanLeft : FPaintColumns.back().Right;
    // With HideSelectionUnfocused a selected row paints as unselected while the tree lacks the
    // focus.
    const bool IsSelected = Selected(Node) && (FFocusedPaint || !FOptions.HideSelectionUnfocused);
    const COLORREF Window = ResolveColor(Color(), SystemColor(COLOR_WINDOW));
    ClipTo(Dc, {0, Top, FMemSize.Width, Bottom});
    RECT RowRc{SpanLeft, Top, SpanRight, Bottom};
    // Full-row selection fills the whole span; otherwise a hot row gets the window colour with
    // about 16% (40 of 255) of the highlight colour mixed in.
    if (IsSelected && FOptions.FullRowSelect) {
        FillRect(Dc, &RowRc, SolidBrush(SystemColor(FFocusedPaint ? COLOR_HIGHLIGHT : COLOR_BTNFACE)));
    } else if (FOptions.HotTrack && Node == FHotNode) {
        FillRect(Dc, &RowRc, SolidBrush(Mix(Window, SystemColor(COLOR_HIGHLIGHT), 40)));
    }
    for (const TPaintColumn& Span : FPaintColumns) {
        const int Column = Span.Column;
        // Columns outside the update rectangle, and zero-width spans, are skipped.
        if (Span.Right <= Update.Left || Span.Left >= Update.Right || Span.Right <= Span.Left) continue;
        const TRect Cell{Span.Left, Top, Span.Right, Bottom};
        // Without full-row selection only the label rectangle of the main column is highlighted,
        // clipped to the cell.
        if (IsSelected && !FOptions.FullRowSelect && Column == (ColumnCount() == 0 ? 0 : FMainColumn)) {
            RECT Rc = ToRect(GetDisplayRect(Node, Column, true));
            ClipTo(Dc, Cell);
            FillRect(Dc, &Rc, SolidBrush(SystemColor(FFocusedPaint ? COLOR_HIGHLIGHT : COLOR_BTNFACE)));
        }
        PaintCell(Dc, Node, Column, Cell, IsSelected && (FOptions.FullRowSelect || Column == FMainColumn));
        if (FOptions.VertGridLines) {
            // The clip is widened back to the row, because the cell painting left it on the cell.
            ClipTo(Dc, {0, Top, FMemSize.Width, Bottom});
            RECT Line{Cell.Right - 1, Top, Cell.Right, Bottom};
            FillRect(Dc, &Line, SolidBrush(ResolveColor(GridLineColor, SystemColor(COLOR_3DLIGHT))));
        }
    }
    ClipTo(Dc, {0, Top, FMemSize.Width, Bottom});
    if (FOptions.HorzGridLines) {
        RECT Line{SpanLeft, Bottom - 1, SpanRight, Bottom};
        FillRect(Dc, &Line, SolidBrush(ResolveColor(GridLineColor, SystemColor(COLOR_3DLIGHT))));
    }
    // DrawFocusRect combines with the pixels by XOR, so fixed black text and white background
    // colours give a predictable dotted line.
    if (Node == FocusedNode() && FFocusedPaint && !FOptions.HideFocusRect) {
        SetTextColor(Dc, RGB(0, 0, 0));
        SetBkColor(Dc, RGB(255, 255, 255));
        // The focus rectangle is kept inside the buffer, so its edges are not cut off when the
        // columns scroll past the client.
        RECT Focus{std::max(0, SpanLeft), Top, std::min(FMemSize.Width, SpanRight), Bottom};
        DrawFocusRect(Dc, &Focus);
    }
}

TVirtualTree::THeaderStateKey TVirtualTree::CurrentHeaderKey() {
    // Everything other than the column spans that changes the header's pixels: the size, DPI,
    // sort, hot and pressed columns, theme, font and the six system colours used to draw it.
    THeaderStateKey K;
    K.Width = FMemSize.Width;
    K.Height = FMetrics.HeaderHeightPx;
    K.Dpi = Dpi();
    K.SortColumn = SortColumn();
    K.Direction = SortDirection();
    K.HotColumn = FHotColumn;
    K.PressedColumn = FMouseState == TMouseState::HeaderPress ? FPressedColumn : NoColumn;
    K.Theme = FHeaderTheme;
    K.Font = FHeaderFontUsed;
    const int Indexes[6] = {COLOR_BTNFACE,   COLOR_3DSHADOW, COLOR_BTNTEXT,
                            COLOR_3DHILIGHT, COLOR_GRAYTEXT, COLOR_HIGHLIGHT};
    for (int I = 0; I < 6; ++I) K.Colours[I] = SystemColor(Indexes[I]);
    return K;
}

bool TVirtualTree::HeaderCacheValid() {
    if (FHeaderPixels.empty() || !(CurrentHeaderKey() == FHeaderKey)) return false;
    // Without columns no entries are kept, matching StoreHeaderCacheKey.
    const size_t Count = ColumnCount() == 0 ? 0 : FPaintColumns.size();
    if (FHeaderColumnsKey.size() != Count) return false;
    for (size_t I = 0; I < Count; ++I) {
        const THeaderColumnKey& K = FHeaderColumnsKey[I];
        const TPaintColumn& P = FPaintColumns[I];
        // Each visible column must keep its position, width, text and alignment for the cached
        // pixels to be reused.
        if (K.Span.Column != P.Column || K.Span.Left != P.Left || K.Span.Right != P.Right) return false;
        if (K.Alignment != FColumns[P.Column].Alignment || K.Text != FColumns[P.Column].Text) return false;
    }
    return true;
}

void TVirtualTree::StoreHeaderCacheKey() {
    FHeaderKey = CurrentHeaderKey();
    FHeaderColumnsKey.clear();
    if (ColumnCount() > 0)
        for (const TPaintColumn& P : FPaintColumns)
            FHeaderColumnsKey.push_back({P, FColumns[P.Column].Text, FColumns[P.Column].Alignment});
}

void TVirtualTree::PaintHeaderCached(HDC Dc, const TRect& Update) {
    const int W = FMemSize.Width;
    // The header is clamped to the buffer height, so the cache never covers more rows than exist.
    const int H = std::min(FMetrics.HeaderHeightPx, FMemSize.Height);
    const size_t Pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
    // A column being dragged follows the mouse: painted live, and the cache forgotten.
    if (FMouseState == TMouseState::HeaderDrag || !FMemBits || Pixels == 0) {
        FHeaderPixels.clear();
        PaintHeader(Dc, Update);
        return;
    }
    GdiFlush();  // GDI may still be writing the rows into the section
    if (HeaderCacheValid()) {
        // The buffer is top-down and W pixels wide, so the header band is exactly its first W*H
        // pixels and is restored with one copy.
        std::copy(FHeaderPixels.begin(), FHeaderPixels.end(), FMemBits);
        return;
    }
    // The whole band is painted regardless of Update, so the cache always holds a complete header.
    PaintHeader(Dc, TRect{0, 0, W, H});
    GdiFlush();
    // GdiFlush first, so the cached pixels include all of GDI's drawing.
    FHeaderPixels.assign(FMemBits, FMemBits + Pixels);
    StoreHeaderCacheKey();
}

void TVirtualTree::PaintHeader(HDC Dc, const TRect& Update) {
    const int H = FMetrics.HeaderHeightPx;
    const int W = FMemSize.Width;
    // Order: the band background, then each column's item with its caption and sort arrow, then
    // the drag marker and the column ghost.
    ClipTo(Dc, TRect{0, 0, W, H}.Intersect(Update));
    RECT Band{0, 0, W, H};
    // Without a theme, or if it fails, the band is button face with a shadow line at the bottom.
    if (!FHeaderTheme || FAILED(DrawThemeBackground(FHeaderTheme, Dc, HP_HEADERITEM, HIS_NORMAL, &Band, nullptr))) {
        FillRect(Dc, &Band, SystemColorBrush(COLOR_BTNFACE));
        RECT Line{0, H - 1, W, H};
        FillRect(Dc, &Line, SystemColorBrush(COLOR_3DSHADOW));
    }
    UseFont(Dc, FHeaderFontUsed);
    SetTextColor(Dc, SystemColor(COLOR_BTNTEXT));
    const int Pad = Scale(6);
    const int Arrow = Scale(4);
    for (const TPaintColumn& Span : FPaintColumns) {
        if (ColumnCount() == 0) break;
        const int Column = Span.Column;
        if (Span.Right <= Update.Left || Span.Left >= Update.Right) continue;
        RECT Rc{Span.Left, 0, Span.Right, H};
        const bool Pressed = FMouseState == TMouseState::HeaderPress && FPressedColumn == Column;
        const int State = Pressed ? HIS_PRESSED : FHotColumn == Column ? HIS_HOT : HIS_NORMAL;
        if (!FHeaderTheme || FAILED(DrawThemeBackground(FHeaderTheme, Dc, HP_HEADERITEM, State, &Rc, nullptr))) {
            FillRect(Dc, &Rc, SystemColorBrush(FHotColumn == Column && !Pressed ? COLOR_3DHILIGHT : COLOR_BTNFACE));
            DrawEdge(Dc, &Rc, Pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
        }
        const bool Sorted = SortColumn() == Column;
        // The sorted column's caption gives up three arrow widths on the right for the triangle.
        TRect TextBox{Span.Left + Pad, 0, Span.Right - Pad - (Sorted ? 3 * Arrow : 0), H};
        if (TextBox.Width() > 0) {
            ClipTo(Dc, TextBox.Intersect(Update));
            DrawCellText(Dc, FColumns[Column].Text, TextBox, FColumns[Column].Alignment);
            ClipTo(Dc, TRect{0, 0, W, H}.Intersect(Update));
        }
        // The triangle is drawn only when the column is wider than the space kept for it.
        if (Sorted && Span.Right - Span.Left > 3 * Arrow) {
            // A small triangle: up for ascending, down for descending.
            const int Cx = Span.Right - Pad - Arrow, Cy = H / 2;
            const int Dy = SortDirection() == TSortDirection::Ascending ? -1 : 1;
            // With Arrow 4 and ascending order (Dy -1) the corners are (Cx-4, Cy+2), (Cx+4, Cy+2)
            // and (Cx, Cy-3): the tip points up.
            POINT Tri[3] = {
                {Cx - Arrow, Cy - Dy * Arrow / 2}, {Cx + Arrow, Cy - Dy * Arrow / 2}, {Cx, Cy + Dy * Arrow / 2 + Dy}};
            SelectObject(Dc, GetStockObject(DC_PEN));
            SelectObject(Dc, GetStockObject(DC_BRUSH));
            SetDCPenColor(Dc, SystemColor(COLOR_GRAYTEXT));
            SetDCBrushColor(Dc, SystemColor(COLOR_GRAYTEXT));
            Polygon(Dc, Tri, 3);
        }
    }
    if (FMouseState == TMouseState::HeaderDrag && FColumns.Valid(FPressedColumn)) {
        // Where the column would land, and the column itself under the mouse.
        const int MarkX =
            FColumns.DropLeft(FPressedColumn, FColumns.DropPosition(FPressedColumn, FDragX + FOffsetX)) - FOffsetX;
        ClipTo(Dc, TRect{0, 0, W, H});
        RECT Mark{MarkX - 1, 0, MarkX + 1, H};
        FillRect(Dc, &Mark, SystemColorBrush(COLOR_HIGHLIGHT));
        const int Width = FColumns[FPressedColumn].WidthPx;
        // The ghost is the column's own rectangle, moved by the distance the mouse has travelled
        // since the press.
        const int Left = FColumns.ColumnLeft(FPressedColumn) - FOffsetX + (FDragX - FPressPoint.X);
        RECT Ghost{Left, 0, Left + Width, H};
        FillRect(Dc, &Ghost, SystemColorBrush(COLOR_3DSHADOW));
        SetTextColor(Dc, SystemColor(COLOR_HIGHLIGHTTEXT));
        DrawCellText(Dc, FColumns[FPressedColumn].Text, {Left + Pad, 0, Left + Width - Pad, H},
                     FColumns[FPressedColumn].Alignment);
    }
}

void TVirtualTree::Paint(HDC Dc, const RECT& UpdateRc) {
    try {
        // Deferred layout work from StructureChanged is done before anything is drawn.
        if (FScrollStale) UpdateScrollBars();
        const TSize Client = ClientSizePx();
        if (Client.Width <= 0 || Client.Height <= 0) return;
        EnsureBackBuffer(Client);
        HDC M = FMemDc;
        const TRect Update =
            TRect{UpdateRc.left, UpdateRc.top, UpdateRc.right, UpdateRc.bottom}.Intersect(TRect::FromSize(Client));
        if (Update.IsEmpty()) return;
        // The focus is read once, so every row and cell in this paint agrees on the selection
        // colours.
        FFocusedPaint = Focused();
        // The memory DC may hold any font from the last paint or a handler, so the tracked font is
        // forgotten before the base font is selected.
        FSelectedFont = nullptr;
        UseFont(M, FBaseFont);
        SetBkMode(M, TRANSPARENT);
        PaintColumns();
        ClipTo(M, Update);
        RECT Rc = ToRect(Update);
        FillRect(M, &Rc, SolidBrush(ResolveColor(Color(), SystemColor(COLOR_WINDOW))));
        const int Header = FMetrics.HeaderHeightPx;
        const int RowHeight = std::max(1, FMetrics.RowHeightPx);
        const int Rows = RowCount();
        if (Update.Bottom > Header && Rows > 0) {
            // Only rows meeting the update rectangle are painted: with a 24 px header, 20 px rows,
            // top row 10 and an update from 64 to 100, rows 12 to 13 are drawn.
            const int First = FTopRow + std::max(0, Update.Top - Header) / RowHeight;
            const int Last = std::min(Rows - 1, FTopRow + (Update.Bottom - 1 - Header) / RowHeight);
            for (int Row = First; Row <= Last; ++Row) PaintRow(M, Row, Update);
        }
        // The header is drawn after the rows, so it always lies on top of them.
        if (Header > 0 && Update.Top < Header) PaintHeaderCached(M, Update);
        SelectClipRgn(M, nullptr);
        BitBlt(Dc, Update.Left, Update.Top, Update.Width(), Update.Height(), M, Update.Left, Update.Top, SRCCOPY);
    } catch (...) {
        // No error box inside WM_PAINT (it would paint again underneath): report once the paint is over.
        if (FMemDc) SelectClipRgn(FMemDc, nullptr);
        // Validating stops Windows from sending WM_PAINT again straight away and repeating the
        // failure.
        ValidateRect(FHandle, nullptr);
        // The exception is queued to the application's handler on the main queue, which runs it
        // after this message.
        MainQueue().Queue(this, [Error = std::current_exception()] { Application().HandleException(Error); });
    }
}

// ---- Input --------------------------------------------------------------------------------------

void TVirtualTree::SetHotNode(TVirtualNode* Node) {
    // Only when hot tracking is on are the old and the new hot rows repainted.
    if (Node == FHotNode) return;
    TVirtualNode* Old = FHotNode;
    FHotNode = Node;
    if (!FOptions.HotTrack) return;
    if (Old) NodeChanged(Old);
    if (Node) NodeChanged(Node);
}

void TVirtualTree::MouseDown(UINT Msg, WPARAM W, TPoint P) {
    const bool Double = Msg == WM_LBUTTONDBLCLK;
    const bool Left = Msg == WM_LBUTTONDOWN || Double;
    const bool Shift = (W & MK_SHIFT) != 0;
    const bool Ctrl = (W & MK_CONTROL) != 0;
    // A click focuses the tree first, so the selection colours are right when the click is
    // painted.
    if (CanFocus() && !Focused()) SetFocus();
    const TTreeViewport V = Viewport();
    if (P.Y < V.HeaderHeightPx) {
        if (!Left || ColumnCount() == 0) return;
        const int X = V.ContentX(P.X);
        // Dividers are found within 4 DIP of the mouse, and only when header resizing is enabled.
        int Divider = FOptions.HeaderResizeColumns ? FColumns.DividerAtX(X, Scale(4)) : NoColumn;
        // The auto-size column's divider cannot be dragged, since ApplyAutoSize would undo the
        // drag, but a double click on it still fits the column.
        if (Divider == FAutoSizeColumn && !Double) Divider = NoColumn;
        if (Divider != NoColumn) {
            if (Double) {
                if (FOptions.HeaderDblClickFits) AutoFitColumn(Divider);
                return;
            }
            // The resize remembers the start width and press point; MouseMove sets the width from
            // the distance dragged.
            FMouseState = TMouseState::ColumnResize;
            FPressedColumn = Divider;
            FPressPoint = P;
            FResizeStartWidth = FColumns[Divider].WidthPx;
            SetCapture(FHandle);
            return;
        }
        const int Column = FColumns.ColumnAtX(X);
        if (Column == NoColumn) return;
        // A header press becomes a drag in MouseMove once the mouse moves far enough, or a click
        // in MouseUp.
        FMouseState = TMouseState::HeaderPress;
        FPressedColumn = Column;
        FPressPoint = P;
        FDragX = P.X;
        SetCapture(FHandle);
        const RECT Band{0, 0, V.ClientPx.Width, V.HeaderHeightPx};
        InvalidateRect(FHandle, &Band, FALSE);
        return;
    }
    const THitInfo Hit = HitTest(P);
    if (!Left) {
        // Right clicks select only with RightClickSelect and on a node part; a node already
        // selected just takes the focus, so a multiple selection survives.
        if (!FOptions.RightClickSelect || !Hit.Node || Hit.Part == THitPart::Nowhere) return;
        TUserChange Change(*this);
        if (!Selected(Hit.Node))
            ClickSelect(Hit.Node, false, false);
        else
            SetFocusedNode(Hit.Node);
        Change.Finish();
        return;
    }
    if (Hit.Part == THitPart::Button) {
        TUserChange Change(*this);
        ToggleNode(Hit.Node);
        Change.Finish();
        return;
    }
    // Every click on a check box toggles it, the second of a double click too, as a system check box
    // does; it never counts as a double click on the node.
    if (Hit.Part == THitPart::CheckBox) {
        ToggleCheck(Hit.Node);
        return;
    }
    // With full-row selection any part of the row counts as the node; otherwise only the label and
    // the image do.
    const bool OnNode =
        Hit.Node && (FOptions.FullRowSelect ? Hit.Part != THitPart::Nowhere
                                            : Hit.Part == THitPart::Label || Hit.Part == THitPart::Image);
    // A click off any node passes nullptr to ClickSelect.
    ClickSelect(OnNode ? Hit.Node : nullptr, Shift, Ctrl);
    if (OnNode) ScrollIntoView(Hit.Node);
    // The press is remembered so that MouseUp fires DoClick, and the capture keeps the release
    // coming here.
    FMouseState = TMouseState::RowPress;
    SetCapture(FHandle);
    if (Double && OnNode) {
        if (OnNodeDblClick) OnNodeDblClick(this, Hit);
        if (OnDblClick) OnDblClick(this);
        if (FOptions.ToggleOnDblClick && HasChildren(Hit.Node)) {
            TUserChange Change(*this);
            ToggleNode(Hit.Node);
            Change.Finish();
        }
    }
}

void TVirtualTree::MouseMove(WPARAM, TPoint P) {
    const TTreeViewport V = Viewport();
    const RECT Band{0, 0, V.ClientPx.Width, V.HeaderHeightPx};
    switch (FMouseState) {
        case TMouseState::ColumnResize:
            // The width follows the drag: a start width of 100 px pressed at x 300 and moved to x
            // 340 asks for 140 px, which the column's limits may change.
            FColumns.SetWidth(FPressedColumn, FResizeStartWidth + P.X - FPressPoint.X);
            StructureChanged();
            return;
        case TMouseState::HeaderPress:
            // A press turns into a column drag only after it moves farther sideways than the
            // system drag threshold.
            if (FOptions.HeaderDragColumns && std::abs(P.X - FPressPoint.X) > GetSystemMetrics(SM_CXDRAG))
                FMouseState = TMouseState::HeaderDrag;
            FDragX = P.X;
            InvalidateRect(FHandle, &Band, FALSE);
            return;
        case TMouseState::HeaderDrag:
            FDragX = P.X;
            InvalidateRect(FHandle, &Band, FALSE);
            return;
        default:
            break;
    }
    int Hot = NoColumn;
    if (P.Y >= 0 && P.Y < V.HeaderHeightPx && ColumnCount() > 0) {
        const int X = V.ContentX(P.X);
        // Over a divider no column is hot, so the resize cursor does not come with a highlighted
        // column.
        if (!FOptions.HeaderResizeColumns || FColumns.DividerAtX(X, Scale(4)) == NoColumn) Hot = FColumns.ColumnAtX(X);
    }
    if (Hot != FHotColumn) {
        FHotColumn = Hot;
        InvalidateRect(FHandle, &Band, FALSE);
    }
    // Over the header, or with no row under the mouse, nothing is hot.
    if (FOptions.HotTrack) SetHotNode(P.Y >= V.HeaderHeightPx ? RowNode(V.RowAtY(P.Y, RowCount())) : nullptr);
}

void TVirtualTree::MouseUp(TPoint P) {
    const TMouseState State = FMouseState;
    // The state is cleared before releasing the capture, so the WM_CAPTURECHANGED that
    // ReleaseCapture sends finds nothing to cancel.
    FMouseState = TMouseState::None;
    if (GetCapture() == FHandle) ReleaseCapture();
    const TTreeViewport V = Viewport();
    switch (State) {
        case TMouseState::ColumnResize:
            StructureChanged();
            // OnColumnResize fires only when the width really changed.
            if (FColumns[FPressedColumn].WidthPx != FResizeStartWidth && OnColumnResize)
                OnColumnResize(this, FPressedColumn);
            break;
        case TMouseState::HeaderDrag: {
            const int Old = FColumns.Position(FPressedColumn);
            // The drop position is worked out from the release point in content coordinates, the
            // same way the drag marker was drawn.
            const int New = FColumns.DropPosition(FPressedColumn, V.ContentX(P.X));
            StructureChanged();
            if (New != Old) {
                FColumns.SetPosition(FPressedColumn, New);
                if (OnColumnMoved) OnColumnMoved(this, FPressedColumn, Old);
            }
            break;
        }
        case TMouseState::HeaderPress: {
            const RECT Band{0, 0, V.ClientPx.Width, V.HeaderHeightPx};
            InvalidateRect(FHandle, &Band, FALSE);
            // A header click counts only when the button is released over the column it was
            // pressed on.
            if (P.Y >= 0 && P.Y < V.HeaderHeightPx && FColumns.ColumnAtX(V.ContentX(P.X)) == FPressedColumn)
                HeaderClick(FPressedColumn);
            break;
        }
        case TMouseState::RowPress:
            if (TRect::FromSize(V.ClientPx).Contains(P)) DoClick();
            break;
        case TMouseState::None:
            break;
    }
}

void TVirtualTree::HeaderClick(int Column) {
    bool Handled = false;
    // A handler that sets Handled stops the built-in sorting.
    if (OnHeaderClick) OnHeaderClick(this, Column, KeyboardShiftState(), Handled);
    if (Handled || !FOptions.HeaderClickSorts) return;
    TSortDirection Direction = TSortDirection::Ascending;
    // Clicking a column sorts ascending; clicking the ascending sort column again sorts
    // descending; clicking it once more sorts ascending again.
    if (SortColumn() == Column && SortDirection() == TSortDirection::Ascending) Direction = TSortDirection::Descending;
    SortTree(Column, Direction);
}

bool TVirtualTree::KeyDown(WORD Key) {
    // A negative GetKeyState value means the key is down.
    const bool Shift = GetKeyState(VK_SHIFT) < 0;
    const bool Ctrl = GetKeyState(VK_CONTROL) < 0;
    TNavigationKey Nav;
    switch (Key) {
        case VK_UP:
            Nav = TNavigationKey::Up;
            break;
        case VK_DOWN:
            Nav = TNavigationKey::Down;
            break;
        case VK_PRIOR:
            Nav = TNavigationKey::PageUp;
            break;
        case VK_NEXT:
            Nav = TNavigationKey::PageDown;
            break;
        case VK_HOME:
            Nav = TNavigationKey::Home;
            break;
        case VK_END:
            Nav = TNavigationKey::End;
            break;
        case VK_LEFT:
            Nav = TNavigationKey::Left;
            break;
        case VK_RIGHT:
            Nav = TNavigationKey::Right;
            break;
        case VK_SPACE: {
            // A space inside a search text goes on searching.
            if (FOptions.IncrementalSearch && IncrementalSearchActive(TickCountMs())) return false;
            // Marks the space as used, so CharTyped drops the character that follows the key and
            // does not search for it.
            FSpaceUsed = true;
            TVirtualNode* Node = FocusedNode();
            if (!Node) return true;
            // Ctrl+Space in a multi-selection tree acts as a Ctrl-click; otherwise it toggles the
            // check box, or selects the node when it is not selected.
            if (Ctrl && MultiSelect())
                ClickSelect(Node, false, true);
            else if (FOptions.CheckBoxes && CheckType(Node) != TCheckType::None)
                ToggleCheck(Node);
            else if (!Selected(Node))
                ClickSelect(Node, false, false);
            return true;
        }
        case 'A':
            // Ctrl+A selects all only in multi-selection trees; otherwise the key is left to
            // others.
            if (!Ctrl || !MultiSelect()) return false;
            {
                TUserChange Change(*this);
                SelectAll();
                Change.Finish();
            }
            return true;
        case VK_ADD:
        case VK_SUBTRACT:
        case VK_MULTIPLY: {
            TVirtualNode* Node = FocusedNode();
            if (!Node) return true;
            TUserChange Change(*this);
            // Numpad * expands the focused node's whole subtree, and + and - expand or collapse
            // that node.
            if (Key == VK_MULTIPLY)
                FullExpand(Node);
            else
                SetExpanded(Node, Key == VK_ADD);
            Change.Finish();
            return true;
        }
        case VK_RETURN:
            // Return is taken only with WantReturn; it then acts like a double click on the
            // focused node's main column label.
            if (!FOptions.WantReturn) return false;
            if (FocusedNode() && OnNodeDblClick) {
                THitInfo Hit;
                Hit.Node = FocusedNode();
                Hit.Column = ColumnCount() > 0 ? FMainColumn : 0;
                Hit.Part = THitPart::Label;
                OnNodeDblClick(this, Hit);
            }
            return true;
        default:
            return false;
    }
    TVirtualNode* Before = FocusedNode();
    // The focus and expansion before navigating tell whether Left or Right did anything.
    const bool WasExpanded = Expanded(Before);
    Navigate(Nav, Shift, Ctrl, PageRows());
    // Left and Right with nothing to collapse, expand or climb to scroll sideways, as lists do.
    if ((Nav == TNavigationKey::Left || Nav == TNavigationKey::Right) && FocusedNode() == Before &&
        Expanded(Before) == WasExpanded)
        SetOffsetXPx(FOffsetX + (Nav == TNavigationKey::Left ? -1 : 1) * Scale(20));
    // Whatever the key did, the focused node is brought into view.
    if (FocusedNode()) ScrollIntoView(FocusedNode());
    return true;
}

void TVirtualTree::CharTyped(char32_t Ch) {
    const bool SpaceUsed = FSpaceUsed;
    FSpaceUsed = false;
    // The character from a space the tree already used for checking or selection is dropped here.
    if (Ch == U' ' && SpaceUsed) return;
    // Control characters and DEL never start or extend a search.
    if (!FOptions.IncrementalSearch || Ch < 0x20 || Ch == 0x7F) return;
    if (TVirtualNode* Found = IncrementalSearch(Ch, TickCountMs(), SearchColumn())) ScrollIntoView(Found);
}

// FWheel's notch size must equal Windows' wheel delta, so one notch from the system counts as one
// notch here.
static_assert(WheelNotchDelta == WHEEL_DELTA);

void TVirtualTree::WheelRows(int WheelDelta, bool Horizontal) {
    // FWheel adds up partial deltas from fine-grained wheels and reports whole notches only, so
    // small movements build up instead of being lost.
    const int Notches = FWheel.Add(WheelDelta);
    if (Notches == 0) return;
    if (Horizontal) {
        SetOffsetXPx(FOffsetX + Notches * Scale(40));
        return;
    }
    UINT Lines = 3;
    // If the query fails, Lines stays at the usual default of 3.
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &Lines, 0);
    // WHEEL_PAGESCROLL means the user set the wheel to scroll a page per notch. The sign is
    // reversed, since a wheel turned away from the user has a positive delta and scrolls up.
    if (Lines == WHEEL_PAGESCROLL)
        ScrollRows(-Notches * PageRows());
    else
        ScrollRows(-Notches * static_cast<int>(Lines));
}

bool TVirtualTree::DoMouseWheel(TShiftState Shift, int WheelDelta, bool Horizontal, TPoint) {
    const bool Sideways = Horizontal || (Shift & ssShift);
    // A horizontal wheel turned right scrolls right; Shift with the ordinary wheel: down is right.
    WheelRows(Horizontal || !Sideways ? WheelDelta : -WheelDelta, Sideways);
    return true;
}

bool TVirtualTree::DoScroll(bool Vertical, WORD Code, int TrackPos) {
    // Vertical positions count rows and horizontal ones pixels; a horizontal page is the client
    // width less one 20 DIP line.
    const int Line = Vertical ? 1 : Scale(20);
    const int Page = Vertical ? PageRows() : std::max(1, ClientSizePx().Width - Scale(20));
    const int Pos = Vertical ? FTopRow : FOffsetX;
    int Target = Pos;
    switch (Code) {
        case SB_LINEUP:
            Target = Pos - Line;
            break;
        case SB_LINEDOWN:
            Target = Pos + Line;
            break;
        case SB_PAGEUP:
            Target = Pos - Page;
            break;
        case SB_PAGEDOWN:
            Target = Pos + Page;
            break;
        case SB_TOP:
            Target = 0;
            break;
        case SB_BOTTOM:
            // SB_BOTTOM asks for INT_MAX and relies on SetTopRow's clamp to land on the last page.
            Target = INT_MAX;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            Target = TrackPos;
            break;
        default:
            // Other codes, such as SB_ENDSCROLL, leave the position alone.
            return true;
    }
    if (Vertical)
        SetTopRow(Target);
    else
        SetOffsetXPx(Target);
    return true;
}

// Alt combinations stay with the form (menu keys); everything else navigates.
bool TVirtualTree::DoKeyDown(WORD Key, TShiftState Shift) { return !(Shift & ssAlt) && KeyDown(Key); }

bool TVirtualTree::DoKeyPress(char32_t Ch) {
    // Every character is taken, whether or not it started a search.
    CharTyped(Ch);
    return true;
}

bool TVirtualTree::DoContextPopup(TPoint& ScreenPosPx, bool FromKeyboard) {
    if (FromKeyboard) {
        // Below the focused row rather than at the corner.
        const TRect R = GetDisplayRect(FocusedNode(), NoColumn);
        if (!R.IsEmpty()) {
            // The point is 16 DIP into the focused row, at its bottom, but never below the client
            // area.
            POINT Pt{R.Left + Scale(16), std::min(R.Bottom, ClientSizePx().Height)};
            ClientToScreen(FHandle, &Pt);
            ScreenPosPx = {Pt.x, Pt.y};
        }
        // From the keyboard the popup is never handled here; only the position is adjusted.
        return false;
    }
    POINT Pt{ScreenPosPx.X, ScreenPosPx.Y};
    ScreenToClient(FHandle, &Pt);
    // Mouse-invoked popups are handled here only over the header band.
    if (Pt.y < 0 || Pt.y >= FMetrics.HeaderHeightPx) return false;
    const int Column = ColumnCount() > 0 ? FColumns.ColumnAtX(Viewport().ContentX(Pt.x)) : NoColumn;
    bool Handled = false;
    if (OnHeaderContextPopup) OnHeaderContextPopup(this, Column, ScreenPosPx, Handled);
    // Without a handler that handles it, the header's own popup menu is shown, if one is set.
    if (!Handled && HeaderPopupMenu) {
        HeaderPopupMenu->SetPopupComponent(this);
        HeaderPopupMenu->Popup(ScreenPosPx);
        Handled = true;
    }
    return Handled;
}

LRESULT TVirtualTree::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_GETDLGCODE: {
            // The tree keeps the arrow keys and typed characters from the dialog manager. Return
            // is claimed only with WantReturn, so otherwise it still reaches the dialog's default
            // button.
            LRESULT Code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            const MSG* Message = reinterpret_cast<const MSG*>(L);
            if (FOptions.WantReturn && Message && Message->message == WM_KEYDOWN && Message->wParam == VK_RETURN)
                Code |= DLGC_WANTMESSAGE;
            return Code;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK: {
            const TPoint P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
            const bool IsLeft = Msg == WM_LBUTTONDOWN || Msg == WM_LBUTTONDBLCLK;
            TShiftState Shift = KeyboardShiftState() | (IsLeft ? ssLeft : ssRight);
            if (Msg == WM_LBUTTONDBLCLK || Msg == WM_RBUTTONDBLCLK) Shift |= ssDouble;
            if (OnMouseDown) OnMouseDown(this, IsLeft ? TMouseButton::Left : TMouseButton::Right, Shift, P);
            // A right double click acts as a second right press, so it selects just as a single
            // one does.
            MouseDown(Msg == WM_RBUTTONDBLCLK ? WM_RBUTTONDOWN : Msg, W, P);
            return 0;
        }
        case WM_LBUTTONUP: {
            const TPoint P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
            if (OnMouseUp) OnMouseUp(this, TMouseButton::Left, KeyboardShiftState(), P);
            MouseUp(P);
            return 0;
        }
        case WM_RBUTTONUP: {
            const TPoint P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
            if (OnMouseUp) OnMouseUp(this, TMouseButton::Right, KeyboardShiftState(), P);
            return DefaultHandler(Msg, W, L);  // brings WM_CONTEXTMENU
        }
        case WM_MOUSEMOVE: {
            // The base class runs first so its enter and leave tracking and OnMouseMove happen
            // before hot tracking and drags react.
            const LRESULT R = TControl::WndProc(Msg, W, L);  // enter/leave tracking and OnMouseMove
            MouseMove(W, {GET_X_LPARAM(L), GET_Y_LPARAM(L)});
            return R;
        }
        case WM_MOUSELEAVE:
            // The mouse has left the tree, so the hot row and hot column are cleared and
            // repainted.
            SetHotNode(nullptr);
            if (FHotColumn != NoColumn && FHandle) {
                FHotColumn = NoColumn;
                InvalidateRect(FHandle, nullptr, FALSE);
            }
            break;
        case WM_CAPTURECHANGED:
            // L is the window taking the capture. Losing it to another window cancels any press,
            // drag or resize and repaints.
            if (FMouseState != TMouseState::None && reinterpret_cast<HWND>(L) != FHandle) {
                FMouseState = TMouseState::None;
                StructureChanged();
            }
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (FHandle) InvalidateRect(FHandle, nullptr, FALSE);  // selection colours follow the focus
            break;
        case WM_SETCURSOR:
            // The resize cursor shows only over a header divider that can be dragged, or during a
            // resize; otherwise the base class picks the cursor.
            if (LOWORD(L) == HTCLIENT && reinterpret_cast<HWND>(W) == FHandle && ColumnCount() > 0) {
                POINT Pt;
                GetCursorPos(&Pt);
                ScreenToClient(FHandle, &Pt);
                const TTreeViewport V = Viewport();
                const int Divider =
                    FOptions.HeaderResizeColumns ? FColumns.DividerAtX(V.ContentX(Pt.x), Scale(4)) : NoColumn;
                const bool OnDivider =
                    Pt.y >= 0 && Pt.y < V.HeaderHeightPx && Divider != NoColumn && Divider != FAutoSizeColumn;
                if (OnDivider || FMouseState == TMouseState::ColumnResize) {
                    ::SetCursor(CursorHandle(TCursor::SizeWE));
                    return TRUE;
                }
            }
            break;
        case WM_THEMECHANGED:
            // The themes are opened again for the new visual style and everything is repainted
            // with them.
            OpenThemes();
            InvalidateRect(FHandle, nullptr, FALSE);
            break;
        default:
            break;
    }
    return TControl::WndProc(Msg, W, L);
}

}  // namespace kovalix::ui
