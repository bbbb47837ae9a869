#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/wheel.h"
#include "ui/window.h"

// A two-column name/value grid drawn by the toolkit: column titles, one row per key, whole-row
// selection, values edited in place (an edit, or an editable drop-down list for rows with a pick
// list), read-only rows, keyboard navigation and a vertical scroll bar.
//
// Keys: Up/Down/PageUp/PageDown/Home/End move between rows (committing an edit first); Enter or F2
// starts editing and Enter commits; Esc puts back the value the editor started from; typing starts
// editing with that character; F4 or Alt+Down opens a pick list. Tab leaves the grid, committing.
//
// Events: OnValidate sees every value the user commits and may change it, or refuse it by throwing:
// the value is not taken, the editor keeps the text, and the error goes to the application's handler
// (a commit caused by the focus leaving reports it after the focus has moved). OnChange follows each
// value the user changed. Values set from code fire nothing. OnGetPickList fills a pick-list row's
// choices each time its editor opens (else the row's own PickList is used). OnPrepareCell styles a
// cell before it is drawn; OnDrawCell may draw it entirely (Handled).
namespace kovalix::ui {

enum class TEditStyle : unsigned char { Simple, PickList };

struct TItemProp {
    TEditStyle EditStyle = TEditStyle::Simple;
    std::vector<std::string> PickList;
    bool ReadOnly = false;
    bool PickListOnly = false;  // a pick-list row takes only its choices (a drop-down list, no typing)
};

struct TCellStyle {
    bool Bold = false;
    TColor TextColor = clDefault;
    TColor BackColor = clDefault;
};

class TValueListEditor : public TControl {
public:
    explicit TValueListEditor(TWindow* Parent);
    ~TValueListEditor() override;
    // The grid lines' colour (clDefault: the button face). Set before painting.
    TColor GridLineColor = clDefault;

    // ---- columns
    const std::string& TitleCaption(int Col) const { return FTitles[Col & 1]; }
    void SetTitleCaptions(const std::string& KeyTitle, const std::string& ValueTitle);
    bool ShowTitles() const { return FShowTitles; }
    void SetShowTitles(bool Value);
    // Designed widths at 96 dpi; the value column reaches the right edge whatever its width says.
    int ColWidthDip(int Col) const { return FColWidthDip[Col & 1]; }
    void SetColWidthDip(int Col, int Width);

    // ---- rows
    int RowCount() const { return static_cast<int>(FRows.size()); }
    const std::string& Keys(int Row) const;
    const std::string& Value(int Row) const;
    void SetValue(int Row, const std::string& Value);
    // The value of a key ("" for none); setting an unknown key appends a row.
    std::string Values(const std::string& Key) const;
    void SetValues(const std::string& Key, const std::string& Value);
    // A new row at the end (Append) or before the current one; its index. With UniqueKeys a key that
    // is already there throws Exception.
    int InsertRow(const std::string& Key, const std::string& Value, bool Append = true);
    void DeleteRow(int Row);
    void Clear();
    bool FindRow(const std::string& Key, int& Row) const;
    // The row's editing properties; changes apply the next time its editor opens.
    TItemProp& ItemProps(int Row);
    bool UniqueKeys = true;
    // Nothing can be edited (values only shown and selected).
    bool ReadOnly = false;
    // The editor opens as soon as a row becomes current while the grid has the focus.
    bool AlwaysShowEditor = false;

    // ---- the current row and its editor
    int Row() const { return FRow; }
    // Commits a running edit first (and throws when it is refused); fires nothing.
    void SetRow(int Row);
    int TopRow() const { return FTopRow; }
    void SetTopRow(int Row);
    bool EditorMode() const { return FEditing; }
    // Opens (with the focus) or closes the editor of the current row; closing commits.
    void SetEditorMode(bool Value);
    // Takes the editor's text as the value: OnValidate, then OnChange. Throws what OnValidate throws
    // (the value is kept then). Nothing happens when the text was not changed.
    void CommitEdit();
    // Puts back the value the editor started from.
    void CancelEdit();
    // The editor's window (an edit, or a combo box for a pick list) while editing; nullptr otherwise.
    HWND EditorHandle() const;
    std::string EditorText() const;

