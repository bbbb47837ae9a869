#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace kovalix {

// Dark mode for every window of the program on Windows 10 build 17763 and later, which offers it only
// through undocumented uxtheme entry points looked up by ordinal. UI thread only.
class TDarkMode {
public:
    // Whether this system has what dark mode needs: Windows 10 build 17763 or later and uxtheme's
    // ordinals 133, 104 and 136, and 135 (in the slot its build uses). Looked up once; wine lacks 133,
    // 135 and 136. The settings dialog offers its "Dark mode" check box by this.
    static bool IsSupported();

    // Installs dark mode for the rest of the run, once; nothing when not supported. Windows made before
    // keep their look, so the main form calls it during its creation:
    // - the dark palette: GetSysColor, GetSysColorBrush, DeleteObject and DrawEdge as this program and
    //   the common controls call them answer from it (brushes made once per index, never deleted);
    // - theme classes: OpenThemeData (this program's and the common controls' bindings, delayed or not)
    //   opens the system's hidden dark classes for windows this program made, and the theme parts with
    //   no dark version (check boxes and radio buttons as our own pictures, group boxes, tabs, headers,
    //   progress tracks, edges, texts) are drawn here in the palette's colours;
    // - the toolkit's windows: dark title bars, dark system controls, dark popup menus; up-down controls
    //   made afterwards paint themselves (face, framed halves, arrows in button text).
    // The question dialog in place of the system's message box is the caller's (ui::SetMessageDlgHandler).
    static void Apply();
    static bool Applied();
    // Frees the record of opened theme classes (the module list's finalisation); the redirections stay.
    static void Free();
    // Tests only: the system's functions back in every slot Apply rewrote, the toolkit's hooks removed.
    static void RestoreForTests();

    // Tests: where the ordinals come from (empty: uxtheme as loaded in the process) and the build
    // number (0: the system's); the next IsSupported looks again.
    static void SetLookupSeam(std::function<FARPROC(WORD Ordinal)> Lookup, DWORD Build);
    // Tests: the class a theme handle was recorded under by the redirected OpenThemeData (empty: none).
    static std::string ThemeClassForTests(HANDLE Theme);
};

}  // namespace kovalix
