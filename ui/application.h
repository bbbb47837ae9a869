#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "ui/geometry.h"
#include "ui/window.h"

// The application object: the message loop with idle processing, dialog keys and shortcuts, the
// UI-thread queue's wake window, the exception handler every trampoline reports to, and the hooks that
// the menu and action units install. One per process, reached through Application().
namespace kovalix::ui {

class TForm;

class TApplication {
public:
    // The UI-thread queue bound to this thread. Call once before the first window.
    void Initialize();

    // Runs the message loop until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Handles every waiting message without idling (for long work on the UI thread, and tests).
    void ProcessMessages();
    // Runs the idle handlers, then handles one message, waiting for it when none is queued.
    void HandleMessage();

    // Shows the error of a failed handler: OnException if set, else an error box captioned Title. An
    // error the user was already told of (an EAbort, a notice of the raiser's own) shows nothing.
    void HandleException(std::exception_ptr Error);
    std::function<void(const std::string& Message)> OnException;
    std::string Title = "Application";

    // Idle handlers run before each wait for a message and after each message, in modal loops too
    // (action updates).
    void AddIdleHandler(const void* Owner, std::function<void()> Handler);
    void RemoveIdleHandlers(const void* Owner);
    void Idle();

    // Installed by the menu unit: WM_COMMAND from menus, owner-drawn menu items, WM_INITMENUPOPUP...
    using TMenuMessageHook = std::function<bool(HWND Window, UINT Msg, WPARAM W, LPARAM L, LRESULT& Result)>;
    void SetMenuMessageHook(TMenuMessageHook Hook) { FMenuHook = std::move(Hook); }
    bool HandleMenuMessage(HWND Window, UINT Msg, WPARAM W, LPARAM L, LRESULT& Result);
    // Installed by the action unit: a key press that is a shortcut of an action of Form (or global).
    using TShortCutHook = std::function<bool(TForm* Form, WORD Key, TShiftState Shift)>;
    void AddShortCutHook(TShortCutHook Hook) { FShortCutHooks.push_back(std::move(Hook)); }
    bool IsShortCut(TForm* Form, WORD Key, TShiftState Shift);

    TForm* MainForm = nullptr;
    int ModalLevel() const { return FModalLevel; }
    // A hidden top-level window that owns the forms kept off the taskbar.
    HWND OwnerWindow();

private:
    friend class TForm;
    void ProcessMessage(MSG& Msg);

    struct TIdleHandler {
        const void* Owner;
        std::function<void()> Handler;
    };
    std::vector<TIdleHandler> FIdleHandlers;
    std::vector<TShortCutHook> FShortCutHooks;
    TMenuMessageHook FMenuHook;
    HWND FOwnerWindow = nullptr;
    bool FTerminated = false;
    bool FInitialized = false;
    int FModalLevel = 0;
};

TApplication& Application();

// The common controls' library, loaded and its classes registered on the first call (any thread).
// Every window of a system class is created after it; so is anything that patches the library.
HMODULE CommonControls();

// Screen-wide state: the open forms, the cursor override, monitors.
class TScreen {
public:
    // The open forms of this thread, front to back.
    std::vector<TForm*> Forms();
    TForm* ActiveForm();
    // The form a dialog made now belongs to: the active form, unless that one owns no dialogs. An owned
    // window stays above its owner and is destroyed with it.
    TForm* DialogOwnerForm();
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor Value);
    // Work area and DPI of the monitor nearest a screen point.
    TRect WorkAreaPx(TPoint NearPx);
    int MonitorDpi(TPoint NearPx);
    // The system's resolution (the primary monitor's at logon), horizontally or vertically.
    int PixelsPerInch(bool Vertical);
    // The families of the installed screen fonts, sorted, each once; vertical ("@") families left out.
    std::vector<std::string> Fonts();

private:
    TCursor FCursor = TCursor::Default;
};

TScreen& Screen();

// Shows a cursor (the wait cursor, typically) over every window for the life of the scope.
class TCursorScope {
public:
    explicit TCursorScope(TCursor C = TCursor::HourGlass) : FOld(Screen().Cursor()) { Screen().SetCursor(C); }
    ~TCursorScope() { Screen().SetCursor(FOld); }
    TCursorScope(const TCursorScope&) = delete;
    TCursorScope& operator=(const TCursorScope&) = delete;

private:
    TCursor FOld;
};

}  // namespace kovalix::ui
