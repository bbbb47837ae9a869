/*
 * Wraps the Win32 list box so that items, selection, focus item and top index survive while no
 * window exists: the fields hold them then, HandleDestroying copies them out of a dying window and
 * InitializeHandle puts them into a new one. FItems reports each change through ItemInserted,
 * ItemDeleted, ItemChanged, ItemsReset and ItemsUpdating, and each keeps FSelected at one flag per
 * item and updates the window when there is one. The check list box draws every item itself with a
 * check box before the text, using the theme's box when it has the right size, and toggles it on
 * clicks in the strip left of the text and on the space key.
 */
#include "ui/list_box.h"

#include <uxtheme.h>
#include <vssym32.h>
#include <windowsx.h>

#include <algorithm>

#include "base/optional_proc_windows.h"
#include "base/utf.h"

namespace kovalix::ui {

namespace {

// Returns an empty string when the window reports a length of zero or an error; the buffer holds
// one extra character for the terminating null, which the final resize drops.
std::wstring ListText(HWND Wnd, int Index) {
    const LRESULT Length = SendMessageW(Wnd, LB_GETTEXTLEN, static_cast<WPARAM>(Index), 0);
    if (Length <= 0) return {};
    std::wstring W(static_cast<size_t>(Length) + 1, L'\0');
    SendMessageW(Wnd, LB_GETTEXT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(W.data()));
    W.resize(static_cast<size_t>(Length));
    return W;
}

// A BUTTON theme whose check box is about Size pixels at Dpi; nullptr when there is none. The caller
// closes it.
HTHEME CheckBoxTheme(HWND Wnd, int Dpi, int Size) {
    using TOpenForDpi = HTHEME(WINAPI*)(HWND, LPCWSTR, UINT);
    // Looked up once per process; when the lookup gives nothing, the theme is opened without a DPI
    // and its sizes may not match Dpi.
    static const auto OpenForDpi = OptionalProc<TOpenForDpi>(GetModuleHandleW(L"uxtheme.dll"), "OpenThemeDataForDpi");
    HTHEME Theme = OpenForDpi ? OpenForDpi(Wnd, L"BUTTON", static_cast<UINT>(Dpi)) : OpenThemeData(Wnd, L"BUTTON");
    if (!Theme) return nullptr;
    SIZE Part{};
    // A theme is kept only if its box is within a quarter of Size: for Size 26 the limit is 6, so
    // widths 20 to 32 pass.
    if (FAILED(GetThemePartSize(Theme, nullptr, BP_CHECKBOX, CBS_UNCHECKEDNORMAL, nullptr, TS_TRUE, &Part)) ||
        std::abs(Part.cx - Size) > Size / 4) {
        CloseThemeData(Theme);
        return nullptr;
    }
    return Theme;
}

}  // namespace

// ---- TListBox -----------------------------------------------------------------------------------

TListBox::TListBox(TWindow* Parent) : TControl(Parent) {
    SetTabStop(true);
    SetBoundsDip(0, 0, 120, 97);
}

TCreateArgs TListBox::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = WC_LISTBOXW;
    // LBS_NOINTEGRALHEIGHT lets the window take the exact height layout gives it rather than a
    // whole number of rows; LBS_NOTIFY is what sends LBN_SELCHANGE and LBN_DBLCLK to
    // HandleCommand.
    Args.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | ExtraStyle();
    if (FMultiSelect) Args.Style |= LBS_EXTENDEDSEL;
    Args.ExStyle = WS_EX_CLIENTEDGE;
    return Args;
}

void TListBox::LoadItems() {
    // Clears and refills the window from FItems. LB_INITSTORAGE reserves room for every item and
    // 32 bytes of text each before the strings are added.
    SendMessageW(FHandle, LB_RESETCONTENT, 0, 0);
    SendMessageW(FHandle, LB_INITSTORAGE, static_cast<WPARAM>(FItems.Count()),
                 static_cast<LPARAM>(FItems.Count()) * 32);
    for (int I = 0; I < FItems.Count(); ++I)
        SendMessageW(FHandle, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(FItems.Strings(I)).c_str()));
}

