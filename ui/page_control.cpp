/*
 * Wraps the native tab control as a page control whose pages are child windows. Each TTabSheet
 * registers itself with its page control when constructed and leaves when destroyed. FPages keeps
 * every page in order, but the native control holds one item only for each page whose tab is
 * visible, so a page's PageIndex and TabIndex can differ. ShowPage shows the active page and hides
 * the rest. User-driven changes pass through OnChanging and OnChange, and a keyboard hook added
 * once turns pages with Ctrl+Tab and Ctrl+PageUp/PageDown.
 */
#include "ui/page_control.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>

#include "base/exception.h"
#include "base/utf.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"

namespace kovalix::ui {

namespace {

// True when the focused window is W itself or any descendant of it; false when W has no handle.
bool ContainsFocus(TWindow* W) {
    if (!W || !W->HandleAllocated()) return false;
    HWND Focus = GetFocus();
    return Focus && (Focus == W->Handle() || IsChild(W->Handle(), Focus));
}

// Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PageDown and Ctrl+PageUp turn the pages of the innermost page
// control that holds the focus.
bool PageKeyHook(TForm*, WORD Key, TShiftState Shift) {
    // Other shift-state flags are masked away. Tab takes Ctrl, with Shift choosing the direction:
    // Ctrl+Shift+Tab gives Mods & ~ssShift == ssCtrl and Forward false. PageDown/PageUp need Ctrl
    // alone.
    const TShiftState Mods = Shift & (ssCtrl | ssAlt | ssShift);
    bool Forward;
    if (Key == VK_TAB && (Mods & ~ssShift) == ssCtrl)
        Forward = (Mods & ssShift) == 0;
    else if ((Key == VK_NEXT || Key == VK_PRIOR) && Mods == ssCtrl)
        Forward = Key == VK_NEXT;
    else
        return false;
    // Climbing from the focus up through its parents means the innermost page control is found
    // first.
    for (HWND W = GetFocus(); W; W = GetParent(W)) {
        if (auto* Pages = dynamic_cast<TPageControl*>(TWindow::FromHandle(W))) {
            Pages->SelectNextPage(Forward);
            // The key counts as handled even when SelectNextPage finds no other page to turn to.
            return true;
        }
        // The walk ends at the first window that isn't a child, so a page control on another
        // top-level window is never reached.
        if (!(GetWindowLongPtrW(W, GWL_STYLE) & WS_CHILD)) break;
    }
    return false;
}

}  // namespace

// ---- TTabSheet ----------------------------------------------------------------------------------

TTabSheet::TTabSheet(TPageControl* PageControl) : TControl(PageControl), FPageControl(PageControl) {
    SetAlign(TAlign::Client);
    // The first page registered becomes the active page; each later one is hidden (see AddPage).
    PageControl->AddPage(this);
}

// Safe during the page control's own destruction, because its destructor frees the pages while
// FPages still exists.
TTabSheet::~TTabSheet() { FPageControl->RemovePage(this); }

TCreateArgs TTabSheet::CreateArgs() {
    TCreateArgs Args;
    Args.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    Args.ExStyle = WS_EX_CONTROLPARENT;  // Tab walks into the page's controls
    return Args;
}

void TTabSheet::InitializeHandle() {
    TControl::InitializeHandle();
    ApplyThemeColor();
}

// With a visual theme the page area of a tab control is drawn in the theme's own colour (white on
// current systems); a page painted in the dialog colour would sit in it as a grey block. The colour is
// sampled from the theme's page body, and stays the page's Color until the program sets another.
void TTabSheet::ApplyThemeColor() {
    // A colour the program set is kept. Only the default colour, or the one sampled last time, is
    // replaced.
    if (!FHandle || (Color() != clDefault && Color() != FThemeColor)) return;
    TColor Sampled = clDefault;
    // Without a theme, Sampled stays clDefault and the page goes back to the default colour.
    if (HTHEME Theme = OpenThemeData(FPageControl->Handle(), L"TAB")) {
        const TScreenDc Screen;
        HDC Dc = CreateCompatibleDC(Screen.Get());
        HBITMAP Bmp = CreateCompatibleBitmap(Screen.Get(), 32, 32);
        HGDIOBJ Old = SelectObject(Dc, Bmp);
        RECT R{0, 0, 32, 32};
        // The bitmap is prefilled with the dialog colour so that any part of the body the theme
        // leaves undrawn reads as that colour at the sampled centre pixel.
        FillRect(Dc, &R, SystemColorBrush(COLOR_BTNFACE));
        DrawThemeBackground(Theme, Dc, TABP_BODY, 0, &R, nullptr);
        Sampled = GetPixel(Dc, 16, 16) & 0xFFFFFF;
        SelectObject(Dc, Old);
        DeleteObject(Bmp);
        DeleteDC(Dc);
        CloseThemeData(Theme);
    }
    FThemeColor = Sampled;
    SetColor(Sampled);
}

LRESULT TTabSheet::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    // Sampled again after a theme switch, before the base class handles the message.
    if (Msg == WM_THEMECHANGED) ApplyThemeColor();
    return TControl::WndProc(Msg, W, L);
}

