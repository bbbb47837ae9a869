/*
 * Shows TMenuItem trees as owner-drawn Win32 popup menus. Each item gets a command id from a
 * global map, and every Win32 menu item stores that id as both its command and its item data, so
 * message handling finds live items by id and finds nothing for destroyed ones. Popup updates
 * actions and runs OnPopup, builds a fresh HMENU tree with FillMenu, and points GOpen at it while
 * the modal TrackPopupMenuEx runs. During that time MenuMessage, installed as the application's
 * menu hook, measures, draws, handles accelerator letters and rebuilds submenus whose item has an
 * OnClick. When tracking ends the handles are destroyed, OnClose fires and the chosen item is
 * clicked; only one popup can be open at a time.
 */
#include "ui/menus.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "base/utf.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/form.h"

namespace kovalix::ui {

namespace {

// ---- command ids --------------------------------------------------------------------------------

// Every live item has a 16-bit command id (WM_COMMAND carries only a word). Owner-draw records carry
// the id rather than a pointer, so a menu that outlives its items looks them up and finds nothing.
std::unordered_map<UINT, TMenuItem*>& ItemsById() {
    // A function-local static, built on first use, so it exists before the first item's
    // constructor registers an id.
    static std::unordered_map<UINT, TMenuItem*> Map;
    return Map;
}

constexpr UINT FirstCommand = 0x2000;  // above IDOK..IDCONTINUE and the usual dialog ids
constexpr UINT LastCommand = 0xEFFF;   // below the SC_* system commands

UINT AllocateCommand(TMenuItem* Item) {
    // Next cycles through the range and wraps: after taking 0xEFFF it goes back to 0x2000. An id
    // still held by a live item makes emplace fail, and the loop tries the next one.
    static UINT Next = FirstCommand;
    auto& Map = ItemsById();
    for (;;) {
        const UINT Id = Next;
        Next = Next >= LastCommand ? FirstCommand : Next + 1;
        if (Map.emplace(Id, Item).second) return Id;
    }
}

TMenuItem* ItemFromCommand(UINT_PTR Id) {
    auto& Map = ItemsById();
    auto It = Map.find(static_cast<UINT>(Id));
    // Ids are erased in the item's destructor, so a stale id from an old owner-draw record gives
    // nullptr.
    return It == Map.end() ? nullptr : It->second;
}

// ---- the popup that is open ---------------------------------------------------------------------

struct TOpenPopup {
    // Lives on Popup's stack; GOpen points to it only while TrackPopupMenuEx runs.
    TPopupMenu* Menu = nullptr;
    HMENU Root = nullptr;
    std::map<HMENU, UINT> Submenus;  // submenu handle -> command id of the item that opens it
};
// Null whenever no popup is being tracked; IsOurMenu and WM_INITMENUPOPUP rely on that.
TOpenPopup* GOpen = nullptr;
TMenuOpeningHook GMenuOpeningHook = nullptr;

// ---- captions -----------------------------------------------------------------------------------

// "&Save\tCtrl+S" -> caption "&Save" and shortcut column "Ctrl+S".
void SplitCaption(const TMenuItem& Item, std::wstring& Caption, std::wstring& ShortCutText) {
    const std::string& C = Item.Caption();
    const size_t Tab = C.find('\t');
    // Without a tab, substr(0, npos) keeps the whole caption, and the shortcut column comes from
    // the ShortCut property instead.
    Caption = Utf8ToWide(C.substr(0, Tab));
    if (Tab != std::string::npos)
        ShortCutText = Utf8ToWide(C.substr(Tab + 1));
    else
        ShortCutText = Utf8ToWide(ShortCutToText(Item.ShortCut));
}

// The character after a single '&', upper-cased; 0 when there is none.
wchar_t AcceleratorOf(const TMenuItem& Item) {
    // "&&" is a literal ampersand and is skipped: in "Save && &Quit" the first pair is passed over
    // and 'Q' is returned. A '&' as the last character yields 0, because the loop stops before it.
    const std::wstring W = Utf8ToWide(Item.Caption().substr(0, Item.Caption().find('\t')));
    for (size_t I = 0; I + 1 < W.size(); ++I) {
        if (W[I] != L'&') continue;
        if (W[I + 1] == L'&') {
            ++I;
            continue;
        }
        // CharUpperW given a pointer whose high word is zero upper-cases that single character and
        // returns it in the low word.
        return static_cast<wchar_t>(
            reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(W[I + 1])))));
    }
    return 0;
}

// ---- metrics and painting -----------------------------------------------------------------------

