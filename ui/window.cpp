/*
 * Wraps Win32 windows in TWindow objects, covering both windows of its own class and subclassed
 * system controls, and maps each handle back to its object in a process-wide table. Every message
 * goes through Dispatch. Dispatch first hands child notifications (commands, notifies, owner-draw,
 * colors, scroll bars) to the child's object, then passes the rest to WndProc for mouse, keyboard,
 * paint, focus, cursor and context-menu handling. Handles are made lazily: Handle() asks the
 * parent first, CreateHandle builds the window, and FinishCreate creates the children and arranges
 * them once. Layout keeps design bounds at 96 dpi, and each ArrangeControls scales copies of them
 * to the window's DPI. The free helpers cache brushes, fonts and measured text sizes for the whole
 * run.
 */
#include "ui/window.h"

#include <windowsx.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "base/main_queue.h"
#include "base/optional_proc_windows.h"
#include "base/utf.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/form.h"

namespace kovalix::ui {

namespace {

// The class name used when the create args name no class. Windows of this class get their object
// through lpCreateParams and are never subclassed.
constexpr wchar_t OwnClassName[] = L"KovalixUiWindow";

// The object of each attached window, by handle. Looked up for every message a window of our class
// gets and for every notification a parent passes to its child: a window property would cost a round
// trip to the window server each time under wine. Never freed, so a window that goes during exit
// finds it still there.
struct TObjects {
    // Guards Map. FromHandle, Attach and Detach each hold it only around the lookup or change.
    std::mutex Lock;
    std::unordered_map<HWND, TWindow*> Map;
};

// Made on the first call and never deleted, so no static destructor can tear the map down while
// windows still send messages during exit.
TObjects& Objects() {
    static auto* const Instance = new TObjects;
    return *Instance;
}

// Set by SetPopupMenuHandler. While it is null, WM_CONTEXTMENU shows no ContextPopupMenu() and
// leaves the message to the default handler.
TPopupMenuHandler GPopupMenuHandler = nullptr;
// Called after each successful CreateWindowExW in CreateWindowFrom, with the class name from the
// create args. That name is empty for the own class.
TWindowCreatedHook GWindowCreatedHook = nullptr;

// The system-class window whose CreateWindowEx is running: some classes send WM_MEASUREITEM to their
// parent before CreateWindowEx returns, i.e. before the object is attached to the handle.
thread_local TWindow* GCreating = nullptr;

// Ids start at 1001 and rise by one per control. The id becomes the child window's menu/id
// argument, which WM_MEASUREITEM reports back as CtlID.
UINT_PTR NextControlId() {
    static UINT_PTR Id = 1000;
    return ++Id;
}

// Registers the own class at most once. CS_DBLCLKS is what makes the system send the
// WM_xBUTTONDBLCLK messages that MouseEvent turns into ssDouble and OnDblClick. The icon is
// resource 1 of the executable.
void RegisterOwnClass(WNDPROC Proc) {
    static bool Registered = false;
    if (Registered) return;
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof(Class);
    Class.style = CS_DBLCLKS;
    Class.lpfnWndProc = Proc;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    Class.hIcon = LoadIconW(Class.hInstance, MAKEINTRESOURCEW(1));
    Class.lpszClassName = OwnClassName;
    RegisterClassExW(&Class);
    Registered = true;
}

// GET_X_LPARAM and GET_Y_LPARAM sign-extend, so a point left of or above the window, as under
// mouse capture, comes out negative rather than as a large positive number.
TPoint PointFromLParam(LPARAM L) { return {GET_X_LPARAM(L), GET_Y_LPARAM(L)}; }

// Buttons, Shift and Ctrl come from the message's key-state flags. Alt is not among those flags,
// so it is read from GetKeyState, whose result is negative while the key is down.
TShiftState MouseShiftState(WPARAM W) {
    TShiftState S = 0;
    if (W & MK_SHIFT) S |= ssShift;
    if (W & MK_CONTROL) S |= ssCtrl;
    if (W & MK_LBUTTON) S |= ssLeft;
    if (W & MK_RBUTTON) S |= ssRight;
    if (W & MK_MBUTTON) S |= ssMiddle;
    if (GetKeyState(VK_MENU) < 0) S |= ssAlt;
    return S;
}

}  // namespace

// Registers the class on each call, then makes a window that is never shown because WS_VISIBLE is
// absent. Without Popup it is a message-only window under HWND_MESSAGE; with Popup it is a
// zero-size tool-window popup, which keeps it off the taskbar.
HWND CreateHelperWindow(const wchar_t* ClassName, WNDPROC Proc, bool Popup, const std::wstring& Title) {
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof(Class);
    Class.lpfnWndProc = Proc;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.lpszClassName = ClassName;
    RegisterClassExW(&Class);  // fails harmlessly when the class is registered already
    return CreateWindowExW(Popup ? WS_EX_TOOLWINDOW : 0, ClassName, Title.c_str(), Popup ? WS_POPUP : 0, 0, 0, 0, 0,
                           Popup ? nullptr : HWND_MESSAGE, nullptr, Class.hInstance, nullptr);
}

void SetPopupMenuHandler(TPopupMenuHandler Handler) { GPopupMenuHandler = Handler; }

void SetWindowCreatedHook(TWindowCreatedHook Hook) { GWindowCreatedHook = Hook; }

// GetKeyState reports the key state as of the message being processed, not the live keyboard. A
// negative value means the key is down.
TShiftState KeyboardShiftState() {
    TShiftState S = 0;
    if (GetKeyState(VK_SHIFT) < 0) S |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0) S |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0) S |= ssAlt;
    return S;
}

// Drops each single '&' and turns "&&" into one '&': "&File && Edit" becomes "File & Edit". A lone
// '&' at the end is dropped as well.
std::string StripAccelerators(const std::string& Text) {
    std::string R;
    R.reserve(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '&') {
            R += Text[I];
        } else if (I + 1 < Text.size() && Text[I + 1] == '&') {
            R += '&';
            ++I;
        }
    }
    return R;
}

// Doubles every '&', so "A&B" becomes "A&&B". StripAccelerators of the result gives back the input
// unchanged.
std::string EscapeAccelerators(const std::string& Text) {
    std::string R;
    R.reserve(Text.size());
    for (const char C : Text) {
        if (C == '&') R += '&';
        R += C;
    }
    return R;
}

// The buffer has room for the terminator. The string is then cut to the count GetWindowTextW
// actually copied, because the length asked for first may be larger than the text.
std::string WindowText(HWND Wnd) {
    const int Length = GetWindowTextLengthW(Wnd);
    std::wstring W(static_cast<size_t>(Length) + 1, L'\0');
    W.resize(static_cast<size_t>(GetWindowTextW(Wnd, W.data(), Length + 1)));
    return WideToUtf8(W);
}

// Default and Arrow both give the arrow, and any value not listed keeps the IDC_ARROW it starts
// with. The cursors are shared system cursors loaded by id.
HCURSOR CursorHandle(TCursor C) {
    LPCWSTR Id = IDC_ARROW;
    switch (C) {
        case TCursor::Default:
        case TCursor::Arrow:
            Id = IDC_ARROW;
            break;
        case TCursor::HandPoint:
            Id = IDC_HAND;
            break;
        case TCursor::HourGlass:
            Id = IDC_WAIT;
            break;
        case TCursor::AppStarting:
            Id = IDC_APPSTARTING;
            break;
        case TCursor::IBeam:
            Id = IDC_IBEAM;
            break;
        case TCursor::Cross:
            Id = IDC_CROSS;
            break;
        case TCursor::SizeWE:
            Id = IDC_SIZEWE;
            break;
        case TCursor::SizeNS:
            Id = IDC_SIZENS;
            break;
        case TCursor::SizeAll:
            Id = IDC_SIZEALL;
            break;
        case TCursor::No:
            Id = IDC_NO;
            break;
    }
    return LoadCursorW(nullptr, Id);
}

