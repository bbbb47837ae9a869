#pragma once

#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/main_queue.h"
#include "ui/application.h"
#include "ui/window.h"

namespace kovalix::ui {

// A plain child window of the toolkit's own class, for tests of the plumbing and layout.
class TTestBox : public TControl {
public:
    explicit TTestBox(TWindow* Parent) : TControl(Parent) {}
    TSize Preferred{40, 20};
    TSize PreferredSizeDip() override { return Controls().empty() ? Preferred : TControl::PreferredSizeDip(); }

protected:
    TCreateArgs CreateArgs() override { return {}; }
};

// Every wait's limit is this many times what a quiet machine needs with room to spare: the tests run on
// two shared cores under wine, where a window can take several times as long. A limit only ends a hang.
constexpr DWORD Patience = 5;

// Runs the message loop until Done() holds or Patience times TimeoutMs passed (about ten seconds by
// default).
inline bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 2000) {
    const DWORD Start = GetTickCount();
    while (!Done()) {
        if (GetTickCount() - Start > static_cast<DWORD>(TimeoutMs) * Patience) return false;
        Application().ProcessMessages();
        if (!Done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Runs Step from whatever loop is pumping (a modal loop, a menu's or a message box's) until it returns
// true.
inline void QueueUntil(std::function<bool()> Step) {
    MainQueue().Queue(nullptr, [Step] {
        if (!Step()) QueueUntil(Step);
    });
}

// The system's dialog, answered from inside its own loop: OK with a name typed, or Cancel.
inline void AnswerFileDialog(std::optional<std::wstring> Name) {
    QueueUntil([Name] {
        struct TFind {
            static BOOL CALLBACK Each(HWND W, LPARAM L) {
                wchar_t Class[16] = {};
                GetClassNameW(W, Class, 16);
                if (IsWindowVisible(W) && lstrcmpW(Class, L"#32770") == 0) *reinterpret_cast<HWND*>(L) = W;
                return TRUE;
            }
        };
        HWND Dialog = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &TFind::Each, reinterpret_cast<LPARAM>(&Dialog));
        if (!Dialog) return false;
        if (Name) {
            SetDlgItemTextW(Dialog, 0x47C, Name->c_str());  // the file name box
            PostMessageW(Dialog, WM_COMMAND, IDOK, 0);
        } else {
            PostMessageW(Dialog, WM_COMMAND, IDCANCEL, 0);
        }
        return true;
    });
}

// Holds keys down in the thread's key state (what GetKeyState reads) while the object lives.
class THeldKeys {
public:
    explicit THeldKeys(std::initializer_list<int> Keys) {
        GetKeyboardState(FSaved);
        BYTE State[256];
        std::memcpy(State, FSaved, sizeof(State));
        for (int K : Keys) State[K] |= 0x80;
        SetKeyboardState(State);
    }
    ~THeldKeys() { SetKeyboardState(FSaved); }
    THeldKeys(const THeldKeys&) = delete;
    THeldKeys& operator=(const THeldKeys&) = delete;

private:
    BYTE FSaved[256];
};

}  // namespace kovalix::ui
