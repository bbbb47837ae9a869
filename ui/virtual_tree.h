#pragma once

#include <windows.h>
#include <uxtheme.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/tree_columns.h"
#include "ui/tree_model.h"
#include "ui/wheel.h"
#include "ui/window.h"

// TVirtualTree: the list and tree control for every list of the program, with a header of columns.
// It holds view state only (which nodes exist, expanded, selected, checked, filtered; the columns);
// the owner keeps the data, one pointer per node, and answers cell texts, images, comparisons and
// custom painting through the events below. Rows are arithmetic on an array of the visible nodes,
// and only the rows on screen are asked for and painted, so a hundred thousand rows stay smooth.
//
// Events (ui/component.h): `OnXxx` notify, `OnGetXxx` fill out-parameters. OnChange and
// OnFocusChanged report user actions only (clicks, keys); changing the selection or the focus from
// code reports nothing. OnChecked reports every change of a check box, from code as from the user.
// OnExpanding/OnCollapsing may refuse, and may add or delete the node's children.
// Positions are client pixels; sizes set from code are 96-dpi units (`...Dip`).
namespace kovalix::ui {

class TImageList;
class TPopupMenu;
class TVirtualTree;

enum class TImageKind : unsigned char { Normal, Selected };

struct TVirtualTreeOptions {
    bool MultiSelect = false;
    bool FullRowSelect = true;
    bool RightClickSelect = true;  // a right click selects the node under it first
    bool CheckBoxes = false;       // nodes whose check type is set show a check box
    bool ShowRoot = false;         // top-level nodes get an expand button (trees); off for lists
    bool ShowButtons = true;
    bool HotTrack = false;  // the row under the mouse is tinted
    bool HideFocusRect = false;
    bool HideSelectionUnfocused = false;
    bool HorzGridLines = false;
    bool VertGridLines = false;
    bool ToggleOnDblClick = true;   // a double click on a node with children expands or collapses it
    bool WantReturn = false;        // Enter reaches the tree (OnNodeDblClick) instead of the form
    bool IncrementalSearch = true;  // typing finds a row by its text
    bool HeaderVisible = false;
    bool HeaderClickSorts = false;  // a header click sorts by that column (toggling on a repeat)
    bool HeaderDragColumns = true;
    bool HeaderResizeColumns = true;
    bool HeaderDblClickFits = true;  // a double click on a divider fits the column to its texts
    bool operator==(const TVirtualTreeOptions&) const = default;
};

struct THitInfo {
    TVirtualNode* Node = nullptr;
    int Column = NoColumn;
    THitPart Part = THitPart::Nowhere;
};

// The look of one cell's text, set by OnPaintText before the text is drawn.
struct TCellTextStyle {
    TControlFont Font;      // starts as the tree's font
    TColor Color = 0;       // starts as the text colour the row would have (plain RGB)
    bool Selected = false;  // drawn on the selection's solid colour: Color starts as its text colour
};

enum class TCellPaintMode : unsigned char {
    Paint,    // drawing the cell
    Measure,  // fitting a column: draw nothing, add what the drawing needs to ExtraWidthPx
};

// A cell being painted (or measured). Dc is the tree's off-screen surface in client coordinates,
// clipped to the cell; Canvas() gives an anti-aliased canvas over the same pixels (made on first use).
class TCellPaintArgs {
public:
    TVirtualNode* Node = nullptr;
    int Column = NoColumn;
    TCellPaintMode Mode = TCellPaintMode::Paint;
    HDC Dc = nullptr;
    TRect CellRect;     // client pixels
    TRect ContentRect;  // what is left for image and text: no margins, indent, button or check box
    bool Selected = false;
    // What the selection paints a selected cell with (plain RGB): its background and its text colour.
    TColor SelectionBack = 0, SelectionText = 0;
    int ExtraWidthPx = 0;
    TCanvas& Canvas();

private:
    friend class TVirtualTree;
    TVirtualTree* FTree = nullptr;
    bool FCanvasUsed = false;
};

struct TButtonPaintArgs {
    TVirtualNode* Node = nullptr;
    HDC Dc = nullptr;
    TRect Rect;  // the button's square, client pixels
    bool Expanded = false;
};

class TVirtualTree : public TControl, public TTreeModel {
public:
    explicit TVirtualTree(TWindow* Parent);
    ~TVirtualTree() override;

