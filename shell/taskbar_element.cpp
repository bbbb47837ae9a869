#include "shell/taskbar_element.h"

#include <wtsapi32.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/main_queue.h"
#include "core/settings.h"
#include "shell/multimon_tray.h"
#include "shell/taskbar_form.h"
#include "shell/taskbar_uia.h"
#include "ui/application.h"

namespace kovalix {

namespace {

// The element the accessibility events serve; set while it is set up.
TTaskbarElement* ActiveTaskbarElement = nullptr;

constexpr UINT_PTR ChildWaitTimer = 1;
// A taskbar that still refuses children after this many seconds is left until it is made again.
constexpr int ChildWaitTries = 60;
constexpr wchar_t UtilityClass[] = L"KovalixTaskbarElement";

ui::TRect WindowRect(HWND Window, const char* What) {
    RECT R{};
    if (!GetWindowRect(Window, &R)) RaiseLastOSError(What);
    return {R.left, R.top, R.right, R.bottom};
}

bool IsVerticalWindow(HWND Window) {
    RECT R{};
    GetWindowRect(Window, &R);
    return R.bottom - R.top > R.right - R.left;
}

// Whether a zero-size child can be made in the taskbar: a shell that is starting refuses them.
bool TakesChildren(HWND Taskbar) {
    HWND Probe =
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, Taskbar, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!Probe) return false;
    DestroyWindow(Probe);
    return true;
}

std::wstring DefaultHookLibrary() {
    wchar_t Path[MAX_PATH] = {};
    const DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
    std::wstring Folder(Path, Length);
    Folder.erase(Folder.find_last_of(L"\\/") + 1);
    return Folder + L"kovalix.dll";
}

void CALLBACK WinEventProc(HWINEVENTHOOK, DWORD Event, HWND Window, LONG ObjectId, LONG, DWORD, DWORD) {
    TTaskbarElement::HandleWinEvent(Window, Event, ObjectId);
}

}  // namespace

UINT SetRebarSizeMessage() {
    static const UINT Message = RegisterWindowMessageW(L"SetRebarSize");
    return Message;
}

UINT TaskbarCreatedMessage() {
    static const UINT Message = RegisterWindowMessageW(L"TaskbarCreated");
    return Message;
}

TTaskbarElement::TTaskbarElement(std::function<void()> OnReady, TTaskbarElementArgs Args)
    : FArgs(std::move(Args)), FOnReady(std::move(OnReady)), FAnchor(Settings().TaskAnchor) {
    std::unique_ptr<TAutomationBackend> Backend =
        FArgs.CreateBackend ? FArgs.CreateBackend() : CreateUIAutomationBackend();
    FTracker = std::make_unique<TAutomation>(
        std::move(Backend), [this] { Initialize(); }, Settings().TaskMonitor);
    FTracker->OnLayoutChange = [this] { TrackerLayoutChanged(); };
}

TTaskbarElement::~TTaskbarElement() {
    // The tracker first: nothing of it may run or arrive while the rest goes. Its state stays readable.
    FTracker->Shutdown();
    MainQueue().RemoveQueuedEvents(FTracker.get());
    if (ActiveTaskbarElement == this) ActiveTaskbarElement = nullptr;
    if (FSessionRegistered) WTSUnRegisterSessionNotification(FUtilityWindow);
    if (FUtilityWindow) DestroyWindow(FUtilityWindow);
    if (FWinEventHook) UnhookWinEvent(FWinEventHook);
    try {
        Detach();
    } catch (...) {
        // The band could not be given back (its taskbar is going): nothing more to do.
    }
    delete FForm;
}

