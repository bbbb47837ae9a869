// The smallest resident tray program: one hidden window, one notification icon, a message loop and
// nothing else. The end-to-end cost benchmark runs it beside kovalix.exe under wine as the baseline of
// what any tray program costs there.
#include <windows.h>
#include <shellapi.h>

namespace {

constexpr UINT IconCallbackMessage = WM_APP + 1;
NOTIFYICONDATAW IconData{};

LRESULT CALLBACK WindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_ENDSESSION:
            if (W) Shell_NotifyIconW(NIM_DELETE, &IconData);
            return 0;
        case WM_CLOSE:
            DestroyWindow(Wnd);
            return 0;
        case WM_DESTROY:
            Shell_NotifyIconW(NIM_DELETE, &IconData);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(Wnd, Msg, W, L);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE, LPSTR, int) {
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = WindowProc;
    Class.hInstance = Instance;
    Class.lpszClassName = L"IdleTrayWindow";
    if (!RegisterClassExW(&Class)) return 1;
    // A top-level popup that is never shown, like a tray program's main window: WM_CLOSE and the
    // session's end reach it.
    HWND Window = CreateWindowExW(WS_EX_TOOLWINDOW, Class.lpszClassName, L"Idle tray", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, Instance, nullptr);
    if (!Window) return 1;

    IconData.cbSize = sizeof IconData;
    IconData.hWnd = Window;
    IconData.uID = 1;
    IconData.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    IconData.uCallbackMessage = IconCallbackMessage;
    IconData.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    lstrcpynW(IconData.szTip, L"Idle tray", ARRAYSIZE(IconData.szTip));
    // The shell's tray may still be starting when this program does.
    bool Added = false;
    for (int Attempt = 0; Attempt < 50 && !Added; ++Attempt) {
        Added = Shell_NotifyIconW(NIM_ADD, &IconData) != FALSE;
        if (!Added) Sleep(100);
    }
    if (!Added) return 1;
    IconData.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &IconData);

    MSG Msg;
    while (GetMessageW(&Msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&Msg);
        DispatchMessageW(&Msg);
    }
    return 0;
}