// Design sizes at 96 dpi.
constexpr int MarkDip = 16;         // check and radio marks
constexpr int GutterPadDip = 4;     // around the image or mark
constexpr int TextGapDip = 8;       // gutter to caption
constexpr int ShortCutGapDip = 24;  // caption to shortcut column
constexpr int RightPadDip = 12;     // after the text, before the submenu arrow
constexpr int TextPadVDip = 4;      // above and below the caption
constexpr int ImagePadVDip = 3;     // above and below the image
constexpr int SeparatorDip = 7;

HFONT MenuFont(bool Bold, int Dpi) {
    // Regular or bold (for the Default item) message font at the menu's DPI.
    TControlFont F = MessageFont();
    F.Bold = Bold;
    return FontHandle(F, Dpi);
}

TSize ImageSizeOf(const TMenuItem& Item, int Dpi) {
    TPopupMenu* Menu = Item.Menu();
    return Menu && Menu->Images ? Menu->Images->ImageSizePx(Dpi) : TSize{};
}

int GutterWidthPx(const TMenuItem& Item, int Dpi) {
    const TSize Image = ImageSizeOf(Item, Dpi);
    // In design units, with no image or a 16-wide one: max(16, 16) + 2*4 = 24. A wider image list
    // widens the gutter of every item in that menu.
    return std::max(Image.Width, ScaleDip(MarkDip, Dpi)) + 2 * ScaleDip(GutterPadDip, Dpi);
}

int MenuDpi(const TMenuItem& Item, HWND Window) {
    // The popup's DPI, fixed by Popup from the monitor under the cursor, comes first; an item
    // outside a popup uses the window's DPI or the default.
    if (TPopupMenu* Menu = Item.Menu()) return Menu->Dpi();
    if (TWindow* W = TWindow::FromHandle(Window)) return W->Dpi();
    return DefaultDpi;
}

class TDcFont {
public:
    // Selects the font for a scope and puts the previous one back on exit, so each DrawTextW in a
    // block uses the font chosen there.
    TDcFont(HDC Dc, HFONT Font) : FDc(Dc), FOld(SelectObject(Dc, Font)) {}
    ~TDcFont() { SelectObject(FDc, FOld); }
    TDcFont(const TDcFont&) = delete;
    TDcFont& operator=(const TDcFont&) = delete;

private:
    HDC FDc;
    HGDIOBJ FOld;
};

int TextWidthPx(HDC Dc, const std::wstring& Text, UINT Flags) {
    if (Text.empty()) return 0;
    RECT R{0, 0, 0, 0};
    // DT_CALCRECT only measures; an empty text returns 0 before this, so callers can treat 0 as no
    // text.
    DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &R, Flags | DT_CALCRECT | DT_SINGLELINE);
    return R.right - R.left;
}

// A check mark or radio bullet, anti-aliased, in the text colour.
void DrawMark(HDC Dc, TRect Box, bool Radio, COLORREF Color) {
    // Drawn into a square bitmap of side min(width, height), then blended centred in Box. For S=16
    // the radio dot has diameter 6, from 5 to 11; the check is a three-point line whose width is
    // at least 1.5 and grows with S/10.5.
    const int S = std::min(Box.Width(), Box.Height());
    if (S <= 0) return;
    TBitmap32 Mark(S, S);
    {
        std::unique_ptr<TCanvas> Canvas = CreateCanvas(Mark);
        const TColorA C = TColorA::From(Color);
        const float F = static_cast<float>(S);
        if (Radio) {
            const float D = F * 0.375f;
            const TBrush Fill = TBrush::Solid(C);
            Canvas->Ellipse({(F - D) / 2, (F - D) / 2, (F + D) / 2, (F + D) / 2}, &Fill, nullptr);
        } else {
            const TPointF Points[] = {{F * 0.22f, F * 0.52f}, {F * 0.42f, F * 0.72f}, {F * 0.80f, F * 0.30f}};
            TPen Pen = TPen::Solid(C, std::max(1.5f, F / 10.5f));
            Pen.Join = TLineJoin::Round;
            Canvas->Polyline(Points, 3, Pen);
        }
    }
    PaintBitmapBlended(Dc, Mark, {Box.Left + (Box.Width() - S) / 2, Box.Top + (Box.Height() - S) / 2});
}

