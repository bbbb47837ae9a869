/*
 * Exercises the window-free layout functions on plain TLayoutItem vectors. ArrangeChildren
 * rewrites each visible item's Bounds in place by alignment, anchors, AutoSize and constraints.
 * PreferredClientSize measures the room a set of items needs, and FlowLayout and
 * FlowPreferredClientSize wrap items into rows or columns. Anchored items work from a stored
 * basis, taken by SetBounds or SetAnchors or by the first arrangement, so arrangements can be
 * repeated and reversed. The scaling helpers move items, padding and lengths between DPIs, and the
 * last test feeds hostile sizes to all of these.
 */
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovalix::ui {
namespace {

// Builds an item docked to side A. For Top and Bottom only the height of Bounds is kept, for Left
// and Right only the width, and the stored position decides the stacking order.
TLayoutItem Aligned(TAlign A, TRect Bounds, TBorderSpacing Spacing = {}) {
    TLayoutItem It;
    It.Align = A;
    It.Bounds = Bounds;
    It.Spacing = Spacing;
    return It;
}

// Builds an AutoSize item whose empty Bounds gets its size from PreferredSize wherever alignment
// leaves a dimension free.
TLayoutItem AutoSized(TAlign A, TSize Preferred) {
    TLayoutItem It;
    It.Align = A;
    It.AutoSize = true;
    It.PreferredSize = Preferred;
    return It;
}

// An unaligned item of size S at the origin.
TLayoutItem Sized(TSize S, TBorderSpacing Spacing = {}) {
    TLayoutItem It;
    It.Bounds = TRect::FromSize(S);
    It.Spacing = Spacing;
    return It;
}

// Reports each item whose width or height went negative, naming the case and the index.
void ExpectNoNegativeSize(std::span<const TLayoutItem> Items, const std::string& Where) {
    for (size_t I = 0; I < Items.size(); ++I) {
        EXPECT_GE(Items[I].Bounds.Width(), 0) << Where << ", item " << I;
        EXPECT_GE(Items[I].Bounds.Height(), 0) << Where << ", item " << I;
    }
}

TEST(AlignTest, TopBottomLeftRightTakeTheirSidesInTurnAndClientFillsTheRest) {
    std::vector<TLayoutItem> Items{
        Aligned(TAlign::Client, {}, {.Around = 1}),         Aligned(TAlign::Right, {0, 0, 50, 0}, {.Left = 6}),
        Aligned(TAlign::Left, {0, 0, 40, 0}, {.Right = 3}), Aligned(TAlign::Bottom, {0, 0, 0, 30}, {.Bottom = 4}),
        Aligned(TAlign::Top, {0, 0, 0, 20}, {.Around = 2}),
    };
    // Sides are taken Top, Bottom, Left, Right, then Client, whatever the index order. With
    // padding 5, Top is inset 5 + 2 = 7 and ends at 27, leaving 29 after its spacing. Bottom ends
    // at 195 - 4 = 191. Left spans 5..45 and leaves 48 after its 3. Right ends at 295 and leaves
    // 239 after its 6. Client, inset by 1, gets 49..238 and 30..160.
    ArrangeChildren({300, 200}, {5, 5, 5, 5}, Items);
    EXPECT_EQ(Items[4].Bounds, (TRect{7, 7, 293, 27}));     // full width inside padding and spacing
    EXPECT_EQ(Items[3].Bounds, (TRect{5, 161, 295, 191}));  // against the bottom padding
    EXPECT_EQ(Items[2].Bounds, (TRect{5, 29, 45, 161}));    // the height between top and bottom
    EXPECT_EQ(Items[1].Bounds, (TRect{245, 29, 295, 161}));
    EXPECT_EQ(Items[0].Bounds, (TRect{49, 30, 238, 160}));  // between left and right, with both spacings
}

TEST(AlignTest, ItemsOfOneSideStackInTheirCurrentOrderWithTiesByIndex) {
    std::vector<TLayoutItem> Tops{
        Aligned(TAlign::Top, {0, 50, 0, 60}),
        Aligned(TAlign::Top, {0, 0, 0, 20}),
        Aligned(TAlign::Top, {0, 0, 0, 5}),
    };
    // Ordered by current Top: items 1 and 2 both start at 0, a tie broken by index, then item 0 at
    // 50, so they stack 0-20, 20-25, 25-35.
    ArrangeChildren({100, 100}, {}, Tops);
    EXPECT_EQ(Tops[1].Bounds, (TRect{0, 0, 100, 20}));
    EXPECT_EQ(Tops[2].Bounds, (TRect{0, 20, 100, 25}));
    EXPECT_EQ(Tops[0].Bounds, (TRect{0, 25, 100, 35}));
    const auto Before = Tops;
    ArrangeChildren({100, 100}, {}, Tops);  // the order it produced is the order it keeps
    for (size_t I = 0; I < Tops.size(); ++I) EXPECT_EQ(Tops[I].Bounds, Before[I].Bounds) << I;

    // Bottom and Right count from the far side: the largest Bottom (Right) is nearest the edge.
    std::vector<TLayoutItem> Sides{
        Aligned(TAlign::Bottom, {0, 70, 0, 80}),  Aligned(TAlign::Bottom, {0, 0, 0, 10}),
        Aligned(TAlign::Bottom, {0, 90, 0, 100}), Aligned(TAlign::Right, {0, 0, 10, 0}),
        Aligned(TAlign::Right, {80, 0, 90, 0}),   Aligned(TAlign::Right, {0, 0, 10, 0}),
        Aligned(TAlign::Left, {50, 0, 60, 0}),    Aligned(TAlign::Left, {0, 0, 10, 0}),
    };
    // Bottoms take 90-100, 80-90, 70-80, starting from the largest stored Bottom; Lefts and Rights
    // then get the 70 pixels above. Rights stored at 90, 10, 10 put item 4 at the edge, then items
    // 3 and 5.
    ArrangeChildren({100, 100}, {}, Sides);
    EXPECT_EQ(Sides[2].Bounds, (TRect{0, 90, 100, 100}));
    EXPECT_EQ(Sides[0].Bounds, (TRect{0, 80, 100, 90}));
    EXPECT_EQ(Sides[1].Bounds, (TRect{0, 70, 100, 80}));
    EXPECT_EQ(Sides[7].Bounds, (TRect{0, 0, 10, 70}));
    EXPECT_EQ(Sides[6].Bounds, (TRect{10, 0, 20, 70}));
    EXPECT_EQ(Sides[4].Bounds, (TRect{90, 0, 100, 70}));
    EXPECT_EQ(Sides[3].Bounds, (TRect{80, 0, 90, 70}));  // tie: the lower index is nearer the edge
    EXPECT_EQ(Sides[5].Bounds, (TRect{70, 0, 80, 70}));
}

TEST(AlignTest, AControlInsertedAtRunTimeGoesWhereItsTopPutsIt) {
    // A title and a divider are stacked at the top; a chart created later with its top at the title's
    // height lands between them, and the list below fills the rest.
    std::vector<TLayoutItem> Items{
        Aligned(TAlign::Top, {0, 0, 0, 16}, {.Bottom = 10}),
        Aligned(TAlign::Top, {0, 0, 0, 16}, {.Top = 10, .Bottom = 10}),
        Aligned(TAlign::Client, {}),
    };
    // Spacings add up rather than overlap: the title's Bottom 10 plus the divider's Top 10 put the
    // divider at 16 + 20 = 36.
    ArrangeChildren({200, 300}, {}, Items);
    ASSERT_EQ(Items[1].Bounds.Top, 36);
    Items.insert(Items.begin() + 2, Aligned(TAlign::Top, {0, 16, 0, 66}));
    // The chart's Top of 16 sorts it between the title (0) and the divider (36). That gives title
    // 0-16, chart 26-76, divider 86-102, and the client from 102 + 10 = 112.
    ArrangeChildren({200, 300}, {}, Items);
    EXPECT_EQ(Items[0].Bounds, (TRect{0, 0, 200, 16}));
    EXPECT_EQ(Items[2].Bounds, (TRect{0, 26, 200, 76}));
    EXPECT_EQ(Items[1].Bounds, (TRect{0, 86, 200, 102}));
    EXPECT_EQ(Items[3].Bounds, (TRect{0, 112, 200, 300}));
}

TEST(AlignTest, InvisibleItemsTakeNoSpaceAndKeepTheirBounds) {
    std::vector<TLayoutItem> Items{
        Aligned(TAlign::Top, {0, 0, 0, 10}),  Aligned(TAlign::Top, {1, 2, 3, 22}),
        Aligned(TAlign::Top, {0, 30, 0, 40}), Aligned(TAlign::Client, {4, 4, 5, 5}),
        Aligned(TAlign::None, {7, 7, 9, 9}),
    };
    Items[1].Visible = Items[3].Visible = Items[4].Visible = false;
    // Item 2 follows item 0 directly at 10 although its stored Top is 30, which only orders it.
    ArrangeChildren({100, 100}, {}, Items);
    EXPECT_EQ(Items[2].Bounds, (TRect{0, 10, 100, 20}));
    EXPECT_EQ(Items[1].Bounds, (TRect{1, 2, 3, 22}));
    EXPECT_EQ(Items[3].Bounds, (TRect{4, 4, 5, 5}));
    EXPECT_EQ(Items[4].Bounds, (TRect{7, 7, 9, 9}));
    EXPECT_FALSE(Items[4].AnchorBasis.Valid);  // placed only once it is shown
}

TEST(AlignTest, AutoSizeItemsTakeTheirPreferredSizeWhereAlignmentLeavesThemFree) {
    std::vector<TLayoutItem> Items{
        AutoSized(TAlign::Top, {30, 25}),  AutoSized(TAlign::Left, {40, 7}),  AutoSized(TAlign::Client, {1, 1}),
        AutoSized(TAlign::None, {33, 12}), AutoSized(TAlign::None, {33, 12}), AutoSized(TAlign::Right, {500, 9}),
    };
    Items[3].Bounds = {60, 30, 61, 31};
    Items[4].Bounds = {60, 50, 61, 51};
    Items[4].Anchors = TAnchor::Left | TAnchor::Right | TAnchor::Top;
    Items[5].Constraints.MaxWidth = 50;
    // In 200 x 100, Top takes height 25, and Left takes width 40 from 25 down. Right's preferred
    // 500 is capped at 50, giving 150..200, and Client fills 40..150 despite its preferred 1 x 1.
    // Unaligned items keep their top-left and take 33 x 12, except item 4: its Left and Right
    // anchors hold its width at 1, so only its height becomes 12.
    ArrangeChildren({200, 100}, {}, Items);
    EXPECT_EQ(Items[0].Bounds, (TRect{0, 0, 200, 25}));      // preferred height, full width
    EXPECT_EQ(Items[1].Bounds, (TRect{0, 25, 40, 100}));     // preferred width, full height
    EXPECT_EQ(Items[5].Bounds, (TRect{150, 25, 200, 100}));  // preferred width clamped
    EXPECT_EQ(Items[2].Bounds, (TRect{40, 25, 150, 100}));   // Client fills regardless
    EXPECT_EQ(Items[3].Bounds, (TRect{60, 30, 93, 42}));     // both dimensions
    EXPECT_EQ(Items[4].Bounds, (TRect{60, 50, 61, 62}));     // width held by two anchors
}

TEST(AlignTest, ConstraintsClampAlignedItemsOnTheirOwnSide) {
    std::vector<TLayoutItem> Items{
        Aligned(TAlign::Top, {0, 0, 0, 10}),
        Aligned(TAlign::Right, {0, 0, 20, 0}),
        Aligned(TAlign::Bottom, {0, 0, 0, 5}),
        Aligned(TAlign::Client, {}),
    };
    Items[0].Constraints.MaxWidth = 100;
    Items[1].Constraints.MaxHeight = 50;
    Items[2].Constraints.MinHeight = 12;
    Items[3].Constraints = {.MinWidth = 600, .MaxWidth = 400, .MaxHeight = 30};
    // Each aligned item is clamped without leaving its side. Top is cut to 100 from the left,
    // Bottom grows to 12 upward from 200, and Right is cut to 50 from the top of its band at 10.
    // Client gets MinWidth 600 over MaxWidth 400 and the 280 of room, and MaxHeight 30 gives
    // 10..40.
    ArrangeChildren({300, 200}, {}, Items);
    EXPECT_EQ(Items[0].Bounds, (TRect{0, 0, 100, 10}));
    EXPECT_EQ(Items[2].Bounds, (TRect{0, 188, 300, 200}));  // grown to its minimum, still on the bottom
    EXPECT_EQ(Items[1].Bounds, (TRect{280, 10, 300, 60}));  // still against the right edge
    EXPECT_EQ(Items[3].Bounds, (TRect{0, 10, 600, 40}));    // the minimum beats the maximum and the room
}

// One row of the anchor table: the anchors, the parent size to arrange in, and the bounds expected
// there.
struct TAnchorCase {
    const char* Name;
    TAnchors Anchors;
    TSize Parent;
    TRect Expected;
};

TEST(AnchorTest, ResizingTheParentKeepsTheAnchoredDistancesAndReturnsExactly) {
    // Placed at (40, 20) 60 x 30 in a 200 x 100 parent: 100 from the right, 50 from the bottom,
    // centre at (70, 35).
    using enum TAnchor;
    // Anchored sides keep their pixel distance. If the far side would cross the near one, the
    // width clamps to 0: at 120, right 20 would sit left of 40. A free axis keeps its centre at
    // the same proportion: 70 of 200 is 0.35, so at 300 the centre is 105 and the left 75. At 400
    // x 200 with no anchors, centres 140 and 70 give 110..170 and 55..85.
    const TAnchorCase Cases[] = {
        {"left top, grow", Left | Top, {300, 160}, {40, 20, 100, 50}},
        {"left top, shrink", Left | Top, {100, 50}, {40, 20, 100, 50}},
        {"left right, grow", Left | Right | Top, {300, 100}, {40, 20, 200, 50}},
        {"left right, shrink", Left | Right | Top, {150, 100}, {40, 20, 50, 50}},
        {"left right, shrink past zero", Left | Right | Top, {120, 100}, {40, 20, 40, 50}},
        {"right, grow", Right | Top, {300, 100}, {140, 20, 200, 50}},
        {"right, shrink", Right | Top, {180, 100}, {20, 20, 80, 50}},
        {"neither horizontal, grow", TAnchors(Top), {300, 100}, {75, 20, 135, 50}},
        {"neither horizontal, shrink", TAnchors(Top), {100, 100}, {5, 20, 65, 50}},
        {"top bottom, grow", Left | Top | Bottom, {200, 160}, {40, 20, 100, 110}},
        {"top bottom, shrink", Left | Top | Bottom, {200, 80}, {40, 20, 100, 30}},
        {"bottom, grow", Left | Bottom, {200, 160}, {40, 80, 100, 110}},
        {"bottom, shrink", Left | Bottom, {200, 80}, {40, 0, 100, 30}},
        {"neither vertical, grow", TAnchors(Left), {200, 200}, {40, 55, 100, 85}},
        {"neither vertical, shrink", TAnchors(Left), {200, 60}, {40, 6, 100, 36}},
        {"all four", Left | Top | Right | Bottom, {300, 160}, {40, 20, 200, 110}},
        {"right bottom", Right | Bottom, {250, 130}, {90, 50, 150, 80}},
        {"none", TAnchors{}, {400, 200}, {110, 55, 170, 85}},
    };
    for (const TAnchorCase& C : Cases) {
        std::vector<TLayoutItem> Items(1);
        Items[0].Anchors = C.Anchors;
        // SetBounds records the bounds together with the 200 x 100 parent they were set in, as the
        // basis each later arrangement works from.
        Items[0].SetBounds({40, 20, 100, 50}, {200, 100});
        ArrangeChildren(C.Parent, {}, Items);
        EXPECT_EQ(Items[0].Bounds, C.Expected) << C.Name;
        // Returning to the design size gives back the exact rectangle, so each arrangement works
        // from the basis and not from the previous result.
        ArrangeChildren({200, 100}, {}, Items);
        EXPECT_EQ(Items[0].Bounds, (TRect{40, 20, 100, 50})) << C.Name << ", back";
    }
}

TEST(AnchorTest, ConstraintsOnAStretchedItemDoNotShiftItsBasis) {
    std::vector<TLayoutItem> Items(1);
    Items[0].Anchors = TAnchor::Left | TAnchor::Right | TAnchor::Top;
    Items[0].Constraints.MinWidth = 30;
    Items[0].SetBounds({40, 20, 100, 50}, {200, 100});
    // At width 100, keeping 100 from the right would give 40..0; MinWidth lifts it to 30 from the
    // left. The next arrangement at 200 gives back 40..100, so the clamped result did not become
    // the basis.
    ArrangeChildren({100, 100}, {}, Items);
    EXPECT_EQ(Items[0].Bounds, (TRect{40, 20, 70, 50}));
    ArrangeChildren({200, 100}, {}, Items);
    EXPECT_EQ(Items[0].Bounds, (TRect{40, 20, 100, 50}));
}

TEST(AnchorTest, TheBasisIsTakenWhenTheProgramPlacesTheItemOrFirstArrangesIt) {
    TLayoutItem Moved;
    Moved.Anchors = TAnchor::Right | TAnchor::Top;
    Moved.SetBounds({40, 20, 100, 50}, {200, 100});
    Moved.SetBounds({10, 0, 30, 10}, {200, 100});  // the last placement counts
    std::vector<TLayoutItem> Items{Moved};
    // The second placement is 170 from the right of 200, so at 300 it lands at 110..130.
    ArrangeChildren({300, 100}, {}, Items);
    EXPECT_EQ(Items[0].Bounds, (TRect{110, 0, 130, 10}));

    // Never placed: the first arrangement is its basis.
    std::vector<TLayoutItem> Fresh{Sized({20, 10})};
    Fresh[0].Anchors = TAnchor::Right | TAnchor::Bottom;
    // The first arrangement in 50 x 40 records 30 to the right and 30 to the bottom; at 80 x 60
    // those give 30..50 and 20..30.
    ArrangeChildren({50, 40}, {}, Fresh);
    ArrangeChildren({80, 60}, {}, Fresh);
    EXPECT_EQ(Fresh[0].Bounds, (TRect{30, 20, 50, 30}));

    // Aligned until now: anchored from where alignment last put it.
    std::vector<TLayoutItem> WasTop{Aligned(TAlign::Top, {0, 0, 0, 20})};
    WasTop[0].Anchors = TAnchor::Left | TAnchor::Right | TAnchor::Top;
    ArrangeChildren({100, 100}, {}, WasTop);
    WasTop[0].SetBounds(WasTop[0].Bounds, {100, 100});  // a stale basis from before it was aligned
    // While Align is Top, arranging drops the basis, so the stale SetBounds above leaves no trace.
    ArrangeChildren({150, 100}, {}, WasTop);
    EXPECT_FALSE(WasTop[0].AnchorBasis.Valid);
    WasTop[0].Align = TAlign::None;
    // Now unaligned, this arrangement takes the 0..150 bounds that alignment left as its basis, 0
    // from each side, so at 250 it stretches to 250.
    ArrangeChildren({150, 100}, {}, WasTop);
    ArrangeChildren({250, 100}, {}, WasTop);
    EXPECT_EQ(WasTop[0].Bounds, (TRect{0, 0, 250, 20}));

    // A basis taken in an empty parent has no proportion: the centre moves by half the growth.
    std::vector<TLayoutItem> Centred{Sized({20, 10})};
    // No anchors and a 0 x 0 parent: the 20 x 10 item's centre (10, 5) moves by half of 100 x 50,
    // to (60, 30).
    Centred[0].SetAnchors({}, {0, 0});
    ArrangeChildren({100, 50}, {}, Centred);
    EXPECT_EQ(Centred[0].Bounds, (TRect{50, 25, 70, 35}));
}

TEST(PreferredSizeTest, AlignedItemsNestAsTheyAreArrangedWithSpacingAndPadding) {
    std::vector<TLayoutItem> Items{
        Aligned(TAlign::Top, {0, 0, 500, 20}, {.Bottom = 2}),  // its width is not a need
        AutoSized(TAlign::Bottom, {120, 30}),
        Aligned(TAlign::Left, {0, 0, 40, 0}, {.Right = 3}),
        AutoSized(TAlign::Client, {50, 60}),
        Aligned(TAlign::Right, {0, 0, 70, 900}),
    };
    Items[3].Spacing.Around = 1;
    Items[4].Visible = false;
    const TPadding Padding{5, 5, 5, 5};
    // Width: max(bottom 120, left 43 + client 52) + 10; height: 22 + 30 + client 62 + 10.
    EXPECT_EQ(PreferredClientSize(Padding, Items), (TSize{130, 124}));

    // Arranged in exactly the size it asked for, Client gets 130 - 10 - 43 - 2 = 75 wide and 124 -
    // 10 - 22 - 30 - 2 = 60 tall, while Bottom keeps its full 120.
    ArrangeChildren({130, 124}, Padding, Items);
    EXPECT_EQ(Items[3].Bounds.Size(), (TSize{75, 60}));
    EXPECT_EQ(Items[1].Bounds.Width(), 120);
    // With no items the need is only the padding, 5 + 5 on each axis.
    EXPECT_EQ(PreferredClientSize({}, {}), (TSize{0, 0}));
    EXPECT_EQ(PreferredClientSize(Padding, {}), (TSize{10, 10}));
}

TEST(PreferredSizeTest, UnalignedItemsNeedTheirPlaceAndTheirAnchoredDistances) {
    const TPadding Padding{5, 5, 5, 5};
    TLayoutItem Fixed = Sized({50, 10}, {.Right = 4});
    Fixed.Bounds = Fixed.Bounds.Offset(100, 100);
    // Measured from the client origin: 100 + 50 + spacing 4 + padding 5 = 159 wide, and 100 + 10 +
    // 5 = 115 tall.
    EXPECT_EQ(PreferredClientSize(Padding, std::span(&Fixed, 1)), (TSize{159, 115}));

    // 20 from the right edge; its left side is free, so it needs only the padding and spacing there.
    TLayoutItem RightAnchored = Sized({30, 10}, {.Left = 2});
    RightAnchored.Anchors = TAnchor::Right | TAnchor::Top;
    RightAnchored.SetBounds({150, 10, 180, 20}, {200, 100});
    // Stretched: the size it was placed with, which here is its design parent's width.
    TLayoutItem Stretched;
    Stretched.Anchors = TAnchor::Left | TAnchor::Right | TAnchor::Top;
    Stretched.SetBounds({10, 30, 190, 40}, {200, 100});
    std::vector<TLayoutItem> Items{RightAnchored};
    // Padding 5 + Left spacing 2 + width 30 + 20 to the right edge = 57.
    EXPECT_EQ(PreferredClientSize(Padding, Items).Width, 57);
    Items.push_back(Stretched);
    // The stretched item needs 10 + 180 + 10 = 200, which is more than 57.
    EXPECT_EQ(PreferredClientSize(Padding, Items).Width, 200);

    Items[1].AutoSize = true;
    Items[1].PreferredSize = {60, 10};
    const TSize Need = PreferredClientSize(Padding, Items);
    // With AutoSize its preferred 60 replaces the placed 180: 10 + 60 + 10 = 80.
    EXPECT_EQ(Need.Width, 80);
    ArrangeChildren(Need, Padding, Items);
    // Arranged at 80, the stretched item spans 10..70, and the right-anchored one keeps 20 from
    // the right at 30..60.
    EXPECT_EQ(Items[1].Bounds, (TRect{10, 30, 70, 40}));
    EXPECT_EQ(Items[0].Bounds, (TRect{30, 10, 60, 20}));
}

TEST(FlowTest, RowsWrapWhenTheNextItemWithItsSpacingWouldCrossTheEdge) {
    std::vector<TLayoutItem> Items{Sized({40, 10}, {.Right = 5}), Sized({40, 10}, {.Right = 5}),
                                   Sized({40, 10}, {.Right = 5}), Sized({30, 20}), Sized({9, 9})};
    Items[4].Visible = false;
    Items[4].Bounds = {1, 1, 2, 2};
    // Row 1 holds 0..40 and 45..85. Item 2 would run from 90 to 130, past 100, so it wraps to y
    // 10. The width 90 includes item 1's trailing spacing, and the height 30 comes from item 3's
    // 20 in row 2. The invisible item is skipped and keeps its bounds.
    EXPECT_EQ(FlowLayout({100, 100}, {}, {}, Items), (TSize{90, 30}));
    EXPECT_EQ(Items[0].Bounds, (TRect{0, 0, 40, 10}));
    EXPECT_EQ(Items[1].Bounds, (TRect{45, 0, 85, 10}));
    EXPECT_EQ(Items[2].Bounds, (TRect{0, 10, 40, 20}));
    EXPECT_EQ(Items[3].Bounds, (TRect{45, 10, 75, 30}));
    EXPECT_EQ(Items[4].Bounds, (TRect{1, 1, 2, 2}));

    // Without wrapping all four share one row: 45 + 45 + 45 + 30 = 165, plus 2 + 4 across, is 171;
    // 20 plus 3 + 5 down is 28.
    EXPECT_EQ(FlowPreferredClientSize({100, 100}, {2, 3, 4, 5}, {.AutoWrap = false}, Items), (TSize{171, 28}));
    EXPECT_EQ(Items[3].Bounds, (TRect{45, 10, 75, 30}));  // only measured

    // An item wider than the room gets a row of its own rather than an empty row before it.
    std::vector<TLayoutItem> Wide{Sized({150, 10}), Sized({10, 10})};
    // The 150-wide item starts the first row although it overflows, and the next item wraps below
    // it.
    EXPECT_EQ(FlowLayout({100, 100}, {}, {}, Wide), (TSize{150, 20}));
    EXPECT_EQ(Wide[0].Bounds, (TRect{0, 0, 150, 10}));
    EXPECT_EQ(Wide[1].Bounds, (TRect{0, 10, 10, 20}));
}

TEST(FlowTest, ARightToLeftRowPutsTheFirstItemAtTheRightEdgeAndKeepsLeftSpacingOnTheLeft) {
    // Cancel then OK then a later button, each 94 x 31 with 18 on its left: OK stands left of Cancel.
    std::vector<TLayoutItem> Buttons(3, Sized({94, 31}, {.Left = 18}));
    // Each right edge is the previous left minus the 18 spacing: 400, 288, 176. The need runs from
    // 82 and counts the leftmost spacing: 400 - 82 + 18 = 336.
    const TSize Need = FlowLayout({400, 31}, {}, {.Style = TFlowStyle::RightLeftTopBottom}, Buttons);
    EXPECT_EQ(Buttons[0].Bounds, (TRect{306, 0, 400, 31}));
    EXPECT_EQ(Buttons[1].Bounds, (TRect{194, 0, 288, 31}));
    EXPECT_EQ(Buttons[2].Bounds, (TRect{82, 0, 176, 31}));
    EXPECT_EQ(Need, (TSize{336, 31}));
}

TEST(FlowTest, EveryStyleMirrorsTheSameFlow) {
    // Three 40 x 40 items in 100 x 100: two fit in a row or a column.
    struct TCase {
        TFlowStyle Style;
        TPoint First, Second, Third;
    };
    using enum TFlowStyle;
    const TCase Cases[] = {
        {LeftRightTopBottom, {0, 0}, {40, 0}, {0, 40}},   {RightLeftTopBottom, {60, 0}, {20, 0}, {60, 40}},
        {LeftRightBottomTop, {0, 60}, {40, 60}, {0, 20}}, {RightLeftBottomTop, {60, 60}, {20, 60}, {60, 20}},
        {TopBottomLeftRight, {0, 0}, {0, 40}, {40, 0}},   {BottomTopLeftRight, {0, 60}, {0, 20}, {40, 60}},
        {TopBottomRightLeft, {60, 0}, {60, 40}, {20, 0}}, {BottomTopRightLeft, {60, 60}, {60, 20}, {20, 60}},
    };
    for (const TCase& C : Cases) {
        std::vector<TLayoutItem> Items(3, Sized({40, 40}));
        // A third 40 would end at 120, past 100, so every style wraps after two; mirrored sides
        // start at 100 - 40 = 60 and step 40 back.
        EXPECT_EQ(FlowLayout({100, 100}, {}, {.Style = C.Style}, Items), (TSize{80, 80}));
        EXPECT_EQ(Items[0].Bounds.TopLeft(), C.First) << static_cast<int>(C.Style);
        EXPECT_EQ(Items[1].Bounds.TopLeft(), C.Second) << static_cast<int>(C.Style);
        EXPECT_EQ(Items[2].Bounds.TopLeft(), C.Third) << static_cast<int>(C.Style);
    }
}

TEST(FlowTest, ColumnsUsePaddingAndAutoSizeClampedByConstraints) {
    std::vector<TLayoutItem> Items{Sized({10, 10}, {.Bottom = 5}), Sized({10, 10}, {.Bottom = 5}),
                                   Sized({10, 10}, {.Bottom = 5})};
    Items[1].AutoSize = true;
    Items[1].PreferredSize = {30, 100};
    Items[1].Constraints.MaxHeight = 10;
    // The column runs from top 4 to 40 - 6 = 34. Item 0 sits at 4..14, and item 1 at 19, capped to
    // 10 tall but 30 wide. Item 2 would end at 44, past 34, so it starts a column at 3 + 30 = 33.
    // The need is 43 by 4 + 10 + 5 + 10 + 5 + 6 = 40.
    const TSize Need = FlowLayout({100, 40}, {3, 4, 0, 6}, {.Style = TFlowStyle::TopBottomLeftRight}, Items);
    EXPECT_EQ(Items[0].Bounds, (TRect{3, 4, 13, 14}));
    EXPECT_EQ(Items[1].Bounds, (TRect{3, 19, 33, 29}));
    EXPECT_EQ(Items[2].Bounds, (TRect{33, 4, 43, 14}));
    EXPECT_EQ(Need, (TSize{43, 40}));
}

TEST(ScaleTest, ScaleBetweenRoundsLikeScaleDipAndLimitsStayLimits) {
    for (int Dpi : {96, 120, 144, 192})
        for (int V = -20; V <= 20; ++V)
            EXPECT_EQ(ScaleBetween(V, DefaultDpi, Dpi), ScaleDip(V, Dpi)) << V << "@" << Dpi;
    TLayoutItem It;
    It.Constraints = {.MinWidth = 0, .MaxWidth = 1};
    // Going from 240 to 96 dpi multiplies lengths by 0.4.
    const TLayoutItem Small = ScaleLayoutItem(It, 240, 96);
    EXPECT_EQ(Small.Constraints.MinWidth, 0);  // none stays none
    EXPECT_EQ(Small.Constraints.MaxWidth, 1);  // 0.4 would have become "none"
}

TEST(ScaleTest, AScaledFormAbutsAndFillsItsPixelClientAtEveryDpi) {
    // Design at 96 dpi: a 300 x 200 client, padding 7, a toolbar, two side-by-side panels, a client
    // area and an unaligned button 25 from the right and 27 from the bottom.
    std::vector<TLayoutItem> Design{
        Aligned(TAlign::Top, {0, 0, 0, 23}, {.Bottom = 3}),
        Aligned(TAlign::Left, {0, 0, 33, 0}),
        Aligned(TAlign::Left, {33, 0, 66, 0}),
        Aligned(TAlign::Client, {}, {.Around = 5}),
    };
    TLayoutItem Button;
    Button.Anchors = TAnchor::Right | TAnchor::Bottom;
    Button.Constraints.MinWidth = 75;
    Button.SetBounds({200, 150, 275, 173}, {300, 200});
    Design.push_back(Button);
    const TPadding DesignPadding{7, 7, 7, 7};
    // One arrangement gives each aligned item its design bounds before scaling.
    ArrangeChildren({300, 200}, DesignPadding, Design);

    for (int Dpi : {96, 120, 144, 192}) {
        const std::string At = std::to_string(Dpi) + " dpi";
        std::vector<TLayoutItem> Items;
        for (const TLayoutItem& It : Design) Items.push_back(ScaleLayoutItem(It, DefaultDpi, Dpi));
        // Panels designed at 0..33 and 33..66 must still share an edge after rounding.
        EXPECT_EQ(Items[1].Bounds.Right, Items[2].Bounds.Left) << At;  // scaled edges abut

        const TPadding Padding = ScalePadding(DesignPadding, DefaultDpi, Dpi);
        const int Pad = ScaleDip(7, Dpi), Around = ScaleDip(5, Dpi);
        // The user then resizes to a pixel size that no DIP size scales to exactly.
        for (const TSize Client :
             {ScaleDip(TSize{300, 200}, Dpi), TSize{ScaleDip(300, Dpi) + 37, ScaleDip(200, Dpi) + 1}}) {
            ArrangeChildren(Client, Padding, Items);
            EXPECT_EQ(Items[0].Bounds.Right, Client.Width - Pad) << At;
            EXPECT_EQ(Items[1].Bounds.Right, Items[2].Bounds.Left) << At;
            EXPECT_EQ(Items[3].Bounds.Left, Items[2].Bounds.Right + Around) << At;
            EXPECT_EQ(Items[3].Bounds.Right, Client.Width - Pad - Around) << At;
            EXPECT_EQ(Items[3].Bounds.Bottom, Client.Height - Pad - Around) << At;
            // The button keeps its scaled design distances to the right and bottom, and its
            // MinWidth of 75 scales with it.
            EXPECT_EQ(Client.Width - Items[4].Bounds.Right, ScaleDip(300, Dpi) - ScaleDip(275, Dpi)) << At;
            EXPECT_EQ(Client.Height - Items[4].Bounds.Bottom, ScaleDip(200, Dpi) - ScaleDip(173, Dpi)) << At;
            EXPECT_EQ(Items[4].Bounds.Width(), ScaleDip(75, Dpi)) << At;
        }
        // Scaling up and back returns every length unchanged.
        for (size_t I = 0; I < Design.size(); ++I) {
            // Scaling up and back must reproduce bounds, spacing, constraints and the anchor basis
            // exactly.
            const TLayoutItem Back = ScaleLayoutItem(ScaleLayoutItem(Design[I], DefaultDpi, Dpi), Dpi, DefaultDpi);
            EXPECT_EQ(Back.Bounds, Design[I].Bounds) << At << ", item " << I;
            EXPECT_EQ(Back.Spacing, Design[I].Spacing) << At << ", item " << I;
            EXPECT_EQ(Back.Constraints, Design[I].Constraints) << At << ", item " << I;
            EXPECT_EQ(Back.AnchorBasis, Design[I].AnchorBasis) << At << ", item " << I;
        }
    }
}

TEST(PathologicalTest, NoParentSizeOrCrowdProducesANegativeSize) {
    std::vector<TLayoutItem> Crowd;
    for (int I = 0; I < 10; ++I)
        for (TAlign A : {TAlign::Top, TAlign::Bottom, TAlign::Left, TAlign::Right, TAlign::Client})
            Crowd.push_back(Aligned(A, {0, 0, 15, 15}, {.Around = 3}));
    TLayoutItem Stretched;
    Stretched.Anchors = TAnchor::Left | TAnchor::Right | TAnchor::Top | TAnchor::Bottom;
    Stretched.SetBounds({10, 10, 90, 90}, {100, 100});
    Crowd.push_back(Stretched);
    TLayoutItem Inverted = Sized({5, 5});
    Inverted.Bounds = {20, 20, 10, 10};
    Crowd.push_back(Inverted);
    TLayoutItem NegativePreferred = AutoSized(TAlign::Top, {-5, -5});
    Crowd.push_back(NegativePreferred);

    // The parent sizes cover zero, a single pixel, smaller than the padding, and negative, each
    // with and without padding.
    for (const TSize Parent : {TSize{0, 0}, TSize{1, 1}, TSize{10, 5}, TSize{-10, -10}}) {
        for (const TPadding Padding : {TPadding{}, TPadding{8, 8, 8, 8}}) {
            const std::string At = std::to_string(Parent.Width) + "x" + std::to_string(Parent.Height) + " pad " +
                                   std::to_string(Padding.Left);
            // Each case gets a fresh copy because arranging rewrites the items.
            auto Items = Crowd;
            ArrangeChildren(Parent, Padding, Items);
            ExpectNoNegativeSize(Items, At);
            FlowLayout(Parent, Padding, {}, Items);
            ExpectNoNegativeSize(Items, At + ", flow");
            const TSize Need = PreferredClientSize(Padding, Crowd);
            EXPECT_GE(Need.Width, 0) << At;
            EXPECT_GE(Need.Height, 0) << At;
        }
    }
    // With no room at all each item still gets a row of its own, in order.
    std::vector<TLayoutItem> Flow(3, Sized({10, 4}));
    // In a 0-wide row each 10 x 4 item overflows, so each takes a row of its own: 0-4, 4-8, 8-12.
    EXPECT_EQ(FlowLayout({0, 0}, {}, {}, Flow), (TSize{10, 12}));
    EXPECT_EQ(Flow[2].Bounds, (TRect{0, 8, 10, 12}));
}

}  // namespace
}  // namespace kovalix::ui