    TVirtualTreeOptions Options() const {
        TVirtualTreeOptions O = FOptions;
        O.MultiSelect = MultiSelect();  // SetMultiSelect may have been called directly
        return O;
    }
    void SetOptions(const TVirtualTreeOptions& Value);
    // The grid lines' colour (clDefault: the system's 3-D light). With ButtonColor set, the expand
    // buttons are plain boxes with a plus or minus in it instead of the theme's glyphs (a look of the
    // program's own, such as a dark one, where the theme's glyphs would stay light). Set before painting.
    TColor GridLineColor = clDefault;
    TColor ButtonColor = clDefault;
    // The column that carries indent, buttons and check boxes.
    int MainColumn() const { return FMainColumn; }
    void SetMainColumn(int Index);
    // 0: from the font (and the images).
    int RowHeightDip() const { return FRowHeightDip; }
    void SetRowHeightDip(int Value);
    int HeaderHeightDip() const { return FHeaderHeightDip; }
    void SetHeaderHeightDip(int Value);
    int IndentDip() const { return FIndentDip; }
    void SetIndentDip(int Value);
    // The header's font; the default (no family, no size) follows the tree's font.
    const TControlFont& HeaderFont() const { return FHeaderFont; }
    void SetHeaderFont(const TControlFont& Value);
    bool Border() const { return FBorder; }
    void SetBorder(bool Value);
    // Images for the cells; an OnGetImageIndex handler may pick another list per cell. Not owned.
    TImageList* Images() const { return FImages.Get(); }
    void SetImages(TImageList* Value);
    // Shown for a right click on the header when OnHeaderContextPopup leaves it unhandled. Not owned.
    TPopupMenu* HeaderPopupMenu = nullptr;

    // ---- Columns. Without columns the tree shows one column 0 as wide as the client area. ----
    int AddColumn(const std::string& Text, int WidthDip, THorzAlign Alignment = THorzAlign::Left);
    void DeleteColumn(int Index);
    void ClearColumns();
    int ColumnCount() const { return FColumns.Count(); }
    const std::string& ColumnText(int Index) const { return FColumns[Index].Text; }
    void SetColumnText(int Index, const std::string& Text);
    int ColumnWidthDip(int Index);
    int ColumnWidthPx(int Index) const { return FColumns.Valid(Index) ? FColumns[Index].WidthPx : 0; }
    void SetColumnWidthDip(int Index, int WidthDip);
    void SetColumnLimitsDip(int Index, int MinWidthDip, int MaxWidthDip);
    THorzAlign ColumnAlignment(int Index) const { return FColumns[Index].Alignment; }
    void SetColumnAlignment(int Index, THorzAlign Alignment);
    bool ColumnVisible(int Index) const { return FColumns.Valid(Index) && FColumns[Index].Visible; }
    void SetColumnVisible(int Index, bool Value);
    int ColumnPosition(int Index) const { return FColumns.Position(Index); }
    void SetColumnPosition(int Index, int Position);
    int ColumnAtPosition(int Position) const { return FColumns.ColumnAtPosition(Position); }
    // Fits a column to its widest text among the rows (and its caption); reports OnColumnResize.
    void AutoFitColumn(int Index);
    // Changes the visible columns' total width by DeltaPx, evenly within their limits.
    void SpreadColumnWidths(int DeltaPx);
    // A column that takes whatever width the others leave (NoColumn: none); the user cannot size it.
    int AutoSizeColumn() const { return FAutoSizeColumn; }
    void SetAutoSizeColumn(int Index);
    // Widths, order, visibility and sort as a program stores them; setting sorts by the stored state.
    TTreeHeaderState HeaderState();
    void SetHeaderState(const TTreeHeaderState& State);
    const TTreeColumns& Columns() const { return FColumns; }

