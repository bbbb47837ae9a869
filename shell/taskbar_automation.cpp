#include "shell/taskbar_automation.h"

#include <utility>

#include "base/main_queue.h"

namespace kovalix {

TAutomation::TAutomation(std::unique_ptr<TAutomationBackend> Backend, std::function<void()> OnReady,
                         const std::string& Monitor, uint32_t IntervalMs)
    : FBackend(std::move(Backend)), FIntervalMs(IntervalMs), FOnReady(std::move(OnReady)), FMonitor(Monitor) {
    Start();
}

TAutomation::~TAutomation() {
    Shutdown();
    // A ready or layout call still queued would reach a freed owner.
    MainQueue().RemoveQueuedEvents(this);
}

void TAutomation::SetMonitor(const std::string& Monitor) {
    const std::lock_guard Guard(FLock);
    FMonitor = Monitor;
}

std::string TAutomation::Monitor() const {
    const std::lock_guard Guard(FLock);
    return FMonitor;
}

ui::TRect TAutomation::TaskbarRect() const {
    const std::lock_guard Guard(FLock);
    return FTaskbarRect;
}

ui::TRect TAutomation::TrayRect() const {
    const std::lock_guard Guard(FLock);
    return FTrayRect;
}

TTaskbarGap TAutomation::LeftGap() const {
    if (!Ready()) return {};
    const std::lock_guard Guard(FLock);
    return kovalix::LeftGap(FButtons, FTaskbarRect);
}

TTaskbarGap TAutomation::RightGap() const {
    if (!Ready()) return {};
    const std::lock_guard Guard(FLock);
    return kovalix::RightGap(FButtons, FTrayRect);
}

void TAutomation::QueueReady() {
    if (FReadyQueued) return;
    FReadyQueued = true;
    MainQueue().Queue(this, [this] {
        if (FOnReady) FOnReady();
    });
}

void TAutomation::Run() {
    try {
        if (FBackend->Supported()) {
            try {
                FBackend->Open();
                // No taskbar yet (the shell restarting): listed again each second. A window that goes
                // while it is listed must not end the tracker, so a failed listing is tried again too.
                bool Found = false;
                while (!Found) {
                    try {
                        Found = FBackend->RefreshTaskbars();
                    } catch (...) {
                        Found = false;
                    }
                    if (!Found && !Sleep(FIntervalMs)) break;
                }
                while (Found && !Terminated()) {
                    try {
                        Pass();
                    } catch (...) {
                        // The stored layout stays; the next pass tries again.
                    }
                    QueueReady();
                    if (!Sleep(FIntervalMs)) break;
                }
            } catch (...) {
                // The automation objects could not be made: the tracker never becomes ready.
            }
            FBackend->Close();
        }
    } catch (...) {}
    QueueReady();
}

void TAutomation::Pass() {
    const TTaskbarTarget Target = FBackend->FindTaskbar(Monitor());
    FPrimary.store(Target.Primary, std::memory_order_release);
    TTaskbarRead Read;
    if (!FBackend->Read(Target, Read)) {
        // No frame: the taskbar's rectangle is still kept for the left gap's margin.
        const std::lock_guard Guard(FLock);
        FTaskbarRect = Read.TaskbarRect;
        return;
    }
    bool Changed;
    {
        const std::lock_guard Guard(FLock);
        FTaskbarRect = Read.TaskbarRect;
        Changed = Read.TrayRect != FTrayRect || Read.Buttons != FButtons;
        if (Changed) {
            FTrayRect = Read.TrayRect;
            FButtons = Read.Buttons;
        }
    }
    if (!Changed) return;
    FReady.store(true, std::memory_order_release);
    QueueReady();
    MainQueue().Queue(this, [this] {
        if (OnLayoutChange) OnLayoutChange();
    });
}

}  // namespace kovalix
