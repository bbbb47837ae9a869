#include "shell/dark_mode.h"

#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/utf.h"
#include "core/os_util.h"
#include "shell/dark_mode_rules.h"
#include "shell/dark_mode_view.h"
#include "shell/import_slots.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/menus.h"
#include "ui/value_list.h"
#include "ui/virtual_tree.h"
#include "ui/window.h"

namespace kovalix {

namespace {

// The uxtheme entry points dark mode needs, by ordinal. 133 allows dark mode for one window; 104 and
// 136 must exist; 135 sits in one of two slots by build (18362 moved it to a new signature).
struct TUxThemeOrdinals {
    FARPROC AllowDarkModeForWindow = nullptr;            // 133
    FARPROC RefreshImmersiveColorPolicyState = nullptr;  // 104
    FARPROC FlushMenuThemes = nullptr;                   // 136
    FARPROC SetPreferredAppMode = nullptr;               // 135 on 18362 and later
    FARPROC AllowDarkModeForApp = nullptr;               // 135 before 18362
};

std::function<FARPROC(WORD)> LookupSeam;
DWORD BuildSeam = 0;
std::optional<TUxThemeOrdinals> Found;

FARPROC Ordinal(WORD Number) {
    if (LookupSeam) return LookupSeam(Number);
    // Only a uxtheme already in the process: the program loads none for this alone.
    HMODULE UxTheme = GetModuleHandleW(L"uxtheme.dll");
    return UxTheme ? GetProcAddress(UxTheme, MAKEINTRESOURCEA(Number)) : nullptr;
}

const TUxThemeOrdinals& Ordinals() {
    if (Found) return *Found;
    TUxThemeOrdinals O;
    const DWORD Build = BuildSeam ? BuildSeam : OSUtilInstance().GetWindowsVersion().Build;
    const bool Windows10 = BuildSeam || OSUtilInstance().IsWindows10OrLater();
    if (Windows10 && DarkTitleBarAttribute(Build) != 0) {
        O.AllowDarkModeForWindow = Ordinal(133);
        O.RefreshImmersiveColorPolicyState = Ordinal(104);
        O.FlushMenuThemes = Ordinal(136);
        (Build >= 18362 ? O.SetPreferredAppMode : O.AllowDarkModeForApp) = Ordinal(135);
    }
    Found = O;
    return *Found;
}

// ---- The dark palette and the system functions it replaces ----------------------------------------------------------

TDarkPalette Palette{};
std::array<HBRUSH, DarkPaletteSize> Brushes{};
bool IsApplied = false;

using TGetSysColor = DWORD(WINAPI*)(int);
using TGetSysColorBrush = HBRUSH(WINAPI*)(int);
using TDeleteObject = BOOL(WINAPI*)(HGDIOBJ);
using TDrawEdge = BOOL(WINAPI*)(HDC, LPRECT, UINT, UINT);
using TCreateWindowExW = HWND(WINAPI*)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                       LPVOID);
using TOpenThemeData = HTHEME(WINAPI*)(HWND, LPCWSTR);
using TDrawThemeText = HRESULT(WINAPI*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, DWORD, LPCRECT);
using TDrawThemeBackground = HRESULT(WINAPI*)(HTHEME, HDC, int, int, LPCRECT, LPCRECT);
using TDrawThemeEdge = HRESULT(WINAPI*)(HTHEME, HDC, int, int, LPCRECT, UINT, UINT, LPRECT);
using TSetWindowTheme = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
using TAllowDarkModeForWindow = BOOL(WINAPI*)(HWND, BOOL);
using TDwmSetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

TGetSysColor RealGetSysColor = nullptr;
TGetSysColorBrush RealGetSysColorBrush = nullptr;
TDeleteObject RealDeleteObject = nullptr;
TDrawEdge RealDrawEdge = nullptr;
TCreateWindowExW RealCreateWindowExW = nullptr;
TOpenThemeData RealOpenThemeData = nullptr;
TDrawThemeText RealDrawThemeText = nullptr;
TDrawThemeBackground RealDrawThemeBackground = nullptr;
TDrawThemeEdge RealDrawThemeEdge = nullptr;
TSetWindowTheme SetWindowThemeProc = nullptr;
TDwmSetWindowAttribute DwmSetWindowAttributeProc = nullptr;
DWORD WindowsBuild = 0;

// Which theme class each handle the redirected OpenThemeData gave out was opened for. Handles are
// reused after CloseThemeData: a new open overwrites the old record.
std::unique_ptr<std::unordered_map<HTHEME, std::string>> ThemeClasses;
// The check and radio pictures by name and look, drawn once.
std::map<std::pair<std::string, bool>, ui::TBitmap32> Pictures;

// Windows made through this program's CreateWindowExW carry this property: OpenThemeData gives them
// the dark classes. (Not the extended style bit 0x400: it is WS_EX_CONTEXTHELP, a "?" on the caption.)
constexpr wchar_t MarkProp[] = L"KovalixDarkTheme";
thread_local bool MarkNextWindow = false;
HHOOK CreateHook = nullptr;

void AllowDarkModeFor(HWND Wnd) {
    if (auto Allow =
            reinterpret_cast<TAllowDarkModeForWindow>(reinterpret_cast<void*>(Ordinals().AllowDarkModeForWindow)))
        Allow(Wnd, TRUE);
}

// A window with a caption or a dialog frame gets the dark title bar.
void SetDarkTitleBar(HWND Wnd) {
    const int Attribute = DarkTitleBarAttribute(WindowsBuild);
    const auto Style = static_cast<uint32_t>(GetWindowLongPtrW(Wnd, GWL_STYLE));
    if (!DwmSetWindowAttributeProc || Attribute == 0 || !HasTitleBar(Style)) return;
    const BOOL Dark = -1;
    DwmSetWindowAttributeProc(Wnd, static_cast<DWORD>(Attribute), &Dark, sizeof Dark);
}

DWORD WINAPI DarkGetSysColor(int Index) { return DarkSysColor(Palette, Index); }

// Outside the palette the system answers NULL; a new brush per call there would leak one per request.
HBRUSH WINAPI DarkGetSysColorBrush(int Index) {
    if (Index < 0 || Index >= DarkPaletteSize) return nullptr;
    HBRUSH& Brush = Brushes[static_cast<std::size_t>(Index)];
    if (!Brush) Brush = CreateSolidBrush(Palette[static_cast<std::size_t>(Index)]);
    return Brush;
}

// The cached brushes are handed out again and again: deleting one only reports success.
BOOL WINAPI DarkDeleteObject(HGDIOBJ Object) {
    for (HBRUSH Brush : Brushes)
        if (Brush && Object == Brush) return TRUE;
    return RealDeleteObject(Object);
}

void FillParts(HDC Dc, const std::vector<TEdgeSide>& Parts) {
    for (const TEdgeSide& Part : Parts) {
        const RECT R{Part.Rect.Left, Part.Rect.Top, Part.Rect.Right, Part.Rect.Bottom};
        // A solid brush per colour from the toolkit's cache: nothing to delete here.
        FillRect(Dc, &R, ui::SolidBrush(Part.Color));
    }
}

BOOL WINAPI DarkDrawEdge(HDC Dc, LPRECT Rect, UINT Edge, UINT Flags) {
    if (!Rect) return FALSE;
    ui::TRect Adjusted;
    const ui::TRect Area{Rect->left, Rect->top, Rect->right, Rect->bottom};
    FillParts(Dc, DarkEdgeSides(Area, Edge, Flags, Palette[20], Palette[16], Adjusted));
    if (Flags & dfAdjust) *Rect = {Adjusted.Left, Adjusted.Top, Adjusted.Right, Adjusted.Bottom};
    return TRUE;
}

LRESULT CALLBACK MarkOnCreate(int Code, WPARAM W, LPARAM L) {
    if (Code == HCBT_CREATEWND && MarkNextWindow) {
        MarkNextWindow = false;
        SetPropW(reinterpret_cast<HWND>(W), MarkProp, reinterpret_cast<HANDLE>(1));
    }
    return CallNextHookEx(nullptr, Code, W, L);
}

// The window this call makes is marked as it is created (before WM_CREATE, where controls open their
// themes); windows its creation makes through other modules are not.
HWND WINAPI DarkCreateWindowExW(DWORD ExStyle, LPCWSTR Class, LPCWSTR Name, DWORD Style, int X, int Y, int Width,
                                int Height, HWND Parent, HMENU Menu, HINSTANCE Instance, LPVOID Param) {
    MarkNextWindow = true;
    HWND Wnd = RealCreateWindowExW(ExStyle, Class, Name, Style, X, Y, Width, Height, Parent, Menu, Instance, Param);
    MarkNextWindow = false;
    return Wnd;
}

const std::string* RecordedClass(HTHEME Theme) {
    if (!ThemeClasses || !Theme) return nullptr;
    const auto Found = ThemeClasses->find(Theme);
    return Found == ThemeClasses->end() ? nullptr : &Found->second;
}

HTHEME WINAPI DarkOpenThemeData(HWND Wnd, LPCWSTR Classes) {
    if (!Classes || !ThemeClasses) return RealOpenThemeData(Wnd, Classes);
    const std::string Names = WideToUtf8(Classes);
    if (!RemapsThemeFor(Wnd != nullptr, Wnd && GetPropW(Wnd, MarkProp), Names)) return RealOpenThemeData(Wnd, Classes);
    std::string Class = DarkThemeClass(Names);
    HTHEME Theme = nullptr;
    if (Class.empty()) {
        Class = Names;
        Theme = RealOpenThemeData(Wnd, Classes);
    } else {
        if (Wnd) AllowDarkModeFor(Wnd);
        Theme = RealOpenThemeData(nullptr, Utf8ToWide(Class).c_str());
        // A system without the dark classes (wine) lends the light one: the parts drawn here still come
        // out dark, the rest as the system draws them.
        if (!Theme) Theme = RealOpenThemeData(nullptr, Classes);
    }
    if (Theme) (*ThemeClasses)[Theme] = Class;
    return Theme;
}

HRESULT WINAPI DarkDrawThemeText(HTHEME Theme, HDC Dc, int Part, int State, LPCWSTR Text, int Length, DWORD Flags,
                                 DWORD Flags2, LPCRECT Rect) {
    const std::string* Class = RecordedClass(Theme);
    const std::optional<TColor> Color = Class ? DarkThemeTextColor(Palette, *Class, Part, State) : std::nullopt;
    if (!Color || !Rect || !Text) return RealDrawThemeText(Theme, Dc, Part, State, Text, Length, Flags, Flags2, Rect);
    const COLORREF OldColor = SetTextColor(Dc, *Color);
    const int OldMode = SetBkMode(Dc, TRANSPARENT);
    RECT R = *Rect;
    DrawTextW(Dc, Text, Length, &R, Flags);
    SetBkMode(Dc, OldMode);
    SetTextColor(Dc, OldColor);
    return S_OK;
}

// A check box or radio button: our picture of the state, centred, grey when disabled.
void DrawCheckPart(HDC Dc, const RECT& Rect, int Part, int State) {
    const int Size = CheckPictureSize(Rect.right - Rect.left, Rect.bottom - Rect.top);
    const std::string Name = CheckPictureName(Part, State, Size);
    if (Name.empty()) return;
    const bool Grey = IsDisabledCheckState(State);
    auto [Entry, Made] = Pictures.try_emplace({Name, Grey});
    if (Made) {
        Entry->second = DrawCheckPicture(Name);
        if (Grey) GreyCheckPicture(Entry->second);
    }
    const ui::TPoint At{Rect.left + (Rect.right - Rect.left - Size) / 2,
                        Rect.top + (Rect.bottom - Rect.top - Size) / 2};
    ui::PaintBitmapBlended(Dc, Entry->second, At);
}

void DrawGroupBox(HDC Dc, const RECT& Rect) {
    HPEN Pen = CreatePen(PS_SOLID, 1, Palette[20]);
    HGDIOBJ OldPen = SelectObject(Dc, Pen);
    HGDIOBJ OldBrush = SelectObject(Dc, GetStockObject(NULL_BRUSH));
    RoundRect(Dc, Rect.left, Rect.top, Rect.right, Rect.bottom, 10, 10);
    SelectObject(Dc, OldBrush);
    SelectObject(Dc, OldPen);
    RealDeleteObject(Pen);
}

HRESULT WINAPI DarkDrawThemeBackground(HTHEME Theme, HDC Dc, int Part, int State, LPCRECT Rect, LPCRECT Clip) {
    const std::string* Class = RecordedClass(Theme);
    const auto Real = [&] { return RealDrawThemeBackground(Theme, Dc, Part, State, Rect, Clip); };
    if (!Class || !Rect) return Real();
    const ui::TRect Area{Rect->left, Rect->top, Rect->right, Rect->bottom};
    const TColor Face = Palette[15];
    std::vector<TEdgeSide> Parts;
    bool Check = false, GroupBox = false;
    if (*Class == "DarkMode_Explorer::Button") {
        if (Part == 2 || Part == 3)
            Check = true;
        else if (Part == 4)
            GroupBox = true;
        else
            return Real();  // the push button has a dark version
    } else if (*Class == "BrowserTab::Tab") {
        Parts = DarkTabParts(Area, Part, State, Face);
    } else if (SameAsciiText(*Class, "PROGRESS") || *Class == "Indeterminate::Progress") {
        if (Part != 11 && Part != 12) return Real();
        Parts = DarkProgressParts(Area, Part, Face, Palette[16]);
    } else if (SameAsciiText(*Class, "HEADER")) {
        if (Part != 1 && Part != 3) return Real();
        Parts = DarkHeaderParts(Area, Part, State, Face);
    } else {
        return Real();
    }
    const int Saved = SaveDC(Dc);
    if (Clip) IntersectClipRect(Dc, Clip->left, Clip->top, Clip->right, Clip->bottom);
    if (Check) DrawCheckPart(Dc, *Rect, Part, State);
    if (GroupBox) DrawGroupBox(Dc, *Rect);
    FillParts(Dc, Parts);
    RestoreDC(Dc, Saved);
    return S_OK;
}

HRESULT WINAPI DarkDrawThemeEdge(HTHEME, HDC Dc, int, int, LPCRECT Rect, UINT Edge, UINT Flags, LPRECT Content) {
    if (!Rect) return E_POINTER;
    RECT R = *Rect;
    DarkDrawEdge(Dc, &R, Edge, Flags);
    if ((Flags & dfAdjust) && Content) *Content = R;
    return S_OK;
}

// ---- Up-down controls ---------------------------------------------------------------------------------------------

WNDPROC RealUpDownProc = nullptr;

void PaintUpDown(HWND Wnd, HDC Dc, const RECT& Paint) {
    FillRect(Dc, &Paint, DarkGetSysColorBrush(COLOR_BTNFACE));
    RECT Client{};
    GetClientRect(Wnd, &Client);
    const bool Horizontal = (GetWindowLongPtrW(Wnd, GWL_STYLE) & UDS_HORZ) != 0;
    const COLORREF Arrow = Palette[IsWindowEnabled(Wnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT];
    for (const TUpDownHalf& Half : UpDownHalves({Client.left, Client.top, Client.right, Client.bottom}, Horizontal)) {
        const RECT R{Half.Rect.Left, Half.Rect.Top, Half.Rect.Right, Half.Rect.Bottom};
        RECT Touched{};
        if (!IntersectRect(&Touched, &R, &Paint)) continue;
        HGDIOBJ OldBrush = SelectObject(Dc, GetStockObject(NULL_BRUSH));
        for (const auto& [Inset, Colour] : {std::pair{0, RGB(38, 38, 38)}, std::pair{1, RGB(92, 92, 92)}}) {
            HPEN Pen = CreatePen(PS_SOLID, 1, Colour);
            HGDIOBJ OldPen = SelectObject(Dc, Pen);
            RoundRect(Dc, R.left + Inset, R.top + Inset, R.right - Inset, R.bottom - Inset, 4, 4);
            SelectObject(Dc, OldPen);
            RealDeleteObject(Pen);
        }
        SelectObject(Dc, OldBrush);
        for (const ui::TRect& Line : UpDownArrowLines(Half.Rect, Half.Arrow)) {
            const RECT L{Line.Left, Line.Top, Line.Right, Line.Bottom};
            FillRect(Dc, &L, ui::SolidBrush(Arrow));
        }
    }
}

// The class procedure of every up-down control made after Apply: it paints itself dark and erases
// nothing; the rest (clicks, timers, buddies) stays the class's own.
LRESULT CALLBACK DarkUpDownProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == WM_ERASEBKGND) return 1;
    if (Msg == WM_PAINT || Msg == WM_PRINTCLIENT) {
        PAINTSTRUCT Ps{};
        HDC Dc = Msg == WM_PAINT ? BeginPaint(Wnd, &Ps) : reinterpret_cast<HDC>(W);
        if (Msg == WM_PRINTCLIENT) GetClientRect(Wnd, &Ps.rcPaint);
        PaintUpDown(Wnd, Dc, Ps.rcPaint);
        if (Msg == WM_PAINT) EndPaint(Wnd, &Ps);
        return 0;
    }
    return CallWindowProcW(RealUpDownProc, Wnd, Msg, W, L);
}

