#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/taskbar_automation.h"
#include "ui/geometry.h"

namespace kovalix {

class TfmTaskbar;

// What the element reaches outside itself; empty members take the system's.
struct TTaskbarElementArgs {
    // The layout tracker's backend (UI Automation).
    std::function<std::unique_ptr<TAutomationBackend>()> CreateBackend;
    // Whether the taskbar takes child windows now (a shell still starting refuses them).
    std::function<bool(HWND Taskbar)> AcceptsChildren;
    // The hook library's full path (kovalix.dll in the program's folder).
    std::wstring HookLibrary;
};

// The taskbar meter: finds the taskbar of the TaskMonitor setting, puts the meter window into it (left
// of the notification area, the band shortened to make room; on Windows 11, once the tracker has read
// a layout, into the free room beside Start or after the last button, attaching again when that first
// layout comes later) and keeps it there as the taskbar moves, turns, or the shell restarts (the
// "TaskbarCreated" broadcast; deferred while the session is locked). A taskbar that is gone is no
// error: the meter waits for the next "TaskbarCreated". Made by the main form while TaskBar is on, freed
// when it goes off and first at exit. UI thread only.
class TTaskbarElement {
public:
    // OnReady: called once, when the element is set up (after the tracker's first pass).
    explicit TTaskbarElement(std::function<void()> OnReady, TTaskbarElementArgs Args = {});
    // Never throws; stops the tracker first and gives the band its room back.
    ~TTaskbarElement();
    TTaskbarElement(const TTaskbarElement&) = delete;
    TTaskbarElement& operator=(const TTaskbarElement&) = delete;

    void ApplyFormSettings();
    // Places and sizes the meter (nothing without one). A taskbar found gone detaches quietly.
    void UpdateLayout();
    bool CanAnchorLeft() const { return FTracker->Ready() && FTracker->IsLeftGapValid(); }
    bool CanAnchorRight() const { return FTracker->Ready() && FTracker->IsRightGapValid(); }
    bool UsesAutomation() const { return FTracker->Ready(); }
    // Attaches again as after a shell restart (another monitor's taskbar was chosen).
    void RequestReattach();
    // The main loop's second: the taskbar looked at (gone: detached; moved or resized: laid out
    // again), then the meter's own tick.
    void Tick();

    // The meter window's actions, handed on to each new meter: the tray click, the tray menu at a
    // screen point, the hover popup.
    std::function<void()> OnTrayClick;
    std::function<void(ui::TPoint ScreenPx)> OnMenu;
    std::function<void()> OnPopupOpen, OnPopupClose;

    // State for tests and the program's own checks.
    TfmTaskbar* Form() const { return FForm; }
    HWND Taskbar() const { return FTaskbar; }
    HWND Rebar() const { return FRebar; }
    bool Vertical() const { return FVertical; }
    bool IsSetUp() const { return FUtilityWindow != nullptr; }
    HWND UtilityWindow() const { return FUtilityWindow; }
    int AttachCount() const { return FAttachCount; }
    bool HookInstalled() const { return FHook != nullptr; }
    // The anchor the layout uses: TaskAnchor, or 2 while the left room is not there.
    uint8_t EffectiveAnchor() const { return FAnchor; }
    TAutomation& Tracker() const { return *FTracker; }

    // The accessibility event callback's work on the active element (0x800B location changed, 0x8001
    // destroyed); every error is dropped. Public so tests can play the events wine does not send.
    static void HandleWinEvent(HWND Window, DWORD Event, LONG ObjectId);

private:
    void Initialize();
    // Without a taskbar to go into (none listed, or one without its band) it ends quietly: the element
    // waits for the next "TaskbarCreated".
    void Attach();
    // The tracker's layout changed: the first one after an attach made without it attaches again.
    void TrackerLayoutChanged();
    void LayOut();
    // The taskbar's window is gone: the meter and the hook go (the band went with it) and the element
    // waits for the next "TaskbarCreated".
    void LoseTaskbar() noexcept;
    // False, with the taskbar let go of, when its window is gone.
    bool TaskbarStillThere();
    void TaskbarMoved();
    void FindTaskbar();
    // Accepted: the taskbar was just seen to take children.
    void CreateForm(bool Accepted = false);
    bool AcceptsChildren() const;
    void Detach();
    ui::TRect ReserveRoom(int Size);
    ui::TRect PlaceInGap(int Size, uint8_t Anchor);
    void InstallHook();
    void RemoveHook() noexcept;
    void FormResized(TObject* Sender);
    void ChildWaitTick();
    void OnWinEvent(HWND Window, DWORD Event);
    static LRESULT CALLBACK UtilityWndProc(HWND Window, UINT Msg, WPARAM W, LPARAM L);
    LRESULT HandleUtilityMessage(UINT Msg, WPARAM W, LPARAM L);

    TTaskbarElementArgs FArgs;
    std::function<void()> FOnReady;
    std::unique_ptr<TAutomation> FTracker;
    TfmTaskbar* FForm = nullptr;
    HWND FTaskbar = nullptr, FRebar = nullptr, FTrayNotify = nullptr, FDynamicContent = nullptr;
    HWND FUtilityWindow = nullptr;
    bool FVertical = false, FPrimary = false;
    // The meter took room from the band (the classic placement): a detach gives it back and removes
    // the hook, whatever the tracker says by then.
    bool FClassic = false;
    bool FAttachedWithLayout = false;  // the tracker had a layout at the last attach
    ui::TRect FTaskbarRect;            // the taskbar's window at the last layout, screen pixels
    int FWidth = 0, FHeight = 0;
    uint8_t FAnchor = 2;
    HWINEVENTHOOK FWinEventHook = nullptr;
    bool FSessionRegistered = false, FSessionLocked = false;
    int FPendingRecreate = 0;
    HHOOK FHook = nullptr;
    HMODULE FHookModule = nullptr;
    bool FLayingOut = false;  // the meter's bounds are being set: its resize is ours
    int FChildTries = 0;      // of the wait for a taskbar that takes children; 0: not waiting
    int FAttachCount = 0;
};

// The registered "SetRebarSize" and "TaskbarCreated" messages.
UINT SetRebarSizeMessage();
UINT TaskbarCreatedMessage();

}  // namespace kovalix