    // ---- View ----
    THitInfo HitTest(TPoint ClientPx);
    // Scrolls so that Node's row is seen (centred when Centre); false when it has no row.
    bool ScrollIntoView(TVirtualNode* Node, bool Centre = false);
    TVirtualNode* TopNode();
    void SetTopNode(TVirtualNode* Node);
    int TopRow() const { return FTopRow; }
    void SetTopRow(int Row);
    int OffsetXPx() const { return FOffsetX; }
    void SetOffsetXPx(int Value);
    // A cell's rectangle in client pixels (NoColumn: the whole row; TextOnly: where its text is drawn).
    TRect GetDisplayRect(TVirtualNode* Node, int Column, bool TextOnly = false);
    // Repaints one node's row.
    void InvalidateNode(TVirtualNode* Node);
    // Rows that fit the client area below the header.
    int PageRows();
    int RowHeightPx() const { return FMetrics.RowHeightPx; }
    int HeaderHeightPx() const { return FMetrics.HeaderHeightPx; }
    const TTreeMetrics& Metrics() const { return FMetrics; }
    // The column type-to-find searches: the sort column, else the first one shown.
    int SearchColumn() const;

    // ---- Events ----
    std::function<void(TObject* Sender, TVirtualNode* Node, int Column, int TextType, std::string& Text)> OnGetText;
    // Index starts at -1 and Images at the tree's list; Kind Selected is asked first for selected rows.
    std::function<void(TObject* Sender, TVirtualNode* Node, TImageKind Kind, int Column, int& Index,
                       TImageList*& Images)>
        OnGetImageIndex;
    std::function<void(TObject* Sender, TVirtualNode* Node, int Column, TCellTextStyle& Style)> OnPaintText;
    std::function<void(TObject*Sender, TCellPaintArgs&Args)> OnBeforeCellPaint, OnAfterCellPaint;
    // Replaces the default expand button.
    std::function<void(TObject* Sender, TButtonPaintArgs& Args)> OnPaintButton;
    // Result negative, 0 or positive; unset: the cells' normal texts in natural order.
    std::function<void(TObject* Sender, TVirtualNode* A, TVirtualNode* B, int Column, int& Result)> OnCompareNodes;
    std::function<void(TObject* Sender, TVirtualNode* Parent, TVirtualNode* Node, TNodeInitStates& States)> OnInitNode;
    std::function<void(TObject* Sender, TVirtualNode* Node, unsigned& ChildCount)> OnInitChildren;
    std::function<void(TObject* Sender, TVirtualNode* Node)> OnFreeNode;
    std::function<void(TObject*Sender, TVirtualNode*Node, bool&Allowed)> OnExpanding, OnCollapsing;
    std::function<void(TObject*Sender, TVirtualNode*Node)> OnExpanded, OnCollapsed;
    std::function<void(TObject* Sender, TVirtualNode* Node, TCheckState& NewState, bool& Allowed)> OnChecking;
    std::function<void(TObject* Sender, TVirtualNode* Node)> OnChecked;
    // Node: the one node whose selection changed, nullptr when several did.
    std::function<void(TObject* Sender, TVirtualNode* Node)> OnChange;
    std::function<void(TObject* Sender, TVirtualNode* Node)> OnFocusChanged;
    // A double click on a node (not on its check box or button), or Enter with WantReturn.
    std::function<void(TObject* Sender, const THitInfo& Hit)> OnNodeDblClick;
    // Before the default (sorting with HeaderClickSorts); Handled skips it.
    std::function<void(TObject* Sender, int Column, TShiftState Shift, bool& Handled)> OnHeaderClick;
    std::function<void(TObject* Sender, int Column, TPoint ScreenPosPx, bool& Handled)> OnHeaderContextPopup;
    std::function<void(TObject* Sender, int Column)> OnColumnResize;
    std::function<void(TObject* Sender, int Column, int OldPosition)> OnColumnMoved;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    void HandleDestroying() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void Resized() override;
    void DpiChanged(int OldDpi) override;
    bool DoKeyDown(WORD Key, TShiftState Shift) override;
    bool DoKeyPress(char32_t Ch) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, bool Horizontal, TPoint ClientPx) override;
    bool DoScroll(bool Vertical, WORD Code, int TrackPos) override;
    bool DoContextPopup(TPoint& ScreenPosPx, bool FromKeyboard) override;
    void FontMetricsChanged() override {
        RecalcMetrics();
        StructureChanged();
    }
    TSize PreferredSizeDip() override { return {200, 150}; }