COLORREF SystemColor(int Index) { return GetSysColor(Index); }

// Goes through SolidBrush's cache. After the system color changes, a new entry is made and the old
// brush stays cached too.
HBRUSH SystemColorBrush(int Index) { return SolidBrush(SystemColor(Index)); }

// Accepts three forms. clDefault or clNone gives Fallback. A value with the top bit set is a
// system color index in its low byte, so 0x80000005 gives GetSysColor(5). Any other value is used
// as its low 24 bits.
COLORREF ResolveColor(TColor C, COLORREF Fallback) {
    if (C == clDefault || C == clNone) return Fallback;
    if (C & 0x80000000u) return SystemColor(static_cast<int>(C & 0xFF));
    return C & 0xFFFFFF;
}

// Keeps one brush per distinct color for the rest of the run. A caller must never delete the
// returned brush, or the cache would later hand out the freed handle.
HBRUSH SolidBrush(COLORREF C) {
    static std::map<COLORREF, HBRUSH> Cache;
    auto It = Cache.find(C);
    if (It != Cache.end()) return It->second;
    HBRUSH Brush = CreateSolidBrush(C);
    Cache.emplace(C, Brush);
    return Brush;
}

// Computed once, on the first call. SystemParametersInfoForDpi at DefaultDpi gives heights in
// 96-dpi pixels. When that function is absent or fails, the plain call gives system-DPI pixels, so
// the screen's DPI is read for the conversion. Points are pixels × 72 / dpi: lfHeight -16 at 96
// dpi gives 12 pt, and -20 at 120 dpi gives 12 pt too. The result is never below 6 pt.
TControlFont MessageFont() {
    static const TControlFont Font = [] {
        TControlFont F;
        NONCLIENTMETRICSW Metrics{};
        Metrics.cbSize = sizeof(Metrics);
        using TForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
        const auto ForDpi = OptionalProc<TForDpi>(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi");
        int Dpi = DefaultDpi;
        bool Ok = false;
        if (ForDpi) Ok = ForDpi(SPI_GETNONCLIENTMETRICS, sizeof(Metrics), &Metrics, 0, DefaultDpi);
        if (!Ok) {
            Ok = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(Metrics), &Metrics, 0);
            Dpi = GetDeviceCaps(TScreenDc().Get(), LOGPIXELSY);
        }
        if (Ok) {
            F.Family = WideToUtf8(Metrics.lfMessageFont.lfFaceName);
            const int Height = std::abs(Metrics.lfMessageFont.lfHeight);
            F.SizePt = std::max(6, MulDiv(Height, 72, Dpi));
        }
        // These defaults apply when the metrics could not be read, or when they gave no face name.
        if (F.Family.empty()) F.Family = "Segoe UI";
        if (F.SizePt <= 0) F.SizePt = 9;
        return F;
    }();
    return Font;
}

// The font is selected into a screen DC only for the measurement, and the old object is put back
// before the DC is released. tmHeight is the full cell height, internal leading included.
int FontHeightPx(HFONT Font) {
    const TScreenDc Screen;
    const HDC Dc = Screen.Get();
    HGDIOBJ Old = SelectObject(Dc, Font);
    TEXTMETRICW Tm{};
    GetTextMetricsW(Dc, &Tm);
    SelectObject(Dc, Old);
    return Tm.tmHeight;
}

// An empty family or a non-positive size takes the message font's value, so a default font and an
// explicit copy of the message font share one cache key. The four style flags are packed into bits
// 0 to 3.
HFONT FontHandle(const TControlFont& Font, int Dpi) {
    using TKey = std::tuple<std::string, int, int, int>;
    static std::map<TKey, HFONT> Cache;
    const TControlFont Base = MessageFont();
    const std::string Family = Font.Family.empty() ? Base.Family : Font.Family;
    const int SizePt = Font.SizePt > 0 ? Font.SizePt : Base.SizePt;
    const int Flags = Font.Bold | Font.Italic << 1 | Font.Underline << 2 | Font.StrikeOut << 3;
    const TKey Key{Family, SizePt, Flags, Dpi};
    auto It = Cache.find(Key);
    if (It != Cache.end()) return It->second;
    LOGFONTW Log{};
    // A negative lfHeight asks for character height in pixels. For example, 9 pt at 144 dpi gives
    // -MulDiv(9, 144, 72) = -18.
    Log.lfHeight = -MulDiv(SizePt, Dpi, 72);
    Log.lfWeight = Font.Bold ? FW_BOLD : FW_NORMAL;
    Log.lfItalic = Font.Italic;
    Log.lfUnderline = Font.Underline;
    Log.lfStrikeOut = Font.StrikeOut;
    Log.lfCharSet = DEFAULT_CHARSET;
    Log.lfQuality = CLEARTYPE_QUALITY;
    const std::wstring Face = Utf8ToWide(Family);
    // Log is zero-initialized and at most LF_FACESIZE - 1 characters are copied, so the last
    // element stays the terminator even for a long family name.
    wcsncpy(Log.lfFaceName, Face.c_str(), LF_FACESIZE - 1);
    HFONT Handle = CreateFontIndirectW(&Log);
    // Fonts are kept for the whole run. Callers must not delete a returned handle.
    Cache.emplace(Key, Handle);
    return Handle;
}