void TTabSheet::CaptionChanged() {
    TControl::CaptionChanged();
    // The caption is the tab's text, so the native items are remade.
    FPageControl->RebuildTabs();
}

void TTabSheet::SetTabVisible(bool Value) {
    if (FTabVisible == Value) return;
    FTabVisible = Value;
    FPageControl->TabVisibilityChanged(this);
}

int TTabSheet::PageIndex() const {
    const auto& Pages = FPageControl->FPages;
    // Yields PageCount() when the page isn't in the list.
    return static_cast<int>(std::find(Pages.begin(), Pages.end(), this) - Pages.begin());
}

void TTabSheet::SetPageIndex(int Value) { FPageControl->MovePage(this, Value); }

// Counts only the visible tabs before this page. With A visible, B hidden and C visible, C is tab
// 1.
int TTabSheet::TabIndex() const {
    if (!FTabVisible) return -1;
    int Index = 0;
    for (const TTabSheet* P : FPageControl->FPages) {
        if (P == this) return Index;
        if (P->FTabVisible) ++Index;
    }
    return -1;
}

// ---- TPageControl -------------------------------------------------------------------------------

TPageControl::TPageControl(TWindow* Parent) : TControl(Parent) {
    // A function-level static, so the hook is added once for all page controls.
    static bool Hooked = false;
    if (!Hooked) {
        Hooked = true;
        Application().AddShortCutHook(PageKeyHook);
    }
    SetTabStop(true);
    SetBoundsDip(0, 0, 289, 193);
}

TPageControl::~TPageControl() {
    // Tells RemovePage to skip choosing a new page and tells RebuildTabs to do nothing while the
    // pages are freed.
    FDestroying = true;
    DestroyComponents();  // the pages leave FPages while it still exists
}

TCreateArgs TPageControl::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = WC_TABCONTROLW;
    Args.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    Args.ExStyle = WS_EX_CONTROLPARENT;
    return Args;
}

void TPageControl::InitializeHandle() {
    TControl::InitializeHandle();
    RebuildTabs();
}

TTabSheet* TPageControl::Pages(int Index) const {
    if (Index < 0 || Index >= PageCount()) throw Exception("Page index out of bounds (" + std::to_string(Index) + ")");
    return FPages[static_cast<size_t>(Index)];
}

int TPageControl::ActivePageIndex() const { return FActivePage ? FActivePage->PageIndex() : -1; }

void TPageControl::SetActivePageIndex(int Index) {
    // An index out of range leaves no page active instead of throwing as Pages() does.
    SetActivePage(Index >= 0 && Index < PageCount() ? FPages[static_cast<size_t>(Index)] : nullptr);
}

void TPageControl::SetActivePage(TTabSheet* Page) {
    // A page of another control is ignored. No OnChanging or OnChange runs for a change made by
    // the program.
    if (Page && Page->FPageControl != this) return;
    ShowPage(Page);
}

int TPageControl::TabCount() const {
    return static_cast<int>(
        std::count_if(FPages.begin(), FPages.end(), [](const TTabSheet* P) { return P->FTabVisible; }));
}

TTabSheet* TPageControl::PageOfTab(int TabIndex) const {
    if (TabIndex < 0) return nullptr;
    // TabIndex 1 with A visible, B hidden and C visible: A tests 1 and leaves 0, B is skipped, C
    // tests 0 and is returned.
    for (TTabSheet* P : FPages)
        if (P->FTabVisible && TabIndex-- == 0) return P;
    return nullptr;
}

int TPageControl::IndexOfTabAt(TPoint PosPx) {
    if (!FHandle) return -1;
    TCHITTESTINFO Hit{{PosPx.X, PosPx.Y}, 0};
    return static_cast<int>(SendMessageW(FHandle, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&Hit)));
}

