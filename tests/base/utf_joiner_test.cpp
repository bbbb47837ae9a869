/*
 * Tests TUtf16Joiner, which is fed one UTF-16 unit at a time. Push returns a whole code point, or
 * 0 while a high surrogate waits for its low half or when a unit is dropped. A lone low surrogate
 * and an unpaired high one vanish without affecting the letters around them, and Reset forgets a
 * waiting high surrogate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"

namespace kovalix {
namespace {

// What a window receives, one UTF-16 unit per WM_CHAR, and the characters it must see.
struct TJoinCase {
    const char* Name;
    std::u16string Units;
    std::u32string Expected;
};

TEST(Utf16Joiner, JoinsPairsAndDropsHalves) {
    const std::vector<TJoinCase> Cases{
        {"plain letters pass at once", u"ab\u00e9", U"ab\u00e9"},
        {"an emoji typed as two units is one character", u"\xD83D\xDE00", U"\U0001F600"},
        {"pairs between letters", u"a\xD83D\xDE00z\xD83C\xDF0D", U"a\U0001F600z\U0001F30D"},
        {"the highest code point", u"\xDBFF\xDFFF", U"\U0010FFFF"},
        {"a lone low surrogate is dropped",
         u"a\xDE00"
         u"b",
         U"ab"},
        {"a high surrogate left open is dropped, the next letter kept",
         u"\xD83D"
         u"b",
         U"b"},
        {"a second high surrogate starts the pair anew", u"\xD83C\xD83D\xDE00", U"\U0001F600"},
    };
    for (const TJoinCase& Case : Cases) {
        TUtf16Joiner Joiner;
        std::u32string Got;
        for (char16_t Unit : Case.Units)
            if (const char32_t C = Joiner.Push(Unit)) Got += C;
        EXPECT_EQ(Got, Case.Expected) << Case.Name;
    }
}

TEST(Utf16Joiner, ResetForgetsAWaitingHighSurrogate) {
    TUtf16Joiner Joiner;
    EXPECT_EQ(Joiner.Push(0xD83D), 0u);
    Joiner.Reset();
    // After Reset the low surrogate has no partner and is dropped as a lone half.
    EXPECT_EQ(Joiner.Push(0xDE00), 0u);
}

}  // namespace
}  // namespace kovalix
