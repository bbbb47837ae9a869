#pragma once

#include <functional>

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

// Runs the message loop until Done() holds or about two seconds passed.
inline bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 2000) {
    const DWORD Start = GetTickCount();
    while (!Done()) {
        if (GetTickCount() - Start > static_cast<DWORD>(TimeoutMs)) return false;
        Application().ProcessMessages();
        if (!Done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

}  // namespace kovalix::ui