// A class's procedure can only be reached through a window of it: a temporary one.
void ReplaceUpDownProc(bool Install) {
    HWND Temporary =
        RealCreateWindowExW(0, UPDOWN_CLASSW, L"", 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!Temporary) return;
    if (Install) {
        RealUpDownProc = reinterpret_cast<WNDPROC>(
            SetClassLongPtrW(Temporary, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DarkUpDownProc)));
    } else if (RealUpDownProc) {
        SetClassLongPtrW(Temporary, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(RealUpDownProc));
        RealUpDownProc = nullptr;
    }
    DestroyWindow(Temporary);
}

// ---- The toolkit's windows ------------------------------------------------------------------------------------------

HBRUSH MenuBrush() {
    static HBRUSH Brush = CreateSolidBrush(RGB(45, 45, 45));
    return Brush;
}

void DarkMenuOpening(HMENU Menu) {
    MENUINFO Info{};
    Info.cbSize = sizeof Info;
    Info.fMask = MIM_BACKGROUND | MIM_APPLYTOSUBMENUS;
    Info.hbrBack = MenuBrush();
    SetMenuInfo(Menu, &Info);
}

// The subclasses below, one id for all: each window class gets one of them.
constexpr UINT_PTR DarkSubclassId = 0x4B44;

void DarkWindowTheme(HWND Wnd) {
    AllowDarkModeFor(Wnd);
    if (SetWindowThemeProc) SetWindowThemeProc(Wnd, L"DarkMode_Explorer", nullptr);
}

