#include "shell/dark_mode.h"

#include <array>
#include <optional>
#include <utility>

#include "core/os_util.h"
#include "shell/dark_mode_rules.h"
#include "shell/import_slots.h"
#include "ui/application.h"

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
TGetSysColor RealGetSysColor = nullptr;
TGetSysColorBrush RealGetSysColorBrush = nullptr;
TDeleteObject RealDeleteObject = nullptr;
TDrawEdge RealDrawEdge = nullptr;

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

BOOL WINAPI DarkDrawEdge(HDC Dc, LPRECT Rect, UINT Edge, UINT Flags) {
    if (!Rect) return FALSE;
    ui::TRect Adjusted;
    const ui::TRect Area{Rect->left, Rect->top, Rect->right, Rect->bottom};
    for (const TEdgeSide& Side : DarkEdgeSides(Area, Edge, Flags, Palette[20], Palette[16], Adjusted)) {
        const RECT R{Side.Rect.Left, Side.Rect.Top, Side.Rect.Right, Side.Rect.Bottom};
        FillRect(Dc, &R, DarkGetSysColorBrush(Side.Color == Palette[20] ? 20 : 16));
    }
    if (Flags & dfAdjust) *Rect = {Adjusted.Left, Adjusted.Top, Adjusted.Right, Adjusted.Bottom};
    return TRUE;
}

// Every slot of this program and of the common controls that holds one of From now holds To.
void Redirect(const std::array<const void*, 4>& From, const std::array<const void*, 4>& To) {
    static constexpr const char* Libraries[] = {"user32.dll", "user32.dll", "gdi32.dll", "user32.dll"};
    for (HMODULE Module : {GetModuleHandleW(nullptr), ui::CommonControls()})
        for (std::size_t I = 0; I < From.size(); ++I) PatchImportSlots(Module, Libraries[I], From[I], To[I]);
}

template <typename F>
F Proc(const wchar_t* Module, const char* Name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(Module), Name)));
}

std::array<const void*, 4> RealFunctions() {
    return {reinterpret_cast<const void*>(RealGetSysColor), reinterpret_cast<const void*>(RealGetSysColorBrush),
            reinterpret_cast<const void*>(RealDeleteObject), reinterpret_cast<const void*>(RealDrawEdge)};
}

std::array<const void*, 4> DarkFunctions() {
    return {reinterpret_cast<const void*>(&DarkGetSysColor), reinterpret_cast<const void*>(&DarkGetSysColorBrush),
            reinterpret_cast<const void*>(&DarkDeleteObject), reinterpret_cast<const void*>(&DarkDrawEdge)};
}

}  // namespace

void TDarkMode::Apply() {
    if (IsApplied || !IsSupported()) return;
    // The slots hold the addresses the loader bound, which are the exports' own.
    RealGetSysColor = Proc<TGetSysColor>(L"user32.dll", "GetSysColor");
    RealGetSysColorBrush = Proc<TGetSysColorBrush>(L"user32.dll", "GetSysColorBrush");
    RealDeleteObject = Proc<TDeleteObject>(L"gdi32.dll", "DeleteObject");
    RealDrawEdge = Proc<TDrawEdge>(L"user32.dll", "DrawEdge");
    if (!RealGetSysColor || !RealGetSysColorBrush || !RealDeleteObject || !RealDrawEdge) return;
    // The caption gradients keep the system's own values.
    Palette =
        MakeDarkPalette(RealGetSysColor(COLOR_GRADIENTACTIVECAPTION), RealGetSysColor(COLOR_GRADIENTINACTIVECAPTION));
    Redirect(RealFunctions(), DarkFunctions());
    IsApplied = true;
}

bool TDarkMode::Applied() { return IsApplied; }

void TDarkMode::RestoreForTests() {
    if (!IsApplied) return;
    Redirect(DarkFunctions(), RealFunctions());
    for (HBRUSH& Brush : Brushes) {
        if (Brush) RealDeleteObject(Brush);
        Brush = nullptr;
    }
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

}  // namespace kovalix
