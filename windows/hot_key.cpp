#include "windows/hot_key.h"

#include <algorithm>

#include "base/utf.h"
#include "core/os_util.h"
#include "ui/action.h"
#include "windows/hot_key_rules.h"

namespace kovalix {

THotKey::THotKey(ui::TWindow* Parent) : ui::TControl(Parent) {
    SetCursor(ui::TCursor::IBeam);
    SetTabStop(true);
}

ui::TCreateArgs THotKey::CreateArgs() {
    ui::TCreateArgs Args;
    Args.Style |= WS_BORDER;
    return Args;
}

void THotKey::SetHotKey(uint16_t Value) {
    if (FHotKey == Value) return;
    FHotKey = Value;
    Invalidate();
}

void THotKey::Resized() {
    Invalidate();
    ui::TControl::Resized();
}

LRESULT THotKey::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_GETDLGCODE: {
            // Every key but Tab, so Enter, Esc and the dialog's own short cuts become combinations.
            const MSG* Key = reinterpret_cast<const MSG*>(L);
            if (Key && (Key->message == WM_KEYDOWN || Key->message == WM_SYSKEYDOWN) &&
                HotKeyPassesOn(static_cast<uint16_t>(Key->wParam)))
                return DLGC_WANTCHARS;
            return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS;
        }
        case WM_SETFOCUS: {
            // The caret only marks where the field is; the text is not edited.
            CreateCaret(FHandle, nullptr, 1, std::max(1, static_cast<int>(ClientSizePx().Height) - 4));
            SetCaretPos(2, 1);
            ShowCaret(FHandle);
            Invalidate();
            break;
        }
        case WM_KILLFOCUS:
            DestroyCaret();
            break;
        case WM_LBUTTONDOWN:
            if (CanFocus()) ::SetFocus(FHandle);
            break;
        case WM_SYSCHAR:
        case WM_CHAR:
            return 0;  // the key was taken on its way down; no beep, no menu
        default:
            break;
    }
    return ui::TControl::WndProc(Msg, W, L);
}

bool THotKey::DoKeyDown(WORD Key, ui::TShiftState Shift) {
    if (HotKeyPassesOn(Key)) return false;
    uint8_t Held = 0;
    if (Shift & ui::ssShift) Held |= ssShift;
    if (Shift & ui::ssCtrl) Held |= ssCtrl;
    if (Shift & ui::ssAlt) Held |= ssAlt;
    // The toolkit's shift state has no Windows key; the grabber registers it as MOD_WIN.
    if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) Held |= ssMeta;
    SetHotKey(HotKeyAfterPress(FHotKey, {Key, Held}, [](uint16_t S) { return ui::ShortCutToText(S); }));
    Invalidate();
    return true;
}

void THotKey::Paint(HDC Dc, const RECT&) {
    RECT R{};
    GetClientRect(FHandle, &R);
    FillRect(Dc, &R, ui::SystemColorBrush(COLOR_WINDOW));
    FrameRect(Dc, &R, ui::SystemColorBrush(COLOR_GRAYTEXT));
    if (FHotKey == 0) return;
    const std::wstring Text = Utf8ToWide(ui::ShortCutToText(FHotKey));
    const HGDIOBJ Old = SelectObject(Dc, ui::FontHandle(EffectiveFont(), Dpi()));
    SetBkMode(Dc, TRANSPARENT);
    SetTextColor(Dc, ui::SystemColor(Enabled() ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    RECT T = R;
    T.left += 5;
    DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &T, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(Dc, Old);
}

}  // namespace kovalix
