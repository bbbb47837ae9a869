// The hot-key field's keys: what a pressed key makes of the combination it holds.
#include "windows/hot_key_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "core/os_util.h"

namespace kovalix {
namespace {

// Windows virtual-key codes; vkNameless is simply the code Namer below returns no text for.
constexpr uint16_t vkBack = 0x08, vkTab = 0x09, vkShift = 0x10, vkControl = 0x11, vkDelete = 0x2E, vkLWin = 0x5B,
                   vkF5 = 0x74, vkNameless = 0xE8;

// Names every key but the one the platform has no text for, as the toolkit's ShortCutToText does.
std::string Namer(uint16_t ShortCut) {
    // The low byte holds the key and the upper bits hold the sc* modifier flags. An empty result
    // marks a key without a name, which the field answers by keeping its held value.
    const uint16_t Key = ShortCut & 0xFF;
    if (Key == vkNameless || Key == 0) return {};
    std::string Text;
    // Modifiers are prefixed in a fixed order and the key is written as its number, which is
    // enough to tell the texts apart.
    if (ShortCut & scMeta) Text += "Win+";
    if (ShortCut & scCtrl) Text += "Ctrl+";
    if (ShortCut & scAlt) Text += "Alt+";
    if (ShortCut & scShift) Text += "Shift+";
    return Text + std::to_string(Key);
}

// Held is what the field shows before each press, and every case that must change nothing expects
// it back. A bare key gains Ctrl, and Delete or Backspace alone clear the field to 0. Each held
// ssShift, ssCtrl, ssAlt or ssMeta state becomes the matching sc* bit.
TEST(HotKeyRulesTest, EachKeyLeavesTheCombinationTheFieldRulesSay) {
    const uint16_t Held = scCtrl | scAlt | 'G';
    struct TCase {
        const char* What;
        uint16_t Key;
        uint8_t Shift;
        uint16_t Expected;
    } Cases[] = {
        {"a letter alone takes Ctrl", 'A', 0, scCtrl | 'A'},
        {"Shift+Delete is a combination", vkDelete, ssShift, scShift | vkDelete},
        {"Delete alone clears", vkDelete, 0, 0},
        {"Backspace alone clears", vkBack, 0, 0},
        {"Ctrl+Backspace is a combination", vkBack, ssCtrl, scCtrl | vkBack},
        {"Tab passes through", vkTab, 0, Held},
        {"Shift held alone waits", vkShift, ssShift, Held},
        {"Ctrl held alone waits", vkControl, ssCtrl, Held},
        {"the Windows key alone waits", vkLWin, ssMeta, Held},
        {"a key without a name keeps the value", vkNameless, ssCtrl, Held},
        {"every modifier held is kept", vkF5, ssShift | ssAlt | ssCtrl, scShift | scAlt | scCtrl | vkF5},
        {"the Windows key is the grabber's Meta bit", 'K', ssMeta, scMeta | 'K'},
        {"Alt alone does not add Ctrl", 'Z', ssAlt, scAlt | 'Z'},
    };
    for (const TCase& C : Cases) EXPECT_EQ(HotKeyAfterPress(Held, {C.Key, C.Shift}, Namer), C.Expected) << C.What;
    // Only Tab is reported as passing on, matching the Tab case above that leaves Held unchanged.
    EXPECT_TRUE(HotKeyPassesOn(vkTab));
    EXPECT_FALSE(HotKeyPassesOn('A'));
}

}  // namespace
}  // namespace kovalix
