/*
 * Manages top-level forms: it works out window styles from the border, icon and form-style
 * settings, creates the window at the DPI of its monitor, and handles showing, closing, the modal
 * loop, Enter/Esc dialog keys and edge snapping while the user moves or sizes the window. FDpi is
 * set at creation and again on WM_DPICHANGED, and every conversion from DIPs to pixels here uses
 * it. ShowModal pumps messages until FModalResult is set; Close and DialogKey set it, and
 * CloseQuery and OnClose can cancel it. FSizeMove is recorded at WM_ENTERSIZEMOVE, read by the
 * snapping code during WM_MOVING and WM_SIZING, and cleared at WM_EXITSIZEMOVE.
 */
#include "ui/form.h"

#include <algorithm>
#include <vector>

#include "base/main_queue.h"
#include "base/optional_proc_windows.h"
#include "base/utf.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/snap.h"

namespace kovalix::ui {

namespace {

// A function-local static, so the list exists before any hook is added. Hooks are never removed
// and run in the order they were added.
std::vector<std::function<void(TForm&)>>& BeforeFirstShowHooks() {
    static std::vector<std::function<void(TForm&)>> Hooks;
    return Hooks;
}

// The export is looked up once per process. A missing export or a zero answer gives Fallback, so
// callers always get a usable DPI.
int WindowDpi(HWND Hwnd, int Fallback) {
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    static const auto GetDpi = OptionalProc<TGetDpiForWindow>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    const UINT Dpi = GetDpi ? GetDpi(Hwnd) : 0;
    return Dpi > 0 ? static_cast<int>(Dpi) : Fallback;
}

// AdjustWindowRectExForDpi where it exists (Windows 10), else the system-DPI version.
RECT AdjustForDpi(RECT R, DWORD Style, DWORD ExStyle, int Dpi) {
    using TAdjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    // Resolved once. When the export is missing or the call fails, the rectangle is adjusted for
    // the system DPI instead.
    static const auto Adjust = OptionalProc<TAdjust>(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
    if (!Adjust || !Adjust(&R, Style, FALSE, ExStyle, static_cast<UINT>(Dpi)))
        AdjustWindowRectEx(&R, Style, FALSE, ExStyle);
    return R;
}

// How far the system's window rectangle reaches beyond what shows: on Windows 10 a sizeable window
// has invisible sizing borders of several pixels, and snapping those to an edge would leave a gap.
// Zero where the desktop window manager cannot say (wine, older systems).
TRect InvisibleFrame(HWND Hwnd) {
    using TGetAttribute = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
    // The library is searched only in the system folder, and the lookup happens once; a null
    // result makes every later call return zero margins.
    static const auto GetAttribute = OptionalProc<TGetAttribute>(
        LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "DwmGetWindowAttribute");
    constexpr DWORD ExtendedFrameBounds = 9;  // DWMWA_EXTENDED_FRAME_BOUNDS
    RECT Window, Visible;
    if (!GetAttribute || !GetWindowRect(Hwnd, &Window) ||
        GetAttribute(Hwnd, ExtendedFrameBounds, &Visible, sizeof(Visible)) != S_OK)
        return {};
    // Each margin is the visible edge's distance inside the window rectangle; for example, window
    // left 100 and visible left 107 give Left 7.
    const TRect M{Visible.left - Window.left, Visible.top - Window.top, Window.right - Visible.right,
                  Window.bottom - Visible.bottom};
    // Anything else than a thin border means the two rectangles disagree (a window being moved).
    const auto Thin = [](int V) { return V >= 0 && V <= 32; };
    // If any margin is negative or above 32 pixels, all four fall back to zero rather than
    // trusting a partial answer.
    return Thin(M.Left) && Thin(M.Top) && Thin(M.Right) && Thin(M.Bottom) ? M : TRect{};
}

// Puts every shown stay-on-top form back in front. The system keeps them there when another window
// is activated; wine's X11 driver without a window manager raises the activated window above them on
// the screen (their place in the z-order stays right), so a notice the program raised would vanish
// behind the dialog the user clicks into.
void KeepStayOnTopFormsInFront() {
    // Only forms with a handle that are currently visible are raised; SWP_NOOWNERZORDER keeps
    // their owners where they are.
    for (TForm* Form : Screen().Forms())
        if (Form->FormStyle() == TFormStyle::StayOnTop && Form->HandleAllocated() && IsWindowVisible(Form->Handle()))
            SetWindowPos(Form->Handle(), HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

// An unknown code gives no edges, so the snapping treats no edge as dragged.
TSnapEdges SizingEdges(WPARAM Edge) {
    switch (Edge) {
        case WMSZ_LEFT:
            return seLeft;
        case WMSZ_RIGHT:
            return seRight;
        case WMSZ_TOP:
            return seTop;
        case WMSZ_BOTTOM:
            return seBottom;
        case WMSZ_TOPLEFT:
            return seTop | seLeft;
        case WMSZ_TOPRIGHT:
            return seTop | seRight;
        case WMSZ_BOTTOMLEFT:
            return seBottom | seLeft;
        case WMSZ_BOTTOMRIGHT:
            return seBottom | seRight;
        default:
            return 0;
    }
}

}  // namespace

// Disables every visible, enabled window of this thread except Modal and records them, so that
// only the modal window takes input.
TModalWindowLock::TModalWindowLock(HWND Modal) : FModal(Modal) {
    EnumThreadWindows(GetCurrentThreadId(), &TModalWindowLock::Disable, reinterpret_cast<LPARAM>(this));
}

// Re-enables only the windows this lock disabled and skips any destroyed since; a window that was
// disabled beforehand stays disabled.
TModalWindowLock::~TModalWindowLock() {
    for (HWND W : FDisabled)
        if (IsWindow(W)) EnableWindow(W, TRUE);
}

// Returning TRUE keeps the enumeration going over all the thread's windows.
BOOL CALLBACK TModalWindowLock::Disable(HWND W, LPARAM L) {
    auto* Self = reinterpret_cast<TModalWindowLock*>(L);
    if (W != Self->FModal && IsWindowVisible(W) && IsWindowEnabled(W)) {
        EnableWindow(W, FALSE);
        Self->FDisabled.push_back(W);
    }
    return TRUE;
}

void TForm::AddBeforeFirstShowHook(std::function<void(TForm&)> Hook) {
    BeforeFirstShowHooks().push_back(std::move(Hook));
}

// A form starts hidden and does not take its parent's font.
TForm::TForm(TComponent* Owner) : TWindow(Owner, nullptr) {
    TWindow::FVisible = false;
    TWindow::SetParentFont(false);
}

// OnDestroy runs inside a destructor, so its exception goes to the application's handler instead
// of escaping. The main-form pointer is cleared so the application does not keep a dangling form.
TForm::~TForm() {
    if (OnDestroy) {
        try {
            OnDestroy(this);
        } catch (...) {
            Application().HandleException(std::current_exception());
        }
    }
    if (Application().MainForm == this) Application().MainForm = nullptr;
    if (FTooltip) DestroyWindow(FTooltip);
    FTooltip = nullptr;
}

// For example, Sizeable with biSystemMenu and biMaximize gives WS_CLIPCHILDREN, WS_CAPTION,
// WS_THICKFRAME, WS_SYSMENU and WS_MAXIMIZEBOX. With no border the icons are ignored entirely.
DWORD TForm::Style() const {
    DWORD S = WS_CLIPCHILDREN;
    switch (FBorderStyle) {
        case TBorderStyle::None:
            // Inside another program's window a form is a child, which a pop-up cannot be.
            S |= FForeignParent ? WS_CHILD | WS_CLIPSIBLINGS : WS_POPUP;
            break;
        case TBorderStyle::Single:
        case TBorderStyle::ToolWindow:
            S |= WS_CAPTION | WS_BORDER;
            break;
        case TBorderStyle::Sizeable:
        case TBorderStyle::SizeToolWin:
            S |= WS_CAPTION | WS_THICKFRAME;
            break;
        case TBorderStyle::Dialog:
            S |= WS_CAPTION | DS_MODALFRAME;
            break;
    }
    if (FBorderStyle != TBorderStyle::None && (FBorderIcons & biSystemMenu)) {
        S |= WS_SYSMENU;
        const bool CanMinMax = FBorderStyle != TBorderStyle::Dialog && FBorderStyle != TBorderStyle::ToolWindow &&
                               FBorderStyle != TBorderStyle::SizeToolWin;
        if (CanMinMax && (FBorderIcons & biMinimize)) S |= WS_MINIMIZEBOX;
        if (CanMinMax && (FBorderIcons & biMaximize)) S |= WS_MAXIMIZEBOX;
    }
    return S;
}

// Alpha blending, click-through and per-pixel alpha all need a layered window. WS_EX_TRANSPARENT,
// which lets clicks pass through, is left off for per-pixel alpha.
DWORD TForm::ExStyle() const {
    DWORD S = WS_EX_CONTROLPARENT;
    if (FBorderStyle == TBorderStyle::ToolWindow || FBorderStyle == TBorderStyle::SizeToolWin) S |= WS_EX_TOOLWINDOW;
    if (FBorderStyle == TBorderStyle::Dialog) S |= WS_EX_DLGMODALFRAME;
    if (FFormStyle == TFormStyle::StayOnTop) S |= WS_EX_TOPMOST;
    if (FShowInTaskBar == TShowInTaskBar::Always) S |= WS_EX_APPWINDOW;
    if (FAlphaBlend || FClickThrough || FPerPixelAlpha) S |= WS_EX_LAYERED;
    if (FClickThrough && !FPerPixelAlpha) S |= WS_EX_TRANSPARENT;
    return S;
}

TCreateArgs TForm::CreateArgs() {
    TCreateArgs Args;
    Args.Style = Style();
    Args.ExStyle = ExStyle();
    // The owner is chosen in order: a foreign parent, then the popup parent, then the
    // application's owner window when the form must never show in the taskbar (an owned window
    // gets no taskbar button), else none.
    Args.ParentHandle = FForeignParent                            ? FForeignParent
                        : FPopupParent                            ? FPopupParent
                        : FShowInTaskBar == TShowInTaskBar::Never ? Application().OwnerWindow()
                                                                  : nullptr;
    return Args;
}

// Converts a client size in pixels to the full window size, frame included, for the given DPI; the
// result is always placed at the origin.
TRect TForm::OuterFromClientPx(TSize ClientPx, int Dpi) {
    RECT R{0, 0, ClientPx.Width, ClientPx.Height};
    R = AdjustForDpi(R, Style(), ExStyle(), Dpi);
    return {0, 0, R.right - R.left, R.bottom - R.top};
}

// The window is created at the DPI of the monitor near its set bounds, or near the origin when
// none were set. Its size comes from the client size in DIPs unless explicit pixel bounds were
// set.
void TForm::CreateHandle() {
    // The DPI of the monitor the form will appear on, so the first size is right; corrected below if
    // the system puts it elsewhere.
    const TPoint Near = FBoundsSet ? FBoundsPx.TopLeft() : TPoint{0, 0};
    FDpi = Screen().MonitorDpi(Near);
    TCreateArgs Args = CreateArgs();
    const TRect Outer = OuterFromClientPx(ScaleDip(FClientSizeDip, FDpi), FDpi);
    Args.BoundsPx = FBoundsSet ? FBoundsPx : TRect{0, 0, Outer.Width(), Outer.Height()};
    CreateWindowFrom(Args);
    HWND Hwnd = FHandle;
    const int Actual = WindowDpi(Hwnd, FDpi);
    // The system can put the window on another monitor than the one guessed; the DPI it actually
    // got wins.
    if (Actual != FDpi) {
        FDpi = Actual;
        // Explicit pixel bounds are kept as given; only a size derived from the DIP client size is
        // recomputed.
        if (!FBoundsSet) {
            const TRect R = OuterFromClientPx(ScaleDip(FClientSizeDip, FDpi), FDpi);
            SetWindowPos(Hwnd, nullptr, 0, 0, R.Width(), R.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // FinishCreate runs after the size is final, so everything it sets up sees the corrected DPI
    // and size.
    FinishCreate();
}

void TForm::InitializeHandle() {
    TWindow::InitializeHandle();
    // A per-pixel-alpha window takes its content from UpdateLayered; attributes would switch that off.
    if ((FAlphaBlend || FClickThrough) && !FPerPixelAlpha)
        SetLayeredWindowAttributes(FHandle, 0, FAlphaBlendValue, LWA_ALPHA);
}

void TForm::ApplyStyles() {
    // Before creation there is nothing to update; CreateArgs applies the current settings when the
    // window is made.
    if (!FHandle) return;
    // The live window's visible, disabled, minimized and maximized bits survive; every other style
    // bit is replaced with the computed set.
    SetWindowLongPtrW(
        FHandle, GWL_STYLE,
        (GetWindowLongPtrW(FHandle, GWL_STYLE) & (WS_VISIBLE | WS_DISABLED | WS_MINIMIZE | WS_MAXIMIZE)) | Style());
    SetWindowLongPtrW(FHandle, GWL_EXSTYLE, ExStyle());
    if ((FAlphaBlend || FClickThrough) && !FPerPixelAlpha)
        SetLayeredWindowAttributes(FHandle, 0, FAlphaBlendValue, LWA_ALPHA);
    // The topmost state changes the z-order only through SetWindowPos, and SWP_FRAMECHANGED makes
    // the system redraw the frame for the new styles.
    SetWindowPos(FHandle, FFormStyle == TFormStyle::StayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TForm::SetBorderStyle(TBorderStyle Value) {
    FBorderStyle = Value;
    ApplyStyles();
}

void TForm::SetBorderIcons(TBorderIcons Value) {
    FBorderIcons = Value;
    ApplyStyles();
}

void TForm::SetFormStyle(TFormStyle Value) {
    FFormStyle = Value;
    ApplyStyles();
}

void TForm::SetShowInTaskBar(TShowInTaskBar Value) {
    // Returning early when nothing changed avoids recreating the window needlessly.
    if (FShowInTaskBar == Value) return;
    FShowInTaskBar = Value;
    if (FHandle) {
        // The owner decides the taskbar button and cannot change on a live window: make it anew.
        const bool WasVisible = Visible();
        // Clearing FVisible makes the following SetVisible(true) take the full show path: it
        // creates a new handle and fires OnBeforeShow and OnShow. FShownOnce stays set, so the
        // window is not placed again.
        DestroyHandle();
        if (WasVisible) {
            TWindow::FVisible = false;
            SetVisible(true);
        }
    }
}

void TForm::SetPopupParent(HWND Value) {
    // GWLP_HWNDPARENT changes a top-level window's owner while the window exists.
    FPopupParent = Value;
    if (FHandle) SetWindowLongPtrW(FHandle, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(Value));
}

// The size is stored in DIPs, so a later DPI change or recreation can rescale it; a live window is
// resized at the current FDpi.
void TForm::SetClientSizeDip(int Width, int Height) {
    FClientSizeDip = {Width, Height};
    if (!FHandle) return;
    const TRect R = OuterFromClientPx(ScaleDip(FClientSizeDip, FDpi), FDpi);
    SetWindowPos(FHandle, nullptr, 0, 0, R.Width(), R.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Before creation this returns the stored bounds; afterwards it returns the window's real screen
// rectangle.
TRect TForm::BoundsPx() {
    if (!FHandle) return FBoundsPx;
    RECT R;
    GetWindowRect(FHandle, &R);
    return {R.left, R.top, R.right, R.bottom};
}

// FBoundsSet makes CreateHandle use these bounds instead of the DIP client size.
void TForm::SetBoundsPx(TRect Value) {
    FBoundsPx = Value;
    FBoundsSet = true;
    if (FHandle)
        SetWindowPos(FHandle, nullptr, Value.Left, Value.Top, Value.Width(), Value.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

TWindowState TForm::WindowState() {
    if (!FHandle) return TWindowState::Normal;
    if (IsIconic(FHandle)) return TWindowState::Minimized;
    if (IsZoomed(FHandle)) return TWindowState::Maximized;
    return TWindowState::Normal;
}

// Handle() creates the window if needed, so setting the state of an unshown form makes its handle.
void TForm::SetWindowState(TWindowState Value) {
    ShowWindow(Handle(), Value == TWindowState::Minimized   ? SW_MINIMIZE
                         : Value == TWindowState::Maximized ? SW_MAXIMIZE
                                                            : SW_RESTORE);
}

// Returns false without a per-pixel-alpha window or a handle, and otherwise whatever the bitmap
// update returns.
bool TForm::UpdateLayered(const TBitmap32& Bitmap) {
    if (!FPerPixelAlpha || !FHandle) return false;
    // Where the window is now: a child's place in its parent's client area.
    RECT R{};
    GetWindowRect(FHandle, &R);
    POINT At{R.left, R.top};
    // The layered update wants a child's position in its parent's client coordinates, not screen
    // coordinates.
    if (HWND Parent = GetParent(FHandle); Parent && (GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, Parent, &At, 1);
    return UpdateLayeredWindowFromBitmap(FHandle, Bitmap, {At.x, At.y});
}

// Turning blending off resets the opacity to fully opaque, so a later ApplyStyles does not leave
// the window faded.
void TForm::SetAlphaBlend(bool Value, unsigned char Opacity) {
    FAlphaBlend = Value;
    FAlphaBlendValue = Value ? Opacity : 255;
    ApplyStyles();
}

void TForm::SetClickThrough(bool Value) {
    FClickThrough = Value;
    ApplyStyles();
}

// Made lazily, once per form and only after the form has a handle, which owns it. The maximum tip
// width is 400 DIPs scaled to the form's DPI.
HWND TForm::TooltipWindow() {
    if (FTooltip || !FHandle) return FTooltip;
    CommonControls();
    FTooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FHandle, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (FTooltip) SendMessageW(FTooltip, TTM_SETMAXTIPWIDTH, 0, ScaleDip(400, FDpi));
    return FTooltip;
}

// Designed and Default positions leave the window where it is. The other positions centre it on an
// anchor window, or else on the work area under the mouse cursor.
void TForm::PlaceOnFirstShow() {
    if (Position == TPosition::Designed || Position == TPosition::Default) return;
    HWND Anchor = nullptr;
    if (Position == TPosition::OwnerFormCenter) Anchor = FPopupParent ? FPopupParent : GetWindow(FHandle, GW_OWNER);
    if (Position == TPosition::MainFormCenter && Application().MainForm && Application().MainForm != this &&
        Application().MainForm->HandleAllocated() && IsWindowVisible(Application().MainForm->FHandle))
        Anchor = Application().MainForm->FHandle;
    // A hidden anchor is dropped, so the window centres on the work area under the cursor instead.
    if (Anchor && !IsWindowVisible(Anchor)) Anchor = nullptr;
    RECT Area;
    if (Anchor) {
        GetWindowRect(Anchor, &Area);
    } else {
        POINT Cursor;
        GetCursorPos(&Cursor);
        const TRect Work = Screen().WorkAreaPx({Cursor.x, Cursor.y});
        Area = {Work.Left, Work.Top, Work.Right, Work.Bottom};
    }
    const TRect Me = BoundsPx();
    int X = Area.left + (Area.right - Area.left - Me.Width()) / 2;
    int Y = Area.top + (Area.bottom - Area.top - Me.Height()) / 2;
    // Keep the whole window on the work area of the monitor it lands on.
    const TRect Work = Screen().WorkAreaPx({X + Me.Width() / 2, Y + Me.Height() / 2});
    // For example, with a work area from 0 to 1920, a width of 800 and a centred X of 1500, X
    // becomes min(1500, 1120) = 1120. A window larger than the work area ends up at its left and
    // top edges.
    X = std::max(Work.Left, std::min(X, Work.Right - Me.Width()));
    Y = std::max(Work.Top, std::min(Y, Work.Bottom - Me.Height()));
    SetWindowPos(FHandle, nullptr, X, Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Showing always creates the handle first. The first-show work (hooks, FirstShowPrepared,
// placement) runs once because FShownOnce is set before it. A form that is already showing is only
// brought to the foreground, and no events fire.
void TForm::SetVisible(bool Value) {
    if (Value) {
        Handle();
        if (!FShownOnce) {
            FShownOnce = true;
            for (const auto& Hook : BeforeFirstShowHooks()) Hook(*this);
            FirstShowPrepared();
            PlaceOnFirstShow();
        }
        if (TWindow::FVisible && IsWindowVisible(FHandle)) {
            SetForegroundWindow(FHandle);
            return;
        }
        // An exception from OnBeforeShow leaves FVisible false and the window hidden.
        if (OnBeforeShow) OnBeforeShow(this);  // a failure leaves the form hidden
        TWindow::FVisible = true;
        ShowWindow(FHandle, SW_SHOW);
        if (OnShow) OnShow(this);
    } else {
        // Hiding an already hidden form does nothing and fires no OnHide.
        if (!TWindow::FVisible && (!FHandle || !IsWindowVisible(FHandle))) return;
        TWindow::FVisible = false;
        if (FHandle) ShowWindow(FHandle, SW_HIDE);
        if (OnHide) OnHide(this);
    }
}

// Runs its own message loop until FModalResult is set and the close is accepted. The form is
// hidden first so that the show path fires its events again, and FModalLevel counts the modal
// forms that are nested.
TModalResult TForm::ShowModal() {
    if (FModal) throw Exception("The window is already shown modally");
    if (Visible()) SetVisible(false);
    Handle();
    FModalResult = mrNone;
    FModal = true;
    ++Application().FModalLevel;
    {
        // The lock lives only for this block; its destructor re-enables the other windows, also
        // during unwinding from an exception.
        TModalWindowLock Lock(FHandle);
        try {
            SetVisible(true);
            SetForegroundWindow(FHandle);
            if (ActiveControl && ActiveControl->CanFocus()) ActiveControl->SetFocus();
            for (;;) {
                // Handles one message; the checks below run after each.
                Application().HandleMessage();
                // When the application ends or the window is destroyed, the loop stops with
                // mrCancel unless a result was already set.
                if (Application().Terminated() || !FHandle) {
                    if (FModalResult == mrNone) FModalResult = mrCancel;
                    break;
                }
                if (FModalResult == mrNone) continue;
                // A refused CloseQuery clears the result, so the loop keeps waiting and a later
                // button press can try again.
                if (!CloseQuery()) {
                    FModalResult = mrNone;
                    continue;
                }
                // Only TCloseAction::None keeps the form open; any other action ends the loop,
                // after which the form is hidden.
                TCloseAction Action = TCloseAction::Hide;
                if (OnClose) OnClose(this, Action);
                if (Action == TCloseAction::None) {
                    FModalResult = mrNone;
                    continue;
                }
                break;
            }
        } catch (...) {
            // The modal state is undone before the exception is rethrown, so a later ShowModal
            // does not throw "already shown modally".
            FModal = false;
            --Application().FModalLevel;
            throw;
        }
        // The lock re-enables the other windows before this one hides, so activation returns to them.
    }
    // Hidden only if the handle survived the loop.
    if (FHandle) SetVisible(false);
    FModal = false;
    --Application().FModalLevel;
    return FModalResult;
}

bool TForm::CloseQuery() {
    bool CanClose = true;
    if (OnCloseQuery) OnCloseQuery(this, CanClose);
    return CanClose;
}

// In a modal form, Close only sets mrCancel; the modal loop then asks CloseQuery and OnClose
// itself.
void TForm::Close() {
    if (FModal) {
        FModalResult = mrCancel;
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction Action = TCloseAction::Hide;
    if (OnClose) OnClose(this, Action);
    switch (Action) {
        case TCloseAction::None:
            break;
        case TCloseAction::Hide:
            SetVisible(false);
            // Hiding the main form by closing it ends the application.
            if (Application().MainForm == this) Application().Terminate();
            break;
        case TCloseAction::Minimize:
            SetWindowState(TWindowState::Minimized);
            break;
        case TCloseAction::Free:
            SetVisible(false);
            if (Application().MainForm == this) Application().Terminate();
            Release();
            break;
    }
}

// Deletion is deferred to the main queue so that a form can release itself from inside its own
// handler; FReleased makes a second call queue nothing.
void TForm::Release() {
    if (FReleased) return;
    FReleased = true;
    MainQueue().Queue(this, [this] { delete this; });
}

// The system's move and size loop builds each proposed rectangle on the one it proposed before, as
// the window procedure left it: a snap would stay in it, and the window would lag behind the mouse
// from then on. So the rectangle is taken afresh from where the window was and how far the mouse
// has gone since the loop began, and snapped from there.
TRect TForm::UnsnappedPx(const RECT& Proposed, bool Moving, TSnapEdges Dragged) {
    // For example, sizing by the right edge from a start rectangle of 100,100,500,400 with the
    // cursor having moved 20 pixels right gives Right = 520, whatever snap the previous proposal
    // held.
    TRect R{Proposed.left, Proposed.top, Proposed.right, Proposed.bottom};
    POINT Cursor;
    if (!FSizeMove.Active || !GetCursorPos(&Cursor)) return R;
    const int Dx = Cursor.x - FSizeMove.CursorPx.X, Dy = Cursor.y - FSizeMove.CursorPx.Y;
    // A move shifts the whole starting rectangle by the cursor's travel.
    if (Moving) return FSizeMove.StartPx.Offset(Dx, Dy);
    R = FSizeMove.StartPx;
    if (Dragged & seLeft) R.Left += Dx;
    if (Dragged & seRight) R.Right += Dx;
    if (Dragged & seTop) R.Top += Dy;
    if (Dragged & seBottom) R.Bottom += Dy;
    return R;
}

// The form's own limits on a rectangle being sized: the dragged edges give way.
TRect TForm::KeepTrackSize(TRect R, TSnapEdges Dragged) {
    // Seeded with the system's track limits, then passed through WM_GETMINMAXINFO so that the
    // form's Constraints, handled in WndProc, apply.
    MINMAXINFO Info{};
    Info.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    Info.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    SendMessageW(FHandle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&Info));
    // The maximum is raised to the minimum when it is smaller, so clamp always gets a valid range.
    const int Width =
        std::clamp<int>(R.Width(), Info.ptMinTrackSize.x, std::max(Info.ptMinTrackSize.x, Info.ptMaxTrackSize.x));
    const int Height =
        std::clamp<int>(R.Height(), Info.ptMinTrackSize.y, std::max(Info.ptMinTrackSize.y, Info.ptMaxTrackSize.y));
    // The dragged edge moves and the opposite edge holds; for example, dragging the left edge of
    // 100..300 with a minimum width of 250 gives Left = 300 - 250 = 50.
    if (Dragged & seLeft)
        R.Left = R.Right - Width;
    else
        R.Right = R.Left + Width;
    if (Dragged & seTop)
        R.Top = R.Bottom - Height;
    else
        R.Bottom = R.Top + Height;
    return R;
}

// Rebuilds the rectangle from the cursor, snaps its visible part against the monitor's work area
// and the other forms, then puts the invisible frame back and applies the size limits.
void TForm::SnapProposed(RECT& Proposed, bool Moving, WPARAM SizingEdge) {
    const TSnapEdges Dragged = Moving ? seAll : SizingEdges(SizingEdge);
    const TRect Window = UnsnappedPx(Proposed, Moving, Dragged);
    const TRect Frame = InvisibleFrame(FHandle);
    // Snapping uses the visible edges, so invisible sizing borders leave no gap.
    const TRect Shown{Window.Left + Frame.Left, Window.Top + Frame.Top, Window.Right - Frame.Right,
                      Window.Bottom - Frame.Bottom};
    std::vector<TRect> Others;
    // Only other forms that are visible and not minimized are snap targets, measured by their
    // visible edges too.
    for (TForm* Form : Screen().Forms()) {
        if (Form == this || !Form->FHandle || !IsWindowVisible(Form->FHandle) || IsIconic(Form->FHandle)) continue;
        RECT R;
        GetWindowRect(Form->FHandle, &R);
        const TRect F = InvisibleFrame(Form->FHandle);
        Others.push_back({R.left + F.Left, R.top + F.Top, R.right - F.Right, R.bottom - F.Bottom});
    }
    // The work area is the one at the centre of the shown rectangle; the snap distance is
    // SnapBuffer DIPs at this form's DPI.
    const TSnapTargets Targets{Screen().WorkAreaPx({(Shown.Left + Shown.Right) / 2, (Shown.Top + Shown.Bottom) / 2}),
                               Others, ScaleDip(SnapBuffer, FDpi)};
    const TRect S = Moving ? SnapMoving(Shown, Targets) : SnapSizing(Shown, Dragged, Targets);
    TRect Result{S.Left - Frame.Left, S.Top - Frame.Top, S.Right + Frame.Right, S.Bottom + Frame.Bottom};
    // Only sizing is limited; a move keeps the size the window has.
    if (!Moving) Result = KeepTrackSize(Result, Dragged);
    Proposed = {Result.Left, Result.Top, Result.Right, Result.Bottom};
}

// Enter clicks DefaultButton and Esc clicks CancelButton; with Alt or Ctrl held, or for any other
// key, the message is left alone.
bool TForm::DialogKey(const MSG& Msg) {
    const WORD Key = static_cast<WORD>(Msg.wParam);
    if (Msg.message != WM_KEYDOWN || (Key != VK_RETURN && Key != VK_ESCAPE)) return false;
    if (KeyboardShiftState() & (ssAlt | ssCtrl)) return false;
    // A control that wants the key (multi-line edit, open drop-down list, tree editing) keeps it.
    const LRESULT Code = SendMessageW(Msg.hwnd, WM_GETDLGCODE, Key, reinterpret_cast<LPARAM>(&Msg));
    if (Code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return false;
    // Walks from the focused window up to the form; an open combo box list anywhere on that chain
    // keeps Enter and Esc for closing the list.
    for (HWND W = Msg.hwnd; W && W != FHandle; W = GetParent(W)) {
        wchar_t Class[32] = {};
        GetClassNameW(W, Class, 32);
        if (lstrcmpiW(Class, WC_COMBOBOXW) == 0 && SendMessageW(W, CB_GETDROPPEDSTATE, 0, 0)) return false;
    }
    TWindow* Button = Key == VK_RETURN ? DefaultButton : CancelButton;
    // The button must exist, be visible and be enabled; BM_CLICK clicks it as the mouse would,
    // running its handlers.
    if (Button && Button->HandleAllocated() && IsWindowVisible(Button->Handle()) && IsWindowEnabled(Button->Handle())) {
        SendMessageW(Button->Handle(), BM_CLICK, 0, 0);
        return true;
    }
    // In a modal form Esc cancels even without a cancel button.
    if (Key == VK_ESCAPE && FModal) {
        FModalResult = mrCancel;
        return true;
    }
    return false;
}

// Order matters: OnShortCut first, then OnKeyDown when KeyPreview is on (setting the key to 0
// consumes it), then application shortcuts, then Enter and Esc. True means the key is consumed.
bool TForm::PreviewKey(const MSG& Msg) {
    if (Msg.message != WM_KEYDOWN && Msg.message != WM_SYSKEYDOWN) return false;
    const WORD Key = static_cast<WORD>(Msg.wParam);
    const TShiftState Shift = KeyboardShiftState();
    if (OnShortCut) {
        bool Handled = false;
        OnShortCut(this, Key, Shift, Handled);
        if (Handled) return true;
    }
    if (KeyPreview && OnKeyDown) {
        WORD K = Key;
        OnKeyDown(this, K, Shift);
        if (K == 0) return true;
    }
    if (Application().IsShortCut(this, Key, Shift)) return true;
    return DialogKey(Msg);
}

LRESULT TForm::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_CLOSE:
            // Routing the close box through Close lets modal forms, CloseQuery and OnClose decide.
            Close();
            return 0;
        case WM_ACTIVATE:
            // On deactivation the focused child is remembered, so that activation can give the
            // focus back to it.
            if (LOWORD(W) == WA_INACTIVE) {
                HWND Focus = GetFocus();
                if (Focus && IsChild(FHandle, Focus)) ActiveControl = FromHandle(Focus);
                if (OnDeactivate) OnDeactivate(this);
            } else {
                if (ActiveControl && ActiveControl->HandleAllocated() && ActiveControl->CanFocus())
                    ::SetFocus(ActiveControl->Handle());
                if (OnActivate) OnActivate(this);
                // After the activation is done: that is when the screen has the activated window on top.
                if (FFormStyle != TFormStyle::StayOnTop) MainQueue().Queue(this, [] { KeepStayOnTopFormsInFront(); });
                // Returning here skips the default processing, which would set the focus itself.
                return 0;
            }
            break;
        // Constraints are client sizes in DIPs and are turned into full window sizes in pixels; a
        // zero constraint leaves the system's value. For example, MinWidth 300 with MinHeight 0
        // sets only the minimum width.
        case WM_GETMINMAXINFO: {
            auto* Info = reinterpret_cast<MINMAXINFO*>(L);
            const auto Outer = [&](int Wd, int Ht) { return OuterFromClientPx(ScaleDip(TSize{Wd, Ht}, FDpi), FDpi); };
            if (Constraints.MinWidth > 0 || Constraints.MinHeight > 0) {
                const TRect R = Outer(Constraints.MinWidth, Constraints.MinHeight);
                if (Constraints.MinWidth > 0) Info->ptMinTrackSize.x = R.Width();
                if (Constraints.MinHeight > 0) Info->ptMinTrackSize.y = R.Height();
            }
            if (Constraints.MaxWidth > 0 || Constraints.MaxHeight > 0) {
                const TRect R = Outer(Constraints.MaxWidth, Constraints.MaxHeight);
                if (Constraints.MaxWidth > 0) Info->ptMaxTrackSize.x = R.Width();
                if (Constraints.MaxHeight > 0) Info->ptMaxTrackSize.y = R.Height();
            }
            return 0;
        }
        case WM_DPICHANGED: {
            const int Old = FDpi;
            // The new DPI is in the high word; the system's suggested rectangle is adopted so that
            // the window stays under the mouse on the new monitor.
            FDpi = HIWORD(W);
            const RECT* Suggested = reinterpret_cast<const RECT*>(L);
            SetWindowPos(FHandle, nullptr, Suggested->left, Suggested->top, Suggested->right - Suggested->left,
                         Suggested->bottom - Suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            DpiChanged(Old);
            // Whatever was drawn for the old DPI goes, also where the size happened to stay the same.
            RedrawWindow(FHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
            if (OnDpiChanged) OnDpiChanged(this, Old, FDpi);
            return 0;
        }
        case WM_ENTERSIZEMOVE: {
            POINT Cursor{};
            GetCursorPos(&Cursor);
            // Records where the window and cursor started, which UnsnappedPx measures every
            // proposal from.
            FSizeMove = {true, BoundsPx(), {Cursor.x, Cursor.y}};
            break;
        }
        case WM_EXITSIZEMOVE:
            FSizeMove.Active = false;
            break;
        case WM_MOVING:
        case WM_SIZING:
            if (ScreenSnap) {
                SnapProposed(*reinterpret_cast<RECT*>(L), Msg == WM_MOVING, W);
                // TRUE tells the system that the proposed rectangle was changed.
                return TRUE;
            }
            break;
        case WM_SETTINGCHANGE:
            if (W == SPI_SETWORKAREA && OnDisplayChange) OnDisplayChange(this, TDisplayChange::WorkArea);
            break;
        case WM_DISPLAYCHANGE:
            if (OnDisplayChange) OnDisplayChange(this, TDisplayChange::Displays);
            break;
        case WM_NEXTDLGCTL: {
            // The dialog manager moves the focus with this (mnemonics); forms are not dialog windows,
            // so do what the dialog procedure would.
            HWND Target = nullptr;
            // A nonzero low word of L means W is the window to focus; otherwise W tells whether to
            // go back (nonzero) or forward in tab order.
            if (LOWORD(L))
                Target = reinterpret_cast<HWND>(W);
            else
                Target = GetNextDlgTabItem(FHandle, GetFocus(), W != 0);
            if (Target) {
                ::SetFocus(Target);
                // Controls that can select, such as edits, get their whole text selected, as in a
                // dialog.
                if (SendMessageW(Target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(Target, EM_SETSEL, 0, -1);
            }
            return 0;
        }
        case WM_SYSCOMMAND:
            // The low four bits of the command are used by the system, so they are masked off
            // before comparing.
            if ((W & 0xFFF0) == SC_CLOSE) {
                Close();
                return 0;
            }
            break;
        default:
            break;
    }
    return TWindow::WndProc(Msg, W, L);
}

}  // namespace kovalix::ui