// A combo box's drop-down list asks the combo box for its colours with its own handle, which the
// toolkit does not know, so the list came out in the system's light colours. Asked again as the combo
// box itself, the toolkit answers with the combo box's background and text.
LRESULT CALLBACK DarkComboBoxProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR) {
    if (Msg == WM_CTLCOLORLISTBOX && reinterpret_cast<HWND>(L) != Wnd)
        if (HWND Parent = GetParent(Wnd))
            if (const LRESULT Brush = SendMessageW(Parent, Msg, W, reinterpret_cast<LPARAM>(Wnd))) return Brush;
    return DefSubclassProc(Wnd, Msg, W, L);
}

// An empty list box paints its background only (no focus rectangle on a dark field).
LRESULT CALLBACK DarkListBoxProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR) {
    if (Msg == WM_PAINT && SendMessageW(Wnd, LB_GETCOUNT, 0, 0) == 0) {
        PAINTSTRUCT Ps{};
        HDC Dc = BeginPaint(Wnd, &Ps);
        HWND Parent = GetParent(Wnd);
        auto Brush =
            reinterpret_cast<HBRUSH>(Parent ? SendMessageW(Parent, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(Dc),
                                                           reinterpret_cast<LPARAM>(Wnd))
                                            : 0);
        FillRect(Dc, &Ps.rcPaint, Brush ? Brush : DarkGetSysColorBrush(COLOR_WINDOW));
        EndPaint(Wnd, &Ps);
        return 0;
    }
    return DefSubclassProc(Wnd, Msg, W, L);
}