TRect TPageControl::DisplayRectPx() {
    if (!FHandle) return ClientRectPx();
    RECT R;
    GetClientRect(FHandle, &R);
    // With FALSE the client rectangle shrinks to the page area. The clamps turn a control too
    // small for its tabs into an empty rectangle, not an inverted one.
    SendMessageW(FHandle, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&R));
    if (R.right < R.left) R.right = R.left;
    if (R.bottom < R.top) R.bottom = R.top;
    return {R.left, R.top, R.right, R.bottom};
}

TTabSheet* TPageControl::FindNextPage(TTabSheet* Current, bool GoForward) const {
    const int Count = PageCount();
    if (Count == 0) return nullptr;
    auto It = std::find(FPages.begin(), FPages.end(), Current);
    // With no current page, going forward starts at Count-1 so the first step lands on page 0, and
    // going back starts at 0 so it lands on Count-1.
    int Start = It == FPages.end() ? (GoForward ? Count - 1 : 0) : static_cast<int>(It - FPages.begin());
    for (int Step = 1; Step <= Count; ++Step) {
        // Adding Count before the second modulo wraps negatives: Start 0, going back, Count 3
        // gives (-1 % 3 + 3) % 3 = 2.
        const int I = ((Start + (GoForward ? Step : -Step)) % Count + Count) % Count;
        if (FPages[static_cast<size_t>(I)]->FTabVisible) return FPages[static_cast<size_t>(I)];
    }
    return nullptr;
}

bool TPageControl::SelectNextPage(bool GoForward) {
    TTabSheet* Next = FindNextPage(FActivePage, GoForward);
    return Next && Next != FActivePage && ChangePageByUser(Next);
}

bool TPageControl::ChangePageByUser(TTabSheet* Page) {
    if (!Page || Page == FActivePage) return false;
    if (OnChanging) {
        bool Allow = true;
        OnChanging(this, Allow);
        if (!Allow) return false;
    }
    // OnChanging may free the control or the target page, so both are checked through weak
    // references before they are used.
    TWeakRef<TPageControl> Self(this);
    TWeakRef<TTabSheet> Target(Page);
    if (!Self || !Target) return false;
    // Read before ShowPage hides the old page.
    const bool FocusInPage = ContainsFocus(FActivePage);
    ShowPage(Page);
    if (FocusInPage && Page->HandleAllocated()) {
        // Into the new page's first control, as a dialog would; the tabs when it has none.
        HWND First = GetNextDlgTabItem(Page->Handle(), nullptr, FALSE);
        ::SetFocus(First && IsChild(Page->Handle(), First) ? First : FHandle);
    }
    if (OnChange) OnChange(this);
    return true;
}

void TPageControl::ShowPage(TTabSheet* Page) {
    TTabSheet* Old = FActivePage;
    FActivePage = Page;
    if (FHandle) {
        const int Tab = Page ? Page->TabIndex() : -1;
        // Skipped when the native selection already matches, as it does after a click on a tab.
        if (SendMessageW(FHandle, TCM_GETCURSEL, 0, 0) != Tab)
            SendMessageW(FHandle, TCM_SETCURSEL, static_cast<WPARAM>(Tab), 0);
    }
    const bool FocusInOld = Old && Old != Page && ContainsFocus(Old);
    if (Page) Page->SetVisible(true);  // shown before the old one hides: no flash of the empty frame
    for (TTabSheet* P : FPages)
        if (P != Page) P->SetVisible(false);
    if (FocusInOld && FHandle) ::SetFocus(FHandle);  // never leave the focus on a hidden window
}

void TPageControl::AddPage(TTabSheet* Page) {
    FPages.push_back(Page);
    // The first page becomes active directly, without ShowPage; later pages start hidden.
    if (!FActivePage)
        FActivePage = Page;
    else
        Page->SetVisible(false);
    if (FHandle) Page->HandleNeeded();  // a page added to a live control
    RebuildTabs();
}

void TPageControl::RemovePage(TTabSheet* Page) {
    auto It = std::find(FPages.begin(), FPages.end(), Page);
    if (It == FPages.end()) return;
    const int Index = static_cast<int>(It - FPages.begin());
    FPages.erase(It);
    if (FDestroying) {
        if (FActivePage == Page) FActivePage = nullptr;
        return;
    }
    if (FActivePage == Page) {
        // After the erase, Index refers to the page that followed the removed one.
        TTabSheet* Next = TabPageNear(Index);  // the page that took its place, or the one before
        // Cleared before RebuildTabs so the selection isn't set from the removed page.
        FActivePage = nullptr;
        RebuildTabs();
        ShowPage(Next);
        return;
    }
    RebuildTabs();
}