void DrawMenuItem(const TMenuItem& Item, const DRAWITEMSTRUCT& Dis, int Dpi) {
    HDC Dc = Dis.hDC;
    const TRect R{Dis.rcItem.left, Dis.rcItem.top, Dis.rcItem.right, Dis.rcItem.bottom};
    // A disabled item never shows as selected, so it gets the plain menu background.
    const bool Disabled = (Dis.itemState & (ODS_GRAYED | ODS_DISABLED)) || !Item.Enabled;
    const bool Selected = (Dis.itemState & ODS_SELECTED) && !Disabled;
    BOOL Flat = FALSE;
    SystemParametersInfoW(SPI_GETFLATMENU, 0, &Flat, 0);
    // Flat menus highlight with COLOR_MENUHILIGHT, classic menus with COLOR_HIGHLIGHT.
    const int BgIndex = Selected ? (Flat ? COLOR_MENUHILIGHT : COLOR_HIGHLIGHT) : COLOR_MENU;
    const COLORREF Fg = SystemColor(Disabled ? COLOR_GRAYTEXT : Selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    RECT Whole = Dis.rcItem;
    FillRect(Dc, &Whole, SystemColorBrush(BgIndex));

    const int Gutter = GutterWidthPx(Item, Dpi);
    if (Item.IsLine()) {
        // A separator is a shadow line just above the vertical middle and a light line just below,
        // running from the gutter to the right padding.
        const int Y = R.Top + R.Height() / 2;
        const int Thick = std::max(1, ScaleDip(1, Dpi));
        RECT Shadow{R.Left + Gutter, Y - Thick, R.Right - ScaleDip(GutterPadDip, Dpi), Y};
        RECT Light{Shadow.left, Y, Shadow.right, Y + Thick};
        FillRect(Dc, &Shadow, SystemColorBrush(COLOR_3DSHADOW));
        FillRect(Dc, &Light, SystemColorBrush(COLOR_3DHILIGHT));
        return;
    }

    const TRect GutterRect{R.Left, R.Top, R.Left + Gutter, R.Bottom};
    bool HasImage = false;
    TPopupMenu* Menu = Item.Menu();
    // An image is used only when the item has an index and the menu has an image source; Image
    // passes !Disabled so the source supplies its disabled look.
    if (Item.ImageIndex >= 0 && Menu && Menu->Images) {
        // The source's own disabled look, cached there: nothing is copied per draw.
        const TBitmap32* Image = Menu->Images->Image(Item.ImageIndex, Dpi, !Disabled);
        if (Image && !Image->IsEmpty()) {
            HasImage = true;
            const TPoint At{GutterRect.Left + (GutterRect.Width() - Image->Width()) / 2,
                            GutterRect.Top + (GutterRect.Height() - Image->Height()) / 2};
            if (Item.Checked()) {
                // A checked item with an image shows the image framed instead of a mark.
                const int Pad = ScaleDip(2, Dpi);
                TBitmap32 Frame(Image->Width() + 2 * Pad, Image->Height() + 2 * Pad);
                const TColorA H = TColorA::From(SystemColor(COLOR_HIGHLIGHT));
                // The frame is a highlight fill at alpha 60 with a full-strength border of
                // thickness T, drawn before the image so the image lies on top.
                Frame.Fill(H.WithAlpha(60));
                const int T = std::max(1, ScaleDip(1, Dpi));
                Frame.FillRect({0, 0, Frame.Width(), T}, H);
                Frame.FillRect({0, Frame.Height() - T, Frame.Width(), Frame.Height()}, H);
                Frame.FillRect({0, 0, T, Frame.Height()}, H);
                Frame.FillRect({Frame.Width() - T, 0, Frame.Width(), Frame.Height()}, H);
                PaintBitmapBlended(Dc, Frame, {At.X - Pad, At.Y - Pad});
            }
            PaintBitmapBlended(Dc, *Image, At);
        }
    }
    // The check or radio mark appears only when no image was drawn; a checked item with an image
    // shows the frame instead.
    if (!HasImage && Item.Checked()) {
        const int S = ScaleDip(MarkDip, Dpi);
        const TRect Box{GutterRect.Left + (GutterRect.Width() - S) / 2, GutterRect.Top + (GutterRect.Height() - S) / 2,
                        0, 0};
        DrawMark(Dc, {Box.Left, Box.Top, Box.Left + S, Box.Top + S}, Item.RadioItem, Fg);
    }

    std::wstring Caption, ShortCutText;
    SplitCaption(Item, Caption, ShortCutText);
    SetBkMode(Dc, TRANSPARENT);
    SetTextColor(Dc, Fg);
    RECT Text{R.Left + Gutter + ScaleDip(TextGapDip, Dpi), R.Top, R.Right - ScaleDip(RightPadDip, Dpi), R.Bottom};
    // With ODS_NOACCEL the '&' underlines stay hidden until the user works the menu from the
    // keyboard.
    const UINT Prefix = (Dis.itemState & ODS_NOACCEL) ? DT_HIDEPREFIX : 0;
    // The shortcut is drawn right-aligned first, then the text rectangle's right edge moves left
    // by its width plus the gap, so the caption's ellipsis stops before the shortcut column.
    if (!ShortCutText.empty()) {
        TDcFont Font(Dc, MenuFont(false, Dpi));
        DrawTextW(Dc, ShortCutText.c_str(), static_cast<int>(ShortCutText.size()), &Text,
                  DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
        Text.right -= TextWidthPx(Dc, ShortCutText, DT_NOPREFIX) + ScaleDip(ShortCutGapDip, Dpi);
    }
    // The shortcut's font was restored when its block ended; the caption uses bold for the Default
    // item, the same choice MeasureMenuItemPx makes.
    TDcFont Font(Dc, MenuFont(Item.Default, Dpi));
    DrawTextW(Dc, Caption.c_str(), static_cast<int>(Caption.size()), &Text,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | Prefix);
}

// ---- building the Win32 menu --------------------------------------------------------------------

// The visible children, without separators at either end or two in a row.
std::vector<TMenuItem*> ShownItems(const TMenuItem& Parent) {
    // For [line, A, line, line, B, line]: the first line is dropped (nothing before it), the
    // fourth follows a line, and the trailing line is popped, leaving [A, line, B].
    std::vector<TMenuItem*> Shown;
    for (TMenuItem* Child : Parent.Items()) {
        if (!Child->Visible) continue;
        if (Child->IsLine() && (Shown.empty() || Shown.back()->IsLine())) continue;
        Shown.push_back(Child);
    }
    while (!Shown.empty() && Shown.back()->IsLine()) Shown.pop_back();
    return Shown;
}

void FillMenu(HMENU Menu, const TMenuItem& Parent, TOpenPopup& Open) {
    UINT Position = 0;
    for (TMenuItem* Item : ShownItems(Parent)) {
        MENUITEMINFOW Info{};
        Info.cbSize = sizeof(Info);
        Info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_DATA;
        // Every item, separators included, is owner-drawn, so WM_MEASUREITEM and WM_DRAWITEM reach
        // MenuMessage for all of them.
        Info.fType = MFT_OWNERDRAW | (Item->IsLine() ? MFT_SEPARATOR : 0) | (Item->RadioItem ? MFT_RADIOCHECK : 0);
        Info.fState = (Item->Checked() ? MFS_CHECKED : 0) | (Item->Enabled ? 0 : MFS_DISABLED) |
                      (Item->Default ? MFS_DEFAULT : 0);
        Info.wID = Item->Command();
        // The command id doubles as item data, which is how measure, draw and menu-char messages
        // find the TMenuItem.
        Info.dwItemData = Item->Command();
        // Only an item with at least one shown child gets a submenu; each submenu is recorded in
        // Open so IsOurMenu and WM_INITMENUPOPUP recognise it.
        if (!Item->IsLine() && !ShownItems(*Item).empty()) {
            HMENU Sub = CreatePopupMenu();
            FillMenu(Sub, *Item, Open);
            Open.Submenus[Sub] = Item->Command();
            Info.fMask |= MIIM_SUBMENU;
            Info.hSubMenu = Sub;
        }
        InsertMenuItemW(Menu, Position++, TRUE, &Info);
    }
}

// ---- messages -----------------------------------------------------------------------------------

bool IsOurMenu(HMENU Menu) { return GOpen && (Menu == GOpen->Root || GOpen->Submenus.count(Menu)); }

LRESULT MenuChar(wchar_t Char, HMENU Menu) {
    // Matching is on upper case, the same form AcceleratorOf returns.
    const wchar_t Wanted = static_cast<wchar_t>(
        reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(Char)))));
    std::vector<int> Matches;
    int Highlighted = -1;
    const int Count = GetMenuItemCount(Menu);
    for (int I = 0; I < Count; ++I) {
        MENUITEMINFOW Info{};
        Info.cbSize = sizeof(Info);
        Info.fMask = MIIM_DATA | MIIM_STATE;
        if (!GetMenuItemInfoW(Menu, static_cast<UINT>(I), TRUE, &Info)) continue;
        if (Info.fState & MFS_HILITE) Highlighted = I;
        TMenuItem* Item = ItemFromCommand(Info.dwItemData);
        // Disabled items and entries whose id no longer maps to an item never match.
        if (Item && !(Info.fState & MFS_DISABLED) && AcceleratorOf(*Item) == Wanted) Matches.push_back(I);
    }
    if (Matches.empty()) return MAKELRESULT(0, MNC_IGNORE);
    if (Matches.size() == 1) return MAKELRESULT(Matches[0], MNC_EXECUTE);
    // Several items share the letter: each press moves to the next one.
    for (int M : Matches)
        if (M > Highlighted) return MAKELRESULT(M, MNC_SELECT);
    return MAKELRESULT(Matches[0], MNC_SELECT);
}

