#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/utf.h"
#include "ui/canvas.h"
#include "ui/component.h"
#include "ui/geometry.h"
#include "ui/layout.h"

// The window plumbing every toolkit window shares: one C++ object per HWND (found through a window
// property), lazy handle creation from fields, notifications reflected from the parent to the control
// that sent them, fonts and colours per DPI, mouse and keyboard events, and the layout of children.
//
// Events: `OnXxx` are notifications, `OnGetXxx` queries with out-parameters (see ui/component.h).
// Positions in events are client pixels; sizes a caller sets are 96-dpi units (`...Dip`).
namespace kovalix::ui {

class TForm;
class TControl;
class TPopupMenu;
class TWindow;

enum class TMouseButton : unsigned char { Left, Right, Middle };

using TShiftState = unsigned;
enum : TShiftState { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
TShiftState KeyboardShiftState();

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, TPoint PosPx)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, TPoint PosPx)>;
using TMouseWheelEvent =
    std::function<void(TObject* Sender, TShiftState Shift, int WheelDelta, TPoint PosPx, bool& Handled)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;  // Key = 0 swallows it
using TKeyPressEvent = std::function<void(TObject* Sender, char32_t& Key)>;            // Key = 0 swallows it
using TContextPopupEvent = std::function<void(TObject* Sender, TPoint ScreenPosPx, bool& Handled)>;

enum class TCursor : unsigned char {
    Default,
    Arrow,
    HandPoint,
    HourGlass,
    AppStarting,
    IBeam,
    Cross,
    SizeWE,
    SizeNS,
    SizeAll,
    No
};
HCURSOR CursorHandle(TCursor C);

// A caption without its accelerator marks: "&Open" shows as "Open", "&&" as one ampersand.
std::string StripAccelerators(const std::string& Text);
// A name shown as a caption without accelerator: every "&" doubled, so "Tom & Jerry" underlines nothing.
std::string EscapeAccelerators(const std::string& Text);
// A window's text (GetWindowText) as UTF-8.
std::string WindowText(HWND Wnd);

