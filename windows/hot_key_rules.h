#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The hot-key field without a window: what a key pressed in it makes of the short cut it holds. The
// short cut is the grabber's 16-bit code (core/os_util.h: key code in the low byte, scShift, scCtrl,
// scAlt and scMeta above it; 0 = none), the value the settings store for GraphHotkey and UsageHotkey.
namespace kovalix {

// The platform's name of a short cut ("Ctrl+A"); empty for a code that has no name.
using TShortCutNamer = std::function<std::string(uint16_t ShortCut)>;

// Which modifiers are held, as a bit set of core/os_util.h (ssShift, ssAlt, ssCtrl, ssMeta).
struct THotKeyPress {
    uint16_t Key = 0;  // virtual-key code
    uint8_t Shift = 0;
};

// The short cut after Key went down in the field holding Current. Tab leaves it alone (the caller lets
// it move the focus); Backspace or Delete without modifiers clears it; a bare modifier leaves it; any
// other key with the held modifiers (Ctrl when none is held) becomes it when the platform names it.
uint16_t HotKeyAfterPress(uint16_t Current, THotKeyPress Press, const TShortCutNamer& Name);

// Whether the field lets the key go on to the dialog (focus moves) instead of taking it.
bool HotKeyPassesOn(uint16_t Key);

}  // namespace kovalix