// Everything menu-related that reaches a window: installed as the application's menu hook, and the
// window procedure of the hidden window that owns tray menus.
bool MenuMessage(HWND Window, UINT Msg, WPARAM W, LPARAM L, LRESULT& Result) {
    switch (Msg) {
        case WM_MEASUREITEM: {
            auto* Mis = reinterpret_cast<MEASUREITEMSTRUCT*>(L);
            // Owner-draw messages for controls return false so other handlers can take them.
            if (Mis->CtlType != ODT_MENU) return false;
            TMenuItem* Item = ItemFromCommand(Mis->itemData);
            if (!Item) return false;
            const TSize S = MeasureMenuItemPx(*Item, MenuDpi(*Item, Window));
            Mis->itemWidth = static_cast<UINT>(S.Width);
            Mis->itemHeight = static_cast<UINT>(S.Height);
            Result = TRUE;
            return true;
        }
        case WM_DRAWITEM: {
            auto* Dis = reinterpret_cast<DRAWITEMSTRUCT*>(L);
            if (Dis->CtlType != ODT_MENU) return false;
            TMenuItem* Item = ItemFromCommand(Dis->itemData);
            if (!Item) return false;
            DrawMenuItem(*Item, *Dis, MenuDpi(*Item, Window));
            Result = TRUE;
            return true;
        }
        case WM_MENUCHAR: {
            HMENU Menu = reinterpret_cast<HMENU>(L);
            if (!IsOurMenu(Menu)) return false;
            Result = MenuChar(static_cast<wchar_t>(LOWORD(W)), Menu);
            return true;
        }
        case WM_INITMENUPOPUP: {
            // A submenu whose item has an OnClick is built by it as it opens.
            HMENU Menu = reinterpret_cast<HMENU>(W);
            if (!GOpen || !GOpen->Submenus.count(Menu)) return false;
            TMenuItem* Item = ItemFromCommand(GOpen->Submenus[Menu]);
            if (!Item || !Item->OnClick) return false;
            // The handler is copied and the item held by a weak reference, because OnClick may
            // delete the item or close the menu; either case stops the rebuild.
            const TNotify Handler = Item->OnClick;
            TWeakRef<TMenuItem> Ref(Item);
            Handler(Item);
            if (!Ref || !GOpen) return false;
            while (GetMenuItemCount(Menu) > 0) DeleteMenu(Menu, 0, MF_BYPOSITION);
            // Updates actions across the whole popup, not only this submenu, so items OnClick
            // added show their actions' state.
            if (GOpen->Menu) GOpen->Menu->UpdateItems();
            if (Ref) FillMenu(Menu, *Item, *GOpen);
            Result = 0;
            return true;
        }
        case WM_COMMAND: {
            // From a window menu, or a menu shown without TPM_RETURNCMD by code of its own.
            if (L != 0 || HIWORD(W) > 1) return false;
            TMenuItem* Item = ItemFromCommand(LOWORD(W));
            if (!Item) return false;
            Item->Click();
            Result = 0;
            return true;
        }
        default:
            return false;
    }
}

