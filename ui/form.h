#pragma once

#include <functional>
#include <vector>

#include "ui/snap.h"
#include "ui/window.h"

// Top-level windows: border styles, placement, modal loop with ModalResult, closing with a close
// action (a non-modal form that frees itself on close), owned, topmost and tool windows, layered
// windows, DPI changes, work-area and display changes, snapping to screen and window edges while the
// user moves or sizes, dialog keys (Tab, Enter = default button, Esc = cancel) and tooltips.
namespace kovalix::ui {

class TBitmap32;

enum class TBorderStyle : unsigned char { None, Single, Sizeable, Dialog, ToolWindow, SizeToolWin };
using TBorderIcons = unsigned;
enum : TBorderIcons { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
enum class TFormStyle : unsigned char { Normal, StayOnTop };
enum class TPosition : unsigned char { Designed, Default, ScreenCenter, OwnerFormCenter, MainFormCenter };
enum class TCloseAction : unsigned char { None, Hide, Free, Minimize };
enum class TShowInTaskBar : unsigned char { Default, Always, Never };
enum class TWindowState : unsigned char { Normal, Minimized, Maximized };

// What changed on the screen: a work area (a taskbar or an application bar moved, grew or went), or the
// displays themselves (resolution, a monitor added or removed).
enum class TDisplayChange : unsigned char { WorkArea, Displays };

using TModalResult = int;
enum : TModalResult {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11
};

// While a modal form or a system dialog runs: disables this thread's other visible, enabled top-level
// windows (the system disables only the owner), and enables again the ones it disabled.
class TModalWindowLock {
public:
    explicit TModalWindowLock(HWND Modal);
    ~TModalWindowLock();
    TModalWindowLock(const TModalWindowLock&) = delete;
    TModalWindowLock& operator=(const TModalWindowLock&) = delete;

private:
    static BOOL CALLBACK Disable(HWND W, LPARAM L);
    HWND FModal;
    std::vector<HWND> FDisabled;
};

class TForm : public TWindow {
public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;

    // Runs for every form once, just before it is first shown (translation and scaling by the program).
    static void AddBeforeFirstShowHook(std::function<void(TForm&)> Hook);

    // Style changes (border, icons, form style, alpha, click-through) are made on the live window;
    // its handle stays, so whatever the system keeps per window (an application bar) stays too.
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons Value);
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle Value);
    TPosition Position = TPosition::Designed;
    // False for a form that comes up and goes by itself (a timed notice): it can be the active window
    // when the user opens a dialog, which must not belong to it (Screen().DialogOwnerForm()).
    bool OwnsDialogs = true;
    TShowInTaskBar ShowInTaskBar() const { return FShowInTaskBar; }
    void SetShowInTaskBar(TShowInTaskBar Value);
    // The window that owns this one (it stays above it and leaves the taskbar to it).
    HWND PopupParent() const { return FPopupParent; }
    void SetPopupParent(HWND Value);

    // Size of the client area at 96 dpi as designed; outer bounds in screen pixels.
    void SetClientSizeDip(int Width, int Height);
    TRect BoundsPx();
    void SetBoundsPx(TRect Value);
    // Min and max client size at 96 dpi (0 = none), kept when the user sizes the window.
    TSizeConstraints Constraints;
    TWindowState WindowState();
    void SetWindowState(TWindowState Value);

    // Whole-window opacity; click-through lets mouse input fall to the windows beneath.
    void SetAlphaBlend(bool Value, unsigned char Opacity = 255);
    bool AlphaBlend() const { return FAlphaBlend; }
    unsigned char AlphaBlendValue() const { return FAlphaBlendValue; }
    void SetClickThrough(bool Value);
    bool ClickThrough() const { return FClickThrough; }

    // A form inside another program's window (a taskbar): a child of Parent instead of a top-level
    // window, its bounds in Parent's client pixels; set before the window exists. It dies with Parent.
    HWND ForeignParent() const { return FForeignParent; }
    void SetForeignParent(HWND Parent) { FForeignParent = Parent; }
    // Per-pixel alpha: the window is layered and shows only what UpdateLayered hands it (whole-window
    // opacity and click-through do not apply then). Set before the window exists.
    bool PerPixelAlpha() const { return FPerPixelAlpha; }
    void SetPerPixelAlpha(bool Value) { FPerPixelAlpha = Value; }
    // Makes Bitmap (premultiplied) the window's whole content and size, where the window is; false
    // without a per-pixel-alpha window or when the system refuses.
    bool UpdateLayered(const TBitmap32& Bitmap);