// Returns DrawText's DT_CALCRECT size, widened when glyphs actually paint past it, as an italic
// overhang can. Both are found by drawing the text and scanning the pixels. Results are cached by
// font handle, flags, wrap width and text. The width can only grow from the calculated one, never
// shrink.
TSize DrawnTextExtentPx(HFONT Font, const std::wstring& Text, UINT Flags, int WrapWidthPx) {
    using TKey = std::tuple<HFONT, UINT, int, std::wstring>;
    static std::map<TKey, TSize> Cache;
    TKey Key{Font, Flags, WrapWidthPx, Text};
    if (auto It = Cache.find(Key); It != Cache.end()) return It->second;
    // One memory DC measures (as the screen's would: no scaling) and takes the drawing, black on white,
    // into a DIB with room for an overhang.
    static const HDC Dc = CreateCompatibleDC(nullptr);
    static HBITMAP Bitmap = nullptr;
    static std::uint32_t* Pixels = nullptr;
    static TSize Room;
    const HGDIOBJ Old = SelectObject(Dc, Font);
    // With a positive WrapWidthPx the rectangle's right edge is where DT_WORDBREAK wraps. With
    // zero, DT_CALCRECT widens it to fit the text. A negative wrap width counts as zero.
    RECT R{0, 0, std::max(0, WrapWidthPx), 0};
    DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &R, Flags | DT_CALCRECT);
    TSize Result{R.right - R.left, R.bottom - R.top};
    // Drawing at least the wrap width keeps line breaks where the measurement put them. The extra
    // Result.Height + 16 columns leave room for a slant that grows with the line height: a 40×16
    // result without wrapping needs a 72×16 area.
    const int DrawWidth = std::max(Result.Width, WrapWidthPx);
    const TSize Need{DrawWidth + Result.Height + 16, Result.Height};
    // The DIB grows only when the text would paint something and the need exceeds the current
    // room. Each side takes the larger of need and room, so the buffer never shrinks. If
    // CreateTopDownDib yields no bitmap, the old one stays and the check below skips the scan.
    if (!Text.empty() && Result.Width > 0 && Result.Height > 0 &&
        (Need.Width > Room.Width || Need.Height > Room.Height)) {
        const TSize Grown{std::max(Need.Width, Room.Width), std::max(Need.Height, Room.Height)};
        std::uint32_t* NewPixels = nullptr;
        if (const HBITMAP NewBitmap = CreateTopDownDib(Grown, NewPixels)) {
            // The new bitmap is selected before the old one is deleted, because a bitmap still
            // selected into a DC cannot be deleted.
            SelectObject(Dc, NewBitmap);
            if (Bitmap) DeleteObject(Bitmap);
            Bitmap = NewBitmap;
            Pixels = NewPixels;
            Room = Grown;
        }
    }
    if (!Text.empty() && Result.Width > 0 && Result.Height > 0 && Need.Width <= Room.Width &&
        Need.Height <= Room.Height) {
        // Only the Need area is filled with white, row by row. Each row of the top-down DIB is
        // Room.Width pixels long, so row Y starts at Y * Room.Width. White is the same value
        // whatever the channel order.
        for (int Y = 0; Y < Need.Height; ++Y) std::fill_n(Pixels + Y * Room.Width, Need.Width, 0xFFFFFFu);
        SetBkMode(Dc, TRANSPARENT);
        SetTextColor(Dc, RGB(0, 0, 0));
        RECT Draw{0, 0, DrawWidth, Result.Height};
        // The alignment flags are removed so the text starts at the left edge, where the scan
        // expects it. DT_NOCLIP lets an overhang land past the rectangle.
        DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &Draw,
                  (Flags & ~(DT_CALCRECT | DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM)) | DT_NOCLIP);
        // Makes GDI finish drawing into the DIB memory before the pixels are read directly.
        GdiFlush();
        int Right = 0;  // the column after the last one painted, scanned from the right
        // Each row is scanned from the right only down to the best column found so far, and stops
        // at its first non-white pixel. Anti-aliased grey counts as painted.
        for (int Y = 0; Y < Need.Height; ++Y) {
            const std::uint32_t* Row = Pixels + Y * Room.Width;
            for (int X = Need.Width - 1; X >= Right; --X)
                if ((Row[X] & 0xFFFFFFu) != 0xFFFFFFu) {
                    Right = X + 1;
                    break;
                }
        }
        Result.Width = std::max(Result.Width, Right);
    }
    // Only the font is put back. The DIB stays selected in the static DC for the next call.
    SelectObject(Dc, Old);
    // Live texts (rates, times) would grow the list without end: start again now and then.
    if (Cache.size() >= 4096) Cache.clear();
    Cache.emplace(std::move(Key), Result);
    return Result;
}

// ---- TWindow ------------------------------------------------------------------------------------

TWindow::TWindow(TComponent* Owner, TWindow* Parent) : TComponent(Owner), FParent(Parent) {}

// Queued events and idle handlers tied to this object are dropped first, so none of them runs on
// an object being destroyed. TControl's destructor has already run by this point, so messages sent
// during DestroyWindow reach TWindow's own virtual methods.
TWindow::~TWindow() {
    MainQueue().RemoveQueuedEvents(this);
    Application().RemoveIdleHandlers(this);
    DestroyComponents();
    DestroyHandle();
}

// Returns null for a null handle or for a handle no object is attached to.
TWindow* TWindow::FromHandle(HWND Handle) {
    if (!Handle) return nullptr;
    TObjects& O = Objects();
    const std::lock_guard<std::mutex> Guard(O.Lock);
    const auto Found = O.Map.find(Handle);
    return Found == O.Map.end() ? nullptr : Found->second;
}

// Recurses up to the root. Making the parent's handle makes this window's handle too, in the
// parent's FinishCreate, so FHandle is checked again before CreateHandle runs.
HWND TWindow::Handle() {
    if (!FHandle && FParent) FParent->Handle();  // the parent makes its children's handles too
    if (!FHandle) CreateHandle();
    return FHandle;
}

// Walks to the topmost window. Returns null when that window is not a TForm.
TForm* TWindow::ParentForm() {
    TWindow* W = this;
    while (W->FParent) W = W->FParent;
    return dynamic_cast<TForm*>(W);
}

// The parent's Handle() call may itself create this window, through the parent's FinishCreate,
// which is why the early return follows it. A control's position is its 96-dpi design bounds
// scaled to the current DPI and moved by the origin of the parent's child area. The control is
// created visible and tab-stopping as its fields say.
void TWindow::CreateHandle() {
    TCreateArgs Args = CreateArgs();
    if (FParent) Args.ParentHandle = FParent->Handle();
    if (FHandle) return;  // the parent's creation made it
    if (auto* Control = dynamic_cast<TControl*>(this)) {
        const TPoint Origin = FParent ? FParent->ChildAreaPx().TopLeft() : TPoint{};
        Args.BoundsPx = ScaleDip(Control->FLayout.Bounds, Dpi()).Offset(Origin.X, Origin.Y);
        Args.Id = Control->FId;
        Args.Style |= WS_CHILD;
        if (FVisible) Args.Style |= WS_VISIBLE;
        if (Control->FTabStop) Args.Style |= WS_TABSTOP;
    }
    CreateWindowFrom(Args);
    FinishCreate();
}

// An own-class window passes this object as lpCreateParams, so ClassProc attaches it at
// WM_NCCREATE and creation messages already reach Dispatch. A system class cannot do that, so it
// is attached and subclassed only after CreateWindowExW returns. GCreating is saved in Outer and
// restored, so a window created during another window's creation does not lose the outer one.
void TWindow::CreateWindowFrom(TCreateArgs& Args) {
    const bool Own = Args.ClassName.empty();
    if (Own)
        RegisterOwnClass(&TWindow::ClassProc);
    else
        CommonControls();  // the version 6 classes, also of the standard controls (themed)
    if (!FEnabled) Args.Style |= WS_DISABLED;
    TWindow* const Outer = GCreating;
    GCreating = this;
    HWND Hwnd = CreateWindowExW(Args.ExStyle, Own ? OwnClassName : Args.ClassName.c_str(), Utf8ToWide(FCaption).c_str(),
                                Args.Style, Args.BoundsPx.Left, Args.BoundsPx.Top, Args.BoundsPx.Width(),
                                Args.BoundsPx.Height(), Args.ParentHandle, reinterpret_cast<HMENU>(Args.Id),
                                GetModuleHandleW(nullptr), Own ? this : nullptr);
    GCreating = Outer;
    if (!Hwnd) throw Exception("Cannot create a window (error " + std::to_string(GetLastError()) + ")");
    if (!Own) {
        Attach(Hwnd);
        // Subclass id 1 matches the one RemoveWindowSubclass uses in Detach. FSubclassed also
        // tells WndProc and MouseEvent that the system class paints, erases and reports clicks
        // itself.
        FSubclassed = SetWindowSubclass(Hwnd, &TWindow::SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    if (GWindowCreatedHook) GWindowCreatedHook(*this, Hwnd, Args.ClassName);
}

// The order is: font and hint on the new handle, then each child that still lacks a handle, then
// one arrangement over all the children.
void TWindow::FinishCreate() {
    InitializeHandle();
    for (TControl* Child : FControls)
        if (!Child->FHandle) Child->CreateHandle();
    Realign();
}

void TWindow::InitializeHandle() {
    // Redraw is FALSE because the window has just been made and will be painted anyway.
    SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(EffectiveFont(), Dpi())), FALSE);
    ApplyHint();
}