constexpr wchar_t MenuWindowClass[] = L"KovalixUiMenuOwner";

LRESULT CALLBACK MenuWindowProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L) {
    // An exception must not leave a window procedure; it goes to the application's handler and the
    // message counts as handled.
    try {
        LRESULT Result = 0;
        if (MenuMessage(Hwnd, Msg, W, L, Result)) return Result;
    } catch (...) {
        Application().HandleException(std::current_exception());
        return 0;
    }
    return DefWindowProcW(Hwnd, Msg, W, L);
}

// A hidden top-level window (not message-only: it must be able to take the foreground) that owns
// menus opened with no visible form behind them. Not the application's owner window: taking the
// foreground would bring the forms that one owns up with it.
HWND MenuWindow() {
    static HWND Window = nullptr;
    // A destroyed window is noticed and made again on the next call.
    if (Window && IsWindow(Window)) return Window;
    Window = CreateHelperWindow(MenuWindowClass, MenuWindowProc, true);
    return Window;
}

void ShowControlPopup(TPopupMenu* Menu, TPoint ScreenPosPx, TWindow* Sender) {
    // A menu with AutoPopup off is left for the control's own code; the sender is recorded so
    // Popup can find the form behind it.
    if (!Menu || !Menu->AutoPopup) return;
    Menu->SetPopupComponent(Sender);
    Menu->Popup(ScreenPosPx);
}

