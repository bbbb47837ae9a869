#pragma once

#include <cstdint>

#include "ui/window.h"

// The field in which the user presses a global hot key's combination (our own control: the system's
// hot-key control has other rules, windows/hot_key_rules.h has ours). It holds the grabber's 16-bit
// short cut; 0 = none. Every key but Tab goes to it, so a combination that is a short cut of the
// dialog is taken as a hot key, not run.
namespace kovalix {

class THotKey : public ui::TControl {
public:
    explicit THotKey(ui::TWindow* Parent);

    uint16_t HotKey() const { return FHotKey; }
    void SetHotKey(uint16_t Value);

protected:
    ui::TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    bool DoKeyDown(WORD Key, ui::TShiftState Shift) override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void Resized() override;

private:
    uint16_t FHotKey = 0;
};

}  // namespace kovalix