// Colour values beyond plain RGB: the class default, none, and system colours by index.
constexpr TColor clDefault = 0x20000000;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor SysColor(int Index) { return 0x80000000u | static_cast<TColor>(Index); }
constexpr TColor clBtnFace = SysColor(COLOR_BTNFACE);
constexpr TColor clWindow = SysColor(COLOR_WINDOW);
constexpr TColor clWindowText = SysColor(COLOR_WINDOWTEXT);
constexpr TColor clHighlight = SysColor(COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = SysColor(COLOR_HIGHLIGHTTEXT);
constexpr TColor clGrayText = SysColor(COLOR_GRAYTEXT);
constexpr TColor clHotLight = SysColor(COLOR_HOTLIGHT);
// The one place own-drawn controls take system colours from (COLOR_* indexes), so that a changed
// scheme (a dark mode) reaches every control through this function. ResolveColor goes through it too.
COLORREF SystemColor(int Index);
// A cached brush of SystemColor(Index); never delete it.
HBRUSH SystemColorBrush(int Index);
// A plain COLORREF for a TColor (system colours resolved now); Fallback for clDefault and clNone.
COLORREF ResolveColor(TColor C, COLORREF Fallback);
// A cached solid brush of a plain colour; never delete it.
HBRUSH SolidBrush(COLORREF C);

// A control's font. Empty family and zero size mean the system's message font.
struct TControlFont {
    std::string Family;
    int SizePt = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    TColor Color = clDefault;
    bool operator==(const TControlFont&) const = default;
};
// A cached HFONT for a font at a DPI; never delete it.
HFONT FontHandle(const TControlFont& Font, int Dpi);
// GDI's cell height (tmHeight) of a font, in the pixels it was made for.
int FontHeightPx(HFONT Font);
// The system's message font at 96 dpi: family and size in points.
TControlFont MessageFont();
// What DrawTextW with Flags (plus DT_CALCRECT; lines broken at WrapWidthPx when it is above 0)
// measures for Text in Font, widened to where the text's pixels really end. The two differ: under
// wine without font smoothing glyphs are placed at the monochrome rasteriser's advances while every
// measuring call reports the smoothed ones, and Cyrillic then paints up to 3% past its measure; a
// last glyph may overhang its advance anywhere. A control sized by the bare measure cuts letters
// off. Font must live as long as the program (FontHandle's do): results are kept per handle.
TSize DrawnTextExtentPx(HFONT Font, const std::wstring& Text, UINT Flags, int WrapWidthPx = 0);

// How a window is made: a class of ours (messages go straight to WndProc) or a system class that is
// subclassed (messages go to WndProc, then to the class's own procedure).
struct TCreateArgs {
    std::wstring ClassName;  // empty: the toolkit's own class
    DWORD Style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD ExStyle = 0;
    HWND ParentHandle = nullptr;
    TRect BoundsPx;
    UINT_PTR Id = 0;  // child id, or HMENU for a top-level window
};

// A hidden window of a class of its own (registered here) for plumbing that needs a window procedure:
// message-only, or with Popup a never-shown top-level tool window, which can own windows and take the
// foreground. nullptr when it cannot be made.
HWND CreateHelperWindow(const wchar_t* ClassName, WNDPROC Proc, bool Popup = false, const std::wstring& Title = {});

// Set by the menu unit: shows a popup menu for a window's right click (kept apart so that windows do
// not depend on menus).
using TPopupMenuHandler = void (*)(TPopupMenu* Menu, TPoint ScreenPosPx, TWindow* Sender);
void SetPopupMenuHandler(TPopupMenuHandler Handler);

// Called for every window the toolkit makes (forms, own-class and system-class controls), right after
// CreateWindowEx and before the fields are pushed into it: a look of the program's own (a dark mode)
// restyles it here. SystemClass is the system class name, empty for the toolkit's own class. UI thread;
// set once at start-up, before windows appear; nullptr removes it.
using TWindowCreatedHook = void (*)(TWindow& Window, HWND Handle, const std::wstring& SystemClass);
void SetWindowCreatedHook(TWindowCreatedHook Hook);

class TWindow : public TComponent {
public:
    TWindow(TComponent* Owner, TWindow* Parent);
    ~TWindow() override;

    static TWindow* FromHandle(HWND Handle);

    HWND Handle();  // creates the window (and its parents) when needed
    bool HandleAllocated() const { return FHandle != nullptr; }
    void HandleNeeded() { Handle(); }

    TWindow* Parent() const { return FParent; }
    const std::vector<TControl*>& Controls() const { return FControls; }
    TForm* ParentForm();  // the top-level form this window belongs to (itself for a form)

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Text);
    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool Value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible and every parent visible.
    bool Showing() const;
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool Value);
    const TControlFont& Font() const { return FFont; }
    void SetFont(const TControlFont& Value);
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor Value) { FCursor = Value; }
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& Value);
    bool ShowHint = true;
    TPopupMenu* PopupMenu = nullptr;

    int Dpi();  // of the top-level window (96 before it exists)
    int Scale(int Dip) { return ScaleDip(Dip, Dpi()); }
    int Unscale(int Px);
    TSize ClientSizePx();
    TSize ClientSizeDip();
    TRect ClientRectPx();
    // The part of the client area that children are laid out in, in client pixels: all of it, unless the
    // window draws a frame of its own there (group box, bevelled panel). Children's bounds are relative
    // to its top left.
    virtual TRect ChildAreaPx() { return ClientRectPx(); }

    // Children's layout: padding inside this window, and whether layout is held while many changes happen.
    TPadding Padding;  // Dip, each side
    void Realign();
    void DisableAlign() { ++FAlignLock; }
    void EnableAlign();

    void Invalidate();
    void Update();
    void Repaint() {
        Invalidate();
        Update();
    }
    void SetFocus();
    bool Focused();
    virtual bool CanFocus();

    // Sends a message to the window procedure (creating the handle first).
    LRESULT Perform(UINT Msg, WPARAM W = 0, LPARAM L = 0);

    TNotify OnClick, OnDblClick, OnResize, OnEnter, OnExit, OnMouseEnter, OnMouseLeave;
    TMouseEvent OnMouseDown, OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseWheelEvent OnMouseWheel;
    TKeyEvent OnKeyDown, OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TContextPopupEvent OnContextPopup;