void InstallHooks() {
    // Runs once, on the first TMenuItem or TPopupMenu constructed.
    static bool Installed = false;
    if (Installed) return;
    Installed = true;
    Application().SetMenuMessageHook(&MenuMessage);
    SetPopupMenuHandler(&ShowControlPopup);
}

void UpdateActions(const TMenuItem& Parent, std::set<TAction*>& Done) {
    // Iterates a copy because an action's Update may change the children. Done keeps an action
    // shared by several items from updating twice, and Ref stops the recursion into an item that
    // Update freed.
    for (TMenuItem* Item : std::vector<TMenuItem*>(Parent.Items())) {
        TWeakRef<TMenuItem> Ref(Item);
        if (TAction* A = Item->Action(); A && Done.insert(A).second) A->Update();
        if (Ref) UpdateActions(*Item, Done);
    }
}

}  // namespace

// ---- TMenuItem ----------------------------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* Owner) : TComponent(Owner) {
    InstallHooks();
    // The id is registered in the constructor, so WM_COMMAND and owner-draw lookups work from the
    // start.
    FCommand = AllocateCommand(this);
    FLink.OnChange = [this](TAction& A, TActionChanges What) { ActionChanged(A, What); };
}

TMenuItem::~TMenuItem() {
    // The id goes first, so messages still queued for this item find nothing; children are deleted
    // next, then the item leaves its parent.
    ItemsById().erase(FCommand);
    Clear();
    if (FParent) FParent->Remove(this);
}

int TMenuItem::IndexOf(const TMenuItem* Child) const {
    auto It = std::find(FItems.begin(), FItems.end(), Child);
    return It == FItems.end() ? -1 : static_cast<int>(It - FItems.begin());
}

void TMenuItem::Add(TMenuItem* Child) { Insert(Count(), Child); }

void TMenuItem::Insert(int Index, TMenuItem* Child) {
    // A null child or the item itself is ignored; an ancestor as child throws, because the walk up
    // FParent would reach it.
    if (!Child || Child == this) return;
    for (TMenuItem* P = this; P; P = P->FParent)
        if (P == Child) throw Exception("A menu item cannot contain itself");
    // A child is moved, not shared: it leaves its old parent first.
    if (Child->FParent) Child->FParent->Remove(Child);
    // An index past the end appends: Insert(99) with three children puts the new one at 3.
    Index = std::clamp(Index, 0, Count());
    FItems.insert(FItems.begin() + Index, Child);
    Child->FParent = this;
}

void TMenuItem::Remove(TMenuItem* Child) {
    auto It = std::find(FItems.begin(), FItems.end(), Child);
    if (It == FItems.end()) return;
    FItems.erase(It);
    Child->FParent = nullptr;
}

// at throws for a bad index; the child's destructor removes it from FItems.
void TMenuItem::Delete(int Index) { delete FItems.at(static_cast<size_t>(Index)); }

void TMenuItem::Clear() {
    while (!FItems.empty()) delete FItems.back();  // each leaves FItems (and its owner) itself
}

TMenuItem* TMenuItem::Add(const std::string& Caption, TNotify OnClickHandler) {
    return Insert(Count(), Caption, std::move(OnClickHandler));
}

TMenuItem* TMenuItem::Insert(int Index, const std::string& Caption, TNotify OnClickHandler) {
    auto* Item = new TMenuItem(this);
    Item->FCaption = Caption;
    Item->OnClick = std::move(OnClickHandler);
    Insert(Index, Item);
    return Item;
}

TMenuItem* TMenuItem::Find(const std::string& Caption) const {
    // Both sides lose their '&' marks and compare case-insensitively in the user's locale; only
    // direct children are searched and the first match wins.
    const std::string Wanted = StripAccelerators(Caption);
    const std::wstring W = Utf8ToWide(Wanted);
    for (TMenuItem* Item : FItems) {
        const std::wstring Mine = Utf8ToWide(StripAccelerators(Item->FCaption));
        if (CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, Mine.c_str(), static_cast<int>(Mine.size()), W.c_str(),
                           static_cast<int>(W.size())) == CSTR_EQUAL)
            return Item;
    }
    return nullptr;
}

TPopupMenu* TMenuItem::Menu() const {
    const TMenuItem* Root = this;
    while (Root->FParent) Root = Root->FParent;
    // FRootOf is set only on a TPopupMenu's root item, so a detached item or tree gives nullptr.
    return Root->FRootOf;
}