    // Model hooks, forwarded to the events.
    void DoInitNode(TVirtualNode* Parent, TVirtualNode* Node, TNodeInitStates& States) override;
    void DoInitChildren(TVirtualNode* Node, unsigned& ChildCount) override;
    void DoFreeNode(TVirtualNode* Node) override;
    void DoGetText(TVirtualNode* Node, int Column, int TextType, std::string& Text) override;
    bool CompareByText(int Column) override;
    int DoCompareNodes(TVirtualNode* A, TVirtualNode* B, int Column) override;
    bool DoExpanding(TVirtualNode* Node) override;
    bool DoCollapsing(TVirtualNode* Node) override;
    void DoExpanded(TVirtualNode* Node) override;
    void DoCollapsed(TVirtualNode* Node) override;
    bool DoChecking(TVirtualNode* Node, TCheckState& NewState) override;
    void DoChecked(TVirtualNode* Node) override;
    void DoChange(TVirtualNode* Node) override;
    void DoFocusChanged(TVirtualNode* Node) override;
    void StructureChanged() override;
    void NodeChanged(TVirtualNode* Node) override;

private:
    friend class TCellPaintArgs;
    enum class TMouseState : unsigned char { None, HeaderPress, HeaderDrag, ColumnResize, RowPress };

    // Geometry
    void RecalcMetrics();
    TControlFont EffectiveHeaderFont();
    void ApplyAutoSize();
    TTreeViewport Viewport();
    int ContentWidth();
    TRect ColumnSpanPx(int Column);  // client x range of a column (or the implicit one), any y
    void PaintColumns();             // visible columns left to right with their client x spans, or {0} without columns
    TCellContent CellContent(TVirtualNode* Node, int Column, TSize ImageSize);
    bool CellImage(TVirtualNode* Node, int Column, bool Selected, int& Index, TImageList*& List);
    TSize ImageSizeOf(TImageList* List);
    int LabelWidthPx(TVirtualNode* Node, int Column);
    void UpdateScrollBars();
    void ScrollRows(int Delta);
    void ClampScroll();

    // Painting
    void EnsureBackBuffer(TSize SizePx);
    void FreeBackBuffer();
    void PaintHeader(HDC Dc, const TRect& Update);
    // The header from its cached pixels when nothing it shows changed, else painted and cached anew.
    void PaintHeaderCached(HDC Dc, const TRect& Update);
    bool HeaderCacheValid();
    void StoreHeaderCacheKey();
    void PaintRow(HDC Dc, int Row, const TRect& Update);
    void PaintCell(HDC Dc, TVirtualNode* Node, int Column, const TRect& Cell, bool Selected);
    void PaintButton(HDC Dc, TVirtualNode* Node, const TRect& R);
    void PaintCheck(HDC Dc, TCheckState State, const TRect& R);
    void PaintImage(TImageList* List, int Index, const TRect& R, const TRect& Clip);
    void BlendIntoBuffer(const TBitmap32& Src, TRect SrcRect, TPoint At, const TRect& Clip);
    int DrawCellText(HDC Dc, const std::string& Text, const TRect& Box, THorzAlign Align);
    void UseFont(HDC Dc, const TControlFont& Font);
    TCanvas& CellCanvas(TCellPaintArgs& Args);
    void FinishCellCanvas(TCellPaintArgs& Args);
    void OpenThemes();
    void CloseThemes();
    int MeasureTextPx(const TControlFont& Font, const std::string& Text);
    void ToWide(const std::string& Text);

