#include "shell/dark_mode.h"

#include <optional>
#include <utility>

#include "core/os_util.h"
#include "shell/dark_mode_rules.h"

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

}  // namespace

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
