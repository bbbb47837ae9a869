#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "ui/geometry.h"

namespace kovalix {

// No taskbar on the chosen monitor and no primary one.
class ETaskbarException : public Exception {
public:
    ETaskbarException() : Exception("Taskbar not found") {}
};

// The taskbar layout's window-free half: which windows are taskbars, their order and the lookup by
// monitor, and on Windows 11 the free room beside the Start button and after the last application
// button, computed from what UI Automation read.

// "Shell_TrayWnd" (primary) or "Shell_SecondaryTrayWnd", exactly: another letter case is no taskbar.
bool IsTaskbarClass(std::wstring_view ClassName);
bool IsPrimaryTaskbarClass(std::wstring_view ClassName);

// One taskbar window as the list keeps it. Handle is the window as a number, so the rules stay portable.
struct TTaskbarLayoutItem {
    ui::TRect Rect;
    bool Primary = false;
    uintptr_t Handle = 0;
    std::string Monitor;  // the monitor's device name
};

// Sorts by monitor name, byte-wise (a shorter name before a longer one it begins), keeping the order
// of the enumeration among equal names (wine lists its own hidden taskbar after the real one).
void SortTaskbars(std::vector<TTaskbarLayoutItem>& Items);
// The item on the monitor named Name; else the first primary one; else null.
const TTaskbarLayoutItem* FindByMonitor(const std::vector<TTaskbarLayoutItem>& Items, const std::string& Name);

enum class TButtonKind : uint8_t { bkOther, bkStart, bkWidgets, bkApp };
// By UI Automation id: "StartButton" and "WidgetsButton" (any case), "Appid:..." or "Window:..." (any
// case) an application's button.
TButtonKind ClassifyTaskbarButton(std::string_view AutomationId);

struct TTaskbarButton {
    TButtonKind Kind = TButtonKind::bkOther;
    ui::TRect Rect;
    bool operator==(const TTaskbarButton&) const = default;
};
// The first, second, second-to-last and last child of the taskbar frame.
using TTaskbarButtons = std::array<TTaskbarButton, 4>;

// Screen x coordinates of free room on the taskbar; (0, 0) is none.
struct TTaskbarGap {
    int32_t Start = 0, End = 0;
    bool operator==(const TTaskbarGap&) const = default;
};

bool IsValidGap(const TTaskbarGap& Gap);
// Between Widgets and Start at the left end; else before a Start button that is not at the taskbar's
// left edge (10 pixels in); else none.
TTaskbarGap LeftGap(const TTaskbarButtons& Buttons, const ui::TRect& Taskbar);
// Between the last application button and Widgets at the right end; else between the last application
// button and the notification area; else none.
TTaskbarGap RightGap(const TTaskbarButtons& Buttons, const ui::TRect& Tray);

}  // namespace kovalix