void TMenuItem::SetChecked(bool Value) {
    if (FChecked == Value) return;
    FChecked = Value;
    // Siblings are unchecked by writing FChecked directly, which avoids recursing; only radio
    // items with the same parent and GroupIndex are affected, and unchecking touches nobody.
    if (Value && RadioItem && FParent)
        for (TMenuItem* Sibling : FParent->FItems)
            if (Sibling != this && Sibling->RadioItem && Sibling->GroupIndex == GroupIndex) Sibling->FChecked = false;
}

void TMenuItem::ActionChanged(TAction& A, TActionChanges What) {
    if (What & acCaption) FCaption = A.Caption();
    if (What & acHint) Hint = A.Hint();
    if (What & acEnabled) Enabled = A.Enabled();
    if (What & acChecked) FChecked = A.Checked();  // the action keeps its group exclusive itself
    if (What & acVisible) Visible = A.Visible();
    if (What & acImageIndex) ImageIndex = A.ImageIndex();
    if (What & acShortCut) ShortCut = A.ShortCut();
    if (What & acGroupIndex) {
        GroupIndex = A.GroupIndex();
        // A positive group index turns the item into a radio item.
        RadioItem = A.GroupIndex() > 0;
    }
}

void TMenuItem::Click() {
    if (!Enabled) return;
    // Without an action, AutoCheck makes a radio item always checked (clicking never unchecks it)
    // and toggles any other item.
    if (AutoCheck && !Action()) SetChecked(RadioItem ? true : !FChecked);
    // An OnClick handler takes precedence; the action runs only when there is none.
    if (OnClick) {
        const TNotify Handler = OnClick;  // may free this item
        Handler(this);
    } else if (Action()) {
        FLink.Execute();
    }
}

// ---- TPopupMenu ---------------------------------------------------------------------------------

TPopupMenu::TPopupMenu(TComponent* Owner) : TComponent(Owner), FItems(new TMenuItem(this)) {
    // The root item is created with the menu as its owner, and FRootOf links it back so Menu()
    // works from any descendant.
    InstallHooks();
    FItems->FRootOf = this;
}

TPopupMenu::~TPopupMenu() {
    // When this menu is being tracked, clearing GOpen->Menu keeps WM_INITMENUPOPUP from reaching
    // it, and EndMenu closes the menu; Popup then sees its weak reference gone and returns.
    if (FOpen && GOpen && GOpen->Menu == this) {
        GOpen->Menu = nullptr;
        EndMenu();
    }
    // After this, Menu() on the items returns nullptr, so drawing falls back to no images and to
    // the window's DPI.
    FItems->FRootOf = nullptr;
}

void TPopupMenu::CloseActive() {
    if (GOpen) EndMenu();
}

void TPopupMenu::UpdateItems() {
    std::set<TAction*> Done;
    UpdateActions(*FItems, Done);
}

void SetMenuOpeningHook(TMenuOpeningHook Hook) { GMenuOpeningHook = Hook; }