// A handle already in the map is rebound to this object.
void TWindow::Attach(HWND Hwnd) {
    FHandle = Hwnd;
    TObjects& O = Objects();
    const std::lock_guard<std::mutex> Guard(O.Lock);
    O.Map[Hwnd] = this;
}

// Erases the map entry only if it still points at this object, so an entry rebound to another
// object survives. Also removes the subclass and clears the handle.
void TWindow::Detach() {
    if (!FHandle) return;
    {
        TObjects& O = Objects();
        const std::lock_guard<std::mutex> Guard(O.Lock);
        const auto Found = O.Map.find(FHandle);
        if (Found != O.Map.end() && Found->second == this) O.Map.erase(Found);
    }
    if (FSubclassed) RemoveWindowSubclass(FHandle, &TWindow::SubclassProc, 1);
    FSubclassed = false;
    FHandle = nullptr;
}

void TWindow::DestroyHandle() {
    if (!FHandle) return;
    HWND Hwnd = FHandle;
    // If WM_NCDESTROY reached Dispatch, FHandle is already null and the Detach below returns at
    // once. Otherwise the Detach clears the entry and the handle.
    DestroyWindow(Hwnd);  // WM_NCDESTROY detaches this object and every child's
    Detach();
}

// Between runs while no handle exists, so settings that CreateArgs reads can change before the
// window is built again. The new window takes the old one's place in the Z-order: behind its
// previous sibling, or on top. Focus comes back if it had it.
void TWindow::RecreateHandle(const std::function<void()>& Between) {
    if (!FHandle) {
        if (Between) Between();
        return;
    }
    HWND Before = GetWindow(FHandle, GW_HWNDPREV);
    const bool HadFocus = Focused();
    DestroyHandle();
    if (Between) Between();
    CreateHandle();
    SetWindowPos(FHandle, Before ? Before : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (HadFocus) ::SetFocus(FHandle);
}

// Messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO for a top-level window, find no
// object and get DefWindowProcW.
LRESULT CALLBACK TWindow::ClassProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L) {
    TWindow* Self = FromHandle(Hwnd);
    if (!Self && Msg == WM_NCCREATE) {
        Self = static_cast<TWindow*>(reinterpret_cast<CREATESTRUCTW*>(L)->lpCreateParams);
        if (Self) Self->Attach(Hwnd);
    }
    if (!Self) return DefWindowProcW(Hwnd, Msg, W, L);
    return Self->Dispatch(Msg, W, L);
}

// Data is the object pointer given to SetWindowSubclass. The handle check sends messages for a
// window this object no longer holds straight to the next procedure.
LRESULT CALLBACK TWindow::SubclassProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR Data) {
    TWindow* Self = reinterpret_cast<TWindow*>(Data);
    if (!Self || Self->FHandle != Hwnd) return DefSubclassProc(Hwnd, Msg, W, L);
    return Self->Dispatch(Msg, W, L);
}

// No exception may cross back into Windows: the application's handler shows it.
LRESULT TWindow::Dispatch(UINT Msg, WPARAM W, LPARAM L) {
    try {
        LRESULT Result = 0;
        // Child notifications go to the child's object before the parent's WndProc sees them.
        if (ReflectChildMessage(Msg, W, L, Result)) return Result;
        // WM_NCDESTROY is the last message a window gets. The default handling runs while the
        // subclass is still installed, and only then is the object detached. WndProc never sees
        // this message.
        if (Msg == WM_NCDESTROY) {
            const LRESULT R = DefaultHandler(Msg, W, L);
            Detach();
            return R;
        }
        return WndProc(Msg, W, L);
    } catch (...) {
        Application().HandleException(std::current_exception());
        return 0;
    }
}

// With a subclass, DefSubclassProc passes the message on to the system class's own procedure.
// Otherwise DefWindowProcW handles it.
LRESULT TWindow::DefaultHandler(UINT Msg, WPARAM W, LPARAM L) {
    if (FSubclassed) return DefSubclassProc(FHandle, Msg, W, L);
    return DefWindowProcW(FHandle, Msg, W, L);
}

// Returns true, with Result set, when a child's handler or the application's menu handling took
// the message. Returns false to let this window's WndProc handle it. The Child != this checks keep
// a window from reflecting a message to itself.
bool TWindow::ReflectChildMessage(UINT Msg, WPARAM W, LPARAM L, LRESULT& Result) {
    switch (Msg) {
        case WM_COMMAND:
            // A null L means a menu or an accelerator. Otherwise L is the control and HIWORD(W) is
            // its notification code.
            if (L) {
                TWindow* Child = FromHandle(reinterpret_cast<HWND>(L));
                return Child && Child != this && Child->HandleCommand(HIWORD(W), Result);
            }
            return Application().HandleMenuMessage(FHandle, Msg, W, L, Result);
        case WM_NOTIFY: {
            NMHDR* Header = reinterpret_cast<NMHDR*>(L);
            TWindow* Child = FromHandle(Header->hwndFrom);
            return Child && Child != this && Child->HandleNotify(Header, Result);
        }
        case WM_DRAWITEM: {
            auto* Item = reinterpret_cast<DRAWITEMSTRUCT*>(L);
            // Owner-drawn menu items have no window handle, so they go to the menu handling.
            if (Item->CtlType == ODT_MENU) return Application().HandleMenuMessage(FHandle, Msg, W, L, Result);
            TWindow* Child = FromHandle(Item->hwndItem);
            if (Child && Child != this && Child->HandleDrawItem(Item)) {
                Result = TRUE;
                return true;
            }
            return false;
        }
        case WM_MEASUREITEM: {
            auto* Item = reinterpret_cast<MEASUREITEMSTRUCT*>(L);
            if (Item->CtlType == ODT_MENU) return Application().HandleMenuMessage(FHandle, Msg, W, L, Result);
            // WM_MEASUREITEM carries only CtlID, so the child is found by id. While the child's
            // CreateWindowExW is still running it is not in the map yet, so GCreating stands in
            // when it belongs to this window.
            TWindow* Child = FromHandle(GetDlgItem(FHandle, static_cast<int>(Item->CtlID)));
            if (!Child && GCreating && GCreating->FParent == this) Child = GCreating;
            if (Child && Child != this && Child->HandleMeasureItem(Item)) {
                Result = TRUE;
                return true;
            }
            return false;
        }
        case WM_MENUCHAR:
        case WM_INITMENUPOPUP:
        case WM_MENUSELECT:
        case WM_UNINITMENUPOPUP:
            return Application().HandleMenuMessage(FHandle, Msg, W, L, Result);
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX: {
            TWindow* Child = FromHandle(reinterpret_cast<HWND>(L));
            if (!Child || Child == this) return false;
            HBRUSH Brush = Child->HandleCtlColor(Msg, reinterpret_cast<HDC>(W));
            // A null brush leaves the coloring to the default handling.
            if (!Brush) return false;
            Result = reinterpret_cast<LRESULT>(Brush);
            return true;
        }
        case WM_HSCROLL:
        case WM_VSCROLL:
            // L is set only for a scroll-bar control. The window's own scroll bars come with a
            // null L and are left to WndProc.
            if (L) {
                TWindow* Child = FromHandle(reinterpret_cast<HWND>(L));
                return Child && Child != this && Child->HandleScroll(Msg, LOWORD(W), Result);
            }
            return false;
        default:
            return false;
    }
}