// A track bar fills its whole area itself: erasing first would only flicker.
LRESULT CALLBACK DarkTrackBarProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR) {
    if (Msg == WM_ERASEBKGND) return 1;
    return DefSubclassProc(Wnd, Msg, W, L);
}

// The thumb has no dark theme part: a track bar's parent draws it through custom drawing as a
// rounded face framed in shadow; the channel and ticks stay the control's.
LRESULT CALLBACK DarkTrackBarParentProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR) {
    if (Msg == WM_NOTIFY && L) {
        auto* Draw = reinterpret_cast<NMCUSTOMDRAW*>(L);
        wchar_t Class[32] = {};
        if (Draw->hdr.code == NM_CUSTOMDRAW && GetClassNameW(Draw->hdr.hwndFrom, Class, 32) &&
            lstrcmpiW(Class, TRACKBAR_CLASSW) == 0) {
            if (Draw->dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
            if (Draw->dwDrawStage == CDDS_ITEMPREPAINT && Draw->dwItemSpec == TBCD_THUMB) {
                HPEN Pen = CreatePen(PS_SOLID, 1, Palette[COLOR_BTNSHADOW]);
                HGDIOBJ OldPen = SelectObject(Draw->hdc, Pen);
                HGDIOBJ OldBrush = SelectObject(Draw->hdc, DarkGetSysColorBrush(COLOR_BTNFACE));
                const RECT& R = Draw->rc;
                RoundRect(Draw->hdc, R.left, R.top, R.right, R.bottom, 6, 6);
                SelectObject(Draw->hdc, OldBrush);
                SelectObject(Draw->hdc, OldPen);
                RealDeleteObject(Pen);
                return CDRF_SKIPDEFAULT;
            }
            return CDRF_DODEFAULT;
        }
    }
    return DefSubclassProc(Wnd, Msg, W, L);
}

// A status bar paints itself: face, each part's text in white from 4 px into the part (parts laid
// from x = 1) and, with a grip, six grey 4 x 4 squares in a triangle on a 6 px grid at the bottom right.
void PaintStatusBar(HWND Wnd, HDC Dc) {
    RECT Client{};
    GetClientRect(Wnd, &Client);
    FillRect(Dc, &Client, DarkGetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ OldFont = nullptr;
    if (auto Font = reinterpret_cast<HFONT>(SendMessageW(Wnd, WM_GETFONT, 0, 0))) OldFont = SelectObject(Dc, Font);
    const int OldMode = SetBkMode(Dc, TRANSPARENT);
    const COLORREF OldColor = SetTextColor(Dc, RGB(255, 255, 255));
    std::vector<int> Rights(static_cast<std::size_t>(std::max<LRESULT>(SendMessageW(Wnd, SB_GETPARTS, 0, 0), 0)));
    SendMessageW(Wnd, SB_GETPARTS, Rights.size(), reinterpret_cast<LPARAM>(Rights.data()));
    int Left = 1;
    for (std::size_t I = 0; I < Rights.size(); ++I) {
        const int Right = Rights[I] < 0 ? Client.right : Rights[I];
        std::wstring Text(LOWORD(SendMessageW(Wnd, SB_GETTEXTLENGTHW, I, 0)), L'\0');
        SendMessageW(Wnd, SB_GETTEXTW, I, reinterpret_cast<LPARAM>(Text.data()));
        RECT R{Left + 4, Client.top, Right, Client.bottom};
        DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &R,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        Left = Right;
    }
    if (GetWindowLongPtrW(Wnd, GWL_STYLE) & SBARS_SIZEGRIP)
        for (int Row = 0; Row < 3; ++Row)
            for (int Column = 0; Column < 3 - Row; ++Column) {
                const int X = Client.right - 6 * (Column + 1), Y = Client.bottom - 6 * (Row + 1);
                const RECT Square{X, Y, X + 4, Y + 4};
                FillRect(Dc, &Square, DarkGetSysColorBrush(COLOR_GRAYTEXT));
            }
    SetTextColor(Dc, OldColor);
    SetBkMode(Dc, OldMode);
    if (OldFont) SelectObject(Dc, OldFont);
}

LRESULT CALLBACK DarkStatusBarProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR) {
    if (Msg == WM_ERASEBKGND) return 1;
    if (Msg == WM_PAINT) {
        PAINTSTRUCT Ps{};
        HDC Dc = BeginPaint(Wnd, &Ps);
        PaintStatusBar(Wnd, Dc);
        EndPaint(Wnd, &Ps);
        return 0;
    }
    return DefSubclassProc(Wnd, Msg, W, L);
}

bool IsClass(const std::wstring& SystemClass, const wchar_t* Name) { return lstrcmpiW(SystemClass.c_str(), Name) == 0; }

// The system draws client edges and borders in its own light colours, past the palette: dark
// controls go without them (the window colour of a field against the face marks it).
void RemoveFrame(HWND Handle) {
    const LONG_PTR Ex = GetWindowLongPtrW(Handle, GWL_EXSTYLE), Style = GetWindowLongPtrW(Handle, GWL_STYLE);
    if (!(Ex & WS_EX_CLIENTEDGE) && !(Style & WS_BORDER)) return;
    SetWindowLongPtrW(Handle, GWL_EXSTYLE, Ex & ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE));
    SetWindowLongPtrW(Handle, GWL_STYLE, Style & ~static_cast<LONG_PTR>(WS_BORDER));
    SetWindowPos(Handle, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Forms get the dark title bar; controls lose their light frames; system controls get the dark window
// theme, and those that paint their background from WM_CTLCOLOR* (edits, list and combo boxes) the
// window colour.
void DarkWindowCreated(ui::TWindow& Window, HWND Handle, const std::wstring& SystemClass) {
    AllowDarkModeFor(Handle);
    // WS_CAPTION holds WS_BORDER: only children lose it.
    if (GetWindowLongPtrW(Handle, GWL_STYLE) & WS_CHILD) RemoveFrame(Handle);
    if (SystemClass.empty()) {
        if (!(GetWindowLongPtrW(Handle, GWL_STYLE) & WS_CHILD)) SetDarkTitleBar(Handle);
        // The lists and trees: grey grid lines and plain grey expand boxes (the theme's glyphs are light).
        if (auto* Tree = dynamic_cast<ui::TVirtualTree*>(&Window)) {
            Tree->GridLineColor = ui::clGrayText;
            Tree->ButtonColor = ui::clGrayText;
        } else if (auto* Values = dynamic_cast<ui::TValueListEditor*>(&Window)) {
            Values->GridLineColor = ui::clGrayText;
        }
        return;
    }
    if (SetWindowThemeProc) SetWindowThemeProc(Handle, L"DarkMode_Explorer", nullptr);
    for (const wchar_t* Filled : {WC_EDITW, WC_LISTBOXW, WC_COMBOBOXW})
        if (IsClass(SystemClass, Filled) && Window.Color() == ui::clDefault) Window.SetColor(ui::clWindow);
    if (IsClass(SystemClass, WC_COMBOBOXW)) {
        COMBOBOXINFO Info{};
        Info.cbSize = sizeof Info;
        if (GetComboBoxInfo(Handle, &Info) && Info.hwndList) DarkWindowTheme(Info.hwndList);
        SetWindowSubclass(Handle, &DarkComboBoxProc, DarkSubclassId, 0);
    } else if (IsClass(SystemClass, WC_LISTBOXW)) {
        SetWindowSubclass(Handle, &DarkListBoxProc, DarkSubclassId, 0);
    } else if (IsClass(SystemClass, STATUSCLASSNAMEW)) {
        SetWindowSubclass(Handle, &DarkStatusBarProc, DarkSubclassId, 0);
    } else if (IsClass(SystemClass, TRACKBAR_CLASSW)) {
        SetWindowSubclass(Handle, &DarkTrackBarProc, DarkSubclassId, 0);
        // Installing it again for a second track bar on the same parent changes nothing.
        if (HWND Parent = GetParent(Handle)) SetWindowSubclass(Parent, &DarkTrackBarParentProc, DarkSubclassId, 0);
    }
}

// ---- Installing ---------------------------------------------------------------------------------------------------

// Where a function is redirected: this program's import table, the common controls' imports (plain
// ones, as wine binds them, and delayed ones, as Windows does for uxtheme).
enum : unsigned { inProgram = 1, inCommonControls = 2, inCommonControlsDelayed = 4 };

struct TRedirect {
    const wchar_t* Module;
    const char* Library;
    const char* Name;
    void** Real;
    const void* Dark;
    unsigned Where;
};

template <typename F>
void** Slot(F& Real) {
    return reinterpret_cast<void**>(&Real);
}

const std::vector<TRedirect>& Redirects() {
    static const std::vector<TRedirect> List = {
        {L"user32.dll", "user32.dll", "GetSysColor", Slot(RealGetSysColor),
         reinterpret_cast<const void*>(&DarkGetSysColor), inProgram | inCommonControls},
        {L"user32.dll", "user32.dll", "GetSysColorBrush", Slot(RealGetSysColorBrush),
         reinterpret_cast<const void*>(&DarkGetSysColorBrush), inProgram | inCommonControls},
        {L"gdi32.dll", "gdi32.dll", "DeleteObject", Slot(RealDeleteObject),
         reinterpret_cast<const void*>(&DarkDeleteObject), inProgram | inCommonControls},
        {L"user32.dll", "user32.dll", "DrawEdge", Slot(RealDrawEdge), reinterpret_cast<const void*>(&DarkDrawEdge),
         inProgram | inCommonControls},
        {L"user32.dll", "user32.dll", "CreateWindowExW", Slot(RealCreateWindowExW),
         reinterpret_cast<const void*>(&DarkCreateWindowExW), inProgram},
        {L"uxtheme.dll", "uxtheme.dll", "OpenThemeData", Slot(RealOpenThemeData),
         reinterpret_cast<const void*>(&DarkOpenThemeData), inProgram | inCommonControls | inCommonControlsDelayed},
        {L"uxtheme.dll", "uxtheme.dll", "DrawThemeText", Slot(RealDrawThemeText),
         reinterpret_cast<const void*>(&DarkDrawThemeText), inProgram | inCommonControls | inCommonControlsDelayed},
        {L"uxtheme.dll", "uxtheme.dll", "DrawThemeBackground", Slot(RealDrawThemeBackground),
         reinterpret_cast<const void*>(&DarkDrawThemeBackground),
         inProgram | inCommonControls | inCommonControlsDelayed},
        {L"uxtheme.dll", "uxtheme.dll", "DrawThemeEdge", Slot(RealDrawThemeEdge),
         reinterpret_cast<const void*>(&DarkDrawThemeEdge), inProgram | inCommonControls | inCommonControlsDelayed},
    };
    return List;
}

// Every slot that holds From (a real function) now holds To, or back.
void Redirect(bool Install) {
    HMODULE Program = GetModuleHandleW(nullptr), CommonControls = ui::CommonControls();  // delay-loaded
    for (const TRedirect& R : Redirects()) {
        const void* From = Install ? *R.Real : R.Dark;
        const void* To = Install ? R.Dark : *R.Real;
        if (R.Where & inProgram) PatchImportSlots(Program, R.Library, From, To);
        if (R.Where & inCommonControls) PatchImportSlots(CommonControls, R.Library, From, To);
        if ((R.Where & inCommonControlsDelayed) && CommonControls)
            PatchDelayImportSlots(CommonControls, R.Library, R.Name, To);
    }
}

}  // namespace

void TDarkMode::Apply() {
    if (IsApplied || !IsSupported()) return;
    // The slots hold the addresses the loader bound, which are the exports' own.
    for (const TRedirect& R : Redirects()) {
        HMODULE Module = GetModuleHandleW(R.Module);
        *R.Real = Module ? reinterpret_cast<void*>(GetProcAddress(Module, R.Name)) : nullptr;
        if (!*R.Real) return;  // a system without one of them keeps its look
    }
    SetWindowThemeProc = reinterpret_cast<TSetWindowTheme>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"uxtheme.dll"), "SetWindowTheme")));
    if (HMODULE Dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        DwmSetWindowAttributeProc = reinterpret_cast<TDwmSetWindowAttribute>(
            reinterpret_cast<void*>(GetProcAddress(Dwm, "DwmSetWindowAttribute")));
    WindowsBuild = BuildSeam ? BuildSeam : OSUtilInstance().GetWindowsVersion().Build;
    // The caption gradients keep the system's own values.
    Palette =
        MakeDarkPalette(RealGetSysColor(COLOR_GRADIENTACTIVECAPTION), RealGetSysColor(COLOR_GRADIENTINACTIVECAPTION));
    ThemeClasses = std::make_unique<std::unordered_map<HTHEME, std::string>>();
    CreateHook = SetWindowsHookExW(WH_CBT, &MarkOnCreate, nullptr, GetCurrentThreadId());
    Redirect(true);
    ReplaceUpDownProc(true);
    ui::SetWindowCreatedHook(&DarkWindowCreated);
    ui::SetMenuOpeningHook(&DarkMenuOpening);
    IsApplied = true;
}

