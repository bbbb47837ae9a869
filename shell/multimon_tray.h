#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "shell/taskbar_layout_rules.h"

namespace kovalix {

// The taskbar windows, one item per taskbar with its rectangle and monitor, sorted by monitor name,
// behind a reader-writer lock: Refresh (any thread) takes it exclusively; every reader brackets Count,
// Item and FindByMonitor with LockShared/UnlockShared and keeps an item only while it holds the lock.
class TMultimonTray {
public:
    TMultimonTray();

    // Lists the top-level windows of the exact taskbar classes on a monitor. A window that goes while
    // it is read (the shell restarting) is left out; a failed enumeration raises EOSError and keeps the
    // list as it was.
    void Refresh();
    void LockShared() { AcquireSRWLockShared(&FLock); }
    void UnlockShared() { ReleaseSRWLockShared(&FLock); }
    std::size_t Count() const { return FItems.size(); }
    const TTaskbarLayoutItem& Item(std::size_t Index) const { return FItems[Index]; }
    const TTaskbarLayoutItem* FindByMonitor(const std::string& Name) const {
        return kovalix::FindByMonitor(FItems, Name);
    }

private:
    SRWLOCK FLock = SRWLOCK_INIT;
    std::vector<TTaskbarLayoutItem> FItems;
};

// Raises EOSError with the calling thread's last error: "What failed (code)".
[[noreturn]] void RaiseLastOSError(const char* What);

// The program's list, made (and refreshed) on first use; freed at exit after the taskbar meter.
TMultimonTray& MultimonTray();
void FreeMultimonTray();

// The taskbar of the TaskMonitor setting and its monitor, for the tray click popup; empty rectangles
// when none is listed.
void FindMonitorTaskbar(const std::string& MonitorName, ui::TRect& Taskbar, ui::TRect& Monitor);

}  // namespace kovalix