// Items go in first so that selection indices exist; the top index is set last because setting a
// selection can scroll the list.
void TListBox::InitializeHandle() {
    TControl::InitializeHandle();
    LoadItems();
    if (FMultiSelect) {
        for (int I = 0; I < static_cast<int>(FSelected.size()); ++I)
            if (FSelected[static_cast<size_t>(I)]) SendMessageW(FHandle, LB_SETSEL, TRUE, I);
        // In multi-select mode the caret item is the focus item that ItemIndex reports.
        if (FItemIndex >= 0) SendMessageW(FHandle, LB_SETCARETINDEX, static_cast<WPARAM>(FItemIndex), FALSE);
    } else {
        SendMessageW(FHandle, LB_SETCURSEL, static_cast<WPARAM>(FItemIndex), 0);
    }
    SendMessageW(FHandle, LB_SETTOPINDEX, static_cast<WPARAM>(FTopIndex), 0);
    NoteSelection();
}

// Reads the window while FHandle is still valid, since ItemIndex, TopIndex and SelectionNow query
// it when there is one.
void TListBox::HandleDestroying() {
    FItemIndex = ItemIndex();
    FTopIndex = TopIndex();
    FSelected.assign(static_cast<size_t>(FItems.Count()), 0);
    for (int I : SelectionNow()) FSelected[static_cast<size_t>(I)] = 1;
}

// The selection style is fixed when the window is created (see CreateArgs), so a change goes
// through RecreateHandle.
void TListBox::SetMultiSelect(bool Value) {
    if (FMultiSelect == Value) return;
    RecreateHandle([this, Value] {
        FMultiSelect = Value;
        if (!Value) {  // one selected item at most: the focused one, if it was selected
            // FSelected holds the per-item flags saved by HandleDestroying, so the focus item
            // stays only if it was also selected.
            const bool Keep = FItemIndex >= 0 && FItemIndex < static_cast<int>(FSelected.size()) &&
                              FSelected[static_cast<size_t>(FItemIndex)];
            if (!Keep) FItemIndex = -1;
        }
    });
}

// Returns the selected indices in ascending order, from the window when there is one and from the
// saved state otherwise.
std::vector<int> TListBox::SelectionNow() {
    std::vector<int> Result;
    if (!FHandle) {
        if (FMultiSelect) {
            for (int I = 0; I < static_cast<int>(FSelected.size()); ++I)
                if (FSelected[static_cast<size_t>(I)]) Result.push_back(I);
        } else if (FItemIndex >= 0) {
            Result.push_back(FItemIndex);
        }
        return Result;
    }
    if (FMultiSelect) {
        const LRESULT Count = SendMessageW(FHandle, LB_GETSELCOUNT, 0, 0);
        if (Count > 0) {
            Result.resize(static_cast<size_t>(Count));
            SendMessageW(FHandle, LB_GETSELITEMS, static_cast<WPARAM>(Count), reinterpret_cast<LPARAM>(Result.data()));
        }
    } else {
        const LRESULT Index = SendMessageW(FHandle, LB_GETCURSEL, 0, 0);
        if (Index >= 0) Result.push_back(static_cast<int>(Index));
    }
    return Result;
}

int TListBox::ItemIndex() {
    if (!FHandle) return FItemIndex;
    // An empty list always reports -1, whatever the window's caret index holds.
    if (FItems.Empty()) return -1;
    if (FMultiSelect) return static_cast<int>(SendMessageW(FHandle, LB_GETCARETINDEX, 0, 0));
    return static_cast<int>(SendMessageW(FHandle, LB_GETCURSEL, 0, 0));
}

