#pragma once

#include <windows.h>
#include <uxtheme.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/list_items.h"
#include "ui/window.h"

// The system list box, and a list box with a check box before each item. Items carry an object
// pointer and an integer each (see ui/list_items.h); a sorted list keeps them, and their check
// states, with their text.
//
// Events: OnClick for every click or key that selects (as the system reports it), then
// OnSelectionChange when the selection really changed; OnDblClick for a double click. Setting
// ItemIndex, Selected or Checked from code fires nothing. OnClickCheck when the user toggles a check
// box (mouse on the box, or space on the focused item).
namespace kovalix::ui {

using TItemNotify = std::function<void(TObject* Sender, int Index)>;

class TListBox : public TControl, protected TListItemsHost {
public:
    explicit TListBox(TWindow* Parent);

    TListItems& Items() { return FItems; }
    void Clear() { FItems.Clear(); }
    bool Sorted() const { return FItems.Sorted(); }
    void SetSorted(bool Value) { FItems.SetSorted(Value); }

    // The selected item; with MultiSelect, the item with the focus rectangle. -1 when none.
    int ItemIndex();
    void SetItemIndex(int Value);
    // Extended selection with Shift and Ctrl; changing it remakes the window.
    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool Value);
    bool Selected(int Index);
    void SetSelected(int Index, bool Value);
    int SelCount();
    void ClearSelection();
    void SelectAll();

    int TopIndex();
    void SetTopIndex(int Value);
    // The item under a client point (pixels); -1 below the last item.
    int ItemAtPos(TPoint PosPx);
    // An item's rectangle in client pixels (empty for a bad index).
    TRect ItemRectPx(int Index);

    TNotify OnSelectionChange;

protected:
    TCreateArgs CreateArgs() override;
    // Style bits a descendant adds (owner drawing).
    virtual DWORD ExtraStyle() { return 0; }
    void InitializeHandle() override;
    void HandleDestroying() override;
    bool HandleCommand(WORD NotifyCode, LRESULT& Result) override;

    void ItemInserted(int Index) override;
    void ItemDeleted(int Index) override;
    void ItemChanged(int Index) override;
    void ItemsReset(const std::vector<int>& NewIndexOfOld) override;
    void ItemsUpdating(bool Updating) override;

    TListItems FItems{*this};

private:
    void LoadItems();
    std::vector<int> SelectionNow();
    void NoteSelection() { FLastSelection = SelectionNow(); }

    bool FMultiSelect = false;
    // Selection while there is no window (one flag per item), and as last reported to the program.
    std::vector<char> FSelected;
    int FItemIndex = -1;
    int FTopIndex = 0;
    std::vector<int> FLastSelection;
};

class TCheckListBox : public TListBox {
public:
    explicit TCheckListBox(TWindow* Parent);
    ~TCheckListBox() override;

    bool Checked(int Index) const { return FItems.Checked(Index); }
    void SetChecked(int Index, bool Value) { FItems.SetChecked(Index, Value); }
    void CheckAll(bool Value);
    // Where an item's check box is drawn, in client pixels.
    TRect CheckBoxRectPx(int Index);

    TItemNotify OnClickCheck;

protected:
    DWORD ExtraStyle() override { return LBS_OWNERDRAWFIXED | LBS_HASSTRINGS; }
    void InitializeHandle() override;
    void HandleDestroying() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    bool HandleDrawItem(DRAWITEMSTRUCT* Item) override;
    bool HandleMeasureItem(MEASUREITEMSTRUCT* Item) override;
    void DpiChanged(int OldDpi) override;
    void FontMetricsChanged() override { ApplyItemHeight(); }

private:
    int CheckSizePx() { return Scale(13); }
    // The box inside an item's rectangle (client pixels).
    TRect CheckBoxIn(const TRect& ItemPx);
    // The BUTTON theme the boxes are drawn with (nullptr: drawn here), opened on first use and kept
    // until the theme, the DPI or the window changes.
    HTHEME CheckTheme();
    void ForgetCheckTheme();
    int ItemHeightPx();
    void ApplyItemHeight();
    bool OnCheckBox(TPoint PosPx, int& Index);
    // As the user does it: flips the check and fires OnClickCheck.
    void Toggle(int Index);

    HTHEME FCheckTheme = nullptr;
    bool FCheckThemeKnown = false;
};

}  // namespace kovalix::ui
