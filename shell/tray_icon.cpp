#include "shell/tray_icon.h"

#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "base/utf.h"
#include "platform/crypto.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/menus.h"

namespace kovalix {

// The shell reads cbSize to tell the record's layout: it must be the full Vista+ record.
static_assert(sizeof(NOTIFYICONDATAW) == (sizeof(void*) == 8 ? 976 : 956));
static_assert(TTrayIcon::FlagsShowTip == 0xA7 && TTrayIcon::FlagsHoverPopup == 0x27);

namespace {

constexpr wchar_t WindowClassName[] = L"KovalixTrayIconWindow";
constexpr int TipChars = 127;
// Posted to the icon's window by the constructor: the listener is made once the message loop runs.
constexpr UINT MakeListenerMessage = TTrayIcon::CallbackMessage + 1;

void RegisterWindowClass(WNDPROC Proc) {
    static const bool Registered = [Proc] {
        WNDCLASSEXW Class{};
        Class.cbSize = sizeof(Class);
        Class.lpfnWndProc = Proc;
        Class.hInstance = GetModuleHandleW(nullptr);
        Class.lpszClassName = WindowClassName;
        return RegisterClassExW(&Class) != 0;
    }();
    (void)Registered;
}

// At most TipChars UTF-16 units, never half a surrogate pair.
void CopyTip(const std::wstring& Text, wchar_t (&Tip)[128]) {
    size_t Count = std::min<size_t>(Text.size(), TipChars);
    if (Count > 0 && Count < Text.size() && IS_HIGH_SURROGATE(Text[Count - 1])) --Count;
    std::memcpy(Tip, Text.data(), Count * sizeof(wchar_t));
    Tip[Count] = L'\0';
}

}  // namespace

bool TTrayIcon::IconGuid(std::string_view Title, GUID& Guid) {
    // The hash of our own library: the system's (bcrypt) would load its DLL before the icon shows.
    std::string Digest;
    try {
        Digest = HashDigest(hkSHA1, Title);
    } catch (const ECryptoError&) {
        return false;
    }
    std::memcpy(&Guid, Digest.data(), sizeof(Guid));  // the raw bytes, in the GUID's memory order
    return true;
}

UINT TTrayIcon::TaskbarCreatedMessage() {
    static const UINT Message = RegisterWindowMessageW(L"TaskbarCreated");
    return Message;
}

TTrayIcon::TTrayIcon(ui::TComponent* Owner) : TCustomTrayIcon(Owner) {
    ShellNotifyIcon = [](DWORD Message, NOTIFYICONDATAW& Data) { return Shell_NotifyIconW(Message, &Data) != FALSE; };
    RegisterWindowClass(&TTrayIcon::WindowProc);
    const std::wstring Title = Utf8ToWide(ui::Application().Title);
    // The icon's window is message-only: under wine a program's first top-level window costs it about
    // 15 ms (an X window and the input method), which would come before the icon. Broadcasts reach
    // only top-level windows, so the listener (made once the message loop runs, or by the first add)
    // hears the shell's restart, the session's end and power changes for it.
    FWindow = CreateWindowExW(0, WindowClassName, Title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (!FWindow)
        throw Exception("Cannot create the tray icon's window (error " + std::to_string(GetLastError()) + ")");
    PostMessageW(FWindow, MakeListenerMessage, 0, 0);

    FHasGuid = IconGuid(ui::Application().Title, FData.guidItem);
    FUseGuid = FHasGuid;
    FData.cbSize = sizeof(NOTIFYICONDATAW);
    FData.hWnd = FWindow;
    FData.uID = 0;
    FData.uFlags = Flags();
    FData.uCallbackMessage = CallbackMessage;
    CopyTip(Title, FData.szTip);
    FData.uVersion = NOTIFYICON_VERSION_4;
}

TTrayIcon::~TTrayIcon() {
    if (FVisible) Delete();
    for (HWND Window : {FListener, FWindow}) {
        if (!Window) continue;
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        DestroyWindow(Window);
    }
    if (FIconHandle) DestroyIcon(FIconHandle);
}

void TTrayIcon::MakeListener() {
    if (FListener) return;
    const std::wstring Title = Utf8ToWide(ui::Application().Title);
    // Hidden and never shown. Without it the program runs on; the next context menu tries again.
    FListener = CreateWindowExW(WS_EX_TOOLWINDOW, WindowClassName, Title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
    // An elevated process gets no broadcast from the (unelevated) shell unless it lets this one in.
    if (FListener) ChangeWindowMessageFilterEx(FListener, TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);
}

UINT TTrayIcon::Flags() const {
    const UINT Wanted = FHoverPopup ? FlagsHoverPopup : FlagsShowTip;
    return FUseGuid ? Wanted : Wanted & ~UINT(NIF_GUID);
}

bool TTrayIcon::Call(DWORD Message) { return ShellNotifyIcon && ShellNotifyIcon(Message, FData); }

// The shell binds a GUID to the path of the executable that first used it: a copy of the program run
// from elsewhere is refused, and an icon left behind by a crashed run blocks the add. Delete and retry
// once for the second case; after that, do without the GUID (window and uID identify the icon).
void TTrayIcon::Add() {
    FUseGuid = FHasGuid;
    FData.uFlags = Flags();
    bool Added = Call(NIM_ADD);
    if (!Added && FUseGuid) {
        Call(NIM_DELETE);
        Added = Call(NIM_ADD);
        if (!Added) {
            FUseGuid = false;
            FData.uFlags = Flags();
            Added = Call(NIM_ADD);
        }
    }
    // Version 4 must follow every add: the shell forgets it with the icon.
    if (Added) Call(NIM_SETVERSION);
    MakeListener();  // after the add: the icon does not wait for it
}

void TTrayIcon::Modify() { Call(NIM_MODIFY); }

void TTrayIcon::Delete() { Call(NIM_DELETE); }

void TTrayIcon::VisibleChanged() {
    if (FVisible)
        Add();
    else
        Delete();
}

void TTrayIcon::SetHoverPopup(bool Value) {
    if (Value == FHoverPopup) return;
    FHoverPopup = Value;
    FData.uFlags = Flags();
    if (FVisible) Modify();
}

void TTrayIcon::IconChanged() {
    HICON Old = FIconHandle;
    FIconHandle = FIcon.IsEmpty() ? nullptr : ui::CreateIconFromBitmap(FIcon);
    FData.hIcon = FIconHandle;
    if (FVisible) Modify();
    // The shell keeps its own copy once the call returned.
    if (Old) DestroyIcon(Old);
}

LRESULT CALLBACK TTrayIcon::WindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == WM_NCCREATE) {
        auto* Self = static_cast<TTrayIcon*>(reinterpret_cast<CREATESTRUCTW*>(L)->lpCreateParams);
        if (!Self->FWindow) Self->FWindow = Wnd;  // the icon's own: the messages of creation already need it
        SetWindowLongPtrW(Wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Self));
    }
    auto* Self = reinterpret_cast<TTrayIcon*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    if (!Self) return DefWindowProcW(Wnd, Msg, W, L);
    // No exception may cross back into the shell's call.
    try {
        return Self->WndProc(Wnd, Msg, W, L);
    } catch (...) {
        ui::Application().HandleException(std::current_exception());
        return Msg == WM_QUERYENDSESSION ? TRUE : 0;
    }
}