// With MultiSelect the item becomes the only selected one, as a plain click makes it.
void TListBox::SetItemIndex(int Value) {
    // Any index outside the items clears the selection: with three items, 5 becomes -1.
    if (Value < -1 || Value >= FItems.Count()) Value = -1;
    FItemIndex = Value;
    if (FMultiSelect) {
        FSelected.assign(static_cast<size_t>(FItems.Count()), 0);
        if (Value >= 0) FSelected[static_cast<size_t>(Value)] = 1;
    }
    if (FHandle) {
        if (FMultiSelect) {
            // An index of -1 applies LB_SETSEL to every item, so this clears all before selecting
            // one.
            SendMessageW(FHandle, LB_SETSEL, FALSE, -1);
            if (Value >= 0) {
                SendMessageW(FHandle, LB_SETSEL, TRUE, Value);
                SendMessageW(FHandle, LB_SETCARETINDEX, static_cast<WPARAM>(Value), FALSE);
            }
        } else {
            SendMessageW(FHandle, LB_SETCURSEL, static_cast<WPARAM>(Value), 0);
        }
    }
    NoteSelection();
}

// Without a window, multi-select reads the saved flags and single-select compares with the focus
// index.
bool TListBox::Selected(int Index) {
    if (Index < 0 || Index >= FItems.Count()) return false;
    if (FHandle) return SendMessageW(FHandle, LB_GETSEL, static_cast<WPARAM>(Index), 0) > 0;
    if (FMultiSelect) return FSelected[static_cast<size_t>(Index)] != 0;
    return FItemIndex == Index;
}

void TListBox::SetSelected(int Index, bool Value) {
    if (Index < 0 || Index >= FItems.Count()) return;
    if (!FMultiSelect) {
        // Unselecting an item that is not the current one changes nothing in single-select mode.
        if (Value)
            SetItemIndex(Index);
        else if (ItemIndex() == Index)
            SetItemIndex(-1);
        return;
    }
    // Only the item's own flag changes; the focus item stays where it was.
    FSelected[static_cast<size_t>(Index)] = Value;
    if (FHandle) SendMessageW(FHandle, LB_SETSEL, Value, Index);
    NoteSelection();
}

int TListBox::SelCount() { return static_cast<int>(SelectionNow().size()); }

void TListBox::ClearSelection() {
    if (!FMultiSelect) {
        SetItemIndex(-1);
        return;
    }
    std::fill(FSelected.begin(), FSelected.end(), 0);
    if (FHandle) SendMessageW(FHandle, LB_SETSEL, FALSE, -1);
    NoteSelection();
}

void TListBox::SelectAll() {
    // Ignored in single-select mode, where at most one item can be selected.
    if (!FMultiSelect) return;
    std::fill(FSelected.begin(), FSelected.end(), 1);
    if (FHandle) SendMessageW(FHandle, LB_SETSEL, TRUE, -1);
    NoteSelection();
}

int TListBox::TopIndex() { return FHandle ? static_cast<int>(SendMessageW(FHandle, LB_GETTOPINDEX, 0, 0)) : FTopIndex; }

void TListBox::SetTopIndex(int Value) {
    // Negative values become 0; an index past the end is left to the window.
    FTopIndex = std::max(0, Value);
    if (FHandle) SendMessageW(FHandle, LB_SETTOPINDEX, static_cast<WPARAM>(FTopIndex), 0);
}

int TListBox::ItemAtPos(TPoint PosPx) {
    if (!FHandle) return -1;
    const LRESULT R = SendMessageW(FHandle, LB_ITEMFROMPOINT, 0, MAKELPARAM(PosPx.X, PosPx.Y));
    // LB_ITEMFROMPOINT packs the index into the low word, so the index is also checked against the
    // item count.
    if (HIWORD(R)) return -1;  // outside every item
    const int Index = LOWORD(R);
    return Index < FItems.Count() ? Index : -1;
}

TRect TListBox::ItemRectPx(int Index) {
    RECT R{};
    // An empty rectangle means no window or no such item; CheckBoxRectPx depends on that.
    if (!FHandle ||
        SendMessageW(FHandle, LB_GETITEMRECT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&R)) == LB_ERR)
        return {};
    return {R.left, R.top, R.right, R.bottom};
}

