/*
 * A two-column key/value grid control drawn by the control itself, with one edit box or combo box
 * laid over the value cell of the current row while a value is being edited. Rows live in FRows,
 * and FRow and FTopRow mark the current and first visible row. The geometry helpers turn these
 * into pixel rectangles used by painting, hit-testing and editor placement alike. Editing follows
 * ShowEditor, then EditorText and CommitEdit (through TryCommit), then HideEditor, driven by keys,
 * clicks, focus changes and combo notifications that arrive both through the subclassed editor
 * windows (EditorProc) and through the grid's WndProc. The FEditing, FCommitting and FDestroying
 * flags keep these paths from re-entering one another while focus moves.
 */
#include "ui/value_list.h"

#include <windowsx.h>

#include <algorithm>

#include "base/exception.h"
#include "base/main_queue.h"
#include "base/utf.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/list_items.h"
#include "ui/owner_draw.h"

namespace kovalix::ui {

namespace {

// Passed as the subclass id when hooking EditorProc onto the edit, the combo and the combo's inner
// edit, and given back to RemoveWindowSubclass.
constexpr UINT_PTR EditorSubclassId = 0x564C;
// Both editors share this child id, so WM_COMMAND handling tells them apart by window handle, not
// by id.
constexpr UINT_PTR EditorControlId = 1;

// Reads one list item as UTF-8: CB_GETLBTEXTLEN returns CB_ERR (negative) for a bad index, so that
// case and an empty item both give an empty string. The buffer has one extra slot for the
// terminator, and the resize then trims it off.
std::string ComboItemText(HWND Combo, int Index) {
    const LRESULT Length = SendMessageW(Combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(Index), 0);
    if (Length <= 0) return {};
    std::wstring W(static_cast<size_t>(Length) + 1, L'\0');
    SendMessageW(Combo, CB_GETLBTEXT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(W.data()));
    W.resize(static_cast<size_t>(Length));
    return WideToUtf8(W);
}

// True when W is Parent itself or any descendant, such as a combo box's inner edit; a null handle
// on either side gives false.
bool IsWithin(HWND Parent, HWND W) { return Parent && W && (W == Parent || IsChild(Parent, W)); }

}  // namespace

// Starts with a default size of 306 by 145 DIPs and takes part in tab order.
TValueListEditor::TValueListEditor(TWindow* Parent) : TControl(Parent) {
    SetTabStop(true);
    SetBoundsDip(0, 0, 306, 145);
}

TValueListEditor::~TValueListEditor() {
    // The editors go first, while this object can still ignore what their deaths send.
    FDestroying = true;
    if (FEdit) DestroyWindow(FEdit);
    if (FCombo) DestroyWindow(FCombo);
    FEdit = FCombo = FEditor = nullptr;
}

// WS_VSCROLL is always set; UpdateScrollBar sets the range and page to match the rows.
TCreateArgs TValueListEditor::CreateArgs() {
    TCreateArgs Args;
    Args.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VSCROLL;
    Args.ExStyle = WS_EX_CLIENTEDGE;
    return Args;
}

// The scroll bar can only be set once a window exists, because UpdateScrollBar returns early
// without FHandle.
void TValueListEditor::InitializeHandle() {
    TControl::InitializeHandle();
    UpdateScrollBar();
}

// Keeps whatever size the control was given, so layout does not resize it.
TSize TValueListEditor::PreferredSizeDip() { return BoundsDip().Size(); }

// ---- columns and rows ---------------------------------------------------------------------------

void TValueListEditor::SetTitleCaptions(const std::string& KeyTitle, const std::string& ValueTitle) {
    // Index 0 captions the key column and index 1 the value column; DrawCell reads them for row
    // -1.
    FTitles[0] = KeyTitle;
    FTitles[1] = ValueTitle;
    Invalidate();
}

void TValueListEditor::SetShowTitles(bool Value) {
    // Showing or hiding the title row moves every row up or down by one row height, so the scroll
    // page and the editor position are redone.
    if (FShowTitles == Value) return;
    FShowTitles = Value;
    UpdateScrollBar();
    PlaceEditor();
    Invalidate();
}

void TValueListEditor::SetColWidthDip(int Col, int Width) {
    // Col & 1 maps any column index to 0 or 1, and negative widths become 0. Col0WidthPx clamps
    // the stored width again when it is used.
    FColWidthDip[Col & 1] = std::max(0, Width);
    PlaceEditor();
    Invalidate();
}

void TValueListEditor::CheckRow(int Row) const {
    // Throws for any index outside 0..RowCount()-1, so the accessors below can index FRows
    // directly.
    if (Row < 0 || Row >= RowCount()) throw Exception("Row index out of bounds (" + std::to_string(Row) + ")");
}

const std::string& TValueListEditor::Keys(int Row) const {
    CheckRow(Row);
    return FRows[static_cast<size_t>(Row)].Key;
}

const std::string& TValueListEditor::Value(int Row) const {
    CheckRow(Row);
    return FRows[static_cast<size_t>(Row)].Value;
}

void TValueListEditor::SetValue(int Row, const std::string& Value) {
    CheckRow(Row);
    FRows[static_cast<size_t>(Row)].Value = Value;
    if (FEditing && Row == FRow) {
        FEditOriginal = Value;
        // An editor open on this row is reset to the new value, and the new value also becomes the
        // text Esc returns to.
        SetEditorText(Value);
    }
    InvalidateRow(Row);
}

// Returns the first row, in row order, whose key compares equal under TListItems::Compare; on a
// miss Row is set to -1.
bool TValueListEditor::FindRow(const std::string& Key, int& Row) const {
    for (int I = 0; I < RowCount(); ++I)
        if (TListItems::Compare(FRows[static_cast<size_t>(I)].Key, Key) == 0) {
            Row = I;
            return true;
        }
    Row = -1;
    return false;
}

// A missing key and a key whose value is empty both give an empty string.
std::string TValueListEditor::Values(const std::string& Key) const {
    int Row;
    return FindRow(Key, Row) ? FRows[static_cast<size_t>(Row)].Value : std::string();
}

// Updates the first row with this key, or appends a new row when none matches.
void TValueListEditor::SetValues(const std::string& Key, const std::string& Value) {
    int Row;
    if (FindRow(Key, Row))
        SetValue(Row, Value);
    else
        InsertRow(Key, Value, true);
}

int TValueListEditor::InsertRow(const std::string& Key, const std::string& Value, bool Append) {
    int Existing;
    // Duplicates are refused only when UniqueKeys is set; otherwise a second row with the same key
    // is allowed and FindRow finds only the first.
    if (UniqueKeys && FindRow(Key, Existing)) throw Exception("Duplicate key \"" + Key + "\"");
    // Without Append the row goes in at the current row's position, or at the end when there is no
    // current row.
    const int At = Append || FRow < 0 ? RowCount() : FRow;
    FRows.insert(FRows.begin() + At, TRowData{Key, Value, {}});
    // Keeps the same row current after the shift: with FRow 2 and At 2, the new row takes index 2
    // and FRow becomes 3, so an open editor still belongs to its own row.
    if (FRow >= At) ++FRow;
    UpdateScrollBar();
    PlaceEditor();
    Invalidate();
    return At;
}

void TValueListEditor::DeleteRow(int Row) {
    CheckRow(Row);
    // Hides without committing, so the pending edit is lost along with the row.
    if (FEditing && Row == FRow) HideEditor();  // its edit goes with it
    FRows.erase(FRows.begin() + Row);
    // Keeps FRow valid. Deleting row 1 while FRow is 3 gives FRow 2. Deleting the current last row
    // moves FRow to the new last row, and deleting the only row leaves -1. Deleting a current row
    // in the middle leaves FRow unchanged, so it now points at the row that followed.
    if (FRow > Row || FRow >= RowCount()) --FRow;
    // Clamps the scroll position again, since the list has become shorter.
    ScrollTo(FTopRow);
    UpdateScrollBar();
    PlaceEditor();
    Invalidate();
}

void TValueListEditor::Clear() {
    // Hides without committing: an edit in progress is dropped.
    HideEditor();
    FRows.clear();
    FRow = -1;
    FTopRow = 0;
    UpdateScrollBar();
    Invalidate();
}

TItemProp& TValueListEditor::ItemProps(int Row) {
    CheckRow(Row);
    return FRows[static_cast<size_t>(Row)].Props;
}

bool TValueListEditor::CanEdit(int Row) const {
    // Bounds are checked here, so callers may pass -1 or a stale index. Both the whole control's
    // ReadOnly and the row's own ReadOnly flag block editing.
    return !ReadOnly && Row >= 0 && Row < RowCount() && !FRows[static_cast<size_t>(Row)].Props.ReadOnly;
}

// ---- geometry and scrolling ---------------------------------------------------------------------

int TValueListEditor::LineHeightPx() {
    // The font handle is compared to the cached one so the height is measured only after a font or
    // DPI change.
    const HFONT Font = FontHandle(EffectiveFont(), Dpi());  // cached per font and DPI: a stable key
    if (Font != FLineFont) {
        FLineFont = Font;
        FLineHeightPx = FontHeightPx(Font);
    }
    return FLineHeightPx;
}

// A row is one text line plus Scale(6) pixels of padding.
int TValueListEditor::RowHeightPx() { return LineHeightPx() + Scale(6); }

int TValueListEditor::TitleHeightPx() { return FShowTitles ? RowHeightPx() : 0; }

// Clamps the key column so at least Scale(16) pixels stay for the value column. With a client 200
// px wide at 100 % scale and a stored width of 300, the split falls at 184.
int TValueListEditor::Col0WidthPx() {
    const int Width = ClientSizePx().Width;
    return std::clamp(Scale(FColWidthDip[0]), 0, std::max(0, Width - Scale(16)));
}

TRect TValueListEditor::CellRectPx(int Row, int Col) {
    const int Height = RowHeightPx();
    // Row -1 is the title row at the top; rows above FTopRow get a negative Top, and rows past the
    // window get a Top beyond the client height.
    const int Top = Row < 0 ? 0 : TitleHeightPx() + (Row - FTopRow) * Height;
    const int Split = Col0WidthPx();
    return Col == 0 ? TRect{0, Top, Split, Top + Height} : TRect{Split, Top, ClientSizePx().Width, Top + Height};
}

int TValueListEditor::VisibleRowCount() {
    // Counts only whole rows and is never below 1, so paging and scroll limits stay positive. A
    // client 145 px high with a 22 px title and 22 px rows holds (145 - 22) / 22 = 5 rows.
    return std::max(1, (ClientSizePx().Height - TitleHeightPx()) / RowHeightPx());
}

int TValueListEditor::RowAtPos(TPoint PosPx) {
    const int Title = TitleHeightPx();
    // Points on the title row or below the client area hit no row.
    if (PosPx.Y < Title || PosPx.Y >= ClientSizePx().Height) return -1;
    const int Row = FTopRow + (PosPx.Y - Title) / RowHeightPx();
    // Gives -1 for the empty space below the last row.
    return Row < RowCount() ? Row : -1;
}

void TValueListEditor::UpdateScrollBar() {
    if (!FHandle) return;
    SCROLLINFO Info{};
    Info.cbSize = sizeof(Info);
    Info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    Info.nMin = 0;
    Info.nMax = std::max(0, RowCount() - 1);
    // A page the size of the visible row count makes the thumb reflect how much of the list is on
    // screen.
    Info.nPage = static_cast<UINT>(VisibleRowCount());
    Info.nPos = FTopRow;
    SetScrollInfo(FHandle, SB_VERT, &Info, TRUE);
}

void TValueListEditor::ScrollTo(int TopRow) {
    // Without a window the visible row count is not known, so any row up to the last may become
    // the top row.
    const int Max = FHandle ? std::max(0, RowCount() - VisibleRowCount()) : std::max(0, RowCount() - 1);
    TopRow = std::clamp(TopRow, 0, Max);
    // Returning early when nothing changes avoids repainting and moving the editor.
    if (TopRow == FTopRow) return;
    FTopRow = TopRow;
    UpdateScrollBar();
    PlaceEditor();
    Invalidate();
}

void TValueListEditor::SetTopRow(int Row) { ScrollTo(Row); }

void TValueListEditor::MakeRowVisible(int Row) {
    if (Row < 0) return;
    // Scrolls just enough: up so the row becomes the top one, or down so it becomes the bottom
    // one. Without a window only the upward case applies.
    if (Row < FTopRow)
        ScrollTo(Row);
    else if (FHandle && Row >= FTopRow + VisibleRowCount())
        ScrollTo(Row - VisibleRowCount() + 1);
}

void TValueListEditor::InvalidateRow(int Row) {
    if (!FHandle || Row < 0) return;
    const TRect R = CellRectPx(Row, 0);
    // Repaints the full width of the row (both cells), with no background erase, because Paint
    // covers every pixel from its bitmap.
    const RECT Rc{0, R.Top, ClientSizePx().Width, R.Bottom};
    InvalidateRect(FHandle, &Rc, FALSE);
}

void TValueListEditor::Resized() {
    TControl::Resized();
    // A change in height can change how far the list may scroll, so the top row is clamped again
    // before the scroll bar is redone.
    ScrollTo(FTopRow);
    UpdateScrollBar();
    PlaceEditor();
    Invalidate();
}

void TValueListEditor::FontMetricsChanged() {
    // Both editors are sent the new font, and the combo's height is refitted, because row height
    // follows the font.
    HFONT Font = FontHandle(EffectiveFont(), Dpi());
    if (FEdit) SendMessageW(FEdit, WM_SETFONT, reinterpret_cast<WPARAM>(Font), TRUE);
    if (FCombo) {
        SendMessageW(FCombo, WM_SETFONT, reinterpret_cast<WPARAM>(Font), TRUE);
        FitComboHeight();
    }
    UpdateScrollBar();
    PlaceEditor();
    Invalidate();
}

// ---- the current row ----------------------------------------------------------------------------

void TValueListEditor::SetRow(int Row) {
    // Any index out of range means "no current row".
    if (Row < -1 || Row >= RowCount()) Row = -1;
    if (Row == FRow) return;
    if (FEditing) {
        // Unlike MoveToRow this commits without TryCommit, so a refusal from OnValidate reaches
        // the caller and the editor stays open on the old row.
        CommitEdit();
        HideEditor();
    }
    EnterRow(Row, Focused());
}

bool TValueListEditor::MoveToRow(int Row, TCommitCause Cause) {
    // Returns false only when there are no rows or the open edit was refused; the target is
    // clamped, so a step past either end lands on the first or last row.
    if (RowCount() == 0) return false;
    Row = std::clamp(Row, 0, RowCount() - 1);
    if (Row == FRow) {
        MakeRowVisible(Row);
        return true;
    }
    // Read before HideEditor, which moves focus from the editor back to the grid; this lets the
    // editor reopen on the new row when it had the focus.
    const bool EditorFocused = FEditing && IsWithin(FEditor, GetFocus());
    if (FEditing) {
        // A refused value keeps the editor on the old row, and the row does not change.
        if (!TryCommit(Cause)) return false;
        HideEditor();
    }
    EnterRow(Row, EditorFocused || Focused());
    return true;
}

// Repaints both the old and new rows so the highlight moves. InvalidateRow ignores -1.
void TValueListEditor::EnterRow(int Row, bool HasFocus) {
    const int Old = FRow;
    FRow = Row;
    MakeRowVisible(Row);
    InvalidateRow(Old);
    InvalidateRow(Row);
    // With AlwaysShowEditor set, the editor follows the current row, but only while the grid has
    // the focus.
    if (AlwaysShowEditor && HasFocus && CanEdit(Row)) ShowEditor(true);
}

// ---- the editor ---------------------------------------------------------------------------------

HWND TValueListEditor::EditorHandle() const { return FEditing ? FEditor : nullptr; }

// Returns the combo's inner edit window, or null when COMBOBOXINFO reports the combo itself as its
// item window, which is how the code treats a combo with no separate edit.
HWND TValueListEditor::ComboEdit() const {
    if (!FCombo) return nullptr;
    COMBOBOXINFO Info{};
    Info.cbSize = sizeof(Info);
    return GetComboBoxInfo(FCombo, &Info) && Info.hwndItem != FCombo ? Info.hwndItem : nullptr;
}

// For a combo, an item picked from the list wins over the edit text. A list-only combo yields the
// selected item's text, or the original value when nothing is selected.
std::string TValueListEditor::EditorText() const {
    if (!FEditing || !FEditor) return {};
    if (FEditor == FCombo) {
        if (FPickedText) return *FPickedText;
        if (FComboListOnly) {
            const int Index = static_cast<int>(SendMessageW(FCombo, CB_GETCURSEL, 0, 0));
            return Index >= 0 ? ComboItemText(FCombo, Index) : FEditOriginal;
        }
    }
    return WindowText(FEditor);
}

void TValueListEditor::SetEditorText(const std::string& Text) {
    if (!FEditor) return;
    // Any earlier pick is dropped, so EditorText reads the text set here.
    FPickedText.reset();
    if (FEditor == FCombo) {
        const std::wstring W = Utf8ToWide(Text);
        const LRESULT Index =
            SendMessageW(FCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(W.c_str()));
        SendMessageW(FCombo, CB_SETCURSEL, static_cast<WPARAM>(Index), 0);
        if (!FComboListOnly) SetWindowTextW(FCombo, W.c_str());
        // Selects all the text so typing replaces it.
        SendMessageW(FCombo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    } else {
        SetWindowTextW(FEdit, Utf8ToWide(Text).c_str());
        SendMessageW(FEdit, EM_SETSEL, 0, -1);
    }
}

// The combo box's closed height follows its item height: make it the row's.
void TValueListEditor::FitComboHeight() {
    if (!FCombo) return;
    RECT R;
    GetWindowRect(FCombo, &R);
    // Aims for one pixel less than a row, leaving room for the grid line.
    const int Want = RowHeightPx() - 1;
    const int Item = static_cast<int>(SendMessageW(FCombo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    // The window height is the item height plus fixed chrome, so the item height is moved by the
    // gap. With an item of 16, a window of 22 and a target of 23, the new item height is 17.
    const int Fitted = std::max(1, Item + Want - static_cast<int>(R.bottom - R.top));
    if (Fitted != Item) SendMessageW(FCombo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), Fitted);
}

// Opens the editor on the current row, or reuses the open one. StartText, when given, replaces the
// value as if typed, and TakeFocus moves the keyboard focus into the editor. Nothing happens
// without a window or when the row cannot be edited.
void TValueListEditor::ShowEditor(bool TakeFocus, const std::string* StartText) {
    if (!FHandle || !CanEdit(FRow)) return;
    if (!FEditing) {
        TRowData& Data = FRows[static_cast<size_t>(FRow)];
        const HFONT Font = FontHandle(EffectiveFont(), Dpi());
        const HINSTANCE Instance = GetModuleHandleW(nullptr);
        if (Data.Props.EditStyle == TEditStyle::PickList) {
            const bool ListOnly = Data.Props.PickListOnly;
            // The drop-down versus drop-down-list style is fixed when a combo is created, so a row
            // needing the other kind gets a new combo. FCombo is cleared before the destroy so no
            // handler sees a dying window as the editor.
            if (FCombo && FComboListOnly != ListOnly) {
                HWND Old = FCombo;
                FCombo = nullptr;
                DestroyWindow(Old);
            }
            if (!FCombo) {
                CommonControls();
                FCombo = CreateWindowExW(
                    0, WC_COMBOBOXW, L"",
                    WS_CHILD | WS_VSCROLL | (ListOnly ? CBS_DROPDOWNLIST : CBS_DROPDOWN | CBS_AUTOHSCROLL), 0, 0, 10,
                    10, FHandle, reinterpret_cast<HMENU>(EditorControlId), Instance, nullptr);
                if (!FCombo) throw Exception("Cannot create an editor (error " + std::to_string(GetLastError()) + ")");
                FComboListOnly = ListOnly;
                // Both the combo and its inner edit are subclassed, because key presses and focus
                // changes reach the inner edit.
                SetWindowSubclass(FCombo, &EditorProc, EditorSubclassId, reinterpret_cast<DWORD_PTR>(this));
                if (HWND Edit = ComboEdit())
                    SetWindowSubclass(Edit, &EditorProc, EditorSubclassId, reinterpret_cast<DWORD_PTR>(this));
                SendMessageW(FCombo, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
                FitComboHeight();
            }
            // Copies the row's list so the handler can add to or change the choices for this one
            // showing without touching the stored properties.
            std::vector<std::string> Choices = Data.Props.PickList;
            TWeakRef<TValueListEditor> Self(this);
            if (OnGetPickList) OnGetPickList(this, FRow, Data.Key, Choices);
            // The handler may destroy the grid or change its rows or read-only state, so both are
            // checked again before the combo is used.
            if (!Self || !CanEdit(FRow)) return;
            SendMessageW(FCombo, CB_RESETCONTENT, 0, 0);
            for (const std::string& C : Choices)
                SendMessageW(FCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(C).c_str()));
            // The drop-down shows between 1 and 16 items without scrolling, fewer when there are
            // fewer choices.
            SendMessageW(FCombo, CB_SETMINVISIBLE, static_cast<WPARAM>(std::clamp<size_t>(Choices.size(), 1, 16)), 0);
            FEditor = FCombo;
        } else {
            if (!FEdit) {
                CommonControls();
                FEdit = CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | ES_AUTOHSCROLL | ES_LEFT, 0, 0, 10, 10, FHandle,
                                        reinterpret_cast<HMENU>(EditorControlId), Instance, nullptr);
                if (!FEdit) throw Exception("Cannot create an editor (error " + std::to_string(GetLastError()) + ")");
                SetWindowSubclass(FEdit, &EditorProc, EditorSubclassId, reinterpret_cast<DWORD_PTR>(this));
                SendMessageW(FEdit, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
            }
            FEditor = FEdit;
        }
        FEditing = true;
        // The value at opening is what Esc returns to and what WM_GETDLGCODE compares against to
        // decide if Esc is still needed.
        FEditOriginal = FRows[static_cast<size_t>(FRow)].Value;
        SetEditorText(FEditOriginal);
        PlaceEditor();
        InvalidateRow(FRow);
    }
    if (StartText) {
        if (FEditor == FCombo && FComboListOnly) {
            // A drop-down list picks by typing instead.
            for (wchar_t C : Utf8ToWide(*StartText)) SendMessageW(FCombo, WM_CHAR, C, 0);
        } else {
            HWND Edit = FEditor == FCombo ? ComboEdit() : FEdit;
            FPickedText.reset();
            SetWindowTextW(FEditor, Utf8ToWide(*StartText).c_str());
            // Removes the selection SetEditorText left over all the text, so the next key does not
            // replace the start text.
            if (Edit) SendMessageW(Edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
        }
    }
    // Skips SetFocus when the focus is already in the editor or its inner edit, to avoid a
    // needless kill-focus and set-focus pair.
    if (TakeFocus && !IsWithin(FEditor, GetFocus())) ::SetFocus(FEditor);
}

void TValueListEditor::HideEditor() {
    if (!FEditing) return;
    HWND Editor = FEditor;
    // Read before the hide, because hiding the focused window moves the focus elsewhere.
    const bool HadFocus = IsWithin(Editor, GetFocus());
    // The state is cleared before the window is hidden, so focus messages sent during the hide
    // find no edit in progress and do not commit.
    FEditing = false;
    FEditor = nullptr;
    FPickedText.reset();
    if (Editor) {
        if (Editor == FCombo) SendMessageW(FCombo, CB_SHOWDROPDOWN, FALSE, 0);
        ShowWindow(Editor, SW_HIDE);
    }
    // Focus goes back to the grid only if the editor had it, and never during destruction.
    if (HadFocus && FHandle && !FDestroying) ::SetFocus(FHandle);
    InvalidateRow(FRow);
}

void TValueListEditor::PlaceEditor() {
    if (!FEditing || !FEditor || !FHandle) return;
    const TRect Cell = CellRectPx(FRow, 1);
    const TSize Client = ClientSizePx();
    // An edit row above the title, past the bottom, or with a value column too narrow to use keeps
    // its edit state, but its window is hidden until it can be seen again.
    if (Cell.Top < TitleHeightPx() || Cell.Bottom > Client.Height || Cell.Width() <= Scale(4)) {
        ShowWindow(FEditor, SW_HIDE);  // scrolled out of sight; still editing
        return;
    }
    if (FEditor == FCombo) {
        // The extra Scale(200) pixels of height are room for the combo's drop-down list; the
        // closed height comes from FitComboHeight.
        SetWindowPos(FCombo, HWND_TOP, Cell.Left, Cell.Top, Cell.Width(), Cell.Height() + Scale(200),
                     SWP_SHOWWINDOW | SWP_NOACTIVATE);
    } else {
        // The edit's text sits where the cell's text is drawn: centred in the row, padded alike.
        const int Line = LineHeightPx() + 2;
        // With a 22 px row and a 16 px line, Line is 18 and the edit sits (22 - 1 - 18) / 2 = 1 px
        // below the cell top.
        const int Top = Cell.Top + (Cell.Height() - 1 - Line) / 2;
        SendMessageW(FEdit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(Scale(3), Scale(3)));
        SetWindowPos(FEdit, HWND_TOP, Cell.Left + 1, Top, Cell.Width() - 1, Line, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    }
}

// True opens the editor with the focus; false commits and closes it. The commit is not guarded, so
// a refused value reaches the caller and the editor stays open.
void TValueListEditor::SetEditorMode(bool Value) {
    if (Value) {
        ShowEditor(true);
    } else if (FEditing) {
        CommitEdit();
        HideEditor();
    }
}

void TValueListEditor::CommitEdit() {
    // Commits the editor's text into the current row. An unchanged value returns without calling
    // the validator or OnChange.
    if (!FEditing || FRow < 0 || FRow >= RowCount()) return;
    std::string Text = EditorText();
    const int Row = FRow;
    if (Text == FRows[static_cast<size_t>(Row)].Value) {
        FEditOriginal = Text;
        return;
    }
    // OnValidate gets the text by reference and may change it. The weak reference and the row
    // count check guard against the handler destroying the grid or removing rows.
    TWeakRef<TValueListEditor> Self(this);
    if (OnValidate) OnValidate(this, Row, FRows[static_cast<size_t>(Row)].Key, Text);  // may refuse by throwing
    if (!Self || Row >= RowCount()) return;
    FRows[static_cast<size_t>(Row)].Value = Text;
    FEditOriginal = Text;
    if (FEditing && Row == FRow && EditorText() != Text) SetEditorText(Text);  // the validator changed it
    InvalidateRow(Row);
    // OnChange fires only for a real change, after the stored value and the editor agree.
    if (OnChange) OnChange(this, Row);
}

// Restores the text from when editing began while keeping the editor open; callers hide it when
// wanted.
void TValueListEditor::CancelEdit() {
    if (!FEditing) return;
    SetEditorText(FEditOriginal);
}

// A refused value leaves the editor as it is. Keyboard and mouse commits show the error at once and
// give the editor the focus back; a commit because the focus left reports it once the focus has
// settled, so the error box does not fight the user's click.
bool TValueListEditor::TryCommit(TCommitCause Cause) {
    // With no edit open there is nothing to refuse. A commit already running, such as during the
    // error box, counts as refused, so callers do not move on.
    if (!FEditing) return true;
    if (FCommitting) return false;
    FCommitting = true;
    try {
        CommitEdit();
    } catch (...) {
        FCommitting = false;
        const std::exception_ptr Error = std::current_exception();
        // Code-driven commits leave the error to the caller, with FCommitting already reset.
        if (Cause == TCommitCause::Code) throw;
        if (Cause == TCommitCause::FocusLost) {
            // The queued report is tied to this object, and the editor stays open with its text.
            MainQueue().Queue(this, [Error] { Application().HandleException(Error); });
            return false;
        }
        TWeakRef<TValueListEditor> Self(this);
        FCommitting = true;  // the error box takes the focus: that is no reason to commit again
        Application().HandleException(Error);
        if (!Self) return false;
        FCommitting = false;
        if (FEditing && FEditor && IsWindowVisible(FEditor)) {
            ::SetFocus(FEditor);
            if (FEditor == FEdit) SendMessageW(FEdit, EM_SETSEL, 0, -1);
        }
        return false;
    }
    FCommitting = false;
    return true;
}

// Handles messages for every editor window. The subclass is removed on WM_NCDESTROY so no call
// arrives after the window is gone, and during destruction messages go straight to the default
// handling. An exception from the grid's handling is reported, not allowed to cross the window
// procedure.
LRESULT CALLBACK TValueListEditor::EditorProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR Id, DWORD_PTR Data) {
    auto* Self = reinterpret_cast<TValueListEditor*>(Data);
    if (Msg == WM_NCDESTROY) {
        RemoveWindowSubclass(Wnd, &EditorProc, Id);
        return DefSubclassProc(Wnd, Msg, W, L);
    }
    if (!Self || Self->FDestroying) return DefSubclassProc(Wnd, Msg, W, L);
    try {
        bool Handled = false;
        const LRESULT R = Self->EditorMessage(Wnd, Msg, W, L, Handled);
        return Handled ? R : DefSubclassProc(Wnd, Msg, W, L);
    } catch (...) {
        Application().HandleException(std::current_exception());
        return 0;
    }
}

LRESULT TValueListEditor::EditorMessage(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, bool& Handled) {
    // While the combo's list is open, Enter, Esc and arrow keys belong to the list and are left to
    // the default handling.
    const bool Dropped = FEditor && FEditor == FCombo && SendMessageW(FCombo, CB_GETDROPPEDSTATE, 0, 0);
    switch (Msg) {
        case WM_GETDLGCODE: {
            LRESULT Code = DefSubclassProc(Wnd, Msg, W, L);
            const MSG* M = reinterpret_cast<const MSG*>(L);
            if (M && M->message == WM_KEYDOWN) {
                // Enter commits here; Esc is ours while there is an edit to take back, then the form's.
                if (M->wParam == VK_RETURN) Code |= DLGC_WANTALLKEYS;
                // Once the text matches the original and the list is closed, Esc is left to the
                // dialog, for example a Cancel button.
                if (M->wParam == VK_ESCAPE && (Dropped || EditorText() != FEditOriginal)) Code |= DLGC_WANTALLKEYS;
            }
            Handled = true;
            return Code;
        }
        case WM_KEYDOWN: {
            if (Dropped || !FEditing) return 0;
            const bool Ctrl = GetKeyState(VK_CONTROL) < 0;
            TWeakRef<TValueListEditor> Self(this);
            switch (W) {
                case VK_RETURN:
                    Handled = true;
                    // After a successful commit the editor either stays open, reloaded with the
                    // stored value (which the validator may have changed), or closes.
                    if (TryCommit(TCommitCause::Keyboard) && Self && FEditing) {
                        if (AlwaysShowEditor)
                            SetEditorText(FRows[static_cast<size_t>(FRow)].Value);
                        else
                            HideEditor();
                    }
                    return 0;
                case VK_ESCAPE:
                    Handled = true;
                    CancelEdit();
                    if (!AlwaysShowEditor) HideEditor();
                    return 0;
                case VK_UP:
                case VK_DOWN:
                case VK_PRIOR:
                case VK_NEXT: {
                    // Ctrl with these keys goes to the editor itself.
                    if (Ctrl) return 0;
                    Handled = true;
                    // A page step keeps one row in view: with 5 visible rows it moves 4.
                    const int Page = std::max(1, VisibleRowCount() - 1);
                    const int Step = W == VK_UP ? -1 : W == VK_DOWN ? 1 : W == VK_PRIOR ? -Page : Page;
                    MoveToRow(FRow + Step, TCommitCause::Keyboard);
                    return 0;
                }
                default:
                    return 0;
            }
        }
        case WM_CHAR:
            if (W == L'\r' || W == 27) {  // handled on key-down; no beep
                Handled = true;
                return 0;
            }
            return 0;
        case WM_KILLFOCUS: {
            HWND To = reinterpret_cast<HWND>(W);
            // The focus moving to the grid or within the editor, as between the combo and its
            // inner edit, is not leaving. A loss during a commit comes from the error box.
            if (!FEditing || FCommitting || To == FHandle || IsWithin(FEditor, To)) return 0;
            // The focus leaves the grid.
            TWeakRef<TValueListEditor> Self(this);
            // The control handles its own loss of focus first, so the commit and hide see it
            // settled.
            const LRESULT R = DefSubclassProc(Wnd, Msg, W, L);
            Handled = true;
            TryCommit(TCommitCause::FocusLost);
            if (Self && !AlwaysShowEditor) HideEditor();
            // Repaints the current row so its highlight shows the grid is no longer focused.
            if (Self) InvalidateRow(FRow);
            return R;
        }
        default:
            return 0;
    }
}

// ---- the grid's own messages --------------------------------------------------------------------

void TValueListEditor::HandleGridKey(WORD Key, bool& Handled) {
    Handled = true;
    const int Page = std::max(1, VisibleRowCount() - 1);
    switch (Key) {
        case VK_UP:
            // With no current row, Up goes to the first row instead of row -2.
            MoveToRow(FRow < 0 ? 0 : FRow - 1, TCommitCause::Keyboard);
            return;
        case VK_DOWN:
            MoveToRow(FRow + 1, TCommitCause::Keyboard);
            return;
        case VK_PRIOR:
            MoveToRow(FRow - Page, TCommitCause::Keyboard);
            return;
        case VK_NEXT:
            MoveToRow(FRow + Page, TCommitCause::Keyboard);
            return;
        case VK_HOME:
            MoveToRow(0, TCommitCause::Keyboard);
            return;
        case VK_END:
            MoveToRow(RowCount() - 1, TCommitCause::Keyboard);
            return;
        case VK_RETURN:
        case VK_F2:
            // With no current row, Enter and F2 first select the first row so there is a row to
            // edit.
            if (FRow < 0 && RowCount() > 0) MoveToRow(0, TCommitCause::Keyboard);
            ShowEditor(true);
            return;
        case VK_F4:
            // CanEdit checks bounds first, so FRows is indexed only for a valid row. F4 does
            // nothing on rows that are not pick lists.
            if (CanEdit(FRow) && FRows[static_cast<size_t>(FRow)].Props.EditStyle == TEditStyle::PickList) {
                ShowEditor(true);
                if (FEditor == FCombo) SendMessageW(FCombo, CB_SHOWDROPDOWN, TRUE, 0);
            }
            return;
        default:
            break;
    }
    Handled = false;
}

bool TValueListEditor::DoKeyDown(WORD Key, TShiftState Shift) {
    bool Handled = false;
    // With Alt held, only Alt+Down is handled; other Alt keys go on as unhandled.
    if (Shift & ssAlt) {
        if (Key != VK_DOWN) return false;
        HandleGridKey(VK_F4, Handled);  // Alt+Down opens a pick list, as F4 does
        return true;
    }
    HandleGridKey(Key, Handled);
    return Handled;
}

// A printable character starts editing with it, a character outside the BMP included.
bool TValueListEditor::DoKeyPress(char32_t Ch) {
    // Control characters and DEL are left alone. The key press always counts as handled, even when
    // the row is read-only.
    if (Ch >= 32 && Ch != 127 && CanEdit(FRow)) {
        std::string Start;
        AppendUtf8(Start, Ch);
        ShowEditor(true, &Start);
    }
    return true;
}

bool TValueListEditor::DoScroll(bool Vertical, WORD Code, int TrackPos) {
    if (!Vertical) return false;
    // Page keeps one row of overlap, as keyboard paging does.
    const int Page = std::max(1, VisibleRowCount() - 1);
    switch (Code) {
        case SB_LINEUP:
            ScrollTo(FTopRow - 1);
            break;
        case SB_LINEDOWN:
            ScrollTo(FTopRow + 1);
            break;
        case SB_PAGEUP:
            ScrollTo(FTopRow - Page);
            break;
        case SB_PAGEDOWN:
            ScrollTo(FTopRow + Page);
            break;
        case SB_TOP:
            ScrollTo(0);
            break;
        case SB_BOTTOM:
            // RowCount() is past the end; ScrollTo clamps it to the last full page.
            ScrollTo(RowCount());
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            ScrollTo(TrackPos);
            break;
        default:
            break;
    }
    return true;
}

bool TValueListEditor::DoMouseWheel(TShiftState, int WheelDelta, bool Horizontal, TPoint) {
    if (Horizontal) return false;
    UINT Lines = 3;
    // The system's lines-per-notch setting is used, with 3 kept if it cannot be read, and
    // WHEEL_PAGESCROLL stands for one page of rows.
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &Lines, 0);
    if (Lines == WHEEL_PAGESCROLL) Lines = static_cast<UINT>(VisibleRowCount());
    const int Notches = FWheel.Add(WheelDelta);
    // A positive delta (wheel away from the user) scrolls up. No scrolling happens until FWheel
    // reports a whole notch.
    if (Notches) ScrollTo(FTopRow - Notches * static_cast<int>(Lines));
    return true;
}

LRESULT TValueListEditor::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_GETDLGCODE: {
            LRESULT Code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            const MSG* M = reinterpret_cast<const MSG*>(L);
            // Enter is taken from the dialog only when the current row can be edited, so otherwise
            // it still reaches a default button.
            if (M && M->message == WM_KEYDOWN && M->wParam == VK_RETURN && CanEdit(FRow)) Code |= DLGC_WANTMESSAGE;
            return Code;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            const TPoint P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
            // Takes the focus first, which may open the editor when AlwaysShowEditor is set.
            if (CanFocus() && !IsWithin(FHandle, GetFocus())) ::SetFocus(FHandle);
            const int Split = Col0WidthPx();
            // A press within Scale(3) pixels of the column split starts dragging it, after
            // committing any open edit; a refused value stops the drag.
            if (std::abs(P.X - Split) <= Scale(3)) {
                if (FEditing && !TryCommit(TCommitCause::Mouse)) return 0;
                FResizing = true;
                SetCapture(FHandle);
                return 0;
            }
            const int Row = RowAtPos(P);
            const int Col = P.X >= Split ? 1 : 0;
            TWeakRef<TValueListEditor> Self(this);
            if (Row >= 0) {
                const bool WasCurrent = Row == FRow;
                // A click on the key cell of the row being edited commits and closes the editor,
                // but only if the value is accepted.
                if (FEditing && WasCurrent && Col == 0) {
                    if (!TryCommit(TCommitCause::Mouse)) return 0;
                    if (Self && !AlwaysShowEditor) HideEditor();
                }
                if (!Self || !MoveToRow(Row, TCommitCause::Mouse)) return 0;
                // The editor opens from the value column on the first click with AlwaysShowEditor,
                // on a second click of the current row, or on a double-click.
                if (Self && Col == 1 && CanEdit(Row) && (AlwaysShowEditor || WasCurrent || Msg == WM_LBUTTONDBLCLK))
                    ShowEditor(true);
            } else if (FEditing) {
                if (!TryCommit(TCommitCause::Mouse)) return 0;
                if (Self && !AlwaysShowEditor) HideEditor();
            }
            if (!Self) return 0;
            break;  // the control's own mouse events
        }
        case WM_MOUSEMOVE:
            if (FResizing) {
                const int X =
                    std::clamp(GET_X_LPARAM(L), Scale(16), std::max(Scale(16), ClientSizePx().Width - Scale(16)));
                FColWidthDip[0] = Unscale(X);
                PlaceEditor();
                Invalidate();
                return 0;
            }
            break;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            if (FResizing) {
                FResizing = false;
                // With WM_CAPTURECHANGED the capture is already gone, so only a button-up releases
                // it.
                if (Msg == WM_LBUTTONUP) ReleaseCapture();
                return 0;
            }
            break;
        case WM_SETCURSOR:
            if (LOWORD(L) == HTCLIENT && reinterpret_cast<HWND>(W) == FHandle) {
                POINT P;
                GetCursorPos(&P);
                ScreenToClient(FHandle, &P);
                // Shows the resize cursor over the split, and during a drag even when the pointer
                // has moved off it.
                if (FResizing || std::abs(P.x - Col0WidthPx()) <= Scale(3)) {
                    ::SetCursor(CursorHandle(TCursor::SizeWE));
                    return TRUE;
                }
            }
            break;
        case WM_SETFOCUS: {
            const LRESULT R = TControl::WndProc(Msg, W, L);
            HWND From = reinterpret_cast<HWND>(W);
            // Gaining the focus with no current row selects the first one, without going through
            // EnterRow.
            if (FRow < 0 && RowCount() > 0) FRow = 0;
            Invalidate();
            const bool FromEditor = IsWithin(FEdit, From) || IsWithin(FCombo, From);
            // Focus coming back from an editor (HideEditor returns it to the grid) must not reopen
            // the editor it came from.
            if (AlwaysShowEditor && !FromEditor && CanEdit(FRow)) ShowEditor(true);
            return R;
        }
        case WM_KILLFOCUS:
            Invalidate();
            break;
        case WM_COMMAND: {
            HWND From = reinterpret_cast<HWND>(L);
            // Only notifications from the combo while it is the open editor are handled; anything
            // else goes to the base control.
            if (!From || From != FCombo || !FEditing || FEditor != FCombo) break;
            switch (HIWORD(W)) {
                case CBN_SELCHANGE: {
                    const int Index = static_cast<int>(SendMessageW(FCombo, CB_GETCURSEL, 0, 0));
                    if (Index < 0) return 0;
                    // The picked item is kept apart from the edit text, so EditorText returns
                    // exactly the list item.
                    FPickedText = ComboItemText(FCombo, Index);
                    // Chosen with the list closed (arrow keys, or code): take it now; from the open list,
                    // when it closes.
                    if (!SendMessageW(FCombo, CB_GETDROPPEDSTATE, 0, 0)) TryCommit(TCommitCause::Keyboard);
                    return 0;
                }
                case CBN_CLOSEUP:
                    // The list closing with a new pick commits it; a close with no pick, or with
                    // the stored value, commits nothing.
                    if (FPickedText && *FPickedText != FRows[static_cast<size_t>(FRow)].Value)
                        TryCommit(TCommitCause::Keyboard);
                    return 0;
                case CBN_EDITCHANGE:
                    // Typing in an editable combo drops the pick, so the typed text is what
                    // commits.
                    FPickedText.reset();
                    return 0;
                default:
                    return 0;
            }
        }
        default:
            break;
    }
    return TControl::WndProc(Msg, W, L);
}

// ---- painting -----------------------------------------------------------------------------------

void TValueListEditor::DrawCell(TCanvas& C, int Row, int Col, const TRect& R, bool Selected, bool Focused) {
    // The value cell under a visible editor gets only its background, since the editor window
    // covers it.
    const bool EditingCell = FEditing && Row == FRow && Col == 1 && FEditor && IsWindowVisible(FEditor);
    const COLORREF Window = ResolveColor(Color(), SystemColor(COLOR_WINDOW));
    COLORREF Back, Text;
    if (Row < 0) {
        Back = SystemColor(COLOR_BTNFACE);
        Text = SystemColor(COLOR_BTNTEXT);
    } else if (Selected && !EditingCell) {
        Back = Focused ? SystemColor(COLOR_HIGHLIGHT) : SystemColor(COLOR_BTNFACE);
        Text = Focused ? SystemColor(COLOR_HIGHLIGHTTEXT) : SystemColor(COLOR_WINDOWTEXT);
    } else {
        Back = Window;
        Text = ResolveColor(EffectiveFont().Color, SystemColor(COLOR_WINDOWTEXT));
    }
    TCellStyle Style;
    if (OnPrepareCell) OnPrepareCell(this, Row, Col, Style);
    // Colours from OnPrepareCell do not apply to the focused selection, which keeps the system
    // highlight colours.
    if (Style.BackColor != clDefault && Style.BackColor != clNone && !(Selected && Focused))
        Back = ResolveColor(Style.BackColor, Back);
    if (Style.TextColor != clDefault && Style.TextColor != clNone && !(Selected && Focused))
        Text = ResolveColor(Style.TextColor, Text);
    const TRectF F{float(R.Left), float(R.Top), float(R.Right), float(R.Bottom)};
    const TBrush Fill = TBrush::Solid(CanvasColor(Back));
    C.Rectangle(F, &Fill, nullptr);
    // OnDrawCell draws on top of the filled background; setting Handled skips the built-in text
    // and pick-list arrow.
    if (OnDrawCell) {
        bool Handled = false;
        OnDrawCell(this, Row, Col, C, R, Handled);
        if (Handled) return;
    }
    if (EditingCell) return;  // the editor shows the value
    const std::string& S = Row < 0    ? FTitles[Col]
                           : Col == 0 ? FRows[static_cast<size_t>(Row)].Key
                                      : FRows[static_cast<size_t>(Row)].Value;
    TFont Font = CanvasFont(EffectiveFont(), Dpi());
    Font.Bold = Font.Bold || Style.Bold;
    TTextFormat Format;
    Format.Vert = TVertAlign::Centre;
    Format.EndEllipsis = true;
    // Text is inset Scale(4) pixels from each side, and the arrow takes a further Scale(14) pixels
    // on the right.
    int Right = R.Right - Scale(4);
    if (Row >= 0 && Col == 1 && Selected && CanEdit(Row) &&
        FRows[static_cast<size_t>(Row)].Props.EditStyle == TEditStyle::PickList) {
        // A pick list shows its arrow on the current row.
        const float Cx = static_cast<float>(R.Right - Scale(9)), Cy = (R.Top + R.Bottom) / 2.0f,
                    H = static_cast<float>(Scale(3));
        const TPointF Tri[3] = {{Cx - H, Cy - H / 2}, {Cx + H, Cy - H / 2}, {Cx, Cy + H / 2}};
        const TBrush Arrow = TBrush::Solid(CanvasColor(Text));
        C.Polygon(Tri, 3, &Arrow, nullptr);
        Right -= Scale(14);
    }
    if (!S.empty())
        C.DrawString(S, Font, {float(R.Left + Scale(4)), F.Top, float(Right), F.Bottom}, CanvasColor(Text), Format);
}

// Draws everything into FBitmap and copies it to the window in one step; the bitmap is resized
// only when the client size changes.
void TValueListEditor::Paint(HDC Dc, const RECT&) {
    const TSize Size = ClientSizePx();
    if (Size.Width <= 0 || Size.Height <= 0) return;
    if (FBitmap.Size() != Size) FBitmap.SetSize(Size.Width, Size.Height);
    const int RowH = RowHeightPx();
    const int Title = TitleHeightPx();
    const int Split = Col0WidthPx();
    const bool HasFocus = IsWithin(FHandle, GetFocus());
    const TPen GridLine = TPen::Solid(CanvasColor(ResolveColor(GridLineColor, SystemColor(COLOR_BTNFACE))));
    const TPen TitleLine = TPen::Solid(SysCanvasColor(COLOR_BTNSHADOW));
    {
        const std::unique_ptr<TCanvas> C = CreateCanvas(FBitmap);
        C->Clear(CanvasColor(ResolveColor(Color(), SystemColor(COLOR_WINDOW))));
        int Bottom = Title;
        // Drawing stops at the last row or at the first row starting below the client area, so a
        // partly visible bottom row is still drawn.
        for (int Row = FTopRow; Row < RowCount() && Bottom < Size.Height; ++Row) {
            const bool Selected = Row == FRow;
            DrawCell(*C, Row, 0, {0, Bottom, Split, Bottom + RowH}, Selected, HasFocus);
            DrawCell(*C, Row, 1, {Split, Bottom, Size.Width, Bottom + RowH}, Selected, HasFocus);
            Bottom += RowH;
            // The half-pixel offset centres a one-pixel line on the pixel row just above Bottom,
            // the last row of the cell.
            C->Line({0, Bottom - 0.5f}, {float(Size.Width), Bottom - 0.5f}, GridLine);
        }
        // The column divider runs only as far as the drawn rows, and is skipped when no rows are
        // shown.
        if (Bottom > Title) C->Line({Split - 0.5f, float(Title)}, {Split - 0.5f, float(Bottom)}, GridLine);
        // The title row is drawn last, with title colours and never as selected, along with its
        // own darker border lines.
        if (Title > 0) {
            DrawCell(*C, -1, 0, {0, 0, Split, Title}, false, false);
            DrawCell(*C, -1, 1, {Split, 0, Size.Width, Title}, false, false);
            C->Line({0, Title - 0.5f}, {float(Size.Width), Title - 0.5f}, TitleLine);
            C->Line({Split - 0.5f, 0}, {Split - 0.5f, float(Title)}, TitleLine);
        }
    }
    PaintBitmap(Dc, FBitmap, {0, 0});
}

}  // namespace kovalix::ui