void TPopupMenu::Popup(TPoint ScreenPosPx, const TRect* ExcludePx) {
    // A second popup requested while one is tracked is ignored.
    if (GOpen) return;  // one menu at a time
    TWeakRef<TComponent> Self(this);
    std::set<TAction*> Updated;
    UpdateActions(*FItems, Updated);
    // Each handler may free the menu, so the weak reference is checked after every one; the second
    // UpdateActions reuses Updated and so reaches only actions OnPopup added.
    if (!Self) return;
    if (OnPopup) {
        const TNotify Handler = OnPopup;
        Handler(this);
        if (!Self) return;
        UpdateActions(*FItems, Updated);  // items OnPopup added
        if (!Self) return;
    }

    FDpi = Screen().MonitorDpi(ScreenPosPx);
    TOpenPopup Open;
    Open.Menu = this;
    Open.Root = CreatePopupMenu();
    if (!Open.Root) throw Exception("Cannot create a menu (error " + std::to_string(GetLastError()) + ")");
    FillMenu(Open.Root, *FItems, Open);
    // The hook sees the finished root menu before it is shown.
    if (GMenuOpeningHook) GMenuOpeningHook(Open.Root);

    // A visible form behind the menu owns it and stays active; otherwise (tray) our hidden window must
    // be the foreground window or the menu would not close on a click elsewhere.
    HWND Owner = nullptr;
    if (auto* W = dynamic_cast<TWindow*>(PopupComponent()); W && W->HandleAllocated())
        if (TForm* F = W->ParentForm(); F && F->HandleAllocated() && IsWindowVisible(F->Handle())) Owner = F->Handle();
    // With no visible form, the hidden window is owner and is put in the foreground first, so a
    // click elsewhere closes the menu.
    const bool Ritual = !Owner;
    if (Ritual) {
        Owner = MenuWindow();
        SetForegroundWindow(Owner);
    }

    UINT Flags = TPM_RETURNCMD | TPM_RIGHTBUTTON | (BottomAlign ? TPM_BOTTOMALIGN : TPM_TOPALIGN);
    Flags |= Alignment == TPopupAlignment::Right    ? TPM_RIGHTALIGN
             : Alignment == TPopupAlignment::Centre ? TPM_CENTERALIGN
                                                    : TPM_LEFTALIGN;
    TPMPARAMS Params{};
    Params.cbSize = sizeof(Params);
    // With an exclude rectangle and TPM_VERTICAL the menu opens above or below that area rather
    // than over it.
    if (ExcludePx) {
        Params.rcExclude = {ExcludePx->Left, ExcludePx->Top, ExcludePx->Right, ExcludePx->Bottom};
        Flags |= TPM_VERTICAL;
    }

    UINT Command = 0;
    // An empty menu is never shown; Command stays 0, and OnClose still fires.
    if (GetMenuItemCount(Open.Root) > 0) {
        FOpen = true;
        // GOpen points at the local Open only while tracking, and is cleared before anything else
        // can run.
        GOpen = &Open;
        Command = static_cast<UINT>(
            TrackPopupMenuEx(Open.Root, Flags, ScreenPosPx.X, ScreenPosPx.Y, Owner, ExcludePx ? &Params : nullptr));
        GOpen = nullptr;
        if (Ritual) PostMessageW(Owner, WM_NULL, 0, 0);
    }
    // DestroyMenu also destroys the submenus built by FillMenu.
    DestroyMenu(Open.Root);
    if (!Self) return;  // freed while open
    FOpen = false;

    // With TPM_RETURNCMD the chosen item's id comes back (0 when cancelled); it is resolved to a
    // weak reference before OnClose, which may delete the item.
    TWeakRef<TMenuItem> Chosen(Command ? ItemFromCommand(Command) : nullptr);
    if (OnClose) {
        const TNotify Handler = OnClose;
        Handler(this);
    }
    // The click comes last, after GOpen is cleared, so its handler may open another popup.
    if (TMenuItem* Item = Chosen.Get()) Item->Click();
}

// ---- measuring ----------------------------------------------------------------------------------

TSize MeasureMenuItemPx(const TMenuItem& Item, int Dpi) {
    // A separator needs only its padding in width and a fixed height of SeparatorDip.
    if (Item.IsLine()) return {ScaleDip(2 * GutterPadDip, Dpi), ScaleDip(SeparatorDip, Dpi)};
    const TScreenDc Screen;
    const HDC Dc = Screen.Get();
    std::wstring Caption, ShortCutText;
    SplitCaption(Item, Caption, ShortCutText);
    int CaptionWidth, ShortCutWidth, TextHeight;
    {
        TDcFont Font(Dc, MenuFont(false, Dpi));
        TEXTMETRICW Tm{};
        GetTextMetricsW(Dc, &Tm);
        TextHeight = Tm.tmHeight;
        // Shortcut text is measured in the regular font and the caption in bold for the Default
        // item, matching how DrawMenuItem paints them.
        ShortCutWidth = TextWidthPx(Dc, ShortCutText, DT_NOPREFIX);
    }
    {
        TDcFont Font(Dc, MenuFont(Item.Default, Dpi));
        CaptionWidth = TextWidthPx(Dc, Caption, 0);
    }
    const TSize Image = ImageSizeOf(Item, Dpi);
    // Width is gutter + 8 + caption + 12 in design units, plus 24 and the shortcut's width when
    // there is one.
    int Width = GutterWidthPx(Item, Dpi) + ScaleDip(TextGapDip, Dpi) + CaptionWidth + ScaleDip(RightPadDip, Dpi);
    if (ShortCutWidth > 0) Width += ScaleDip(ShortCutGapDip, Dpi) + ShortCutWidth;
    // With a text height of 15 and a 16-pixel image, in design units: max(15 + 8, 16 + 6) = 23.
    const int Height = std::max(TextHeight + 2 * ScaleDip(TextPadVDip, Dpi),
                                std::max(Image.Height, ScaleDip(MarkDip, Dpi)) + 2 * ScaleDip(ImagePadVDip, Dpi));
    return {Width, Height};
}

}  // namespace kovalix::ui