bool TListBox::HandleCommand(WORD NotifyCode, LRESULT& Result) {
    Result = 0;
    if (NotifyCode == LBN_SELCHANGE) {
        // OnClick may destroy the control, so nothing of it is touched once the weak reference is
        // gone.
        TWeakRef<TListBox> Self(this);
        if (OnClick) OnClick(this);
        if (!Self) return true;
        std::vector<int> Now = SelectionNow();
        // OnSelectionChange fires only when the set of selected indices differs from
        // FLastSelection, so clicking the already selected item raises OnClick alone.
        if (Now != FLastSelection) {
            FLastSelection = std::move(Now);
            if (OnSelectionChange) OnSelectionChange(this);
        }
        return true;
    }
    // A double click is reported as handled with nothing done here.
    return NotifyCode == LBN_DBLCLK;  // OnDblClick comes with the mouse message itself
}

void TListBox::ItemInserted(int Index) {
    // The new item is unselected; the slot index is clamped to the end of FSelected.
    FSelected.insert(FSelected.begin() + std::min<size_t>(static_cast<size_t>(Index), FSelected.size()), 0);
    if (FHandle) {
        SendMessageW(FHandle, LB_INSERTSTRING, static_cast<WPARAM>(Index),
                     reinterpret_cast<LPARAM>(Utf8ToWide(FItems.Strings(Index)).c_str()));
    } else if (FItemIndex >= Index) {
        ++FItemIndex;
    }
    NoteSelection();
}

void TListBox::ItemDeleted(int Index) {
    if (static_cast<size_t>(Index) < FSelected.size()) FSelected.erase(FSelected.begin() + Index);
    if (FHandle) {
        SendMessageW(FHandle, LB_DELETESTRING, static_cast<WPARAM>(Index), 0);
    } else if (FItemIndex == Index) {
        FItemIndex = -1;
    } else if (FItemIndex > Index) {
        --FItemIndex;
    }
    NoteSelection();
}

void TListBox::ItemChanged(int Index) {
    // Without a window there is nothing to update; LoadItems reads the strings when one is
    // created.
    if (!FHandle) return;
    const std::wstring W = Utf8ToWide(FItems.Strings(Index));
    // A list box string can only be replaced by deleting and inserting, which loses the item's
    // selection, so selection, caret and top index are read first and restored after.
    if (ListText(FHandle, Index) != W) {
        // A new string in the window; the item keeps its selection and the list its focus item.
        const bool WasSelected = SendMessageW(FHandle, LB_GETSEL, static_cast<WPARAM>(Index), 0) > 0;
        const LRESULT Caret = SendMessageW(FHandle, LB_GETCARETINDEX, 0, 0);
        const int Top = TopIndex();
        SendMessageW(FHandle, WM_SETREDRAW, FALSE, 0);
        SendMessageW(FHandle, LB_DELETESTRING, static_cast<WPARAM>(Index), 0);
        SendMessageW(FHandle, LB_INSERTSTRING, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(W.c_str()));
        if (WasSelected) {
            if (FMultiSelect)
                SendMessageW(FHandle, LB_SETSEL, TRUE, Index);
            else
                SendMessageW(FHandle, LB_SETCURSEL, static_cast<WPARAM>(Index), 0);
        }
        if (FMultiSelect && Caret >= 0) SendMessageW(FHandle, LB_SETCARETINDEX, static_cast<WPARAM>(Caret), FALSE);
        SendMessageW(FHandle, LB_SETTOPINDEX, static_cast<WPARAM>(Top), 0);
        // During an FItems update redraw stays off; ItemsUpdating turns it back on at the end.
        if (!FItems.Updating()) SendMessageW(FHandle, WM_SETREDRAW, TRUE, 0);
    }
    // The item is repainted even when its text is unchanged, so that state drawn outside the text
    // shows.
    const TRect R = ItemRectPx(Index);
    const RECT Rc{R.Left, R.Top, R.Right, R.Bottom};
    InvalidateRect(FHandle, &Rc, TRUE);
}

