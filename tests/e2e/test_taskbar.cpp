// A stand-in for the Windows shell's taskbar, run under wine beside the program: a "Shell_TrayWnd"
// with a band ("ReBarWindow32"), a notification area ("TrayNotifyWnd") and, when asked, a
// "DynamicContent2" window, along one screen edge. It logs every "SetRebarSize" message and every new
// band size to the log file (one line each, flushed), and takes commands as messages posted to its
// taskbar window or to its thread (which outlives the window):
//   WM_APP + 1            destroy everything, make it again and broadcast "TaskbarCreated"
//   WM_APP + 2, Edge      move to an edge (0 top, 1 bottom, 2 left, 3 right) and lay the children out
//   WM_APP + 3, Show      show (1) or hide (0) "DynamicContent2"
//   WM_APP + 4            destroy everything (the shell gone); WM_APP + 5 makes it again and broadcasts
//   WM_APP + 6, Width     size the child window another program put into the taskbar to Width, its far
//                         edge kept, and tell it the size loop ended (as a drag of its grip does)
//   WM_APP + 7            log where that child window is: "child LEFT TOP RIGHT BOTTOM" in the
//                         taskbar's client pixels ("child none" without one)
//   WM_APP + 9            quit
// Wine's own hidden tray window stays the one that keeps the notification icons: FindWindow now finds
// this taskbar first, so every WM_COPYDATA (Shell_NotifyIcon) is handed on to wine's. Wine's desktop
// process, started by this program's first window call when no other program runs, makes its tray a
// while later (long after on a busy machine): the taskbar is made, and "created" logged, only once
// wine's tray is there, or a program's first icon would be handed nowhere and never come again.
// A second start with --post hands one command to the running one and ends.
//
// test_taskbar.exe --log FILE [--edge top|bottom|left|right] [--dynamic]
// test_taskbar.exe --post COMMAND [PARAMETER]
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

HWND WineTray = nullptr;
HWND Taskbar = nullptr, Band = nullptr, Notify = nullptr, Dynamic = nullptr;
int Edge = 0;  // 0 top, 1 bottom, 2 left, 3 right
bool DynamicShown = false;
FILE* Log = nullptr;
UINT SetRebarSizeMessage = 0, TaskbarCreatedMessage = 0;

constexpr int HorizontalThickness = 40, VerticalThickness = 60, NotifyLength = 200, DynamicLength = 100,
              StartLength = 60;

// Wine's own taskbar: the "Shell_TrayWnd" of another process.
HWND FindWineTray() {
    for (HWND W = FindWindowExW(nullptr, nullptr, L"Shell_TrayWnd", nullptr); W;
         W = FindWindowExW(nullptr, W, L"Shell_TrayWnd", nullptr)) {
        DWORD Pid = 0;
        GetWindowThreadProcessId(W, &Pid);
        if (Pid != GetCurrentProcessId()) return W;
    }
    return nullptr;
}

void Write(const char* Format, long A, long B, long C = 0, long D = 0) {
    if (!Log) return;
    std::fprintf(Log, Format, A, B, C, D);
    std::fputc('\n', Log);
    std::fflush(Log);
}

// The first child window another program put into the taskbar, or none.
HWND ForeignChild() {
    if (!Taskbar) return nullptr;
    for (HWND Child = GetWindow(Taskbar, GW_CHILD); Child; Child = GetWindow(Child, GW_HWNDNEXT))
        if (Child != Band && Child != Notify && Child != Dynamic) return Child;
    return nullptr;
}

bool Vertical() { return Edge >= 2; }