    // While the user moves or sizes the form, its edges snap to the edges of its monitor's work area
    // and of this thread's other visible forms when they come within SnapBuffer (96-dpi units).
    bool ScreenSnap = false;
    int SnapBuffer = 10;

    // Where a screen point lies on a frame the form handles itself (a borderless form that can still
    // be sized at its edges): HTLEFT, HTTOPRIGHT... or HTNOWHERE. Children let the points it claims
    // through to the form (HTTRANSPARENT), so those edges work above the children too.
    virtual LRESULT FrameHitTest(TPoint ScreenPx) {
        (void)ScreenPx;
        return HTNOWHERE;
    }

    void SetVisible(bool Value) override;
    TModalResult ShowModal();
    bool Modal() const { return FModal; }
    TModalResult ModalResult() const { return FModalResult; }
    // Ends a modal loop; a message wakes the loop in case this runs in an idle handler.
    void SetModalResult(TModalResult Value) {
        FModalResult = Value;
        if (FModal && FHandle) PostMessageW(FHandle, WM_NULL, 0, 0);
    }
    // Asks OnCloseQuery, then OnClose decides: hide (default), free, minimize or nothing. A modal form
    // ends its loop with mrCancel instead.
    void Close();
    // Frees the form once the current message is handled (safe inside its own handlers).
    void Release();
    bool CloseQuery();

    // The control that has (or gets, on activation) the focus; the buttons that Enter and Esc press.
    TWindow* ActiveControl = nullptr;
    TWindow* DefaultButton = nullptr;
    TWindow* CancelButton = nullptr;
    bool KeyPreview = false;
    HWND TooltipWindow();

    // OnBeforeShow runs each time the form is about to appear (after the first-show hooks and the
    // placement, before the window shows), OnShow once it shows.
    TNotify OnBeforeShow, OnShow, OnHide, OnActivate, OnDeactivate, OnDestroy;
    std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;
    std::function<void(TObject* Sender, bool& CanClose)> OnCloseQuery;
    // A key press before any control sees it; Handled stops it.
    std::function<void(TObject* Sender, WORD Key, TShiftState Shift, bool& Handled)> OnShortCut;
    // After the form was moved to its new DPI's size, its children scaled and everything repainted.
    std::function<void(TObject* Sender, int OldDpi, int NewDpi)> OnDpiChanged;
    std::function<void(TObject* Sender, TDisplayChange What)> OnDisplayChange;

protected:
    // Runs once, when the form first shows: after the first-show hooks (the program's translation and
    // widening) and before the form is placed by Position, so a form that sizes itself to its final
    // texts is centred at its final size.
    virtual void FirstShowPrepared() {}
    TCreateArgs CreateArgs() override;
    TSize DesignClientSizeDip() override { return HandleAllocated() ? ClientSizeDip() : FClientSizeDip; }
    void CreateHandle() override;
    void InitializeHandle() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    // Shortcuts and dialog keys of a key-down that the message loop saw first; true when consumed.
    virtual bool PreviewKey(const MSG& Msg);

private:
    friend class TApplication;
    DWORD Style() const;
    DWORD ExStyle() const;
    void ApplyStyles();
    void PlaceOnFirstShow();
    TRect OuterFromClientPx(TSize ClientPx, int Dpi);
    bool DialogKey(const MSG& Msg);
    // WM_MOVING / WM_SIZING: the proposed window rectangle snapped (ui/snap.h).
    void SnapProposed(RECT& Proposed, bool Moving, WPARAM SizingEdge);
    TRect UnsnappedPx(const RECT& Proposed, bool Moving, TSnapEdges Dragged);
    TRect KeepTrackSize(TRect R, TSnapEdges Dragged);

    TBorderStyle FBorderStyle = TBorderStyle::Sizeable;
    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TFormStyle FFormStyle = TFormStyle::Normal;
    TShowInTaskBar FShowInTaskBar = TShowInTaskBar::Default;
    HWND FPopupParent = nullptr;
    HWND FForeignParent = nullptr;
    bool FPerPixelAlpha = false;
    TSize FClientSizeDip{320, 240};
    TRect FBoundsPx{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};
    bool FBoundsSet = false;
    // Where the window and the mouse were when the user began to move or size it.
    struct TSizeMove {
        bool Active = false;
        TRect StartPx;
        TPoint CursorPx;
    } FSizeMove;
    bool FAlphaBlend = false;
    unsigned char FAlphaBlendValue = 255;
    bool FClickThrough = false;
    bool FModal = false;
    bool FShownOnce = false;
    bool FReleased = false;
    TModalResult FModalResult = mrNone;
    HWND FTooltip = nullptr;
};

}  // namespace kovalix::ui
