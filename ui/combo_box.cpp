/*
 * Wraps the system combo box and keeps its own copy of the state in FItems, FItemIndex and FText.
 * Because of that copy the control can be set up and read with no window, and it can be rebuilt
 * when a setting needs a new window. InitializeHandle pushes the copy into a new window;
 * HandleDestroying pulls the index and edit text back before the window goes. While a window
 * exists, FIndexStale marks that the system may have moved the selection, so ItemIndex asks the
 * window rather than trusting the copy. The item callbacks at the end either mirror list edits
 * into the window or shift the cached index.
 */
#include "ui/combo_box.h"

#include <algorithm>

#include "base/utf.h"
#include "ui/image_list.h"

namespace kovalix::ui {

TComboBox::TComboBox(TWindow* Parent) : TControl(Parent) {
    SetTabStop(true);
    SetBoundsDip(0, 0, 145, 23);
    SetAutoSize(true);  // the height follows the font; the width stays the program's
}

TComboBox::~TComboBox() {
    // The image list is held weakly; if it still exists, its listener for this control is removed
    // so it cannot call into a destroyed box.
    if (TImageList* L = FImages.Get()) L->RemoveChangeListeners(this);
}

TCreateArgs TComboBox::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = WC_COMBOBOXW;
    // DropDown has an editable field, while DropDownList only picks from the list.
    Args.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_VSCROLL |
                 (FStyle == TComboStyle::DropDown ? CBS_DROPDOWN | CBS_AUTOHSCROLL : CBS_DROPDOWNLIST);
    // Remembered so that later changes to owner drawing or to the images can tell whether the
    // window's styles still match or a new handle is needed.
    FHandleOwnerDrawn = IsOwnerDrawn();
    if (FHandleOwnerDrawn) Args.Style |= CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
    return Args;
}

void TComboBox::InitializeHandle() {
    TControl::InitializeHandle();
    // The order matters. Heights come before items, and items before the selection. The edit text
    // comes last, because setting the selection writes that item's text into the edit.
    SendMessageW(FHandle, CB_SETMINVISIBLE, static_cast<WPARAM>(FDropDownCount), 0);
    ApplyItemHeights();
    LoadItems();
    SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(FItemIndex), 0);
    if (FStyle == TComboStyle::DropDown) SetWindowTextW(FHandle, Utf8ToWide(FText).c_str());
    AdjustSize();
}

void TComboBox::HandleDestroying() {
    // CB_GETCURSEL returns -1 when nothing is selected, which is also the cached value for no
    // selection.
    FItemIndex = static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0));
    FIndexStale = false;
    if (FStyle == TComboStyle::DropDown) FText = WindowText(FHandle);
}

void TComboBox::LoadItems() {
    // CB_INITSTORAGE reserves room for the item count and for 32 bytes per string up front; for
    // example, 100 items reserve 3200 bytes.
    SendMessageW(FHandle, CB_RESETCONTENT, 0, 0);
    SendMessageW(FHandle, CB_INITSTORAGE, static_cast<WPARAM>(FItems.Count()),
                 static_cast<LPARAM>(FItems.Count()) * 32);
    for (int I = 0; I < FItems.Count(); ++I)
        SendMessageW(FHandle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(FItems.Strings(I)).c_str()));
}

void TComboBox::SetStyle(TComboStyle Value) {
    if (FStyle == Value) return;
    RecreateHandle([this, Value] {
        // Inside the rebuild, a switch to DropDown seeds the edit text from the selected item so
        // the new edit shows it.
        if (Value == TComboStyle::DropDown && FItemIndex >= 0 && FItemIndex < FItems.Count())
            FText = FItems.Strings(FItemIndex);
        FStyle = Value;
    });
}

void TComboBox::Clear() {
    FItems.Clear();
    FItemIndex = -1;
    FText.clear();
    // The edit text is not one of the items, so it is emptied here as well.
    if (FHandle && FStyle == TComboStyle::DropDown) SetWindowTextW(FHandle, L"");
}