void TListBox::ItemsReset(const std::vector<int>& NewIndexOfOld) {
    // NewIndexOfOld gives each old index its new one, or -1 for a removed item; indices beyond the
    // map also give -1. With map {2, -1, 0}, selection {0, 1} becomes {2}.
    const auto Map = [&](int Old) {
        return Old >= 0 && Old < static_cast<int>(NewIndexOfOld.size()) ? NewIndexOfOld[static_cast<size_t>(Old)] : -1;
    };
    // Read before FSelected is rebuilt, since without a window SelectionNow reads FSelected.
    std::vector<int> Selection = SelectionNow();
    const int Focus = Map(ItemIndex());
    for (int& I : Selection) I = Map(I);
    std::erase(Selection, -1);
    FSelected.assign(static_cast<size_t>(FItems.Count()), 0);
    for (int I : Selection) FSelected[static_cast<size_t>(I)] = 1;
    FItemIndex = Focus;
    if (FHandle) {
        const int Top = TopIndex();
        LoadItems();
        if (FMultiSelect) {
            for (int I : Selection) SendMessageW(FHandle, LB_SETSEL, TRUE, I);
            if (Focus >= 0) SendMessageW(FHandle, LB_SETCARETINDEX, static_cast<WPARAM>(Focus), FALSE);
        } else {
            SendMessageW(FHandle, LB_SETCURSEL, static_cast<WPARAM>(Focus), 0);
        }
        // With an empty map, the reloaded list stays scrolled to its start rather than keeping the
        // old top index.
        if (!NewIndexOfOld.empty()) SendMessageW(FHandle, LB_SETTOPINDEX, static_cast<WPARAM>(Top), 0);
    }
    NoteSelection();
}

void TListBox::ItemsUpdating(bool Updating) {
    if (!FHandle) return;
    // Redraw is suspended during a batch of changes; at its end the whole list is repainted once.
    SendMessageW(FHandle, WM_SETREDRAW, !Updating, 0);
    if (!Updating) InvalidateRect(FHandle, nullptr, TRUE);
}

// ---- TCheckListBox ------------------------------------------------------------------------------

TCheckListBox::TCheckListBox(TWindow* Parent) : TListBox(Parent) {}

// The base destroys the window after this part of the object is gone: HandleDestroying no longer reaches here.
TCheckListBox::~TCheckListBox() { ForgetCheckTheme(); }

void TCheckListBox::HandleDestroying() {
    // The theme is closed before the base saves the selection state, so a new window opens one for
    // itself.
    ForgetCheckTheme();
    TListBox::HandleDestroying();
}

HTHEME TCheckListBox::CheckTheme() {
    // FCheckThemeKnown separates "not yet looked up" from "no fitting theme", so a null theme is
    // not looked up again at every draw.
    if (!FCheckThemeKnown) {
        FCheckTheme = CheckBoxTheme(FHandle, Dpi(), CheckSizePx());
        FCheckThemeKnown = true;
    }
    return FCheckTheme;
}

void TCheckListBox::ForgetCheckTheme() {
    if (FCheckTheme) CloseThemeData(FCheckTheme);
    FCheckTheme = nullptr;
    FCheckThemeKnown = false;
}

void TCheckListBox::InitializeHandle() {
    TListBox::InitializeHandle();
    // Item height is set after the items are loaded; index 0 sets the one height of a fixed-height
    // list.
    ApplyItemHeight();
}

void TCheckListBox::CheckAll(bool Value) {
    // The checks change inside one update of FItems.
    FItems.BeginUpdate();
    for (int I = 0; I < FItems.Count(); ++I) FItems.SetChecked(I, Value);
    FItems.EndUpdate();
}

