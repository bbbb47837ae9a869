#include "shell/multimon_tray.h"

#include <memory>
#include <utility>

#include "base/utf.h"
#include "core/os_util.h"

namespace kovalix {

namespace {

ui::TRect ToRect(const RECT& R) { return {R.left, R.top, R.right, R.bottom}; }

BOOL CALLBACK CollectTaskbar(HWND Window, LPARAM Param) {
    auto& Items = *reinterpret_cast<std::vector<TTaskbarLayoutItem>*>(Param);
    wchar_t Class[257] = {};
    const int Length = GetClassNameW(Window, Class, 257);
    const std::wstring_view Name(Class, Length > 0 ? static_cast<std::size_t>(Length) : 0);
    if (!IsTaskbarClass(Name)) return TRUE;
    HMONITOR Monitor = MonitorFromWindow(Window, MONITOR_DEFAULTTONULL);
    // The wide record is 104 bytes; the 72 of the narrow one makes the call fail.
    MONITORINFOEXW Info{};
    Info.cbSize = sizeof Info;
    if (!Monitor || !GetMonitorInfoW(Monitor, &Info)) return TRUE;
    RECT R{};
    // Gone since it was listed (the shell restarting): left out, the next refresh finds the new one.
    if (!GetWindowRect(Window, &R)) return TRUE;
    Items.push_back({ToRect(R), IsPrimaryTaskbarClass(Name), reinterpret_cast<uintptr_t>(Window),
                     WideToUtf8(std::wstring_view(Info.szDevice, wcsnlen(Info.szDevice, CCHDEVICENAME)))});
    return TRUE;  // always the next window
}

std::unique_ptr<TMultimonTray>& Instance() {
    static std::unique_ptr<TMultimonTray> Tray;
    return Tray;
}

}  // namespace

TMultimonTray::TMultimonTray() { Refresh(); }

void TMultimonTray::Refresh() {
    // Built aside and swapped in: readers never see a half-built list, and a failure keeps the old one.
    std::vector<TTaskbarLayoutItem> Items;
    if (!EnumWindows(&CollectTaskbar, reinterpret_cast<LPARAM>(&Items))) {
        const DWORD Error = GetLastError();
        throw EOSError("Enumerating the windows failed (" + std::to_string(Error) + ")", Error);
    }
    SortTaskbars(Items);
    AcquireSRWLockExclusive(&FLock);
    FItems.swap(Items);
    ReleaseSRWLockExclusive(&FLock);
}

void RaiseLastOSError(const char* What) {
    const DWORD Error = GetLastError();
    throw EOSError(std::string(What) + " failed (" + std::to_string(Error) + ")", Error);
}

TMultimonTray& MultimonTray() {
    auto& Tray = Instance();
    if (!Tray) Tray = std::make_unique<TMultimonTray>();
    return *Tray;
}

void FreeMultimonTray() { Instance().reset(); }

void FindMonitorTaskbar(const std::string& MonitorName, ui::TRect& Taskbar, ui::TRect& Monitor) {
    TMultimonTray& Tray = MultimonTray();
    Tray.LockShared();
    const TTaskbarLayoutItem* Item = Tray.FindByMonitor(MonitorName);
    const HWND Window = Item ? reinterpret_cast<HWND>(Item->Handle) : nullptr;
    if (Item) Taskbar = Item->Rect;
    Tray.UnlockShared();
    MONITORINFO Info{};
    Info.cbSize = sizeof Info;
    if (Window && GetMonitorInfoW(MonitorFromWindow(Window, MONITOR_DEFAULTTONEAREST), &Info))
        Monitor = ToRect(Info.rcMonitor);
}

}  // namespace kovalix