int TComboBox::ItemIndex() {
    // An editable combo box moves its selection as the text is typed: always asked.
    if (FHandle && (FIndexStale || FStyle == TComboStyle::DropDown)) {
        FItemIndex = static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0));
        FIndexStale = false;
    }
    return FItemIndex;
}

void TComboBox::SetItemIndex(int Value) {
    // Out-of-range values become -1, meaning no selection; for example, 5 with three items.
    if (Value < -1 || Value >= FItems.Count()) Value = -1;
    FItemIndex = Value;
    if (FStyle == TComboStyle::DropDown) FText = Value >= 0 ? FItems.Strings(Value) : std::string();
    if (FHandle) {
        SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(Value), 0);
        FIndexStale = false;  // the window holds the items, so it took exactly this one
    }
}

std::string TComboBox::Text() {
    // Inside CBN_SELCHANGE the edit still shows the previous text: the chosen item is the truth.
    if (FInSelChange || FStyle == TComboStyle::DropDownList) {
        const int Index = ItemIndex();
        return Index >= 0 && Index < FItems.Count() ? FItems.Strings(Index) : std::string();
    }
    return FHandle ? WindowText(FHandle) : FText;
}

void TComboBox::SetText(const std::string& Value) {
    // The old text is read first so that OnChange fires only on a real change. FSettingText keeps
    // the edit notifications caused by these writes from raising OnChange on their own.
    const std::string Old = Text();
    const int Index = FItems.IndexOf(Value);
    // When Value is not one of the items, a DropDownList is left with no selection.
    if (FStyle == TComboStyle::DropDownList) {
        SetItemIndex(Index);
    } else {
        FItemIndex = Index;
        FText = Value;
        if (FHandle) {
            FSettingText = true;
            // The selection is set before the text, because selecting an item overwrites the edit
            // with that item's text.
            SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(Index), 0);
            SetWindowTextW(FHandle, Utf8ToWide(Value).c_str());
            FSettingText = false;
        }
    }
    if (Text() != Old && OnChange) OnChange(this);
}

void TComboBox::SetDropDownCount(int Value) {
    // The drop-down list always shows at least one row.
    FDropDownCount = std::max(1, Value);
    if (FHandle) SendMessageW(FHandle, CB_SETMINVISIBLE, static_cast<WPARAM>(FDropDownCount), 0);
}

bool TComboBox::DroppedDown() { return FHandle && SendMessageW(FHandle, CB_GETDROPPEDSTATE, 0, 0) != 0; }

void TComboBox::SetDroppedDown(bool Value) {
    if (Value != DroppedDown()) SendMessageW(Handle(), CB_SHOWDROPDOWN, Value, 0);
}

void TComboBox::SetImages(TImageList* Value) {
    if (FImages.Get() == Value) return;
    if (TImageList* Old = FImages.Get()) Old->RemoveChangeListeners(this);
    FImages = TWeakRef<TImageList>(Value);
    // The listener is keyed on this control, which matches the RemoveChangeListeners calls here
    // and in the destructor.
    if (Value) Value->AddChangeListener(this, [this] { ImagesChanged(); });
    // This runs even when the list was only removed, so the item height and the owner-drawn style
    // follow the change.
    ImagesChanged();
}

void TComboBox::SetOwnerDraw(bool Value) {
    if (FOwnerDraw == Value) return;
    FOwnerDraw = Value;
    // A new handle is made only when the owner-drawn styles the window was created with no longer
    // match.
    if (FHandle && IsOwnerDrawn() != FHandleOwnerDrawn) RecreateHandle();
}

void TComboBox::SetItemHeightDip(int Value) {
    FItemHeightDip = std::max(0, Value);
    ApplyItemHeights();
}