TTabSheet* TPageControl::TabPageNear(int Index) const {
    // Searches forward from Index, then backward. Removing the last of three pages gives Index 2
    // with two left: the forward loop is empty and the backward loop starts at 1.
    for (int I = Index; I < PageCount(); ++I)
        if (FPages[static_cast<size_t>(I)]->FTabVisible) return FPages[static_cast<size_t>(I)];
    for (int I = std::min(Index, PageCount()) - 1; I >= 0; --I)
        if (FPages[static_cast<size_t>(I)]->FTabVisible) return FPages[static_cast<size_t>(I)];
    return nullptr;
}

void TPageControl::MovePage(TTabSheet* Page, int NewIndex) {
    auto It = std::find(FPages.begin(), FPages.end(), Page);
    if (It == FPages.end()) return;
    FPages.erase(It);
    // PageCount is one lower after the erase, so any index past the end appends the page.
    NewIndex = std::clamp(NewIndex, 0, PageCount());
    FPages.insert(FPages.begin() + NewIndex, Page);
    RebuildTabs();
}

// Hiding the active page's tab moves to the page whose tab takes its place, as a deleted tab does.
void TPageControl::TabVisibilityChanged(TTabSheet* Page) {
    if (Page == FActivePage && !Page->FTabVisible) {
        TTabSheet* Next = TabPageNear(Page->PageIndex());  // its own tab is hidden now: skipped
        RebuildTabs();
        // With no other visible tab, the active page stays shown even though its tab is hidden.
        if (Next) ShowPage(Next);
        return;
    }
    RebuildTabs();
}

// The native control holds one item per visible tab; rebuilt whole on any change (a handful of tabs).
void TPageControl::RebuildTabs() {
    // FRebuilding stops the rebuild from running again inside itself, such as from the Realign it
    // ends with.
    if (!FHandle || FRebuilding || FDestroying) return;
    FRebuilding = true;
    // Redrawing is paused while every item is deleted and inserted again, so the tabs don't
    // flicker.
    SendMessageW(FHandle, WM_SETREDRAW, FALSE, 0);
    SendMessageW(FHandle, TCM_DELETEALLITEMS, 0, 0);
    int Tab = 0;
    for (TTabSheet* P : FPages) {
        if (!P->FTabVisible) continue;
        std::wstring Text = Utf8ToWide(P->Caption());
        TCITEMW Item{};
        Item.mask = TCIF_TEXT | TCIF_PARAM;
        Item.pszText = Text.data();
        // Each item's lParam holds its page pointer.
        Item.lParam = reinterpret_cast<LPARAM>(P);
        SendMessageW(FHandle, TCM_INSERTITEMW, static_cast<WPARAM>(Tab++), reinterpret_cast<LPARAM>(&Item));
    }
    // -1 clears the selection when there is no active page or the active page's tab is hidden.
    SendMessageW(FHandle, TCM_SETCURSEL, static_cast<WPARAM>(FActivePage ? FActivePage->TabIndex() : -1), 0);
    SendMessageW(FHandle, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(FHandle, nullptr, TRUE);
    FRebuilding = false;
    Realign();  // the page area depends on the rows of tabs
}

void TPageControl::FontChanged() {
    TControl::FontChanged();
    // A new font changes the height of the tab rows and so the page area.
    Realign();
}

bool TPageControl::HandleNotify(NMHDR* Header, LRESULT& Result) {
    switch (Header->code) {
        case TCN_SELCHANGING: {
            bool Allow = true;
            if (OnChanging) OnChanging(this, Allow);
            // Returning TRUE makes the native control keep its current tab.
            Result = Allow ? FALSE : TRUE;
            return true;
        }
        case TCN_SELCHANGE: {
            // The native selection has already moved; its tab index is mapped back to a page here.
            TTabSheet* Page = PageOfTab(static_cast<int>(SendMessageW(FHandle, TCM_GETCURSEL, 0, 0)));
            Result = 0;
            if (!Page || Page == FActivePage) return true;
            ShowPage(Page);
            if (OnChange) OnChange(this);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace kovalix::ui
