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

    // Tests: where the ordinals come from (empty: uxtheme as loaded in the process) and the build
    // number (0: the system's); the next IsSupported looks again.
    static void SetLookupSeam(std::function<FARPROC(WORD Ordinal)> Lookup, DWORD Build);
};

}  // namespace kovalix