bool TDarkMode::Applied() { return IsApplied; }

void TDarkMode::Free() { ThemeClasses.reset(); }

void TDarkMode::RestoreForTests() {
    if (!IsApplied) return;
    Redirect(false);
    ReplaceUpDownProc(false);
    ui::SetWindowCreatedHook(nullptr);
    ui::SetMenuOpeningHook(nullptr);
    if (CreateHook) UnhookWindowsHookEx(CreateHook);
    CreateHook = nullptr;
    for (HBRUSH& Brush : Brushes) {
        if (Brush) RealDeleteObject(Brush);
        Brush = nullptr;
    }
    Pictures.clear();
    ThemeClasses.reset();
    IsApplied = false;
}

bool TDarkMode::IsSupported() {
    const TUxThemeOrdinals& O = Ordinals();
    return O.AllowDarkModeForWindow && O.RefreshImmersiveColorPolicyState && O.FlushMenuThemes &&
           (O.SetPreferredAppMode || O.AllowDarkModeForApp);
}

void TDarkMode::SetLookupSeam(std::function<FARPROC(WORD Ordinal)> Lookup, DWORD Build) {
    LookupSeam = std::move(Lookup);
    BuildSeam = Build;
    Found.reset();
}

std::string TDarkMode::ThemeClassForTests(HANDLE Theme) {
    const std::string* Class = RecordedClass(static_cast<HTHEME>(Theme));
    return Class ? *Class : std::string();
}

}  // namespace kovalix