// The taskbar along its edge, then its children: the band from after the Start room to the
// notification area (or DynamicContent2 when shown), the notification area at the far end.
void Arrange() {
    const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
    RECT R;
    switch (Edge) {
        case 1:
            R = {0, H - HorizontalThickness, W, H};
            break;
        case 2:
            R = {0, 0, VerticalThickness, H};
            break;
        case 3:
            R = {W - VerticalThickness, 0, W, H};
            break;
        default:
            R = {0, 0, W, HorizontalThickness};
            break;
    }
    SetWindowPos(Taskbar, HWND_TOPMOST, R.left, R.top, R.right - R.left, R.bottom - R.top, SWP_NOACTIVATE);
    const int Length = Vertical() ? R.bottom - R.top : R.right - R.left;
    const int Thick = Vertical() ? R.right - R.left : R.bottom - R.top;
    const int NotifyStart = Length - NotifyLength;
    const int BandEnd = NotifyStart - (DynamicShown ? DynamicLength : 0);
    auto Place = [](HWND Child, int From, int To, int Across) {
        if (Vertical())
            MoveWindow(Child, 0, From, Across, To - From, TRUE);
        else
            MoveWindow(Child, From, 0, To - From, Across, TRUE);
    };
    // The band is a little narrower across than the taskbar, as the shell's is.
    Place(Band, StartLength, BandEnd, Thick - 2);
    Place(Notify, NotifyStart, Length, Thick);
    Place(Dynamic, BandEnd, NotifyStart, Thick);
    ShowWindow(Dynamic, DynamicShown ? SW_SHOWNA : SW_HIDE);
}

void Create() {
    HINSTANCE Instance = GetModuleHandleW(nullptr);
    Taskbar = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"Shell_TrayWnd", L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                              10, 10, nullptr, nullptr, Instance, nullptr);
    Band = CreateWindowExW(0, L"ReBarWindow32", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 10, 10, Taskbar,
                           nullptr, Instance, nullptr);
    Notify = CreateWindowExW(0, L"TrayNotifyWnd", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 10, 10, Taskbar,
                             nullptr, Instance, nullptr);
    Dynamic = CreateWindowExW(0, L"DynamicContent2", L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 10, 10, Taskbar, nullptr,
                              Instance, nullptr);
    Arrange();
    ShowWindow(Taskbar, SW_SHOWNA);
    Write("created %ld %ld", static_cast<long>(reinterpret_cast<intptr_t>(Taskbar)), Edge);
}

void Destroy() {
    if (Taskbar) DestroyWindow(Taskbar);
    Taskbar = Band = Notify = Dynamic = nullptr;
    Write("destroyed %ld %ld", 0, 0);
}

void Fill(HWND Window, COLORREF Colour) {
    PAINTSTRUCT Paint;
    HDC Dc = BeginPaint(Window, &Paint);
    HBRUSH Brush = CreateSolidBrush(Colour);
    RECT R;
    GetClientRect(Window, &R);
    FillRect(Dc, &R, Brush);
    DeleteObject(Brush);
    EndPaint(Window, &Paint);
}

LRESULT CALLBACK TaskbarProc(HWND W, UINT Msg, WPARAM WP, LPARAM LP) {
    switch (Msg) {
        case WM_COPYDATA:
            if (!WineTray || !IsWindow(WineTray)) WineTray = FindWineTray();
            return WineTray ? SendMessageW(WineTray, WM_COPYDATA, WP, LP) : FALSE;
        case WM_PAINT:
            Fill(W, RGB(32, 32, 40));
            return 0;
        default:
            // A command: handed to the loop, so the window never goes inside its own message.
            if (Msg > WM_APP && Msg <= WM_APP + 9) {
                PostThreadMessageW(GetCurrentThreadId(), Msg, WP, LP);
                return 0;
            }
            break;
    }
    return DefWindowProcW(W, Msg, WP, LP);
}