bool TWindow::HandleCommand(WORD, LRESULT&) { return false; }
bool TWindow::HandleNotify(NMHDR*, LRESULT&) { return false; }
bool TWindow::HandleDrawItem(DRAWITEMSTRUCT*) { return false; }
bool TWindow::HandleMeasureItem(MEASUREITEMSTRUCT*) { return false; }
bool TWindow::HandleScroll(UINT, WORD, LRESULT&) { return false; }

// There are three cases. With its own color, the control gets that color as background and its
// font color as text. A static or button otherwise gets transparent text over the parent's
// background, grey when disabled. With only a font color, it gets that text color on the system
// window or button-face brush. Otherwise null leaves the system colors.
HBRUSH TWindow::HandleCtlColor(UINT Msg, HDC Dc) {
    const COLORREF Text = ResolveColor(EffectiveFont().Color, SystemColor(COLOR_WINDOWTEXT));
    if (FColor != clDefault && FColor != clNone) {
        SetTextColor(Dc, Text);
        SetBkColor(Dc, ResolveColor(FColor, 0));
        return SolidBrush(ResolveColor(FColor, 0));
    }
    if ((Msg == WM_CTLCOLORSTATIC || Msg == WM_CTLCOLORBTN) && FParent) {
        SetTextColor(Dc, IsWindowEnabled(FHandle) ? Text : SystemColor(COLOR_GRAYTEXT));
        SetBkMode(Dc, TRANSPARENT);
        return FParent->BackgroundBrush();
    }
    if (EffectiveFont().Color != clDefault) {
        SetTextColor(Dc, Text);
        return SystemColorBrush(Msg == WM_CTLCOLOREDIT || Msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE);
    }
    return nullptr;
}

// Walks up until a window has its own color. A root with no color gives the button-face brush.
HBRUSH TWindow::BackgroundBrush() {
    if (FColor == clDefault || FColor == clNone)
        return FParent ? FParent->BackgroundBrush() : SystemColorBrush(COLOR_BTNFACE);
    return SolidBrush(ResolveColor(FColor, SystemColor(COLOR_BTNFACE)));
}

TControlFont TWindow::EffectiveFont() {
    // With ParentFont set, the font comes from the first ancestor that does not inherit. The
    // result always has a family and a positive size, and keeps the style flags and color of
    // FFont.
    if (FParentFont && FParent) return FParent->EffectiveFont();
    TControlFont F = FFont;
    const TControlFont Base = MessageFont();
    if (F.Family.empty()) F.Family = Base.Family;
    if (F.SizePt <= 0) F.SizePt = Base.SizePt;
    return F;
}

void TWindow::Paint(HDC Dc, const RECT& Update) {
    // When EraseBackground() is false, WM_ERASEBKGND did nothing and the update rectangle is
    // filled here instead.
    if (EraseBackground()) return;  // WM_ERASEBKGND did it
    FillRect(Dc, &Update, BackgroundBrush());
}

LRESULT TWindow::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        // The default handling runs first. Minimizing gives a zero client area, so no arrangement
        // is done then and the children keep their places.
        case WM_SIZE: {
            const LRESULT R = DefaultHandler(Msg, W, L);
            if (W != SIZE_MINIMIZED) Resized();
            return R;
        }
        case WM_PAINT:
            if (!FSubclassed) {
                PAINTSTRUCT Ps;
                HDC Dc = BeginPaint(FHandle, &Ps);
                Paint(Dc, Ps.rcPaint);
                EndPaint(FHandle, &Ps);
                return 0;
            }
            break;
        // Returning 1 tells BeginPaint the background is done, even when EraseBackground() is
        // false. In that case Paint fills it, and the area is not filled twice.
        case WM_ERASEBKGND:
            if (!FSubclassed) {
                if (EraseBackground()) {
                    RECT R;
                    GetClientRect(FHandle, &R);
                    FillRect(reinterpret_cast<HDC>(W), &R, BackgroundBrush());
                }
                return 1;
            }
            break;
        // MouseEvent raises the events, and the message still goes on to the default handler
        // afterwards.
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
            MouseEvent(Msg, W, L);
            break;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL: {
            // Wheel messages carry screen coordinates, so they are converted to this window's
            // client area. OnMouseWheel sees only the vertical wheel; DoMouseWheel sees both.
            POINT P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
            ScreenToClient(FHandle, &P);
            const bool Horizontal = Msg == WM_MOUSEHWHEEL;
            const TShiftState Shift = MouseShiftState(GET_KEYSTATE_WPARAM(W));
            bool Handled = false;
            if (OnMouseWheel && !Horizontal) OnMouseWheel(this, Shift, GET_WHEEL_DELTA_WPARAM(W), {P.x, P.y}, Handled);
            if (!Handled) Handled = DoMouseWheel(Shift, GET_WHEEL_DELTA_WPARAM(W), Horizontal, {P.x, P.y});
            // A handled horizontal wheel answers TRUE, or the system sends it again as scroll messages.
            if (Handled) return Horizontal ? TRUE : 0;
            break;
        }
        case WM_VSCROLL:
        case WM_HSCROLL: {
            if (L) break;  // a scroll bar control's, reflected to it by its parent
            const bool Vertical = Msg == WM_VSCROLL;
            int TrackPos = 0;
            const WORD Code = LOWORD(W);
            // Thumb positions are read with GetScrollInfo because the message's own position field
            // holds only 16 bits.
            if (Code == SB_THUMBTRACK || Code == SB_THUMBPOSITION) {
                SCROLLINFO Si{};
                Si.cbSize = sizeof(Si);
                Si.fMask = SIF_TRACKPOS;
                GetScrollInfo(FHandle, Vertical ? SB_VERT : SB_HORZ, &Si);
                TrackPos = Si.nTrackPos;  // 32-bit, unlike HIWORD(W)
            }
            if (DoScroll(Vertical, Code, TrackPos)) return 0;
            break;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            const bool Down = Msg == WM_KEYDOWN || Msg == WM_SYSKEYDOWN;
            // OnKeyDown or OnKeyUp may change Key. Zero swallows the message. Any other value
            // replaces it for DoKeyDown or DoKeyUp and for the default handler, so mapping
            // VK_RETURN to VK_TAB makes both of them see VK_TAB.
            const TKeyEvent& Event = Down ? OnKeyDown : OnKeyUp;
            WORD Key = static_cast<WORD>(W);
            const TShiftState Shift = KeyboardShiftState();
            if (Event) {
                Event(this, Key, Shift);
                if (Key == 0) return 0;
                W = Key;
            }
            if (Down ? DoKeyDown(Key, Shift) : DoKeyUp(Key, Shift)) return 0;
            break;
        }
        case WM_CHAR: {
            char32_t Key = FCharJoiner.Push(static_cast<char16_t>(W));
            if (Key == 0) return 0;  // half of a pair: wait for (or drop) the rest
            if (OnKeyPress) {
                OnKeyPress(this, Key);
                if (Key == 0) return 0;
            }
            if (DoKeyPress(Key)) return 0;
            // A character in the basic plane, possibly changed by OnKeyPress, goes on as is. Above
            // it the character is split into a surrogate pair: U+1F600 becomes 0xD800 + (0xF600 >>
            // 10) = 0xD83D, then 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
            if (Key < 0x10000) return DefaultHandler(Msg, Key, L);
            // The class procedure (an edit) takes a pair as the two messages it came in.
            DefaultHandler(Msg, 0xD800 + ((Key - 0x10000) >> 10), L);
            return DefaultHandler(Msg, 0xDC00 + ((Key - 0x10000) & 0x3FF), L);
        }
        case WM_SETFOCUS: {
            // The default handling runs first, so a system control has taken the focus before
            // OnEnter or OnExit runs.
            const LRESULT R = DefaultHandler(Msg, W, L);
            if (OnEnter) OnEnter(this);
            return R;
        }
        case WM_KILLFOCUS: {
            const LRESULT R = DefaultHandler(Msg, W, L);
            if (OnExit) OnExit(this);
            return R;
        }
        case WM_CONTEXTMENU: {
            // WM_CONTEXTMENU rises from a child through its parents' default handling. A parent
            // therefore acts only when W names its own handle.
            if (reinterpret_cast<HWND>(W) != FHandle) break;  // a child's: it handles its own
            TPoint P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
            // The keyboard sends -1, -1 in place of a mouse position.
            const bool FromKeyboard = P.X == -1 && P.Y == -1;
            if (FromKeyboard) {  // at the window's top left unless the control knows better
                POINT Q{0, 0};
                ClientToScreen(FHandle, &Q);
                P = {Q.x, Q.y};
            }
            // The order is DoContextPopup, then OnContextPopup, then the control's
            // ContextPopupMenu. ContextPopupMenu is not asked for once the message is handled.
            if (DoContextPopup(P, FromKeyboard)) return 0;
            bool Handled = false;
            if (OnContextPopup) OnContextPopup(this, P, Handled);
            // The menu first: a control may make its own here, which installs the handler.
            if (TPopupMenu* Menu = Handled ? nullptr : ContextPopupMenu(); Menu && GPopupMenuHandler) {
                GPopupMenuHandler(Menu, P, this);
                Handled = true;
            }
            if (Handled) return 0;
            break;
        }
        case WM_SETCURSOR:
            // Applies only to this window's client area. Screen().Cursor() wins over the window's
            // own FCursor. When both are Default, the class cursor is left in place.
            if (LOWORD(L) == HTCLIENT && reinterpret_cast<HWND>(W) == FHandle) {
                const TCursor Override = Screen().Cursor();
                const TCursor C = Override != TCursor::Default ? Override : FCursor;
                if (C != TCursor::Default) {
                    ::SetCursor(CursorHandle(C));
                    return TRUE;
                }
            }
            break;
        case WM_NCHITTEST:
            // A form, having no parent, always gets the default hit test.
            if (FParent) {
                // A child above an edge its form handles itself lets the mouse through to the form.
                const LRESULT R = DefaultHandler(Msg, W, L);
                if (R != HTCLIENT) return R;
                TForm* Form = ParentForm();
                if (Form && Form->FrameHitTest(PointFromLParam(L)) != HTNOWHERE) return HTTRANSPARENT;
                return R;
            }
            break;
        case WM_DESTROY:
            // HandleDestroying runs before the default WM_DESTROY handling. Detaching waits for
            // WM_NCDESTROY.
            HandleDestroying();
            break;
        default:
            break;
    }
    return DefaultHandler(Msg, W, L);
}

