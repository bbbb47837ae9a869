// The window and notification icon that the end-to-end cost anchors share (the idle tray program and
// the bare counter reader): one hidden top-level popup, like a tray program's main window, and its icon.
#pragma once

#include <windows.h>
#include <shellapi.h>

namespace tray_program {

constexpr UINT IconCallbackMessage = WM_APP + 1;

// Registers the class, makes the never-shown popup (WM_CLOSE and the session's end reach it) and adds
// its icon to IconData; null when any step fails.
inline HWND Create(HINSTANCE Instance, WNDPROC Proc, const wchar_t* ClassName, const wchar_t* Title,
                   NOTIFYICONDATAW& IconData) {
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = Proc;
    Class.hInstance = Instance;
    Class.lpszClassName = ClassName;
    if (!RegisterClassExW(&Class)) return nullptr;
    HWND Window =
        CreateWindowExW(WS_EX_TOOLWINDOW, ClassName, Title, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, Instance, nullptr);
    if (!Window) return nullptr;

    IconData.cbSize = sizeof IconData;
    IconData.hWnd = Window;
    IconData.uID = 1;
    IconData.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    IconData.uCallbackMessage = IconCallbackMessage;
    IconData.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    lstrcpynW(IconData.szTip, Title, ARRAYSIZE(IconData.szTip));
    // The shell's tray may still be starting when this program does.
    bool Added = false;
    for (int Attempt = 0; Attempt < 50 && !Added; ++Attempt) {
        Added = Shell_NotifyIconW(NIM_ADD, &IconData) != FALSE;
        if (!Added) Sleep(100);
    }
    if (!Added) return nullptr;
    IconData.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &IconData);
    return Window;
}

// Runs the message loop until WM_QUIT.
inline int Run() {
    MSG Msg;
    while (GetMessageW(&Msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&Msg);
        DispatchMessageW(&Msg);
    }
    return 0;
}

}  // namespace tray_program