void TTaskbarElement::Initialize() {
    // The window, the session notifications and the event hook come first: should the taskbar not be
    // there now, its "TaskbarCreated" still reaches the element and attaches it then.
    FUtilityWindow = ui::CreateHelperWindow(UtilityClass, &UtilityWndProc, true);
    if (!FUtilityWindow) RaiseLastOSError("Creating the taskbar meter's window");
    SetWindowLongPtrW(FUtilityWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // A process that runs elevated gets the shell's broadcast only through the filter.
    ChangeWindowMessageFilterEx(FUtilityWindow, TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);
    ActiveTaskbarElement = this;
    FSessionRegistered = WTSRegisterSessionNotification(FUtilityWindow, NOTIFY_FOR_THIS_SESSION) != FALSE;
    FWinEventHook = SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_LOCATIONCHANGE, nullptr, &WinEventProc, 0, 0,
                                    WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    try {
        Attach();
    } catch (...) {
        if (FOnReady) FOnReady();
        throw;
    }
    if (FOnReady) FOnReady();
}

void TTaskbarElement::Attach() {
    FTracker->SetMonitor(Settings().TaskMonitor);
    FAttachedWithLayout = FTracker->Ready();
    FindTaskbar();
    if (!FTaskbar) {
        // No taskbar of ours to go into (none listed, or wine's own without a band): wait for one.
        Detach();
        return;
    }
    CreateForm();
    UpdateLayout();
}

void TTaskbarElement::TrackerLayoutChanged() {
    // A tracker whose first pass read no frame (the shell still starting) left a secondary taskbar
    // without its meter and a primary one on the classic placement: attached again, as at the start.
    if (FUtilityWindow && !FAttachedWithLayout && FTracker->Ready()) {
        Attach();
        return;
    }
    UpdateLayout();
}

void TTaskbarElement::FindTaskbar() {
    FTaskbar = FRebar = FTrayNotify = FDynamicContent = nullptr;
    TMultimonTray& Tray = MultimonTray();
    try {
        Tray.Refresh();
    } catch (...) {
        return;  // the shell restarting: its broadcast follows
    }
    Tray.LockShared();
    const TTaskbarLayoutItem* Item = Tray.FindByMonitor(Settings().TaskMonitor);
    const HWND Window = Item ? reinterpret_cast<HWND>(Item->Handle) : nullptr;
    FPrimary = Item && Item->Primary;
    Tray.UnlockShared();
    if (!Window || !IsWindow(Window)) return;
    if (FPrimary) {
        FRebar = FindWindowExW(Window, nullptr, L"ReBarWindow32", nullptr);
        FTrayNotify = FindWindowExW(Window, nullptr, L"TrayNotifyWnd", nullptr);
        FDynamicContent = FindWindowExW(Window, nullptr, L"DynamicContent2", nullptr);
        if (!FRebar || !FTrayNotify) return;
    } else if (!FTracker->Ready()) {
        // A secondary taskbar has no band to shorten: without the Windows 11 layout there is no room.
        return;
    }
    FTaskbar = Window;
    FVertical = IsVerticalWindow(Window);
}

void TTaskbarElement::CreateForm(bool Accepted) {
    Detach();
    if (!Accepted && !AcceptsChildren()) {
        // Asked again once a second, for a minute, without holding up the UI thread.
        if (FChildTries == 0) {
            FChildTries = 1;
            SetTimer(FUtilityWindow, ChildWaitTimer, 1000, nullptr);
        }
        return;
    }
    const TSettings& Values = Settings();
    FWidth = Values.TaskWidth > 0 ? Values.TaskWidth : 120;
    FHeight = Values.TaskHeight > 0 ? Values.TaskHeight : 60;
    FAnchor = Values.TaskAnchor;
    auto* Form = new TfmTaskbar(FTaskbar, FVertical);
    FForm = Form;
    Form->OnTrayClick = [this] {
        if (OnTrayClick) OnTrayClick();
    };
    Form->OnMenu = [this](ui::TPoint At) {
        if (OnMenu) OnMenu(At);
    };
    Form->OnPopupOpen = [this] {
        if (OnPopupOpen) OnPopupOpen();
    };
    Form->OnPopupClose = [this] {
        if (OnPopupClose) OnPopupClose();
    };
    Form->SetAnchor(FAnchor);
    Form->SetBoundsPx({0, 0, FWidth, FHeight});
    Form->OnResized = [this](TObject* Sender) { FormResized(Sender); };
    Form->Show();
    FClassic = !FTracker->Ready();
    if (FClassic) InstallHook();
    ++FAttachCount;
}

void TTaskbarElement::ChildWaitTick() {
    if (FChildTries == 0) return;
    const bool Accepts = IsWindow(FTaskbar) && AcceptsChildren();
    if (!Accepts && ++FChildTries <= ChildWaitTries) return;
    KillTimer(FUtilityWindow, ChildWaitTimer);
    FChildTries = 0;
    if (!Accepts) return;  // left until the taskbar is made again
    CreateForm(true);
    UpdateLayout();
}

bool TTaskbarElement::AcceptsChildren() const {
    return FArgs.AcceptsChildren ? FArgs.AcceptsChildren(FTaskbar) : TakesChildren(FTaskbar);
}

void TTaskbarElement::UpdateLayout() {
    if (!FForm || !FTaskbar) return;
    try {
        LayOut();
    } catch (...) {
        // The taskbar went while it was read (the shell restarting): no error, its "TaskbarCreated"
        // attaches the meter again.
        if (IsWindow(FTaskbar)) throw;
        LoseTaskbar();
    }
}

void TTaskbarElement::LayOut() {
    FTaskbarRect = WindowRect(FTaskbar, "Reading the taskbar");
    int Offset = 0;
    if (FPrimary && FRebar && FTrayNotify) {
        const ui::TRect Notify = WindowRect(FTrayNotify, "Reading the notification area");
        const ui::TRect Band = WindowRect(FRebar, "Reading the taskbar's band");
        Offset = std::abs(FVertical ? Notify.Left - Band.Left : Notify.Top - Band.Top);
    }
    ui::TRect R;
    if (FVertical) {
        R = ReserveRoom(FHeight);
    } else if (FTracker->Ready()) {
        FAnchor = Settings().TaskAnchor;
        if (FAnchor == 1 && !FTracker->IsLeftGapValid()) FAnchor = 2;  // kept here, never saved
        const TTaskbarGap Gap = FAnchor == 2   ? FTracker->RightGap()
                                : FAnchor == 1 ? FTracker->LeftGap()
                                               : TTaskbarGap{};
        if (!IsValidGap(Gap)) return;
        R = PlaceInGap(FWidth, FAnchor);
        FForm->Constraints.MaxWidth = FForm->Unscale(Gap.End - Gap.Start);
    } else {
        R = ReserveRoom(FWidth);
    }
    POINT Corners[2] = {{R.Left, R.Top}, {R.Right, R.Bottom}};
    if (!ScreenToClient(FTaskbar, &Corners[0]) || !ScreenToClient(FTaskbar, &Corners[1]))
        RaiseLastOSError("Converting the meter's place");
    const ui::TRect C{Corners[0].x, Corners[0].y, Corners[1].x, Corners[1].y};
    FForm->SetAnchor(FAnchor);
    FLayingOut = true;
    try {
        if (FVertical)
            FForm->SetBoundsPx({Offset + 2, C.Top, Offset + 2 + C.Width() - Offset - 4, C.Bottom});
        else
            FForm->SetBoundsPx({C.Left, Offset + 2, C.Right, Offset + 2 + C.Height() - Offset - 4});
    } catch (...) {
        FLayingOut = false;
        throw;
    }
    FLayingOut = false;
    FForm->Redraw();
}

ui::TRect TTaskbarElement::ReserveRoom(int Size) {
    ui::TRect A = WindowRect(FTrayNotify, "Reading the notification area");
    const ui::TRect B = WindowRect(FRebar, "Reading the taskbar's band");
    RECT Dynamic{};
    if (FDynamicContent && IsWindowVisible(FDynamicContent) && GetWindowRect(FDynamicContent, &Dynamic))
        A = {Dynamic.left, Dynamic.top, Dynamic.right, Dynamic.bottom};
    ui::TRect R;
    int BandWidth, BandHeight;
    if (FVertical) {
        R = {A.Left, A.Top - Size, A.Right, A.Top};
        BandWidth = B.Width();
        BandHeight = A.Top - Size - B.Top;
    } else {
        R = {A.Left - Size, A.Top, A.Left, A.Bottom};
        BandWidth = A.Left - Size - B.Left;
        BandHeight = B.Height();
    }
    if (!PostMessageW(FRebar, SetRebarSizeMessage(), static_cast<WPARAM>(BandWidth), static_cast<LPARAM>(BandHeight)))
        RaiseLastOSError("Telling the band its size");
    if (!SetWindowPos(FRebar, nullptr, 0, 0, BandWidth, BandHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        RaiseLastOSError("Resizing the band");
    return R;
}

ui::TRect TTaskbarElement::PlaceInGap(int Size, uint8_t Anchor) {
    const ui::TRect T = FTracker->TrayRect();
    if (Anchor == 2) {
        const TTaskbarGap Gap = FTracker->RightGap();
        return {std::max(Gap.End - Size, Gap.Start), T.Top, Gap.End, T.Bottom};
    }
    const TTaskbarGap Gap = FTracker->LeftGap();
    return {Gap.Start, T.Top, std::min(Gap.Start + Size, Gap.End), T.Bottom};
}

void TTaskbarElement::Detach() {
    if (FChildTries != 0) {
        KillTimer(FUtilityWindow, ChildWaitTimer);
        FChildTries = 0;
    }
    if (!FForm) return;
    // The window goes whatever happens to the band: a taskbar that is gone took it along already.
    std::unique_ptr<TfmTaskbar> Form(FForm);
    FForm = nullptr;
    if (!FClassic) return;
    FClassic = false;
    RemoveHook();
    if (FRebar && FTrayNotify && IsWindow(FRebar)) ReserveRoom(0);
}

void TTaskbarElement::LoseTaskbar() noexcept {
    try {
        Detach();
    } catch (...) {
        // Its band went with it.
    }
    FTaskbar = FRebar = FTrayNotify = FDynamicContent = nullptr;
}

void TTaskbarElement::InstallHook() {
    // Only from the program's own folder, by its full path: never a library of that name found elsewhere.
    const std::wstring Path = FArgs.HookLibrary.empty() ? DefaultHookLibrary() : FArgs.HookLibrary;
    if (GetFileAttributesW(Path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    FHookModule = LoadLibraryExW(Path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!FHookModule) return;
    const auto Proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(FHookModule, "HookProc")));
    const DWORD Thread = GetWindowThreadProcessId(FRebar, nullptr);
    if (Proc && Thread) FHook = SetWindowsHookExW(WH_SHELL, Proc, FHookModule, Thread);
}

void TTaskbarElement::RemoveHook() noexcept {
    if (FHook) {
        // The library stops holding the band before the hook goes.
        PostMessageW(FRebar, SetRebarSizeMessage(), 0, 0);
        UnhookWindowsHookEx(FHook);
        FHook = nullptr;
    }
    if (FHookModule) {
        FreeLibrary(FHookModule);
        FHookModule = nullptr;
    }
}

void TTaskbarElement::FormResized(TObject* Sender) {
    if (!FForm) return;
    const ui::TRect Bounds = FForm->BoundsPx();
    if (!Sender) {
        // The user's drag is over: the size is kept.
        FWidth = Bounds.Width();
        FHeight = Bounds.Height();
        TSettings& Values = Settings();
        if (FVertical)
            Values.TaskHeight = FHeight;
        else
            Values.TaskWidth = FWidth;
        Values.Save();
        return;
    }
    if (FLayingOut || FTracker->Ready()) return;
    // Classic placement: the band follows the drag at once.
    if (FVertical)
        FHeight = Bounds.Height();
    else
        FWidth = Bounds.Width();
    UpdateLayout();
}

void TTaskbarElement::ApplyFormSettings() {
    if (FForm && TaskbarStillThere()) FForm->ApplySettings();
}

void TTaskbarElement::RequestReattach() {
    FTracker->SetMonitor(Settings().TaskMonitor);
    if (FUtilityWindow) PostMessageW(FUtilityWindow, TaskbarCreatedMessage(), 0, 0);
}

void TTaskbarElement::Tick() {
    // The taskbar's events are not enough: wine sends none for another process's windows, and one can
    // be missed. So each second the taskbar is looked at as well.
    if (!FForm || !TaskbarStillThere()) return;
    RECT R{};
    if (GetWindowRect(FTaskbar, &R) && ui::TRect{R.left, R.top, R.right, R.bottom} != FTaskbarRect) TaskbarMoved();
    if (FForm) FForm->Tick();
}

bool TTaskbarElement::TaskbarStillThere() {
    if (IsWindow(FTaskbar)) return true;
    LoseTaskbar();
    return false;
}

void TTaskbarElement::TaskbarMoved() {
    // The shell lays its band out again for the new place, over the meter: the meter takes its room
    // back as at the start, in a new window when the taskbar turned.
    if (IsVerticalWindow(FTaskbar) != FVertical)
        Attach();
    else
        UpdateLayout();
}

void TTaskbarElement::HandleWinEvent(HWND Window, DWORD Event, LONG ObjectId) {
    if (Event != EVENT_OBJECT_LOCATIONCHANGE && Event != EVENT_OBJECT_DESTROY) return;
    if ((ObjectId != OBJID_WINDOW && ObjectId != OBJID_CLIENT) || !Window || !ActiveTaskbarElement) return;
    try {
        ActiveTaskbarElement->OnWinEvent(Window, Event);
    } catch (...) {
        // A taskbar going away mid-change: the next event or its broadcast sets things right.
    }
}

void TTaskbarElement::OnWinEvent(HWND Window, DWORD Event) {
    if (Event == EVENT_OBJECT_DESTROY) {
        if (Window == FTaskbar) LoseTaskbar();
        return;
    }
    if (FTaskbar && IsWindow(FTaskbar) && IsVerticalWindow(FTaskbar) != FVertical) {
        Attach();
        return;
    }
    if (!FForm) return;
    if (Window == FTaskbar) {
        TaskbarMoved();
        return;
    }
    if (FPrimary && (Window == FRebar || Window == FTrayNotify || Window == FDynamicContent)) UpdateLayout();
}

LRESULT CALLBACK TTaskbarElement::UtilityWndProc(HWND Window, UINT Msg, WPARAM W, LPARAM L) {
    auto* Self = reinterpret_cast<TTaskbarElement*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (!Self) return DefWindowProcW(Window, Msg, W, L);
    try {
        return Self->HandleUtilityMessage(Msg, W, L);
    } catch (...) {
        ui::Application().HandleException(std::current_exception());
        return 0;
    }
}

LRESULT TTaskbarElement::HandleUtilityMessage(UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == TaskbarCreatedMessage() && Msg != 0) {
        if (FSessionLocked)
            ++FPendingRecreate;
        else
            Attach();
        return 0;
    }
    switch (Msg) {
        case WM_WTSSESSION_CHANGE:
            if (W == WTS_SESSION_LOCK) {
                FPendingRecreate = 0;
                FSessionLocked = true;
            } else if (W == WTS_SESSION_UNLOCK) {
                FSessionLocked = false;
                if (FPendingRecreate > 0) {
                    FPendingRecreate = 0;
                    Attach();
                }
            }
            return 0;
        case WM_TIMER:
            if (W == ChildWaitTimer) ChildWaitTick();
            return 0;
        default:
            return DefWindowProcW(FUtilityWindow, Msg, W, L);
    }
}

}  // namespace kovalix
