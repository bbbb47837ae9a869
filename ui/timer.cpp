#include "ui/timer.h"

#include <unordered_map>

#include "base/exception.h"
#include "ui/application.h"
#include "ui/window.h"

namespace kovalix::ui {

// One message-only window serves every timer; WM_TIMER's id finds the timer in the map, so a tick that
// was already queued when its timer died finds nothing.
struct TTimerWindow {
    static std::unordered_map<UINT_PTR, TTimer*>& Timers() {
        static std::unordered_map<UINT_PTR, TTimer*> Map;
        return Map;
    }

    static UINT_PTR NextId() {
        static UINT_PTR Id = 0;
        return ++Id;
    }

    static LRESULT CALLBACK Proc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L) {
        if (Msg == WM_TIMER) {
            auto It = Timers().find(static_cast<UINT_PTR>(W));
            if (It != Timers().end()) It->second->Tick();
            return 0;
        }
        return DefWindowProcW(Hwnd, Msg, W, L);
    }

    static HWND Handle() {
        static HWND Window = nullptr;
        if (Window) return Window;
        Window = CreateHelperWindow(L"KovalixUiTimers", Proc);
        if (!Window) throw Exception("Cannot create the timer window (error " + std::to_string(GetLastError()) + ")");
        return Window;
    }
};

TTimer::TTimer(TComponent* Owner) : TComponent(Owner), FId(TTimerWindow::NextId()) {
    TTimerWindow::Timers().emplace(FId, this);
    Apply();
}

TTimer::~TTimer() {
    if (FStarted) KillTimer(TTimerWindow::Handle(), FId);
    TTimerWindow::Timers().erase(FId);
}

void TTimer::SetInterval(unsigned Ms) {
    if (FIntervalMs == Ms) return;
    FIntervalMs = Ms;
    Apply();
}

void TTimer::SetEnabled(bool Value) {
    if (FEnabled == Value) return;
    FEnabled = Value;
    Apply();
}

void TTimer::Apply() {
    HWND Window = TTimerWindow::Handle();
    if (FStarted) KillTimer(Window, FId);
    FStarted = false;
    if (!FEnabled || FIntervalMs == 0) return;
    if (!SetTimer(Window, FId, FIntervalMs, nullptr))
        throw Exception("Cannot start a timer (error " + std::to_string(GetLastError()) + ")");
    FStarted = true;
}

void TTimer::Tick() {
    if (FRunning || !FEnabled || !OnTimer) return;
    TWeakRef<TTimer> Self(this);
    FRunning = true;
    try {
        const TNotify Handler = OnTimer;  // the handler may reassign OnTimer or free the timer
        Handler(this);
    } catch (...) {
        // The error box pumps messages: keep blocking re-entry until it is gone.
        Application().HandleException(std::current_exception());
    }
    if (Self) FRunning = false;
}

}  // namespace kovalix::ui
