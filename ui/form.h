#pragma once

#include <functional>
#include <vector>

#include "ui/window.h"

// Top-level windows: border styles, placement, modal loop with ModalResult, closing with a close
// action (a non-modal form that frees itself on close), owned, topmost and tool windows, layered
// windows, DPI changes, dialog keys (Tab, Enter = default button, Esc = cancel) and tooltips.
namespace kovalix::ui {

enum class TBorderStyle : unsigned char { None, Single, Sizeable, Dialog, ToolWindow, SizeToolWin };
using TBorderIcons = unsigned;
enum : TBorderIcons { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
enum class TFormStyle : unsigned char { Normal, StayOnTop };
enum class TPosition : unsigned char { Designed, Default, ScreenCenter, OwnerFormCenter, MainFormCenter };
enum class TCloseAction : unsigned char { None, Hide, Free, Minimize };
enum class TShowInTaskBar : unsigned char { Default, Always, Never };
enum class TWindowState : unsigned char { Normal, Minimized, Maximized };

using TModalResult = int;
enum : TModalResult {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
    mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrClose = 11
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

    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons Value);
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle Value);
    TPosition Position = TPosition::Designed;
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

    TNotify OnShow, OnHide, OnActivate, OnDeactivate, OnDestroy;
    std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;
    std::function<void(TObject* Sender, bool& CanClose)> OnCloseQuery;
    // A key press before any control sees it; Handled stops it.
    std::function<void(TObject* Sender, WORD Key, TShiftState Shift, bool& Handled)> OnShortCut;
    std::function<void(TObject* Sender, int OldDpi, int NewDpi)> OnDpiChanged;

protected:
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

    TBorderStyle FBorderStyle = TBorderStyle::Sizeable;
    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TFormStyle FFormStyle = TFormStyle::Normal;
    TShowInTaskBar FShowInTaskBar = TShowInTaskBar::Default;
    HWND FPopupParent = nullptr;
    TSize FClientSizeDip{320, 240};
    TRect FBoundsPx{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};
    bool FBoundsSet = false;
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
