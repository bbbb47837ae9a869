/*
 * Decides from plain data which windows are taskbars, orders them and picks one by monitor. On
 * Windows 11 it also turns the four edge buttons read through UI Automation into free x ranges at
 * the left and right. A range is usable only when IsValidGap accepts it.
 */
#include "shell/taskbar_layout_rules.h"

#include <algorithm>

#include "base/ascii.h"

namespace kovalix {

namespace {

bool StartsWithAscii(std::string_view Text, std::string_view Prefix) {
    // A text shorter than the prefix never matches; only its first Prefix.size() characters are
    // compared, ignoring ASCII case.
    return Text.size() >= Prefix.size() && SameAsciiText(Text.substr(0, Prefix.size()), Prefix);
}

}  // namespace

bool IsTaskbarClass(std::wstring_view ClassName) {
    return IsPrimaryTaskbarClass(ClassName) || ClassName == L"Shell_SecondaryTrayWnd";
}

bool IsPrimaryTaskbarClass(std::wstring_view ClassName) { return ClassName == L"Shell_TrayWnd"; }

void SortTaskbars(std::vector<TTaskbarLayoutItem>& Items) {
    std::stable_sort(Items.begin(), Items.end(),
                     [](const TTaskbarLayoutItem& A, const TTaskbarLayoutItem& B) { return A.Monitor < B.Monitor; });
}

// An exact, case-sensitive name match wins even over a primary taskbar; an empty list gives null.
const TTaskbarLayoutItem* FindByMonitor(const std::vector<TTaskbarLayoutItem>& Items, const std::string& Name) {
    for (const TTaskbarLayoutItem& Item : Items)
        if (Item.Monitor == Name) return &Item;
    for (const TTaskbarLayoutItem& Item : Items)
        if (Item.Primary) return &Item;
    return nullptr;
}

TButtonKind ClassifyTaskbarButton(std::string_view AutomationId) {
    if (SameAsciiText(AutomationId, "StartButton")) return TButtonKind::bkStart;
    if (SameAsciiText(AutomationId, "WidgetsButton")) return TButtonKind::bkWidgets;
    if (StartsWithAscii(AutomationId, "Appid:") || StartsWithAscii(AutomationId, "Window:")) return TButtonKind::bkApp;
    return TButtonKind::bkOther;
}

// Either end at 0 means no gap, so room starting at screen x 0 is rejected as well.
bool IsValidGap(const TTaskbarGap& Gap) { return Gap.Start != 0 && Gap.End != 0 && Gap.Start < Gap.End; }

TTaskbarGap LeftGap(const TTaskbarButtons& Buttons, const ui::TRect& Taskbar) {
    if (Buttons[0].Kind == TButtonKind::bkWidgets && Buttons[1].Kind == TButtonKind::bkStart)
        return {Buttons[0].Rect.Right, Buttons[1].Rect.Left};
    if (Buttons[0].Kind == TButtonKind::bkStart && Buttons[0].Rect.Left > Taskbar.Left)
        return {Taskbar.Left + 10, Buttons[0].Rect.Left};
    return {};
}

TTaskbarGap RightGap(const TTaskbarButtons& Buttons, const ui::TRect& Tray) {
    if (Buttons[2].Kind == TButtonKind::bkApp && Buttons[3].Kind == TButtonKind::bkWidgets)
        return {Buttons[2].Rect.Right, Buttons[3].Rect.Left};
    if (Buttons[3].Kind == TButtonKind::bkApp) return {Buttons[3].Rect.Right, Tray.Left};
    return {};
}

}  // namespace kovalix
