/*
 * A push button painted by hand that shows a colour swatch and, when it has a caption, the caption
 * beside it. Clicking it, or pressing Space or Enter, runs the colour dialog. WndProc keeps three
 * flags: FHot while the mouse is over the button, FPressed while a press is held, and FSpaceDown
 * while Space is held. Paint reads these flags to choose the themed or classic push-button state.
 * Execute stores the chosen colour through SetButtonColor, so OnColorChanged fires the same way
 * for the dialog and for program code.
 */
#include "ui/colour_button.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>

#include "base/utf.h"
#include "ui/dialogs.h"
#include "ui/panel.h"

namespace kovalix::ui {

TColorButton::TColorButton(TWindow* Parent) : TControl(Parent) {
    SetBoundsDip(0, 0, 75, 25);
    SetTabStop(true);
}

TCreateArgs TColorButton::CreateArgs() { return {}; }

void TColorButton::SetButtonColor(TColor Value) {
    // An unchanged colour neither repaints the button nor raises OnColorChanged.
    if (FButtonColor == Value) return;
    FButtonColor = Value;
    Invalidate();
    if (OnColorChanged) OnColorChanged(this);
}

void TColorButton::CaptionChanged() {
    // The caption is painted beside the swatch, so a new caption needs a repaint.
    TControl::CaptionChanged();
    Invalidate();
}

bool TColorButton::Execute() {
    TColorDialog Dialog(nullptr);
    Dialog.Color = FButtonColor;
    Dialog.FullOpen = true;  // the RGB fields at once: these buttons pick exact colours
    if (!Dialog.Execute()) return false;
    SetButtonColor(Dialog.Color);
    return true;
}

// The dialog runs first, so OnClick handlers see the colour already chosen. TControl::DoClick runs
// whether or not the user confirmed a colour.
void TColorButton::DoClick() {
    Execute();
    TControl::DoClick();
}

// With no caption the width is a fixed 40. With a caption it is the text width plus 24 for the
// swatch, 6 for the gap and 16 more: text 50 wide gives 96. The height is always the text height
// plus 10.
TSize TColorButton::PreferredSizeDip() {
    const TSize Text = TextExtentDip(Caption());
    if (Caption().empty()) return {40, Text.Height + 10};
    return {Text.Width + 24 + 6 + 16, Text.Height + 10};
}

LRESULT TColorButton::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_GETDLGCODE: {
            // Enter presses it like a focused push button; Space is handled below.
            const MSG* Key = reinterpret_cast<const MSG*>(L);
            // L may be null. DLGC_WANTMESSAGE makes the dialog manager pass this Enter on as
            // WM_KEYDOWN, which the VK_RETURN case below turns into a click.
            if (Key && Key->message == WM_KEYDOWN && Key->wParam == VK_RETURN) return DLGC_BUTTON | DLGC_WANTMESSAGE;
            return DLGC_BUTTON;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Focus moves on the press. FPressed shows the sunken face until release.
            if (CanFocus()) ::SetFocus(FHandle);
            FPressed = true;
            Invalidate();
            break;
        case WM_MOUSEMOVE: {
            // The coordinates are signed 16-bit halves of L. Casting through short keeps positions
            // left of or above the control negative while the mouse is captured.
            const bool Inside = ClientRectPx().Contains({static_cast<short>(LOWORD(L)), static_cast<short>(HIWORD(L))});
            // Only while this control holds the capture does dragging out raise the face and
            // dragging back press it again.
            if (GetCapture() == FHandle && Inside != FPressed) {
                FPressed = Inside;
                Invalidate();
            }
            if (!FHot) {
                FHot = true;
                Invalidate();
            }
            break;
        }
        case WM_MOUSELEAVE:
            FHot = false;
            Invalidate();
            break;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            // While Space is held the button stays pressed through a mouse release or a lost
            // capture; only the key-up ends the press.
            if (FPressed && !FSpaceDown) {
                FPressed = false;
                Invalidate();
            }
            break;
        case WM_KEYDOWN:
            // Auto-repeat sends more WM_KEYDOWN while Space is held; FSpaceDown lets only the
            // first one press the button.
            if (W == VK_SPACE && !FSpaceDown) {
                FSpaceDown = FPressed = true;
                Invalidate();
                return 0;
            }
            if (W == VK_RETURN) {
                DoClick();
                return 0;
            }
            break;
        case WM_KEYUP:
            // The click fires on release. A Space key-up with no matching key-down does nothing.
            if (W == VK_SPACE && FSpaceDown) {
                FSpaceDown = FPressed = false;
                Invalidate();
                DoClick();
                return 0;
            }
            break;
        case WM_CHAR:
            // The WM_CHAR that follows Space or Enter is eaten here so the base class does not act
            // on it.
            if (W == ' ' || W == '\r') return 0;
            break;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
            // Losing focus or a change in the enabled state drops any press. Each of these
            // messages changes the face or the focus rectangle, so the button repaints.
            if (Msg != WM_SETFOCUS) FSpaceDown = FPressed = false;
            Invalidate();
            break;
        default:
            break;
    }
    return TControl::WndProc(Msg, W, L);
}