    // ---- geometry, client pixels
    int RowHeightPx();
    TRect CellRectPx(int Row, int Col);
    // The data row under a point; -1 on the titles or below the last row.
    int RowAtPos(TPoint PosPx);
    int VisibleRowCount();

    std::function<void(TObject* Sender, int Row, const std::string& Key, std::string& Value)> OnValidate;
    std::function<void(TObject* Sender, int Row)> OnChange;
    std::function<void(TObject* Sender, int Row, const std::string& Key, std::vector<std::string>& Values)>
        OnGetPickList;
    // Row -1 is the titles.
    std::function<void(TObject* Sender, int Row, int Col, TCellStyle& Style)> OnPrepareCell;
    std::function<void(TObject* Sender, int Row, int Col, TCanvas& Canvas, const TRect& RectPx, bool& Handled)>
        OnDrawCell;

    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    bool DoKeyDown(WORD Key, TShiftState Shift) override;
    bool DoKeyPress(char32_t Ch) override;
    bool DoScroll(bool Vertical, WORD Code, int TrackPos) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, bool Horizontal, TPoint ClientPx) override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void Resized() override;
    void FontMetricsChanged() override;

private:
    struct TRowData {
        std::string Key;
        std::string Value;
        TItemProp Props;
    };
    enum class TCommitCause : unsigned char { Code, Keyboard, Mouse, FocusLost };

    static LRESULT CALLBACK EditorProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR Id, DWORD_PTR Data);
    LRESULT EditorMessage(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, bool& Handled);
    void CheckRow(int Row) const;
    bool CanEdit(int Row) const;
    int LineHeightPx();
    int TitleHeightPx();
    int Col0WidthPx();
    void UpdateScrollBar();
    void ScrollTo(int TopRow);
    void MakeRowVisible(int Row);
    void InvalidateRow(int Row);
    // Moves the current row as the user does: commits first, stays when that is refused.
    bool MoveToRow(int Row, TCommitCause Cause);
    // Makes Row current once the editor is out of the way; shows the editor there when the control
    // (or its editor) had the focus and the editor always shows.
    void EnterRow(int Row, bool HasFocus);
    void ShowEditor(bool TakeFocus, const std::string* StartText = nullptr);
    void SetEditorText(const std::string& Text);
    void FitComboHeight();
    void HideEditor();
    void PlaceEditor();
    bool TryCommit(TCommitCause Cause);
    HWND ComboEdit() const;
    void HandleGridKey(WORD Key, bool& Handled);
    void DrawCell(TCanvas& C, int Row, int Col, const TRect& R, bool Selected, bool Focused);

    std::vector<TRowData> FRows;
    std::string FTitles[2] = {"Key", "Value"};
    int FColWidthDip[2] = {150, 150};
    bool FShowTitles = true;
    int FRow = -1;
    int FTopRow = 0;
    bool FEditing = false;
    std::string FEditOriginal;  // the value the editor started from
    HWND FEdit = nullptr;       // the in-place editors, made on first use
    HWND FCombo = nullptr;
    bool FComboListOnly = false;
    HWND FEditor = nullptr;  // FEdit or FCombo while editing
    bool FResizing = false;  // dragging the line between the columns
    bool FDestroying = false;
    bool FCommitting = false;
    std::optional<std::string> FPickedText;  // chosen in the pick list, before its edit shows it
    TWheelNotches FWheel;
    HFONT FLineFont = nullptr;  // the font FLineHeightPx was measured in
    int FLineHeightPx = 0;
    TBitmap32 FBitmap;
};

}  // namespace kovalix::ui
