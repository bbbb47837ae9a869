#include "ui/application.h"

#include <commctrl.h>

#include <algorithm>

#include "base/exception.h"
#include "base/main_queue.h"
#include "base/optional_proc_windows.h"
#include "base/utf.h"
#include "ui/bitmap_windows.h"
#include "ui/form.h"

namespace kovalix::ui {

namespace {

constexpr UINT WM_DRAIN_QUEUE = WM_APP + 0x3A1;
constexpr wchar_t QueueClassName[] = L"KovalixUiQueue";
constexpr wchar_t OwnerClassName[] = L"KovalixUiOwner";

// The hidden owner of the forms kept off the taskbar: closing it from outside would destroy every
// form it owns without their own close handling, so it refuses.
LRESULT CALLBACK OwnerProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == WM_CLOSE) return 0;
    return DefWindowProcW(Hwnd, Msg, W, L);
}

LRESULT CALLBACK QueueProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == WM_DRAIN_QUEUE) {
        MainQueue().Drain();
        return 0;
    }
    return DefWindowProcW(Hwnd, Msg, W, L);
}

std::string ExceptionText(std::exception_ptr Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const Exception& E) {
        return E.Message();
    } catch (const std::exception& E) {
        return E.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace

TApplication& Application() {
    static TApplication App;
    return App;
}

HMODULE CommonControls() {
    // The library is delay-loaded: this first call loads it (the manifest's version 6) and registers
    // its classes. A thread-safe static: a worker may create a control first.
    static const HMODULE Module = [] {
        INITCOMMONCONTROLSEX Controls{sizeof(Controls), ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_USEREX_CLASSES |
                                                            ICC_COOL_CLASSES | ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
        InitCommonControlsEx(&Controls);
        return GetModuleHandleW(L"comctl32.dll");
    }();
    return Module;
}

void TApplication::Initialize() {
    if (FInitialized) return;
    FInitialized = true;
    // The common controls load with the first control (TWindow::CreateWindowFrom), not here: a start
    // that only shows the tray icon needs none.

    HWND Target = CreateHelperWindow(QueueClassName, QueueProc);
    TMainQueue& Queue = MainQueue();
    Queue.SetMainThread(std::this_thread::get_id());
    Queue.SetWake([Target] { PostMessageW(Target, WM_DRAIN_QUEUE, 0, 0); });
    Queue.OnException = [this](std::exception_ptr E) { HandleException(E); };
}

HWND TApplication::OwnerWindow() {
    if (FOwnerWindow) return FOwnerWindow;
    // A never-shown popup: forms it owns have no taskbar button of their own.
    FOwnerWindow = CreateHelperWindow(OwnerClassName, OwnerProc, true, Utf8ToWide(Title));
    return FOwnerWindow;
}

void TApplication::Run() {
    while (!FTerminated) HandleMessage();
}

void TApplication::Terminate() {
    if (FTerminated) return;
    FTerminated = true;
    PostQuitMessage(0);
}

void TApplication::ProcessMessages() {
    MSG Msg;
    while (PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE)) {
        if (Msg.message == WM_QUIT) {
            FTerminated = true;
            break;
        }
        ProcessMessage(Msg);
    }
}

// The idle handlers run before every wait and after each message, which in almost every case leaves
// the queue empty: asking the queue first would cost a round trip to the server under wine on every
// wake-up (a tray program's CPU is mostly those), and the wait is GetMessage's own.
void TApplication::HandleMessage() {
    Idle();
    if (FTerminated) return;
    MSG Msg;
    if (GetMessageW(&Msg, nullptr, 0, 0) <= 0) {  // WM_QUIT (-1 needs a bad window, never ours)
        FTerminated = true;
        return;
    }
    ProcessMessage(Msg);
}

void TApplication::ProcessMessage(MSG& Msg) {
    if (Msg.message >= WM_KEYFIRST && Msg.message <= WM_KEYLAST && Msg.hwnd) {
        HWND Root = GetAncestor(Msg.hwnd, GA_ROOT);
        if (auto* Form = dynamic_cast<TForm*>(TWindow::FromHandle(Root))) {
            try {
                if (Form->PreviewKey(Msg)) return;
            } catch (...) {
                HandleException(std::current_exception());
                return;
            }
            if (IsDialogMessageW(Root, &Msg)) return;
        }
    }
    TranslateMessage(&Msg);
    DispatchMessageW(&Msg);
}

void TApplication::HandleException(std::exception_ptr Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const Exception& E) {
        if (E.AlreadyTold()) return;
    } catch (...) {}
    const std::string Text = ExceptionText(Error);
    if (OnException) {
        try {
            OnException(Text);
            return;
        } catch (...) {
            // the handler itself failed: fall back to the plain box
        }
    }
    MessageBoxW(nullptr, Utf8ToWide(Text).c_str(), Utf8ToWide(Title).c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void TApplication::AddIdleHandler(const void* Owner, std::function<void()> Handler) {
    FIdleHandlers.push_back({Owner, std::move(Handler)});
}

void TApplication::RemoveIdleHandlers(const void* Owner) {
    for (TIdleHandler& H : FIdleHandlers)
        if (H.Owner == Owner) H.Handler = nullptr;  // compacted by the next idle pass
}

void TApplication::Idle() {
    // A handler may add or remove handlers: run by index over the entries present on entry.
    const size_t Count = FIdleHandlers.size();
    for (size_t I = 0; I < Count && I < FIdleHandlers.size(); ++I) {
        std::function<void()> Handler = FIdleHandlers[I].Handler;
        if (!Handler) continue;
        try {
            Handler();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }
    FIdleHandlers.erase(
        std::remove_if(FIdleHandlers.begin(), FIdleHandlers.end(), [](const TIdleHandler& H) { return !H.Handler; }),
        FIdleHandlers.end());
}

bool TApplication::HandleMenuMessage(HWND Window, UINT Msg, WPARAM W, LPARAM L, LRESULT& Result) {
    return FMenuHook && FMenuHook(Window, Msg, W, L, Result);
}

bool TApplication::IsShortCut(TForm* Form, WORD Key, TShiftState Shift) {
    for (const TShortCutHook& Hook : FShortCutHooks)
        if (Hook(Form, Key, Shift)) return true;
    return false;
}

// ---- TScreen ------------------------------------------------------------------------------------

TScreen& Screen() {
    static TScreen S;
    return S;
}

namespace {

BOOL CALLBACK CollectForm(HWND Hwnd, LPARAM L) {
    if (auto* Form = dynamic_cast<TForm*>(TWindow::FromHandle(Hwnd)))
        reinterpret_cast<std::vector<TForm*>*>(L)->push_back(Form);
    return TRUE;
}

}  // namespace

std::vector<TForm*> TScreen::Forms() {
    std::vector<TForm*> Result;
    // EnumThreadWindows lists top-level windows in z-order, front first.
    EnumThreadWindows(GetCurrentThreadId(), &CollectForm, reinterpret_cast<LPARAM>(&Result));
    return Result;
}

namespace {
int CALLBACK CollectFontFamily(const LOGFONTW* Font, const TEXTMETRICW*, DWORD, LPARAM Data) {
    // "@Name" is the same family laid out for vertical text.
    if (Font->lfFaceName[0] != L'@')
        static_cast<std::vector<std::string>*>(reinterpret_cast<void*>(Data))->push_back(WideToUtf8(Font->lfFaceName));
    return 1;
}
}  // namespace

std::vector<std::string> TScreen::Fonts() {
    std::vector<std::string> Result;
    LOGFONTW Wanted{};
    Wanted.lfCharSet = DEFAULT_CHARSET;  // every family once per character set: made unique below
    HDC Dc = GetDC(nullptr);
    EnumFontFamiliesExW(Dc, &Wanted, &CollectFontFamily, reinterpret_cast<LPARAM>(&Result), 0);
    ReleaseDC(nullptr, Dc);
    std::sort(Result.begin(), Result.end());
    Result.erase(std::unique(Result.begin(), Result.end()), Result.end());
    return Result;
}

TForm* TScreen::ActiveForm() {
    HWND Active = GetActiveWindow();
    return dynamic_cast<TForm*>(TWindow::FromHandle(Active));
}

TForm* TScreen::DialogOwnerForm() {
    TForm* Active = ActiveForm();
    return Active && Active->OwnsDialogs && Active->HandleAllocated() ? Active : nullptr;
}

void TScreen::SetCursor(TCursor Value) {
    FCursor = Value;
    POINT P;
    GetCursorPos(&P);
    ::SetCursor(CursorHandle(Value == TCursor::Default ? TCursor::Arrow : Value));
    SetCursorPos(P.x, P.y);  // makes the window under the mouse ask for its cursor again
}

TRect TScreen::WorkAreaPx(TPoint NearPx) {
    HMONITOR Monitor = MonitorFromPoint({NearPx.X, NearPx.Y}, MONITOR_DEFAULTTONEAREST);
    MONITORINFO Info{};
    Info.cbSize = sizeof(Info);
    if (!GetMonitorInfoW(Monitor, &Info)) {
        RECT R;
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &R, 0);
        return {R.left, R.top, R.right, R.bottom};
    }
    return {Info.rcWork.left, Info.rcWork.top, Info.rcWork.right, Info.rcWork.bottom};
}

int TScreen::MonitorDpi(TPoint NearPx) {
    HMONITOR Monitor = MonitorFromPoint({NearPx.X, NearPx.Y}, MONITOR_DEFAULTTONEAREST);
    using TGetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto GetDpi = OptionalProc<TGetDpiForMonitor>(
        LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "GetDpiForMonitor");
    UINT X = 0, Y = 0;
    if (GetDpi && GetDpi(Monitor, 0, &X, &Y) == S_OK && X > 0) return static_cast<int>(X);
    return PixelsPerInch(false);
}

int TScreen::PixelsPerInch(bool Vertical) {
    const int Dpi = GetDeviceCaps(TScreenDc().Get(), Vertical ? LOGPIXELSY : LOGPIXELSX);
    return Dpi > 0 ? Dpi : DefaultDpi;
}

}  // namespace kovalix::ui