protected:
    virtual TCreateArgs CreateArgs() = 0;
    virtual void CreateHandle();
    // The two halves of CreateHandle: make the window from Args (attached to this object), then push
    // the fields into it and create the children.
    void CreateWindowFrom(TCreateArgs& Args);
    void FinishCreate();
    // Pushes the fields into a new handle; subclasses extend it (always calling the base first).
    virtual void InitializeHandle();
    // Called just before the handle goes; subclasses read back state they keep in fields.
    virtual void HandleDestroying() {}
    void DestroyHandle();
    // A new window in the old one's place in the z-order (the tab order), focus kept: for styles that
    // a live window cannot change. The old window reads its state back as it goes (HandleDestroying);
    // Between then changes what the new one is made from.
    void RecreateHandle(const std::function<void()>& Between = {});

    virtual LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L);
    LRESULT DefaultHandler(UINT Msg, WPARAM W, LPARAM L);

    // ---- The input path. WndProc decodes each input message once: it fires the public OnXxx event
    // first (which may swallow it), then calls the hook; a hook returns true when it handled the input,
    // and the message then does not reach the class's own procedure. Characters arrive whole: a UTF-16
    // surrogate pair sent as two WM_CHARs reaches OnKeyPress and DoKeyPress as one code point, and half a
    // pair never arrives at all. Unhandled characters go on to the class procedure as UTF-16 again.
    // Keys: WM_KEYDOWN and WM_SYSKEYDOWN (Shift has ssAlt for the latter).
    virtual bool DoKeyDown(WORD Key, TShiftState Shift);
    virtual bool DoKeyUp(WORD Key, TShiftState Shift);
    virtual bool DoKeyPress(char32_t Ch);
    // A wheel turned over the window; Horizontal for WM_MOUSEHWHEEL. OnMouseWheel sees the vertical one only.
    virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, bool Horizontal, TPoint ClientPx);
    // The window's own scroll bars (WM_VSCROLL/WM_HSCROLL without a control); TrackPos is the 32-bit
    // thumb position for SB_THUMBTRACK and SB_THUMBPOSITION.
    virtual bool DoScroll(bool Vertical, WORD Code, int TrackPos);
    // A context menu request, before OnContextPopup. FromKeyboard: the menu key or Shift+F10, with
    // ScreenPosPx at the window's top left; a control may move it (to its focused row). True: handled.
    virtual bool DoContextPopup(TPoint& ScreenPosPx, bool FromKeyboard);
    // The menu a context request shows when nothing handled it (PopupMenu by default).
    virtual TPopupMenu* ContextPopupMenu() { return PopupMenu; }

    // Notifications reflected from the parent. Return true when handled, with the LRESULT in Result.
    virtual bool HandleCommand(WORD NotifyCode, LRESULT& Result);
    virtual bool HandleNotify(NMHDR* Header, LRESULT& Result);
    virtual bool HandleDrawItem(DRAWITEMSTRUCT* Item);
    virtual bool HandleMeasureItem(MEASUREITEMSTRUCT* Item);
    virtual bool HandleScroll(UINT Msg, WORD Code, LRESULT& Result);
    // WM_CTLCOLOR* (Msg says which): the background brush (nullptr for the class default); may set the
    // DC's colours. The default paints static and button texts transparently on the parent.
    virtual HBRUSH HandleCtlColor(UINT Msg, HDC Dc);

    // Own-class windows: WM_PAINT. The default fills the background with Color.
    virtual void Paint(HDC Dc, const RECT& Update);
    // Whether WM_ERASEBKGND fills the background; controls that paint every pixel return false.
    virtual bool EraseBackground() { return true; }
    virtual void DoClick();
    virtual void Resized();
    virtual void DpiChanged(int OldDpi);
    virtual void FontChanged();
    // The font's pixels changed: a new font, or the same one at a new DPI. TWindow's DpiChanged and
    // FontChanged call it once the window has its new font, so a control that measures with its font
    // (item heights, row and button metrics) redoes that here, once, for either cause.
    virtual void FontMetricsChanged() {}
    virtual void CaptionChanged() {}
    // Bounds of the children when this window's client area changes (see ui/layout.h).
    virtual void ArrangeControls();
    // The client size at 96 dpi that the children are designed against (the live one once the handle exists).
    virtual TSize DesignClientSizeDip();
    // Places the children (already scaled to pixels) in an area of AreaPx; the default aligns and
    // anchors them (ui/layout.h), a flow panel or a radio group places them its own way.
    virtual void LayoutChildren(TSize AreaPx, const TPadding& PaddingPx, std::span<TLayoutItem> Items);

    // The background as a brush for this window's children that draw transparently on it.
    HBRUSH BackgroundBrush();
    TControlFont EffectiveFont();

    HWND FHandle = nullptr;
    std::string FCaption;
    int FDpi = DefaultDpi;