void TComboBox::ImagesChanged() {
    if (!FHandle) return;
    // When the images change whether the box is owner drawn, only a new window can take the new
    // styles.
    if (IsOwnerDrawn() != FHandleOwnerDrawn) {
        RecreateHandle();
        return;
    }
    ApplyItemHeights();
    Invalidate();
}

int TComboBox::ItemHeightPx() {
    // A fixed height takes precedence. Otherwise the height is the font's line plus 2, raised to
    // the image height plus 2 when the images are taller; a 15-pixel font with 16-pixel images
    // gives 18.
    if (FItemHeightDip > 0) return Scale(FItemHeightDip);
    int Height = FontHeightPx(FontHandle(EffectiveFont(), Dpi())) + Scale(2);
    if (TImageList* L = FImages.Get()) Height = std::max(Height, L->SizePx(Dpi()).Height + Scale(2));
    return Height;
}

void TComboBox::ApplyItemHeights() {
    if (!FHandle || !FHandleOwnerDrawn) return;
    const int Height = ItemHeightPx();
    // Index -1 sets the height of the selection field and index 0 the height of the list items,
    // which are all the same with CBS_OWNERDRAWFIXED. The closed height changes, so the size is
    // adjusted afterwards.
    SendMessageW(FHandle, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), Height);
    SendMessageW(FHandle, CB_SETITEMHEIGHT, 0, Height);
    AdjustSize();
}

TSize TComboBox::PreferredSizeDip() {
    if (FHandle) {
        RECT R;
        GetWindowRect(FHandle, &R);  // the closed combo box: the height it chose for its font
        return {Width(), Unscale(R.bottom - R.top)};
    }
    // With no window the height is estimated as the owner-drawn item height converted to DIP, or
    // the text height plus 2, then 6 more for the border; a 16 DIP line gives 22.
    const int Line = FHandleOwnerDrawn || IsOwnerDrawn() ? ScaleBetween(ItemHeightPx(), Dpi(), DefaultDpi)
                                                         : TextExtentDip("Wg").Height + 2;
    return {Width(), Line + 6};
}

LRESULT TComboBox::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        // Each message that can move the selection, whether it comes from code or from the user's
        // keys, wheel or clicks, marks the cached index stale.
        case CB_SETCURSEL:
        case CB_SELECTSTRING:
        case CB_ADDSTRING:
        case CB_INSERTSTRING:
        case CB_DELETESTRING:
        case CB_RESETCONTENT:
        case CB_DIR:
        case WM_SETTEXT:
        case WM_CHAR:
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_MOUSEWHEEL:
        case WM_LBUTTONDOWN:
        case WM_COMMAND:  // from its own list or edit
            // Marked before the system handles it; our own setters clear the mark after theirs.
            FIndexStale = true;
            break;
        default:
            break;
    }
    return TControl::WndProc(Msg, W, L);
}

bool TComboBox::HandleCommand(WORD NotifyCode, LRESULT& Result) {
    // Whatever the combo box tells, its selection may have moved (a selection by message is told by
    // nothing, but that message passed WndProc).
    FIndexStale = true;
    Result = 0;
    switch (NotifyCode) {
        case CBN_SELCHANGE: {
            // OnSelect may destroy this control. The weak reference tells whether members can
            // still be touched afterwards, both on a normal return and when a handler throws.
            TWeakRef<TComboBox> Self(this);
            FInSelChange = true;
            try {
                if (OnSelect) OnSelect(this);
                if (Self && OnChange) OnChange(this);
            } catch (...) {
                if (Self) FInSelChange = false;
                throw;
            }
            if (Self) FInSelChange = false;
            return true;
        }
        case CBN_EDITCHANGE:
            // Edits the control makes itself, in SetText, ItemChanged and ItemsReset, are not
            // reported.
            if (!FSettingText && OnChange) OnChange(this);
            return true;
        case CBN_DROPDOWN:
            if (OnDropDown) OnDropDown(this);
            return true;
        case CBN_CLOSEUP:
            if (OnCloseUp) OnCloseUp(this);
            return true;
        default:
            return false;
    }
}