void Command(UINT Code, WPARAM WP) {
    switch (Code) {
        case 1:
        case 4:
        case 5:
            if (Code != 5) Destroy();
            if (Code != 4) {
                if (!Taskbar) Create();
                PostMessageW(HWND_BROADCAST, TaskbarCreatedMessage, 0, 0);
            }
            break;
        case 2:
            Edge = static_cast<int>(WP) & 3;
            if (Taskbar) Arrange();
            Write("edge %ld %ld", Edge, 0);
            break;
        case 3:
            DynamicShown = WP != 0;
            if (Taskbar) Arrange();
            break;
        case 6:
            if (HWND Child = ForeignChild()) {
                RECT R;
                GetWindowRect(Child, &R);
                MapWindowPoints(nullptr, Taskbar, reinterpret_cast<POINT*>(&R), 2);
                const int Width = static_cast<int>(WP);
                SendMessageW(Child, WM_ENTERSIZEMOVE, 0, 0);
                SetWindowPos(Child, nullptr, R.right - Width, R.top, Width, R.bottom - R.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                SendMessageW(Child, WM_EXITSIZEMOVE, 0, 0);
                Write("sized %ld %ld", Width, 0);
            }
            break;
        case 7:
            if (HWND Child = ForeignChild()) {
                RECT R;
                GetWindowRect(Child, &R);
                MapWindowPoints(nullptr, Taskbar, reinterpret_cast<POINT*>(&R), 2);
                Write("child %ld %ld %ld %ld", R.left, R.top, R.right, R.bottom);
            } else {
                Write("child none", 0, 0);
            }
            break;
        case 9:
            PostQuitMessage(0);
            break;
        default:
            break;
    }
}

LRESULT CALLBACK BandProc(HWND W, UINT Msg, WPARAM WP, LPARAM LP) {
    if (Msg == SetRebarSizeMessage && Msg != 0) {
        Write("SetRebarSize %ld %ld", static_cast<long>(WP), static_cast<long>(LP));
        return 0;
    }
    if (Msg == WM_WINDOWPOSCHANGED) {
        const auto* Pos = reinterpret_cast<const WINDOWPOS*>(LP);
        if (!(Pos->flags & SWP_NOSIZE)) Write("band %ld %ld", Pos->cx, Pos->cy);
    }
    if (Msg == WM_PAINT) {
        Fill(W, RGB(48, 48, 60));
        return 0;
    }
    return DefWindowProcW(W, Msg, WP, LP);
}

LRESULT CALLBACK NotifyProc(HWND W, UINT Msg, WPARAM WP, LPARAM LP) {
    if (Msg == WM_PAINT) {
        Fill(W, RGB(70, 70, 90));
        return 0;
    }
    return DefWindowProcW(W, Msg, WP, LP);
}

LRESULT CALLBACK DynamicProc(HWND W, UINT Msg, WPARAM WP, LPARAM LP) {
    if (Msg == WM_PAINT) {
        Fill(W, RGB(90, 60, 60));
        return 0;
    }
    return DefWindowProcW(W, Msg, WP, LP);
}

void Register(const wchar_t* Name, WNDPROC Proc) {
    WNDCLASSW Class{};
    Class.lpfnWndProc = Proc;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    Class.lpszClassName = Name;
    RegisterClassW(&Class);
}

}  // namespace

int main() {
    int Argc = 0;
    wchar_t** Argv = CommandLineToArgvW(GetCommandLineW(), &Argc);
    for (int I = 1; I < Argc; ++I) {
        const std::wstring Arg = Argv[I];
        if (Arg == L"--log" && I + 1 < Argc)
            Log = _wfopen(Argv[++I], L"w");
        else if (Arg == L"--dynamic")
            DynamicShown = true;
        else if (Arg == L"--post" && I + 1 < Argc) {
            // Ours is topmost, so found before wine's own hidden one.
            HWND Running = FindWindowW(L"Shell_TrayWnd", nullptr);
            DWORD Thread = Running ? GetWindowThreadProcessId(Running, nullptr) : 0;
            const UINT Code = static_cast<UINT>(_wtoi(Argv[I + 1]));
            const WPARAM Parameter = I + 2 < Argc ? static_cast<WPARAM>(_wtoi(Argv[I + 2])) : 0;
            return Thread && PostThreadMessageW(Thread, WM_APP + Code, Parameter, 0) ? 0 : 1;
        } else if (Arg == L"--edge" && I + 1 < Argc) {
            const std::wstring Name = Argv[++I];
            Edge = Name == L"bottom" ? 1 : Name == L"left" ? 2 : Name == L"right" ? 3 : 0;
        }
    }
    SetRebarSizeMessage = RegisterWindowMessageW(L"SetRebarSize");
    TaskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
    Register(L"Shell_TrayWnd", TaskbarProc);
    Register(L"ReBarWindow32", BandProc);
    Register(L"TrayNotifyWnd", NotifyProc);
    Register(L"DynamicContent2", DynamicProc);
    while (!(WineTray = FindWineTray())) Sleep(50);
    Create();
    MSG Msg;
    while (GetMessageW(&Msg, nullptr, 0, 0) > 0) {
        if (!Msg.hwnd && Msg.message > WM_APP && Msg.message <= WM_APP + 9) {
            Command(Msg.message - WM_APP, Msg.wParam);
            continue;
        }
        TranslateMessage(&Msg);
        DispatchMessageW(&Msg);
    }
    Destroy();
    if (Log) std::fclose(Log);
    return 0;
}