void TColorButton::Paint(HDC Dc, const RECT&) {
    const TRect Client = ClientRectPx();
    // Everything is drawn into an off-screen buffer; EraseBackground returns false, so nothing is
    // painted twice.
    TBufferedDc Buffer(Dc, Client);
    HDC B = Buffer.Dc();
    PaintParentBackground(*this, B, Client);
    RECT Face{Client.Left, Client.Top, Client.Right, Client.Bottom};
    const bool Disabled = !Enabled();
    if (HTHEME Theme = OpenThemeData(FHandle, L"BUTTON")) {
        const int State = Disabled    ? PBS_DISABLED
                          : FPressed  ? PBS_PRESSED
                          : FHot      ? PBS_HOT
                          : Focused() ? PBS_DEFAULTED
                                      : PBS_NORMAL;
        DrawThemeBackground(Theme, B, BP_PUSHBUTTON, State, &Face, nullptr);
        CloseThemeData(Theme);
    } else {
        DrawFrameControl(B, &Face, DFC_BUTTON,
                         DFCS_BUTTONPUSH | (FPressed ? DFCS_PUSHED : 0) | (Disabled ? DFCS_INACTIVE : 0));
    }
    const int Shift = FPressed ? 1 : 0;
    // The swatch and caption sit 5 scaled units in from the edge and shift 1 pixel down and right
    // while pressed. A button too small for that inset draws no content.
    TRect Content = Client.Inflate(-Scale(5), -Scale(5)).Offset(Shift, Shift);
    if (Content.IsEmpty()) return;
    TRect Swatch = Content;
    // With a caption the swatch is at most 24 wide, the 24 that PreferredSizeDip allows for;
    // without one it fills the content box.
    if (!Caption().empty()) Swatch.Right = std::min(Content.Right, Content.Left + Scale(24));
    const RECT S{Swatch.Left, Swatch.Top, Swatch.Right, Swatch.Bottom};
    FillRect(B, &S, SolidBrush(Disabled ? SystemColor(COLOR_BTNFACE) : ResolveColor(FButtonColor, 0)));
    FrameRect(B, &S, SolidBrush(SystemColor(Disabled ? COLOR_GRAYTEXT : COLOR_BTNSHADOW)));
    if (!Caption().empty()) {
        const TControlFont Font = EffectiveFont();
        // The previous font is selected back once the caption is drawn.
        HGDIOBJ Old = SelectObject(B, FontHandle(Font, Dpi()));
        SetBkMode(B, TRANSPARENT);
        SetTextColor(B, Disabled ? SystemColor(COLOR_GRAYTEXT) : ResolveColor(Font.Color, SystemColor(COLOR_BTNTEXT)));
        // The caption starts 6 past the swatch, the gap PreferredSizeDip allows for.
        RECT Text{Swatch.Right + Scale(6), Content.Top, Content.Right, Content.Bottom};
        const std::wstring W = Utf8ToWide(Caption());
        DrawTextW(B, W.c_str(), static_cast<int>(W.size()), &Text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        SelectObject(B, Old);
    }
    if (Focused() && !Disabled) {
        // The focus rectangle sits 3 scaled units inside the edge, within the 5-unit content
        // inset.
        const RECT Focus{Client.Left + Scale(3), Client.Top + Scale(3), Client.Right - Scale(3),
                         Client.Bottom - Scale(3)};
        DrawFocusRect(B, &Focus);
    }
}

}  // namespace kovalix::ui