int TCheckListBox::ItemHeightPx() {
    // The taller of the font and the check box plus a scaled margin: a 16-pixel font and a
    // 13-pixel box give 16 plus that margin.
    return std::max(FontHeightPx(FontHandle(EffectiveFont(), Dpi())), CheckSizePx()) + Scale(2);
}

void TCheckListBox::ApplyItemHeight() {
    if (FHandle) {
        SendMessageW(FHandle, LB_SETITEMHEIGHT, 0, ItemHeightPx());
        Invalidate();
    }
}

void TCheckListBox::DpiChanged(int OldDpi) {
    // The next draw opens a theme again, checked against the box size at the new DPI.
    ForgetCheckTheme();  // chosen for the box size at the old DPI
    TListBox::DpiChanged(OldDpi);
}

bool TCheckListBox::HandleMeasureItem(MEASUREITEMSTRUCT* Item) {
    // Gives the window the same height that ApplyItemHeight sets.
    Item->itemHeight = static_cast<UINT>(ItemHeightPx());
    return true;
}

TRect TCheckListBox::CheckBoxRectPx(int Index) {
    const TRect Item = ItemRectPx(Index);
    return Item.IsEmpty() ? TRect{} : CheckBoxIn(Item);
}

TRect TCheckListBox::CheckBoxIn(const TRect& Item) {
    const int Size = CheckSizePx();
    const int Left = Item.Left + Scale(2);
    // The box is centred in the item's height: an item of 20 pixels and a box of 13 give an offset
    // of 3.
    const int Top = Item.Top + (Item.Height() - Size) / 2;
    return {Left, Top, Left + Size, Top + Size};
}

bool TCheckListBox::OnCheckBox(TPoint PosPx, int& Index) {
    Index = ItemAtPos(PosPx);
    if (Index < 0) return false;
    // The whole strip left of the text counts: a box of 13 pixels is a small target.
    const TRect Box = CheckBoxRectPx(Index);
    // Any point in the item's height counts, from the left edge to a scaled 2 pixels past the box.
    return PosPx.X < Box.Right + Scale(2);
}

void TCheckListBox::Toggle(int Index) {
    // Ignores a missing item, such as ItemIndex -1 on a space with no focus, and a disabled
    // control; OnClickCheck runs after the state has changed.
    if (Index < 0 || Index >= FItems.Count() || !Enabled()) return;
    FItems.SetChecked(Index, !FItems.Checked(Index));
    if (OnClickCheck) OnClickCheck(this, Index);
}

LRESULT TCheckListBox::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_LBUTTONDOWN: {
            int Index;
            if (!OnCheckBox({GET_X_LPARAM(L), GET_Y_LPARAM(L)}, Index)) break;
            TWeakRef<TCheckListBox> Self(this);
            // Handlers run during the click may destroy the control, hence the weak reference
            // checked before toggling.
            const LRESULT R = TListBox::WndProc(Msg, W, L);  // selects the item first, as a click does
            if (Self) Toggle(Index);
            return R;
        }
        case WM_LBUTTONDBLCLK: {
            // A quick second click on a box is another toggle, not a double click on the item.
            int Index;
            if (!OnCheckBox({GET_X_LPARAM(L), GET_Y_LPARAM(L)}, Index)) break;
            TWeakRef<TCheckListBox> Self(this);
            // Goes past TListBox::WndProc, so the list box's own double-click handling does not
            // run for a click on a box.
            const LRESULT R = DefaultHandler(Msg, W, L);
            if (Self) Toggle(Index);
            return R;
        }
        case WM_CHAR:
            if (W == L' ') {
                if (OnKeyPress) {
                    char32_t Key = U' ';
                    OnKeyPress(this, Key);
                    // Any change OnKeyPress makes to the key skips the toggle and passes the
                    // message on.
                    if (Key != U' ') break;
                }
                Toggle(ItemIndex());
                return 0;  // not a search for an item that starts with a space
            }
            break;
        case WM_THEMECHANGED:
            // The theme is opened again at the next draw.
            ForgetCheckTheme();
            break;
        default:
            break;
    }
    return TListBox::WndProc(Msg, W, L);
}