void TWindow::MouseEvent(UINT Msg, WPARAM W, LPARAM L) {
    const TPoint P = PointFromLParam(L);
    TShiftState Shift = MouseShiftState(W);
    switch (Msg) {
        case WM_MOUSEMOVE:
            // WM_MOUSELEAVE comes only once per TrackMouseEvent request. The request is therefore
            // made on the first move after entering, and FMouseInside arms it again after each
            // leave.
            if (!FMouseInside) {
                FMouseInside = true;
                TRACKMOUSEEVENT Track{sizeof(Track), TME_LEAVE, FHandle, 0};
                TrackMouseEvent(&Track);
                if (OnMouseEnter) OnMouseEnter(this);
            }
            if (OnMouseMove) OnMouseMove(this, Shift, P);
            return;
        case WM_MOUSELEAVE:
            FMouseInside = false;
            if (OnMouseLeave) OnMouseLeave(this);
            return;
        default:
            break;
    }
    // Only button messages reach this point, so anything that is neither left nor right is the
    // middle button.
    const TMouseButton Button =
        (Msg == WM_LBUTTONDOWN || Msg == WM_LBUTTONUP || Msg == WM_LBUTTONDBLCLK)   ? TMouseButton::Left
        : (Msg == WM_RBUTTONDOWN || Msg == WM_RBUTTONUP || Msg == WM_RBUTTONDBLCLK) ? TMouseButton::Right
                                                                                    : TMouseButton::Middle;
    const bool Double = Msg == WM_LBUTTONDBLCLK || Msg == WM_RBUTTONDBLCLK || Msg == WM_MBUTTONDBLCLK;
    const bool Up = Msg == WM_LBUTTONUP || Msg == WM_RBUTTONUP || Msg == WM_MBUTTONUP;
    if (Double) Shift |= ssDouble;
    // Capture is taken on a left press in an own-class window. Releasing inside the client area
    // clicks, and releasing outside cancels. A double-click takes no capture: press gives capture,
    // release gives a click, the double-click message fires OnDblClick, and the final release
    // fires no second click.
    if (Up) {
        if (OnMouseUp) OnMouseUp(this, Button, Shift, P);
        // Own-class windows click on the release inside the window; system controls report their own.
        if (!FSubclassed && Button == TMouseButton::Left && GetCapture() == FHandle) {
            ReleaseCapture();
            if (ClientRectPx().Contains(P)) DoClick();
        }
        return;
    }
    if (OnMouseDown) OnMouseDown(this, Button, Shift, P);
    if (Double && Button == TMouseButton::Left && OnDblClick) OnDblClick(this);
    if (!FSubclassed && Button == TMouseButton::Left && !Double) SetCapture(FHandle);
}

// These defaults take nothing, so WndProc passes the message on to the default handler.
bool TWindow::DoKeyDown(WORD, TShiftState) { return false; }
bool TWindow::DoKeyUp(WORD, TShiftState) { return false; }
bool TWindow::DoKeyPress(char32_t) { return false; }
bool TWindow::DoMouseWheel(TShiftState, int, bool, TPoint) { return false; }
bool TWindow::DoScroll(bool, WORD, int) { return false; }
bool TWindow::DoContextPopup(TPoint&, bool) { return false; }

// Fires OnClick when it is set. The own-class release in MouseEvent calls this.
void TWindow::DoClick() {
    if (OnClick) OnClick(this);
}

// Children are arranged before OnResize runs, so the handler sees them at their new places.
void TWindow::Resized() {
    Realign();
    if (OnResize) OnResize(this);
}

// The font is sent again for the new DPI through FontHandle's cache. Each child then recurses and
// puts back its bounds from its design values, one arrangement follows, and FontMetricsChanged
// runs last.
void TWindow::DpiChanged(int OldDpi) {
    (void)OldDpi;
    if (FHandle) SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(EffectiveFont(), Dpi())), TRUE);
    for (TControl* Child : FControls) {
        Child->DpiChanged(OldDpi);
        Child->ApplyBounds();
    }
    Realign();
    FontMetricsChanged();
}

// Only children with ParentFont follow. The others keep their own fonts.
void TWindow::FontChanged() {
    if (FHandle) {
        SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(EffectiveFont(), Dpi())), TRUE);
        Invalidate();
    }
    for (TControl* Child : FControls)
        if (Child->FParentFont) Child->FontChanged();
    FontMetricsChanged();
}

