// The taskbar list under wine, over taskbar windows of this process: both taskbar classes are listed
// with their monitor, a class that differs only in letter case is not, and the lookup by monitor
// finds the right one.
#include <gtest/gtest.h>

#include <vector>

#include "shell/multimon_tray.h"

namespace kovalix {
namespace {

HWND MakeWindow(const wchar_t* ClassName, RECT R) {
    WNDCLASSW Class{};
    Class.lpfnWndProc = DefWindowProcW;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.lpszClassName = ClassName;
    RegisterClassW(&Class);
    return CreateWindowExW(WS_EX_TOOLWINDOW, ClassName, L"", WS_POPUP | WS_VISIBLE, R.left, R.top, R.right - R.left,
                           R.bottom - R.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Ours among what the list holds (wine's own hidden taskbar, in another process, may be there too).
std::vector<const TTaskbarLayoutItem*> Ours(TMultimonTray& Tray, const std::vector<HWND>& Windows) {
    std::vector<const TTaskbarLayoutItem*> Found;
    for (std::size_t I = 0; I < Tray.Count(); ++I)
        for (HWND W : Windows)
            if (Tray.Item(I).Handle == reinterpret_cast<uintptr_t>(W)) Found.push_back(&Tray.Item(I));
    return Found;
}

TEST(MultimonTrayTest, BothTaskbarClassesAreListedAndACaseVariantIsNot) {
    // Class names are case-insensitive within a process: the variant goes before the real ones come.
    HWND Variant = MakeWindow(L"SHELL_TRAYWND", {0, 0, 300, 30});
    ASSERT_NE(Variant, nullptr);
    TMultimonTray Tray;
    EXPECT_TRUE(Ours(Tray, {Variant}).empty()) << "a case variant is no taskbar";
    DestroyWindow(Variant);
    UnregisterClassW(L"SHELL_TRAYWND", GetModuleHandleW(nullptr));

    HWND Primary = MakeWindow(L"Shell_TrayWnd", {0, 738, 1024, 768});
    HWND Secondary = MakeWindow(L"Shell_SecondaryTrayWnd", {0, 0, 1024, 30});
    ASSERT_NE(Primary, nullptr);
    ASSERT_NE(Secondary, nullptr);
    Tray.Refresh();
    Tray.LockShared();
    const auto Found = Ours(Tray, {Primary, Secondary});
    ASSERT_EQ(Found.size(), 2u);
    for (const TTaskbarLayoutItem* Item : Found) {
        EXPECT_FALSE(Item->Monitor.empty());
        if (Item->Handle == reinterpret_cast<uintptr_t>(Primary)) {
            EXPECT_TRUE(Item->Primary);
            EXPECT_EQ(Item->Rect, (ui::TRect{0, 738, 1024, 768}));
        } else {
            EXPECT_FALSE(Item->Primary);
            EXPECT_EQ(Item->Rect, (ui::TRect{0, 0, 1024, 30}));
        }
    }
    // Wine sees one monitor: its name finds the first item there; an unknown name the first primary.
    const TTaskbarLayoutItem* ByName = Tray.FindByMonitor(Found[0]->Monitor);
    ASSERT_NE(ByName, nullptr);
    EXPECT_EQ(ByName->Monitor, Found[0]->Monitor);
    const TTaskbarLayoutItem* Fallback = Tray.FindByMonitor("\\\\.\\NO-SUCH-DISPLAY");
    ASSERT_NE(Fallback, nullptr);
    EXPECT_TRUE(Fallback->Primary);
    Tray.UnlockShared();

    ui::TRect Taskbar, Monitor;
    FindMonitorTaskbar("\\\\.\\NO-SUCH-DISPLAY", Taskbar, Monitor);
    EXPECT_GT(Monitor.Width(), 0);
    DestroyWindow(Primary);
    DestroyWindow(Secondary);
    // Gone windows leave the list at the next refresh.
    Tray.Refresh();
    Tray.LockShared();
    EXPECT_TRUE(Ours(Tray, {Primary, Secondary}).empty());
    Tray.UnlockShared();
    FreeMultimonTray();
}

}  // namespace
}  // namespace kovalix