bool TComboBox::HandleMeasureItem(MEASUREITEMSTRUCT* Item) {
    // With CBS_OWNERDRAWFIXED the window asks for this height when it is created; ApplyItemHeights
    // sets the same value later.
    Item->itemHeight = static_cast<UINT>(ItemHeightPx());
    return true;
}

bool TComboBox::HandleDrawItem(DRAWITEMSTRUCT* Item) {
    TOwnerDrawState State = 0;
    if (Item->itemState & ODS_SELECTED) State |= odSelected;
    if (Item->itemState & ODS_FOCUS) State |= odFocused;
    if (Item->itemState & ODS_DISABLED) State |= odDisabled;
    if (Item->itemState & ODS_COMBOBOXEDIT) State |= odComboEdit;
    const TRect R{Item->rcItem.left, Item->rcItem.top, Item->rcItem.right, Item->rcItem.bottom};
    // itemID is -1 (stored unsigned) when the list is empty, so Index can be -1; DrawItemDefault
    // then paints only the background.
    const int Index = static_cast<int>(Item->itemID);
    // The DC is saved and restored around the drawing so that a font, colour or mode chosen by a
    // handler does not stay in the window's DC.
    const int SavedDc = SaveDC(Item->hDC);
    if (OnDrawItem)
        OnDrawItem(this, Index, Item->hDC, R, State);
    else
        DrawItemDefault(Index, Item->hDC, R, State);
    RestoreDC(Item->hDC, SavedDc);
    return true;
}

