// The smallest resident tray program: one hidden window, one notification icon, a message loop and
// nothing else. The end-to-end cost benchmark runs it beside kovalix.exe under wine as the baseline of
// what any tray program costs there.
#include <windows.h>
#include <shellapi.h>

#include "tray_program.h"

namespace {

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
    if (!tray_program::Create(Instance, WindowProc, L"IdleTrayWindow", L"Idle tray", IconData)) return 1;
    return tray_program::Run();
}