// Equal text does nothing, so CaptionChanged runs only on a real change.
void TWindow::SetCaption(const std::string& Text) {
    if (Text == FCaption) return;
    FCaption = Text;
    if (FHandle) SetWindowTextW(FHandle, Utf8ToWide(Text).c_str());
    CaptionChanged();
}

void TWindow::SetVisible(bool Value) {
    // Stored even without a handle. CreateHandle and ArrangeControls read it.
    FVisible = Value;
    // The style bit, not IsWindowVisible: a child of a hidden parent is not "visible" but keeps its bit.
    if (FHandle && ((GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_VISIBLE) != 0) != Value)
        ShowWindow(FHandle, Value ? SW_SHOW : SW_HIDE);
}

// True only when every ancestor's FVisible is set and the system also shows the window.
bool TWindow::Showing() const {
    for (const TWindow* W = this; W; W = W->FParent)
        if (!W->FVisible) return false;
    return FHandle && IsWindowVisible(FHandle);
}

// Kept even without a handle. CreateWindowFrom adds WS_DISABLED from it.
void TWindow::SetEnabled(bool Value) {
    if (FEnabled == Value) return;
    FEnabled = Value;
    if (FHandle) EnableWindow(FHandle, Value);
}

// Also stops following the parent's font.
void TWindow::SetFont(const TControlFont& Value) {
    FFont = Value;
    FParentFont = false;
    FontChanged();
}

void TWindow::SetParentFont(bool Value) {
    if (FParentFont == Value) return;
    FParentFont = Value;
    FontChanged();
}

// Children are invalidated too, since a control with no color of its own paints with an ancestor's
// BackgroundBrush.
void TWindow::SetColor(TColor Value) {
    if (FColor == Value) return;
    FColor = Value;
    Invalidate();
    for (TControl* Child : FControls) Child->Invalidate();
}

void TWindow::SetHint(const std::string& Value) {
    if (FHint == Value) return;
    FHint = Value;
    ApplyHint();
}

void TWindow::ApplyHint() {
    // The tool is keyed by this window's handle on the form's tooltip. Delete-then-add replaces
    // any old text. An empty hint, or ShowHint off, leaves no tool.
    if (!FHandle || !FParent) return;  // forms show no tooltip of their own
    TForm* Form = ParentForm();
    if (!Form) return;
    HWND Tip = Form->TooltipWindow();
    if (!Tip) return;
    std::wstring Text = Utf8ToWide(FHint);
    TTTOOLINFOW Info{};
    Info.cbSize = sizeof(Info);
    Info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    Info.hwnd = Form->Handle();
    Info.uId = reinterpret_cast<UINT_PTR>(FHandle);
    Info.lpszText = Text.data();
    SendMessageW(Tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&Info));
    if (!Text.empty() && ShowHint) SendMessageW(Tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&Info));
}

// Only the topmost window's FDpi counts. Every child uses its root's value.
int TWindow::Dpi() {
    TWindow* W = this;
    while (W->FParent) W = W->FParent;
    return W->FDpi;
}

// Converts pixels to 96-dpi units: 150 px at 144 dpi gives MulDiv(150, 96, 144) = 100.
int TWindow::Unscale(int Px) { return MulDiv(Px, DefaultDpi, Dpi()); }

TRect TWindow::ClientRectPx() {
    RECT R{};
    if (FHandle) GetClientRect(FHandle, &R);
    return {R.left, R.top, R.right, R.bottom};
}

TSize TWindow::ClientSizePx() { return ClientRectPx().Size(); }

TSize TWindow::ClientSizeDip() {
    const TSize Px = ClientSizePx();
    return {Unscale(Px.Width), Unscale(Px.Height)};
}

// FInArrange stops a nested arrangement set off by the child moves inside ArrangeControls. While
// FAlignLock is positive, the request is only recorded. The flag is reset on an exception, so
// later arrangements are not blocked.
void TWindow::Realign() {
    if (!FHandle || FInArrange) return;
    if (FAlignLock > 0) {
        FAlignPending = true;
        return;
    }
    FInArrange = true;
    try {
        ArrangeControls();
    } catch (...) {
        FInArrange = false;
        throw;
    }
    FInArrange = false;
}

void TWindow::EnableAlign() {
    // A call with no lock held does nothing. The last unlock runs one arrangement if any were
    // asked for meanwhile.
    if (FAlignLock > 0 && --FAlignLock == 0 && FAlignPending) {
        FAlignPending = false;
        Realign();
    }
}

// The child area's pixel size, converted back to 96-dpi units.
TSize TWindow::DesignClientSizeDip() {
    const TSize Px = ChildAreaPx().Size();
    return {Unscale(Px.Width), Unscale(Px.Height)};
}

// The default layout is the shared ArrangeChildren over the given area and padding.
void TWindow::LayoutChildren(TSize AreaPx, const TPadding& PaddingPx, std::span<TLayoutItem> Items) {
    ArrangeChildren(AreaPx, PaddingPx, Items);
}