void TComboBox::DrawItemDefault(int Index, HDC Dc, const TRect& RectPx, TOwnerDrawState State) {
    RECT R{RectPx.Left, RectPx.Top, RectPx.Right, RectPx.Bottom};
    const bool Selected = (State & odSelected) != 0;
    const bool Disabled = (State & odDisabled) != 0;
    // Only an enabled selected item gets the highlight; otherwise the background is the control's
    // Color, falling back to the window colour.
    const COLORREF Back =
        Selected && !Disabled ? SystemColor(COLOR_HIGHLIGHT) : ResolveColor(Color(), SystemColor(COLOR_WINDOW));
    FillRect(Dc, &R, SolidBrush(Back));
    if (Index >= 0 && Index < FItems.Count()) {
        const int D = Dpi();
        int X = R.left + Scale(2);
        if (TImageList* L = FImages.Get()) {
            const TSize S = L->SizePx(D);
            // Images are centred vertically and drawn enabled only when the item is not disabled;
            // the text starts 4 past them.
            L->Draw(Dc, FItems.ImageIndex(Index), X, R.top + (R.bottom - R.top - S.Height) / 2, !Disabled, D);
            X += S.Width + Scale(4);
        }
        SelectObject(Dc, FontHandle(EffectiveFont(), D));
        SetBkMode(Dc, TRANSPARENT);
        SetTextColor(Dc, Disabled   ? SystemColor(COLOR_GRAYTEXT)
                         : Selected ? SystemColor(COLOR_HIGHLIGHTTEXT)
                                    : ResolveColor(EffectiveFont().Color, SystemColor(COLOR_WINDOWTEXT)));
        RECT T{X, R.top, R.right - Scale(2), R.bottom};
        const std::wstring W = Utf8ToWide(FItems.Strings(Index));
        DrawTextW(Dc, W.c_str(), static_cast<int>(W.size()), &T,
                  DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    // The focus rectangle is left off the selection field while the list is open.
    if ((State & odFocused) && !(State & odComboEdit && DroppedDown())) DrawFocusRect(Dc, &R);
}

// ---- items into the window ----------------------------------------------------------------------

void TComboBox::ItemInserted(int Index) {
    // A live window holds the list, so only the string is inserted. With no window the cached
    // index shifts to stay on the same item: with item 2 selected, an insert at 1 makes it 3.
    if (FHandle) {
        SendMessageW(FHandle, CB_INSERTSTRING, static_cast<WPARAM>(Index),
                     reinterpret_cast<LPARAM>(Utf8ToWide(FItems.Strings(Index)).c_str()));
    } else if (FItemIndex >= Index) {
        ++FItemIndex;
    }
}

void TComboBox::ItemDeleted(int Index) {
    // The window adjusts its own selection. With no window, deleting the selected item clears the
    // selection, and a selection after the deleted item moves up by one.
    if (FHandle) {
        SendMessageW(FHandle, CB_DELETESTRING, static_cast<WPARAM>(Index), 0);
    } else if (FItemIndex == Index) {
        FItemIndex = -1;
    } else if (FItemIndex > Index) {
        --FItemIndex;
    }
}

void TComboBox::ItemChanged(int Index) {
    if (!FHandle) return;
    // A changed text means a new string in the window; the selection stays on the item.
    const int Selected = static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0));
    const std::wstring W = Utf8ToWide(FItems.Strings(Index));
    // The window's current string is fetched so that an unchanged text costs no delete and insert.
    const LRESULT Length = SendMessageW(FHandle, CB_GETLBTEXTLEN, static_cast<WPARAM>(Index), 0);
    std::wstring Shown(static_cast<size_t>(std::max<LRESULT>(Length, 0)) + 1, L'\0');
    SendMessageW(FHandle, CB_GETLBTEXT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(Shown.data()));
    Shown.resize(static_cast<size_t>(std::max<LRESULT>(Length, 0)));
    if (Shown != W) {
        // The edit text is saved because reselecting the item would overwrite what the user typed.
        const std::string EditText = FStyle == TComboStyle::DropDown ? WindowText(FHandle) : std::string();
        FSettingText = true;
        SendMessageW(FHandle, CB_DELETESTRING, static_cast<WPARAM>(Index), 0);
        SendMessageW(FHandle, CB_INSERTSTRING, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(W.c_str()));
        if (Selected == Index) {
            SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(Index), 0);
            if (FStyle == TComboStyle::DropDown) SetWindowTextW(FHandle, Utf8ToWide(EditText).c_str());
        }
        FSettingText = false;
    }
    Invalidate();
}

void TComboBox::ItemsReset(const std::vector<int>& NewIndexOfOld) {
    if (!FHandle) {
        // NewIndexOfOld maps each old position to its new one; a cached index outside that map
        // becomes -1.
        FItemIndex = FItemIndex >= 0 && FItemIndex < static_cast<int>(NewIndexOfOld.size())
                         ? NewIndexOfOld[static_cast<size_t>(FItemIndex)]
                         : -1;
        return;
    }
    // The selection and the edit text are captured before LoadItems empties the window.
    const int Old = static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0));
    const std::string EditText = FStyle == TComboStyle::DropDown ? WindowText(FHandle) : std::string();
    FSettingText = true;
    LoadItems();
    if (Old >= 0 && Old < static_cast<int>(NewIndexOfOld.size()))
        SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(NewIndexOfOld[static_cast<size_t>(Old)]), 0);
    // Sorting keeps what the user typed; clearing empties it, as the window itself does.
    if (FStyle == TComboStyle::DropDown && !NewIndexOfOld.empty())
        SetWindowTextW(FHandle, Utf8ToWide(EditText).c_str());
    FSettingText = false;
}

void TComboBox::ItemsUpdating(bool Updating) {
    if (!FHandle) return;
    // Redrawing is off while a batch of item changes runs; when it is turned back on, the whole
    // control repaints once.
    SendMessageW(FHandle, WM_SETREDRAW, !Updating, 0);
    if (!Updating) InvalidateRect(FHandle, nullptr, TRUE);
}

}  // namespace kovalix::ui
