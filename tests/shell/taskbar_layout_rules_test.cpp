// The taskbar layout's window-free half: taskbar classes, the order of the list and the lookup by
// monitor, button kinds, and the free gaps of Windows 11 layouts as one table over fake layouts.
#include "shell/taskbar_layout_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovalix {
namespace {

// Matching is exact and case-sensitive: a lower-case name or an added suffix is not a taskbar, and
// only Shell_TrayWnd counts as the primary.
TEST(TaskbarLayoutRulesTest, OnlyTheExactClassNamesAreTaskbars) {
    EXPECT_TRUE(IsTaskbarClass(L"Shell_TrayWnd"));
    EXPECT_TRUE(IsTaskbarClass(L"Shell_SecondaryTrayWnd"));
    EXPECT_FALSE(IsTaskbarClass(L"shell_traywnd"));
    EXPECT_FALSE(IsTaskbarClass(L"Shell_TrayWndX"));
    EXPECT_TRUE(IsPrimaryTaskbarClass(L"Shell_TrayWnd"));
    EXPECT_FALSE(IsPrimaryTaskbarClass(L"Shell_SecondaryTrayWnd"));
}

// Sorting by monitor name puts DISPLAY10 between DISPLAY1 and DISPLAY2, as a
// character-by-character comparison does, and leaves the two DISPLAY1 entries as handle 1 then 2.
// A lookup with an unknown or empty name falls back to the first primary in the sorted list,
// handle 1.
TEST(TaskbarLayoutRulesTest, TheListIsSortedByMonitorAndFoundByNameElseThePrimary) {
    std::vector<TTaskbarLayoutItem> Items = {
        {{1920, 1040, 3840, 1080}, false, 3, "\\\\.\\DISPLAY2"},
        {{0, 1040, 1920, 1080}, true, 1, "\\\\.\\DISPLAY1"},
        {{0, 0, 0, 0}, true, 2, "\\\\.\\DISPLAY1"},  // wine's own hidden taskbar, enumerated later
        {{0, 0, 10, 10}, false, 4, "\\\\.\\DISPLAY10"},
    };
    SortTaskbars(Items);
    std::vector<uintptr_t> Order;
    for (const TTaskbarLayoutItem& Item : Items) Order.push_back(Item.Handle);
    EXPECT_EQ(Order, (std::vector<uintptr_t>{1, 2, 4, 3}));
    ASSERT_NE(FindByMonitor(Items, "\\\\.\\DISPLAY2"), nullptr);
    EXPECT_EQ(FindByMonitor(Items, "\\\\.\\DISPLAY2")->Handle, 3u);
    EXPECT_EQ(FindByMonitor(Items, "\\\\.\\DISPLAY9")->Handle, 1u) << "no such monitor: the first primary";
    EXPECT_EQ(FindByMonitor(Items, "")->Handle, 1u);
    // With no primary to fall back to, an unmatched name gives nullptr, as does any name on an
    // empty list.
    const std::vector<TTaskbarLayoutItem> Secondary = {{{}, false, 7, "\\\\.\\DISPLAY2"}};
    EXPECT_EQ(FindByMonitor(Secondary, "\\\\.\\DISPLAY1"), nullptr);
    EXPECT_EQ(FindByMonitor({}, "x"), nullptr);
}

// The Start id matches in any case. An application needs the Appid: or window: prefix with its
// colon, so a bare Appid is bkOther.
TEST(TaskbarLayoutRulesTest, ButtonsAreClassifiedByTheirAutomationId) {
    EXPECT_EQ(ClassifyTaskbarButton("StartButton"), TButtonKind::bkStart);
    EXPECT_EQ(ClassifyTaskbarButton("startbutton"), TButtonKind::bkStart);
    EXPECT_EQ(ClassifyTaskbarButton("WidgetsButton"), TButtonKind::bkWidgets);
    EXPECT_EQ(ClassifyTaskbarButton("Appid:Microsoft.Edge"), TButtonKind::bkApp);
    EXPECT_EQ(ClassifyTaskbarButton("window:0x1234"), TButtonKind::bkApp);
    EXPECT_EQ(ClassifyTaskbarButton("Appid"), TButtonKind::bkOther);
    EXPECT_EQ(ClassifyTaskbarButton("SearchButton"), TButtonKind::bkOther);
}

// The left gap runs from the Widgets button's right edge, or else from 10, to Start's left edge,
// and is empty when Start sits at the taskbar's left. The right gap runs from the last application
// button's right edge to a Widgets button after it, or else to the tray's left edge, and is empty
// when the last button is neither.
TEST(TaskbarLayoutRulesTest, TheGapsOfEachLayout) {
    using K = TButtonKind;
    const ui::TRect Taskbar{0, 1032, 1920, 1080}, Tray{1700, 1032, 1920, 1080};
    const auto B = [](K Kind, int Left, int Right) { return TTaskbarButton{Kind, {Left, 1036, Right, 1076}}; };
    struct TCase {
        const char* Name;
        TTaskbarButtons Buttons;
        TTaskbarGap Left, Right;
    };
    const TCase Cases[] = {
        {"centred, Widgets at the far left",
         {B(K::bkWidgets, 0, 160), B(K::bkStart, 700, 744), B(K::bkApp, 1100, 1144), B(K::bkApp, 1150, 1194)},
         {160, 700},
         {1194, 1700}},
        {"centred without Widgets",
         {B(K::bkStart, 700, 744), B(K::bkOther, 750, 794), B(K::bkApp, 1100, 1144), B(K::bkApp, 1150, 1194)},
         {10, 700},
         {1194, 1700}},
        {"left-aligned",
         {B(K::bkStart, 0, 44), B(K::bkOther, 50, 94), B(K::bkApp, 300, 344), B(K::bkApp, 350, 394)},
         {},
         {394, 1700}},
        {"Widgets after the last application",
         {B(K::bkStart, 700, 744), B(K::bkOther, 750, 794), B(K::bkApp, 1100, 1144), B(K::bkWidgets, 1500, 1660)},
         {10, 700},
         {1144, 1500}},
        {"last button something else",
         {B(K::bkStart, 700, 744), B(K::bkOther, 750, 794), B(K::bkOther, 1100, 1144), B(K::bkOther, 1150, 1194)},
         {10, 700},
         {}},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(LeftGap(C.Buttons, Taskbar), C.Left) << C.Name;
        EXPECT_EQ(RightGap(C.Buttons, Tray), C.Right) << C.Name;
    }
    // A valid gap has a left edge above 0 and a right edge beyond it; equal edges, a zero edge or
    // an empty gap are invalid.
    EXPECT_TRUE(IsValidGap({10, 700}));
    EXPECT_FALSE(IsValidGap({700, 700}));
    EXPECT_FALSE(IsValidGap({0, 700}));
    EXPECT_FALSE(IsValidGap({10, 0}));
    EXPECT_FALSE(IsValidGap({800, 700}));
    EXPECT_FALSE(IsValidGap({}));
}

}  // namespace
}  // namespace kovalix
