#include "windows/hot_key_rules.h"

#include "core/os_util.h"

namespace kovalix {

namespace {

// Virtual-key codes (the rules build without <windows.h>).
constexpr uint16_t vkBack = 0x08, vkTab = 0x09, vkShift = 0x10, vkControl = 0x11, vkMenu = 0x12, vkDelete = 0x2E,
                   vkLWin = 0x5B, vkRWin = 0x5C, vkLShift = 0xA0, vkRMenu = 0xA5;

bool IsModifier(uint16_t Key) {
    return Key == vkShift || Key == vkControl || Key == vkMenu || Key == vkLWin || Key == vkRWin ||
           (Key >= vkLShift && Key <= vkRMenu);
}

}  // namespace

bool HotKeyPassesOn(uint16_t Key) { return Key == vkTab; }

uint16_t HotKeyAfterPress(uint16_t Current, THotKeyPress Press, const TShortCutNamer& Name) {
    const uint8_t Held = Press.Shift & (ssShift | ssAlt | ssCtrl | ssMeta);
    if (HotKeyPassesOn(Press.Key)) return Current;
    if ((Press.Key == vkBack || Press.Key == vkDelete) && Held == 0) return 0;
    // A modifier alone is half a combination: the field waits for the key that completes it.
    if (IsModifier(Press.Key) || Press.Key > 0xFF || Press.Key == 0) return Current;
    uint16_t ShortCut = Press.Key;
    if (Held == 0) ShortCut |= scCtrl;
    if (Held & ssShift) ShortCut |= scShift;
    if (Held & ssCtrl) ShortCut |= scCtrl;
    if (Held & ssAlt) ShortCut |= scAlt;
    // The grabber registers scMeta as MOD_WIN.
    if (Held & ssMeta) ShortCut |= scMeta;
    return Name && !Name(ShortCut).empty() ? ShortCut : Current;
}

}  // namespace kovalix
