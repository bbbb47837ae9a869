#pragma once

#include <windows.h>

#include <functional>

namespace kovalix {

// Dark mode for every window of the program on Windows 10 build 17763 and later, which offers it only
// through undocumented uxtheme entry points looked up by ordinal. UI thread only.
class TDarkMode {
public:
    // Whether this system has what dark mode needs: Windows 10 build 17763 or later and uxtheme's
    // ordinals 133, 104 and 136, and 135 (in the slot its build uses). Looked up once; wine lacks 133,
    // 135 and 136. The settings dialog offers its "Dark mode" check box by this.
    static bool IsSupported();

    // Installs the dark palette for the whole process, once: GetSysColor, GetSysColorBrush, DeleteObject
    // and DrawEdge as this program and the common controls call them answer from it (brushes are made
    // once per index and never deleted). Nothing when not supported. Windows made before keep their look.
    static void Apply();
    static bool Applied();
    // Tests only: the system's functions back in every slot Apply rewrote.
    static void RestoreForTests();

    // Tests: where the ordinals come from (empty: uxtheme as loaded in the process) and the build
    // number (0: the system's); the next IsSupported looks again.
    static void SetLookupSeam(std::function<FARPROC(WORD Ordinal)> Lookup, DWORD Build);
};

}  // namespace kovalix