// Design values stay at 96 dpi; each arrangement scales copies to this window's DPI and lays them out
// in its real pixel client area, so aligned children end exactly at its edges.
void TWindow::ArrangeControls() {
    // Children still without a handle are made here. This covers controls added to a live window
    // before their queued creation has run. Items is filled in FControls order, and the second
    // loop relies on the same index.
    if (FControls.empty()) return;
    const int D = Dpi();
    const TSize DesignSize = DesignClientSizeDip();
    std::vector<TLayoutItem> Items;
    Items.reserve(FControls.size());
    for (TControl* Child : FControls) {
        if (!Child->FHandle) Child->CreateHandle();
        TLayoutItem& Design = Child->FLayout;
        Design.Visible = Child->FVisible;
        if (Design.AutoSize) Design.PreferredSize = Child->PreferredSizeDip();
        // The anchor basis is taken once, from the design size at the first arrangement that finds
        // it unset.
        if (!Design.AnchorBasis.Valid) Design.RememberAnchorBasis(DesignSize);
        Items.push_back(ScaleLayoutItem(Design, DefaultDpi, D));
    }
    const TRect Area = ChildAreaPx();
    LayoutChildren(Area.Size(), ScalePadding(Padding, DefaultDpi, D), Items);
    // All moves are applied together. If BeginDeferWindowPos or a DeferWindowPos call yields null,
    // the remaining children are moved one by one with SetWindowPos.
    HDWP Defer = BeginDeferWindowPos(static_cast<int>(FControls.size()));
    for (size_t I = 0; I < FControls.size(); ++I) {
        TControl* Child = FControls[I];
        // Hidden children keep their last bounds.
        if (!Items[I].Visible) continue;
        Child->FBoundsPx = Items[I].Bounds.Offset(Area.Left, Area.Top);
        // Read back at 96 dpi for BoundsDip(); the anchor basis keeps the design placement.
        Child->FLayout.Bounds = ScaleBetween(Items[I].Bounds, D, DefaultDpi);
        if (!Child->FHandle) continue;
        const TRect& R = Child->FBoundsPx;
        if (Defer)
            Defer = DeferWindowPos(Defer, Child->FHandle, nullptr, R.Left, R.Top, R.Width(), R.Height(),
                                   SWP_NOZORDER | SWP_NOACTIVATE);
        else
            SetWindowPos(Child->FHandle, nullptr, R.Left, R.Top, R.Width(), R.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (Defer) EndDeferWindowPos(Defer);
}

void TWindow::Invalidate() {
    if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
}

void TWindow::Update() {
    if (FHandle) UpdateWindow(FHandle);
}

void TWindow::SetFocus() {
    // CanFocus checks the whole parent chain. Handle() makes the window if it does not exist yet.
    if (CanFocus()) ::SetFocus(Handle());
}

bool TWindow::Focused() { return FHandle && GetFocus() == FHandle; }

bool TWindow::CanFocus() {
    for (TWindow* W = this; W; W = W->FParent)
        if (!W->FVisible || !W->FEnabled) return false;
    return true;
}

// Makes the window if needed, so a message can be sent before it is shown.
LRESULT TWindow::Perform(UINT Msg, WPARAM W, LPARAM L) { return SendMessageW(Handle(), Msg, W, L); }

// ---- TControl -----------------------------------------------------------------------------------

TControl::TControl(TWindow* Parent) : TWindow(Parent, Parent), FId(NextControlId()) {
    // The parent is also the owner, and a control without one is refused.
    if (!Parent) throw Exception("A control needs a parent");
    // Appended, so it comes after its earlier siblings in arrangement order and Z-order.
    Parent->FControls.push_back(this);
    // The default design size is 75×25 at 96 dpi.
    FLayout.Bounds = {0, 0, 75, 25};
    // A control added to a live window gets its handle once its constructors have finished (a base
    // constructor cannot call the derived CreateArgs), or at the parent's next arrangement.
    if (Parent->FHandle)
        MainQueue().Queue(this, [this] {
            if (!FHandle) HandleNeeded();
        });
}

// Leaves the parent's list before TWindow's destructor destroys the handle, so later arrangements
// never touch this control.
TControl::~TControl() {
    if (TWindow* P = Parent()) {
        auto& List = P->FControls;
        List.erase(std::remove(List.begin(), List.end(), this), List.end());
    }
}

void TControl::InitializeHandle() {
    TWindow::InitializeHandle();
    // Places the new window from its design bounds once the font and hint are set.
    ApplyBounds();
}

TSize TControl::ParentDesignSizeDip() { return Parent()->DesignClientSizeDip(); }

// FBoundsPx is updated even without a handle. The window is moved only if one exists.
void TControl::ApplyBounds() {
    const TPoint Origin = Parent()->ChildAreaPx().TopLeft();
    FBoundsPx = ScaleDip(FLayout.Bounds, Dpi()).Offset(Origin.X, Origin.Y);
    if (!FHandle) return;
    const TRect& R = FBoundsPx;
    SetWindowPos(FHandle, nullptr, R.Left, R.Top, R.Width(), R.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

// The control is placed at once. The parent's arrangement then has the last word on its position.
void TControl::SetBoundsDip(TRect Value) {
    FLayout.SetBounds(Value, ParentDesignSizeDip());
    ApplyBounds();
    Parent()->Realign();
}

void TControl::SetAlign(TAlign Value) {
    if (FLayout.Align == Value) return;
    FLayout.Align = Value;
    // Going back to no alignment takes the current parent size as the anchor basis.
    if (Value == TAlign::None) FLayout.RememberAnchorBasis(ParentDesignSizeDip());
    Parent()->Realign();
}

void TControl::SetAnchors(TAnchors Value) {
    FLayout.SetAnchors(Value, ParentDesignSizeDip());
    Parent()->Realign();
}

void TControl::SetBorderSpacing(const TBorderSpacing& Value) {
    FLayout.Spacing = Value;
    Parent()->Realign();
}

void TControl::SetConstraints(const TSizeConstraints& Value) {
    FLayout.Constraints = Value;
    Parent()->Realign();
}

void TControl::SetAutoSize(bool Value) {
    if (FLayout.AutoSize == Value) return;
    FLayout.AutoSize = Value;
    AdjustSize();
}

// Does nothing unless AutoSize is set. Auto-sized parents measure again first, outermost last, and
// the arrangements then run from the outermost inward as the calls return.
void TControl::AdjustSize() {
    if (!FLayout.AutoSize) return;
    FLayout.PreferredSize = PreferredSizeDip();
    // An auto-sized parent's own size depends on this one (a label in an auto-size flow panel in an
    // auto-size group box): let it measure again first.
    if (auto* ParentControl = dynamic_cast<TControl*>(Parent()); ParentControl && ParentControl->AutoSize())
        ParentControl->AdjustSize();
    Parent()->Realign();
}

// A control with no children reports its design size. A container measures its auto-sized children
// first, recursively, and takes PreferredClientSize over their layouts and its padding. This also
// writes each child's PreferredSize and Visible.
TSize TControl::PreferredSizeDip() {
    if (Controls().empty()) return FLayout.Bounds.Size();
    std::vector<TLayoutItem> Items;
    for (TControl* Child : Controls()) {
        if (Child->FLayout.AutoSize) Child->FLayout.PreferredSize = Child->PreferredSizeDip();
        Child->FLayout.Visible = Child->Visible();
        Items.push_back(Child->FLayout);
    }
    return PreferredClientSize(Padding, Items);
}

void TControl::SetTabStop(bool Value) {
    FTabStop = Value;
    if (FHandle) {
        // The style is changed on the live window too, so tabbing follows at once.
        LONG_PTR Style = GetWindowLongPtrW(FHandle, GWL_STYLE);
        SetWindowLongPtrW(FHandle, GWL_STYLE, Value ? (Style | WS_TABSTOP) : (Style & ~WS_TABSTOP));
    }
}

void TControl::SetVisible(bool Value) {
    // An unchanged visibility does nothing, so no parent is measured or arranged again.
    if (Visible() == Value) return;
    TWindow::SetVisible(Value);
    // An auto-sized parent shrinks or grows with what it shows.
    if (auto* ParentControl = dynamic_cast<TControl*>(Parent()); ParentControl && ParentControl->AutoSize())
        ParentControl->AdjustSize();
    Parent()->Realign();
}

// The end of FControls and the top of the Z-order both mean front, and the two are kept in step.
void TControl::BringToFront() {
    auto& List = Parent()->FControls;
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
    List.push_back(this);
    if (FHandle) SetWindowPos(FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Parent()->Realign();
}

// The start of FControls and the bottom of the Z-order both mean back.
void TControl::SendToBack() {
    auto& List = Parent()->FControls;
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
    List.insert(List.begin(), this);
    if (FHandle) SetWindowPos(FHandle, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Parent()->Realign();
}

void TControl::FontChanged() {
    TWindow::FontChanged();
    // A new font changes the text size, so an auto-sized control measures again.
    AdjustSize();
}

TSize TControl::TextExtentDip(const std::string& Text, bool WordWrap, int MaxWidthDip) {
    // Empty text is measured as a space, so the height is still one line, while the width is
    // reported as zero. Wrapping applies only when word wrap is on and a positive width is given.
    // DT_NOPREFIX measures each '&' as a character.
    const std::wstring W = Utf8ToWide(Text.empty() ? std::string(" ") : Text);
    const bool Wrap = WordWrap && MaxWidthDip > 0;
    // GDI measures at the screen's DPI; the font was made for 96, so the numbers are Dip.
    const TSize Size = DrawnTextExtentPx(FontHandle(EffectiveFont(), DefaultDpi), W,
                                         DT_NOPREFIX | (Wrap ? DT_WORDBREAK : 0), Wrap ? MaxWidthDip : 0);
    return {Text.empty() ? 0 : Size.Width, Size.Height};
}

}  // namespace kovalix::ui
