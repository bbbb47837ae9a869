#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/common.h"
#include "shell/taskbar_layout_rules.h"

namespace kovalix {

// The taskbar a pass reads: its window as a number and whether it is the primary one.
struct TTaskbarTarget {
    uintptr_t Handle = 0;
    bool Primary = false;
};

// What one pass read of the taskbar: its window's rectangle, its notification area and the four
// buttons at the ends of its frame.
struct TTaskbarRead {
    ui::TRect TaskbarRect, TrayRect;
    TTaskbarButtons Buttons;
};

// The tracker's view of the system, used on its thread only (a fake one in tests). Every call may
// raise; the tracker contains what they raise.
class TAutomationBackend {
public:
    virtual ~TAutomationBackend() = default;
    // Whether this system has a taskbar to track (Windows 11); false ends the tracker at once.
    virtual bool Supported() = 0;
    // The thread's apartment and the automation objects; raising ends the tracker.
    virtual void Open() = 0;
    // Releases what Open made, on the same thread; also after a failed Open.
    virtual void Close() noexcept = 0;
    // Lists the taskbars again; true when at least one is known.
    virtual bool RefreshTaskbars() = 0;
    // The taskbar of the named monitor, else the primary one; raises ETaskbarException when none.
    virtual TTaskbarTarget FindTaskbar(const std::string& Monitor) = 0;
    // One read of Target; false when it has no taskbar frame (the pass changes nothing).
    virtual bool Read(const TTaskbarTarget& Target, TTaskbarRead& Out) = 0;
};

// Follows the layout of the chosen taskbar once a second on a thread of its own and works out the
// free room beside the Start button and after the last application button (Windows 11). OnReady runs
// exactly once on the UI thread: after the first pass, whether it read a layout or failed, or at the
// end of a thread that never made one; OnLayoutChange after each changed layout. Both are queued
// (never waited for) and dropped when the tracker is freed. Made and freed on the UI thread.
class TAutomation : public TWaitableThread {
public:
    // Starts the thread. Monitor: the TaskMonitor setting's device name at the start; IntervalMs: the
    // time between passes (tests shorten it).
    TAutomation(std::unique_ptr<TAutomationBackend> Backend, std::function<void()> OnReady, const std::string& Monitor,
                uint32_t IntervalMs = 1000);
    ~TAutomation() override;

    // Set right after construction; read on the UI thread only, when a queued change runs.
    std::function<void()> OnLayoutChange;

    // The monitor whose taskbar is read from the next pass on (the thread reads a copy under a lock).
    void SetMonitor(const std::string& Monitor);

    // A complete layout has been read at least once; it never becomes false again.
    bool Ready() const { return FReady.load(std::memory_order_acquire); }
    bool Primary() const { return FPrimary.load(std::memory_order_acquire); }
    ui::TRect TaskbarRect() const;
    ui::TRect TrayRect() const;
    // (0, 0) while not ready.
    TTaskbarGap LeftGap() const;
    TTaskbarGap RightGap() const;
    bool IsLeftGapValid() const { return IsValidGap(LeftGap()); }
    bool IsRightGapValid() const { return IsValidGap(RightGap()); }

protected:
    void Run() override;

private:
    void Pass();
    void QueueReady();
    std::string Monitor() const;

    std::unique_ptr<TAutomationBackend> FBackend;
    const uint32_t FIntervalMs;
    std::function<void()> FOnReady;
    std::atomic<bool> FReady{false};
    std::atomic<bool> FPrimary{false};
    bool FReadyQueued = false;  // the thread's own
    mutable std::mutex FLock;   // the layout and the monitor name
    ui::TRect FTaskbarRect, FTrayRect;
    TTaskbarButtons FButtons;
    std::string FMonitor;
};

}  // namespace kovalix