private:
    friend class TControl;
    friend class TForm;
    friend class TApplication;
    static LRESULT CALLBACK ClassProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L);
    static LRESULT CALLBACK SubclassProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR Id, DWORD_PTR Data);
    LRESULT Dispatch(UINT Msg, WPARAM W, LPARAM L);
    bool ReflectChildMessage(UINT Msg, WPARAM W, LPARAM L, LRESULT& Result);
    void Attach(HWND Hwnd);
    void Detach();
    void MouseEvent(UINT Msg, WPARAM W, LPARAM L);
    void ApplyHint();

    TWindow* FParent;
    std::vector<TControl*> FControls;
    bool FVisible = true;
    bool FEnabled = true;
    bool FSubclassed = false;
    bool FMouseInside = false;
    TControlFont FFont;
    bool FParentFont = true;
    TColor FColor = clDefault;
    TCursor FCursor = TCursor::Default;
    std::string FHint;
    int FAlignLock = 0;
    bool FAlignPending = false;
    bool FInArrange = false;
    TUtf16Joiner FCharJoiner;
};

// A child control: it takes part in its parent's layout and knows its ideal size.
class TControl : public TWindow {
public:
    TControl(TWindow* Parent);
    ~TControl() override;

    // Bounds in 96-dpi units relative to the parent's client area.
    TRect BoundsDip() const { return FLayout.Bounds; }
    void SetBoundsDip(TRect Value);
    void SetBoundsDip(int Left, int Top, int Width, int Height) {
        SetBoundsDip(TRect{Left, Top, Left + Width, Top + Height});
    }
    int Left() const { return FLayout.Bounds.Left; }
    int Top() const { return FLayout.Bounds.Top; }
    int Width() const { return FLayout.Bounds.Width(); }
    int Height() const { return FLayout.Bounds.Height(); }
    void SetWidth(int Dip) { SetBoundsDip(Left(), Top(), Dip, Height()); }
    void SetHeight(int Dip) { SetBoundsDip(Left(), Top(), Width(), Dip); }

    TAlign Align() const { return FLayout.Align; }
    void SetAlign(TAlign Value);
    TAnchors Anchors() const { return FLayout.Anchors; }
    void SetAnchors(TAnchors Value);
    const TBorderSpacing& BorderSpacing() const { return FLayout.Spacing; }
    void SetBorderSpacing(const TBorderSpacing& Value);
    const TSizeConstraints& Constraints() const { return FLayout.Constraints; }
    void SetConstraints(const TSizeConstraints& Value);
    bool AutoSize() const { return FLayout.AutoSize; }
    void SetAutoSize(bool Value);
    // The size this control would like at 96 dpi (text plus margins, or the children's extent).
    virtual TSize PreferredSizeDip();
    // Call when something that the preferred size depends on changed.
    void AdjustSize();

    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool Value);
    UINT_PTR ControlId() const { return FId; }

    void SetVisible(bool Value) override;
    // Moves this control to the front (end) or back (start) of the sibling order: z-order and layout order.
    void BringToFront();
    void SendToBack();

    TLayoutItem& LayoutItem() { return FLayout; }
    // Where the last arrangement put this control, in the parent's client pixels.
    TRect BoundsPx() const { return FBoundsPx; }

protected:
    void InitializeHandle() override;
    void CaptionChanged() override { AdjustSize(); }
    void FontChanged() override;
    // Measures a caption in the control's font at 96 dpi.
    TSize TextExtentDip(const std::string& Text, bool WordWrap = false, int MaxWidthDip = 0);
    void ApplyBounds();

private:
    friend class TWindow;
    // The parent's client size at 96 dpi, against which anchors are remembered.
    TSize ParentDesignSizeDip();
    TLayoutItem FLayout;  // design values at 96 dpi
    TRect FBoundsPx;
    bool FTabStop = false;
    UINT_PTR FId;
};

}  // namespace kovalix::ui