// Both windows: the icon's own gets the shell's callbacks, the listener the broadcasts.
LRESULT TTrayIcon::WndProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_CLOSE:
            // Asked to close from outside (a polite task kill): the icon's window lives as long as its
            // owner; the main form's own window decides about closing the program.
            return 0;
        case WM_ENDSESSION:
            // The process may be ended as soon as this returns: whatever must survive is written now.
            if (W) {
                Delete();
                if (OnEndSession) OnEndSession(this);
            }
            return 0;
        case WM_POWERBROADCAST:
            // Every top-level window hears it; this one, like the session's end, speaks for the program.
            if (W == PBT_APMSUSPEND) {
                if (OnSuspend) OnSuspend(this);
            } else if (W == PBT_APMRESUMEAUTOMATIC || W == PBT_APMRESUMESUSPEND || W == PBT_APMRESUMECRITICAL) {
                if (OnResume) OnResume(this);
            }
            return TRUE;
        case CallbackMessage:
            // Version 4: the event in the low word of L, the pointer's anchor point in W.
            HandleCallback(LOWORD(L), W);
            return 0;
        case MakeListenerMessage:
            MakeListener();
            return 0;
        default:
            break;
    }
    if (Msg == TaskbarCreatedMessage() && Msg != 0) {
        if (FVisible) Add();
        return 0;
    }
    return DefWindowProcW(Wnd, Msg, W, L);
}

void TTrayIcon::HandleCallback(UINT Event, WPARAM Anchor) {
    ui::TWeakRef<TTrayIcon> Self(this);
    switch (Event) {
        case WM_CONTEXTMENU: {
            if (!PopupMenu) return;
            // The tray ritual: without our window in the foreground the menu would not close on a
            // click elsewhere, and without the WM_NULL after it a second right click misbehaves. Only
            // a top-level window can come to the foreground.
            MakeListener();
            HWND Window = FListener ? FListener : FWindow;
            SetForegroundWindow(Window);
            PopupMenu->SetPopupComponent(this);
            PopupMenu->Popup(ui::TPoint{GET_X_LPARAM(Anchor), GET_Y_LPARAM(Anchor)});
            PostMessageW(Window, WM_NULL, 0, 0);
            return;
        }
        case WM_LBUTTONDOWN:
            FLeftDown = true;
            return;
        case WM_LBUTTONUP:
            // A release whose press went elsewhere (a drag that ended on the icon) is no click.
            if (FLeftDown && OnClick) {
                OnClick(this);
                if (Self) FLeftDown = false;
            }
            return;
        case NIN_POPUPOPEN:
            if (OnPopupOpen) OnPopupOpen(this);
            return;
        case NIN_POPUPCLOSE:
            if (OnPopupClose) OnPopupClose(this);
            return;
        default:
            return;
    }
}

}  // namespace kovalix