bool TCheckListBox::HandleDrawItem(DRAWITEMSTRUCT* Item) {
    HDC Dc = Item->hDC;
    const int Index = static_cast<int>(Item->itemID);
    RECT R = Item->rcItem;
    const bool Selected = (Item->itemState & ODS_SELECTED) != 0;
    const bool Disabled = (Item->itemState & ODS_DISABLED) != 0 || !Enabled();
    FillRect(Dc, &R,
             SolidBrush(Selected ? SystemColor(COLOR_HIGHLIGHT) : ResolveColor(Color(), SystemColor(COLOR_WINDOW))));
    // An item ID outside the items, as in an empty list with focus, gets only its background and
    // focus rectangle.
    if (Index >= 0 && Index < FItems.Count()) {
        const int Size = CheckSizePx();
        const TRect B = CheckBoxIn({R.left, R.top, R.right, R.bottom});
        const RECT Box{B.Left, B.Top, B.Right, B.Bottom};
        const bool IsChecked = FItems.Checked(Index);
        // The theme's box when it has one of this DPI's size (themes draw check boxes at their own
        // size, never stretched); else one drawn here to the size.
        if (HTHEME Theme = CheckTheme()) {
            const int State = IsChecked ? (Disabled ? CBS_CHECKEDDISABLED : CBS_CHECKEDNORMAL)
                                        : (Disabled ? CBS_UNCHECKEDDISABLED : CBS_UNCHECKEDNORMAL);
            DrawThemeBackground(Theme, Dc, BP_CHECKBOX, State, &Box, nullptr);
        } else {
            // Drawn here rather than with DrawFrameControl, whose box keeps its 96-dpi size on some systems.
            FillRect(Dc, &Box, SystemColorBrush(Disabled ? COLOR_BTNFACE : COLOR_WINDOW));
            FrameRect(Dc, &Box, SystemColorBrush(COLOR_BTNSHADOW));
            if (IsChecked) {
                // Pen width grows with the box: 13 pixels give 1, 26 give 3.
                const int Pen = std::max(1, Size / 7);
                HPEN Mark = CreatePen(PS_SOLID, Pen, SystemColor(Disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
                HGDIOBJ OldPen = SelectObject(Dc, Mark);
                // Tick points are thirteenths of the box: for Size 13 they sit at (3,6), (5,9) and
                // (10,3) from its corner.
                const POINT Tick[3] = {{Box.left + Size * 3 / 13, Box.top + Size * 6 / 13},
                                       {Box.left + Size * 5 / 13, Box.top + Size * 9 / 13},
                                       {Box.left + Size * 10 / 13, Box.top + Size * 3 / 13}};
                Polyline(Dc, Tick, 3);
                SelectObject(Dc, OldPen);
                DeleteObject(Mark);
            }
        }
        // SaveDC and RestoreDC undo the font, background mode and text colour set for the text.
        const int SavedDc = SaveDC(Dc);
        SelectObject(Dc, FontHandle(EffectiveFont(), Dpi()));
        SetBkMode(Dc, TRANSPARENT);
        SetTextColor(Dc, Disabled   ? SystemColor(COLOR_GRAYTEXT)
                         : Selected ? SystemColor(COLOR_HIGHLIGHTTEXT)
                                    : ResolveColor(EffectiveFont().Color, SystemColor(COLOR_WINDOWTEXT)));
        // The text starts a scaled 4 pixels right of the box and is cut with an ellipsis at the
        // item's right margin.
        RECT T{Box.right + Scale(4), R.top, R.right - Scale(2), R.bottom};
        const std::wstring Text = Utf8ToWide(FItems.Strings(Index));
        DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &T,
                  DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        RestoreDC(Dc, SavedDc);
    }
    // The focus rectangle covers the whole item, box included.
    if (Item->itemState & ODS_FOCUS) DrawFocusRect(Dc, &R);
    return true;
}

}  // namespace kovalix::ui
