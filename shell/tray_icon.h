#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string_view>

#include "shell/tray_icon_rules.h"

// The tray icon over the shell's notification-icon interface in version-4 mode: one icon per object,
// identified by a GUID made from the application title. Its message-only window gets the shell's
// callbacks; a hidden top-level listener, made after the icon, hears "TaskbarCreated", the session's
// end and power changes (a message-only window never sees a broadcast).
namespace kovalix {

// The shell's notification-icon call, replaceable for tests. Returns whether the shell accepted it.
using TShellNotifyIcon = std::function<bool(DWORD Message, NOTIFYICONDATAW& Data)>;

class TTrayIcon : public TCustomTrayIcon {
public:
    static constexpr UINT CallbackMessage = 0x8000;                                                  // WM_APP
    static constexpr UINT FlagsShowTip = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_GUID | NIF_SHOWTIP;  // 0xA7
    static constexpr UINT FlagsHoverPopup = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_GUID;             // 0x27

    // Creates the icon's window and the record (tip and GUID from Application().Title). The icon is
    // not shown yet. Throws when the window cannot be created.
    explicit TTrayIcon(ui::TComponent* Owner);
    ~TTrayIcon() override;

    // With hover popups on, the shell sends OnPopupOpen/OnPopupClose instead of showing the tip.
    bool HoverPopup() const { return FHoverPopup; }
    void SetHoverPopup(bool Value);

    // WM_ENDSESSION with the session ending: after the icon left the tray; the owner flushes what it
    // must keep here, before the message returns and the process may be ended.
    ui::TNotify OnEndSession;
    // WM_POWERBROADCAST: the computer is about to sleep (the process may not run again for hours), and
    // it has woken up.
    ui::TNotify OnSuspend;
    ui::TNotify OnResume;

    // Used for every shell call; set it before showing the icon.
    TShellNotifyIcon ShellNotifyIcon;

    // The record passed to the shell, and whether it identifies the icon by GUID (false after the
    // shell refused the GUID, e.g. because it is bound to a copy of the program elsewhere).
    const NOTIFYICONDATAW& NotifyData() const { return FData; }
    bool UsesGuid() const { return FUseGuid; }
    HWND WindowHandle() const { return FWindow; }
    // The top-level listener; null until the message loop ran or the icon was first added.
    HWND ListenerHandle() const { return FListener; }

    // The first 16 bytes of the SHA-1 digest of Title's UTF-8 bytes: the same product gets the same
    // GUID in every run, so the shell keeps the icon's place. False when hashing failed.
    static bool IconGuid(std::string_view Title, GUID& Guid);
    // The registered "TaskbarCreated" message the shell broadcasts after it (re)started.
    static UINT TaskbarCreatedMessage();

protected:
    void IconChanged() override;
    void VisibleChanged() override;

private:
    static LRESULT CALLBACK WindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);
    LRESULT WndProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);
    void MakeListener();
    void HandleCallback(UINT Event, WPARAM Anchor);
    bool Call(DWORD Message);
    void Add();
    void Modify();
    void Delete();
    UINT Flags() const;

    NOTIFYICONDATAW FData{};
    HWND FWindow = nullptr;
    HWND FListener = nullptr;
    HICON FIconHandle = nullptr;
    bool FHasGuid = false;
    bool FUseGuid = false;
    bool FHoverPopup = false;
    bool FLeftDown = false;
};

}  // namespace kovalix