    // Input
    void MouseDown(UINT Msg, WPARAM W, TPoint P);
    void MouseMove(WPARAM W, TPoint P);
    void MouseUp(TPoint P);
    void HeaderClick(int Column);
    bool KeyDown(WORD Key);
    void CharTyped(char32_t Ch);
    void WheelRows(int WheelDelta, bool Horizontal);
    void SetHotNode(TVirtualNode* Node);

    TTreeColumns FColumns;
    TVirtualTreeOptions FOptions;
    TTreeMetrics FMetrics;
    int FMainColumn = 0;
    int FRowHeightDip = 0;
    int FHeaderHeightDip = 0;
    int FIndentDip = 18;
    int FAutoSizeColumn = NoColumn;
    TControlFont FHeaderFont;
    bool FBorder = true;
    TWeakRef<TImageList> FImages;
    int FTopRow = 0;
    int FOffsetX = 0;
    bool FScrollStale = true;
    int FUpdatingScrollBars = 0;
    TWheelNotches FWheel;  // vertical and horizontal turns share it

    // Mouse
    TMouseState FMouseState = TMouseState::None;
    int FPressedColumn = NoColumn;
    TPoint FPressPoint;
    int FResizeStartWidth = 0;
    int FDragX = 0;
    int FHotColumn = NoColumn;
    TVirtualNode* FHotNode = nullptr;
    bool FSpaceUsed = false;

    // Painting
    HDC FMemDc = nullptr;
    HBITMAP FMemBitmap = nullptr;
    HGDIOBJ FMemOld = nullptr;
    std::uint32_t* FMemBits = nullptr;
    TSize FMemSize;
    HDC FMeasureDc = nullptr;
    TBitmap32 FOverlay;  // the cell canvases' pixels, blended into the back buffer per cell
    std::unique_ptr<TCanvas> FOverlayCanvas;
    HTHEME FButtonTheme = nullptr;
    HTHEME FHeaderTheme = nullptr;
    HTHEME FTreeTheme = nullptr;
    HFONT FFontHandle = nullptr;  // the tree's font at its DPI
    HFONT FSelectedFont = nullptr;
    TControlFont FBaseFont;
    TControlFont FHeaderFontUsed;  // the header's font made whole, for painting
    TControlFont FLastFont;
    HFONT FLastFontHandle = nullptr;
    int FFontDpi = 0;
    bool FFocusedPaint = false;
    struct TPaintColumn {
        int Column;
        int Left, Right;  // client x
    };
    std::vector<TPaintColumn> FPaintColumns;
    // The header's last painted pixels (the back buffer's top band) and what they showed: themed
    // header parts cost about a millisecond each under wine, so an unchanged header is copied instead.
    struct THeaderColumnKey {
        TPaintColumn Span;
        std::string Text;
        THorzAlign Alignment;
    };
    std::vector<std::uint32_t> FHeaderPixels;
    std::vector<THeaderColumnKey> FHeaderColumnsKey;
    struct THeaderStateKey {
        int Width = -1, Height = -1, Dpi = 0, SortColumn = NoColumn, HotColumn = NoColumn, PressedColumn = NoColumn;
        TSortDirection Direction = TSortDirection::Ascending;
        HTHEME Theme = nullptr;
        TControlFont Font;
        COLORREF Colours[6] = {};
        bool operator==(const THeaderStateKey&) const = default;
    } FHeaderKey;
    THeaderStateKey CurrentHeaderKey();
    // Reused per cell so that painting allocates nothing once warm.
    std::string FText;
    std::wstring FWide;
    TCellTextStyle FStyle;
};

}  // namespace kovalix::ui
