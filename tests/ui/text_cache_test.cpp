// The text cache: strings rendered once and kept in a bounded least-recently-used list, and texts
// composed of glyphs. Natively text is measured and not drawn; under wine it lands in the pixels.
#include "ui/text_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ui/pixel_test_util.h"

namespace kovalix::ui {
namespace {

using namespace test;

const TFont Font{"Segoe UI", 16};
constexpr TColorA Ink{0, 0, 0, 255};

TEST(TextCacheTest, StringsAreRenderedOnceAndTheLeastRecentlyUsedGoFirst) {
    TTextCache Cache(3);
    TBitmap32 B(100, 20);
    const auto Draw = [&](const char* Text) { Cache.Draw(B, Text, Font, Ink, {0, 0, 100, 20}); };
    Draw("one");
    Draw("two");
    Draw("three");
    Draw("one");
    EXPECT_EQ(Cache.Renders(), 3u);
    Draw("four");  // "two" was used least recently
    EXPECT_EQ(Cache.StringCount(), 3u);
    Draw("one");
    Draw("three");
    EXPECT_EQ(Cache.Renders(), 4u);
    Draw("two");
    EXPECT_EQ(Cache.Renders(), 5u);
    Cache.Draw(B, "one", Font, {255, 0, 0, 255}, {0, 0, 100, 20});  // another colour is another bitmap
    EXPECT_EQ(Cache.Renders(), 6u);
}

// Composed text must stand where the whole string would: the same box, and where the platform draws
// text, the same ink within a pixel or two.
TEST(TextCacheTest, ComposedTextLandsWhereTheWholeStringWould) {
    TTextCache Cache;
    for (const char* Text : {"\u25BC 12.5 MB", "\u25B2 0.8 kbit", "999 KB"}) {
        SCOPED_TRACE(Text);
        TBitmap32 Whole(240, 40), Composed(240, 40);
        const TRect Box{10, 5, 230, 35};
        const TRect WholeBox = Cache.Draw(Whole, Text, Font, Ink, Box, THorzAlign::Centre, TVertAlign::Centre);
        const TRect ComposedBox =
            Cache.DrawComposed(Composed, Text, Font, Ink, Box, THorzAlign::Centre, TVertAlign::Centre);
        EXPECT_GT(WholeBox.Width(), 0);
        EXPECT_NEAR(ComposedBox.Left, WholeBox.Left, 2);
        EXPECT_NEAR(ComposedBox.Right, WholeBox.Right, 2);
        EXPECT_EQ(ComposedBox.Top, WholeBox.Top);
        EXPECT_NEAR((WholeBox.Left + WholeBox.Right) / 2, (Box.Left + Box.Right) / 2, 1);
        const TRect WholeInk = InkBounds(Whole), ComposedInk = InkBounds(Composed);
        EXPECT_NEAR(ComposedInk.Left, WholeInk.Left, 2);
        EXPECT_NEAR(ComposedInk.Right, WholeInk.Right, 2);
        EXPECT_NEAR(ComposedInk.Top, WholeInk.Top, 1);
        EXPECT_NEAR(ComposedInk.Bottom, WholeInk.Bottom, 1);
        EXPECT_TRUE(AllValid(Composed));
    }
    // Once each glyph is known, new texts of the same glyphs cost nothing, in any colour.
    const uint64_t Known = Cache.Renders();
    TBitmap32 B(240, 40);
    Cache.DrawComposed(B, "\u25BC 21.5 MB", Font, Ink, {0, 0, 240, 40});
    Cache.DrawComposed(B, "\u25B2 5.12 kbit", Font, {0, 160, 0, 255}, {0, 0, 240, 40});
    EXPECT_EQ(Cache.Renders(), Known);
}

}  // namespace
}  // namespace kovalix::ui
