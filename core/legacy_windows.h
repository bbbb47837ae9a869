#pragma once

// Windows build only: the hand-over from the legacy version, whose speed meter was a desk band in the
// taskbar.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shobjidl.h>

namespace kovalix {

class TLegacyDeskBand {
public:
    // The legacy version's desk band.
    static const CLSID LegacyClassId;

    // Hides the legacy desk band when it is shown; True when it was shown and has now been hidden.
    // A shell without a tray desk band object (older Windows, another shell, wine) answers False:
    // start-up goes on either way.
    static bool Hide();
    // The same through a given tray desk band object; null stands for one that could not be made.
    static bool Hide(ITrayDeskBand* TrayDeskBand);
};

}  // namespace kovalix
