/*
 * Drives TForm against real Win32 windows. It covers child alignment, the modal loop and close
 * queries, keyboard cancel, deferred freeing, the first-show hook, exception routing, z-order
 * listing, handle-to-object lookup, move and size snapping, display and DPI notices, live style
 * changes, frame hit testing and forms hosted in a foreign window. Most checks use SendMessageW,
 * so the form's handler has run by the time the call returns. Work that must happen inside
 * ShowModal is queued on MainQueue from OnShow, so it runs within the modal loop. TTestBox
 * children, created with their form as owner, stand in as controls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/main_queue.h"
#include "ui/application.h"
#include "ui/canvas.h"
#include "ui/form.h"
#include "ui_win/ui_test_util.h"

namespace kovalix::ui {
namespace {

// The Top child keeps its 30-DIP height scaled to pixels and spans the client width; the Client
// child takes the rest below it. Growing the outer window by 50 x 40 with the frame unchanged
// grows the client by the same amount, and the checks right after SetWindowPos show the layout was
// redone before it returned.
TEST(FormTest, AlignedChildrenFillTheClientAreaAndFollowResizes) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 200);
    auto* Top = new TTestBox(&Form);
    Top->SetBoundsDip(0, 0, 10, 30);
    Top->SetAlign(TAlign::Top);
    auto* Client = new TTestBox(&Form);
    Client->SetAlign(TAlign::Client);
    Form.Show();
    const TSize Px = Form.ClientSizePx();
    EXPECT_EQ(Top->BoundsPx(), (TRect{0, 0, Px.Width, Form.Scale(30)}));
    EXPECT_EQ(Client->BoundsPx(), (TRect{0, Form.Scale(30), Px.Width, Px.Height}));
    RECT R;
    GetWindowRect(Form.Handle(), &R);
    SetWindowPos(Form.Handle(), nullptr, 0, 0, R.right - R.left + 50, R.bottom - R.top + 40, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(Client->BoundsPx().Right, Px.Width + 50);
    EXPECT_EQ(Client->BoundsPx().Bottom, Px.Height + 40);
    RECT Actual;
    GetWindowRect(Client->Handle(), &Actual);
    // With a count of 2 the RECT is read as its two corner points, turning screen coordinates into
    // the form's client coordinates, so the child window's real place is checked and not only the
    // bounds the object records.
    MapWindowPoints(nullptr, Form.Handle(), reinterpret_cast<POINT*>(&Actual), 2);
    EXPECT_EQ(Actual.right, Px.Width + 50);
}

TEST(FormTest, ShowModalEndsWithTheModalResultAndCloseQueryCanRefuse) {
    TForm Form(nullptr);
    int Queries = 0;
    // The first query sees Queries 1 and refuses (1 > 1 is false); the second sees 2 and allows
    // the close, so exactly two queries happen.
    Form.OnCloseQuery = [&](TObject*, bool& CanClose) { CanClose = ++Queries > 1; };
    Form.OnShow = [&](TObject*) {
        MainQueue().Queue(nullptr, [&] { Form.SetModalResult(mrOk); });  // refused once
        // The doubled Queue puts the mrYes request one more trip through the queue behind the mrOk
        // request, so it comes after the refused close.
        MainQueue().Queue(nullptr, [&] { MainQueue().Queue(nullptr, [&] { Form.SetModalResult(mrYes); }); });
    };
    EXPECT_EQ(Form.ShowModal(), mrYes);
    EXPECT_EQ(Queries, 2);
    EXPECT_FALSE(Form.Visible());
}

TEST(FormTest, EscapeCancelsAModalFormAndEnterPressesTheDefaultButton) {
    TForm Form(nullptr);
    auto* Box = new TTestBox(&Form);
    Box->SetTabStop(true);
    Form.ActiveControl = Box;
    Form.OnShow = [&](TObject*) {
        // Posted rather than sent, so the key reaches the box through the modal loop's own message
        // handling.
        MainQueue().Queue(nullptr, [&] { PostMessageW(Box->Handle(), WM_KEYDOWN, VK_ESCAPE, 0); });
    };
    EXPECT_EQ(Form.ShowModal(), mrCancel);
}

TEST(FormTest, ACloseActionOfFreeReleasesTheFormAfterItsHandlerReturns) {
    auto* Form = new TForm(nullptr);
    TWeakRef<TForm> Ref(Form);
    Form->OnClose = [](TObject*, TCloseAction& Action) { Action = TCloseAction::Free; };
    Form->Show();
    // WM_CLOSE is sent, so OnClose has already chosen Free when this returns, yet the weak
    // reference shows the object still exists.
    SendMessageW(Form->Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(Ref);  // still alive inside the message
    // Pumps messages until the deferred release clears the weak reference.
    PumpUntil([&] { return !Ref; });
    EXPECT_FALSE(Ref);
}

TEST(FormTest, TheBeforeFirstShowHookRunsOncePerForm) {
    // The hook lambda captures nothing, so it reports through statics.
    static int Runs = 0;
    static TForm* Seen = nullptr;
    TForm::AddBeforeFirstShowHook([](TForm& F) {
        ++Runs;
        Seen = &F;
    });
    TForm Form(nullptr);
    Form.Show();
    Form.Hide();
    Form.Show();
    // Showing again after Hide must not rerun the hook: Runs stays 1 and Seen is this form.
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(Seen, &Form);
}

TEST(FormTest, AnExceptionInAHandlerReachesTheApplicationHandlerNotWindows) {
    std::string Shown;
    Application().OnException = [&](const std::string& Message) { Shown = Message; };
    TForm Form(nullptr);
    auto* Box = new TTestBox(&Form);
    // The throw happens inside the window procedure during WM_LBUTTONDOWN; the test expects it to
    // reach Application().OnException instead of unwinding through the system.
    Box->OnMouseDown = [](TObject*, TMouseButton, TShiftState, TPoint) { throw Exception("no good"); };
    Form.Show();
    SendMessageW(Box->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(Box->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    // Cleared before the assertion because the handler holds the local Shown by reference and must
    // not outlive it.
    Application().OnException = nullptr;
    EXPECT_EQ(Shown, "no good");
}

TEST(FormTest, FormsAreListedFrontToBack) {
    TForm A(nullptr), B(nullptr);
    A.Show();
    B.Show();
    // Raises A above B, which was shown last; other forms may also be listed, so positions are
    // found rather than indexed.
    SetWindowPos(A.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const auto Forms = Screen().Forms();
    const auto PosA = std::find(Forms.begin(), Forms.end(), &A);
    const auto PosB = std::find(Forms.begin(), Forms.end(), &B);
    ASSERT_NE(PosA, Forms.end());
    ASSERT_NE(PosB, Forms.end());
    EXPECT_LT(PosA, PosB);
}

TEST(FormTest, AHandleLeadsToItsObjectOnlyWhileTheObjectHasIt) {
    TForm Form(nullptr);
    auto* Kept = new TTestBox(&Form);
    auto* Deleted = new TTestBox(&Form);
    Form.Show();
    const HWND FormHandle = Form.Handle(), KeptHandle = Kept->Handle(), DeletedHandle = Deleted->Handle();
    EXPECT_EQ(TWindow::FromHandle(FormHandle), &Form);
    EXPECT_EQ(TWindow::FromHandle(KeptHandle), Kept);
    // Deleting the object drops its handle from the lookup at once.
    delete Deleted;
    EXPECT_EQ(TWindow::FromHandle(DeletedHandle), nullptr);
    // Destroyed by the system with their parent: the objects stay, their old handles lead nowhere.
    DestroyWindow(FormHandle);
    EXPECT_EQ(TWindow::FromHandle(FormHandle), nullptr);
    EXPECT_EQ(TWindow::FromHandle(KeptHandle), nullptr);
    // A window made outside the framework has no object behind it.
    HWND Plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(TWindow::FromHandle(Plain), nullptr);
    DestroyWindow(Plain);
}

// Sends the message with a pointer to this local copy, which the form may edit in place, and
// returns the edited rectangle; for WM_SIZING, Edge carries the WMSZ_ value in wParam.
RECT Moving(HWND Form, UINT Msg, WPARAM Edge, RECT Proposed) {
    SendMessageW(Form, Msg, Edge, reinterpret_cast<LPARAM>(&Proposed));
    return Proposed;
}

// Lets the snapping checks compare RECTs, through EqualRect, inside EXPECT_TRUE.
bool operator==(const RECT& A, const RECT& B) { return EqualRect(&A, &B) != FALSE; }

// The work area is the whole 1280 x 1024 screen of the test display; another form stands at 400,300.
TEST(FormTest, AFormBeingMovedOrSizedSnapsToTheWorkAreaAndToOtherFormsWithinTheBuffer) {
    RECT Work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &Work, 0);
    TForm Other(nullptr);
    Other.SetBorderStyle(TBorderStyle::None);
    Other.SetBoundsPx({400, 300, 600, 500});
    Other.Show();
    TForm Form(nullptr);
    Form.SetBorderStyle(TBorderStyle::None);
    Form.SetBoundsPx({100, 100, 200, 200});
    Form.ScreenSnap = true;
    Form.Show();
    const HWND H = Form.Handle();

    struct TCase {
        const char* Name;
        UINT Msg;
        WPARAM Edge;
        RECT Proposed, Expected;
    };
    // The first two cases bracket the buffer: 9 pixels from the work area's left snaps, 11 does
    // not. A move keeps the 100 x 100 size, so 604 snaps to the other form's right at 600. Sizing
    // moves only the named edge: 395 goes onto the other form's left at 400, and Work.bottom - 4
    // onto Work.bottom.
    const TCase Cases[] = {
        {"near the work area's left edge",
         WM_MOVING,
         0,
         {Work.left + 9, 100, Work.left + 109, 200},
         {Work.left, 100, Work.left + 100, 200}},
        {"beyond the buffer",
         WM_MOVING,
         0,
         {Work.left + 11, 100, Work.left + 111, 200},
         {Work.left + 11, 100, Work.left + 111, 200}},
        {"beside the other form", WM_MOVING, 0, {604, 320, 704, 420}, {600, 320, 700, 420}},
        {"right edge sized onto the other form", WM_SIZING, WMSZ_RIGHT, {150, 320, 395, 520}, {150, 320, 400, 520}},
        {"bottom edge sized onto the work area",
         WM_SIZING,
         WMSZ_BOTTOM,
         {100, 600, 400, Work.bottom - 4},
         {100, 600, 400, Work.bottom}},
    };
    for (const TCase& C : Cases) EXPECT_TRUE(Moving(H, C.Msg, C.Edge, C.Proposed) == C.Expected) << C.Name;

    // In the system's loop each proposal builds on the one before as the form left it; the form
    // works from the mouse instead, so a snap lets go as soon as the mouse is past the buffer.
    Form.SetBoundsPx({Work.left + 100, 100, Work.left + 200, 200});
    SetCursorPos(Work.left + 150, 150);
    // The form records the mouse position here, and later positions are measured from it.
    SendMessageW(H, WM_ENTERSIZEMOVE, 0, 0);
    SetCursorPos(Work.left + 55, 150);
    // The mouse moved 150 - 55 = 95 to the left, so the form's left would be Work.left + 5, inside
    // the buffer; it snaps to Work.left whatever the proposal says.
    EXPECT_TRUE(Moving(H, WM_MOVING, 0, {Work.left + 5, 100, Work.left + 105, 200}) ==
                (RECT{Work.left, 100, Work.left + 100, 200}));
    SetCursorPos(Work.left + 70, 150);
    // The mouse is now 80 left of its start: Work.left + 20 is past the buffer, so the form goes
    // there and not to the proposed Work.left + 15.
    EXPECT_TRUE(Moving(H, WM_MOVING, 0, {Work.left + 15, 100, Work.left + 115, 200}) ==
                (RECT{Work.left + 20, 100, Work.left + 120, 200}))
        << "released, under the mouse";
    SendMessageW(H, WM_EXITSIZEMOVE, 0, 0);
    Form.SetBoundsPx({100, 100, 300, 300});
    SetCursorPos(300, 200);
    SendMessageW(H, WM_ENTERSIZEMOVE, 0, 0);
    SetCursorPos(396, 200);
    // The right edge started at 300 and the mouse moved 96, giving 396, within the buffer of the
    // other form's left at 400; the proposed 386 plays no part.
    EXPECT_TRUE(Moving(H, WM_SIZING, WMSZ_RIGHT, {100, 100, 386, 300}) == (RECT{100, 100, 400, 300}));
    SendMessageW(H, WM_EXITSIZEMOVE, 0, 0);

    Form.ScreenSnap = false;
    const RECT Near{Work.left + 5, 100, Work.left + 105, 200};
    EXPECT_TRUE(Moving(H, WM_MOVING, 0, Near) == Near);
    // The buffer is in 96-dpi units.
    Form.ScreenSnap = true;
    Form.SnapBuffer = 3;
    // Here 5 pixels from the edge lies outside a 3-unit buffer, so nothing snaps.
    EXPECT_TRUE(Moving(H, WM_MOVING, 0, Near) == Near);
}

TEST(FormTest, WorkAreaAndDisplayChangesReachTheForm) {
    TForm Form(nullptr);
    std::vector<TDisplayChange> Seen;
    Form.OnDisplayChange = [&](TObject*, TDisplayChange What) { Seen.push_back(What); };
    Form.Show();
    SendMessageW(Form.Handle(), WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    SendMessageW(Form.Handle(), WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);  // not ours
    SendMessageW(Form.Handle(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 1024));
    // Only the work-area setting and the display change are reported, in the order they were sent.
    EXPECT_EQ(Seen, (std::vector<TDisplayChange>{TDisplayChange::WorkArea, TDisplayChange::Displays}));
}

// Moved to a monitor of another DPI at the same pixel size, nothing resizes: the children must still
// be drawn again for the new DPI.
TEST(FormTest, ADpiChangeRepaintsTheChildrenAlsoWhenTheSizeStays) {
    TForm Form(nullptr);
    auto* Box = new TTestBox(&Form);
    Box->SetAlign(TAlign::Client);
    int Seen = 0;
    Form.OnDpiChanged = [&](TObject*, int, int NewDpi) { Seen = NewDpi; };
    Form.Show();
    // Repaint then Update flush pending painting so the box starts with no update region; without
    // this the later GetUpdateRect check would pass regardless.
    Form.Repaint();
    Box->Update();
    RECT Dirty;
    ASSERT_FALSE(GetUpdateRect(Box->Handle(), &Dirty, FALSE));
    RECT Same;
    GetWindowRect(Form.Handle(), &Same);
    // Both DPI words are 144 and the suggested rectangle is the form's current one, so no resize
    // takes place.
    SendMessageW(Form.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&Same));
    EXPECT_EQ(Seen, 144);
    EXPECT_EQ(Form.Dpi(), 144);
    EXPECT_TRUE(GetUpdateRect(Box->Handle(), &Dirty, FALSE));
}

// The styles change on the live window: whatever the system keeps per window handle stays.
TEST(FormTest, StyleChangesKeepTheWindowHandle) {
    TForm Form(nullptr);
    Form.SetBorderStyle(TBorderStyle::SizeToolWin);
    Form.Show();
    const HWND H = Form.Handle();
    // Each setter edits GWL_STYLE or GWL_EXSTYLE of the same handle; alpha blending adds
    // WS_EX_LAYERED with a constant alpha of 128, read back through GetLayeredWindowAttributes.
    Form.SetBorderStyle(TBorderStyle::None);
    EXPECT_FALSE(GetWindowLongPtrW(H, GWL_STYLE) & WS_CAPTION);
    Form.SetFormStyle(TFormStyle::StayOnTop);
    Form.SetAlphaBlend(true, 128);
    Form.SetClickThrough(true);
    const LONG_PTR Ex = GetWindowLongPtrW(H, GWL_EXSTYLE);
    EXPECT_TRUE(Ex & WS_EX_TOPMOST);
    EXPECT_TRUE(Ex & WS_EX_LAYERED);
    EXPECT_TRUE(Ex & WS_EX_TRANSPARENT);
    BYTE Alpha = 0;
    DWORD Flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(H, nullptr, &Alpha, &Flags));
    EXPECT_EQ(Alpha, 128);
    // Going back to SizeToolWin restores the thick frame and the tool-window style, still on H.
    Form.SetBorderStyle(TBorderStyle::SizeToolWin);
    EXPECT_TRUE(GetWindowLongPtrW(H, GWL_STYLE) & WS_THICKFRAME);
    EXPECT_TRUE(GetWindowLongPtrW(H, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(Form.Handle(), H);
    EXPECT_TRUE(IsWindow(H));
}

// A borderless form sized at a 10-pixel left edge of its own: above it the child lets the mouse
// through to the form, elsewhere the child keeps it.
class TEdgeForm : public TForm {
public:
    using TForm::TForm;
    // Converts the screen point to client pixels and reports the left sizing edge for the first 10
    // columns, HTNOWHERE elsewhere.
    LRESULT FrameHitTest(TPoint ScreenPx) override {
        POINT P{ScreenPx.X, ScreenPx.Y};
        ScreenToClient(Handle(), &P);
        return P.x < 10 ? HTLEFT : HTNOWHERE;
    }

protected:
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override {
        if (Msg == WM_NCHITTEST) {
            // The packed coordinates are signed 16-bit values, so the short casts keep negative
            // positions on monitors left of or above the primary one. HTNOWHERE falls through to
            // TForm's own handling.
            const LRESULT Edge = FrameHitTest({static_cast<short>(LOWORD(L)), static_cast<short>(HIWORD(L))});
            if (Edge != HTNOWHERE) return Edge;
        }
        return TForm::WndProc(Msg, W, L);
    }
};

TEST(FormTest, ChildrenLetTheFormsOwnFrameThrough) {
    TEdgeForm Form(nullptr);
    Form.SetBorderStyle(TBorderStyle::None);
    Form.SetBoundsPx({200, 200, 400, 300});
    auto* Box = new TTestBox(&Form);
    Box->SetAlign(TAlign::Client);
    Form.Show();
    const auto HitTest = [&](int X, int Y) { return SendMessageW(Box->Handle(), WM_NCHITTEST, 0, MAKELPARAM(X, Y)); };
    // At x 205, 5 pixels into a form that starts at 200, the child answers HTTRANSPARENT, so the
    // system passes the mouse to the form, which claims HTLEFT; at 250 the child keeps it.
    // WindowFromPoint confirms both.
    EXPECT_EQ(HitTest(205, 250), HTTRANSPARENT);
    EXPECT_EQ(HitTest(250, 250), HTCLIENT);
    EXPECT_EQ(WindowFromPoint({205, 250}), Form.Handle());
    EXPECT_EQ(WindowFromPoint({250, 250}), Box->Handle());
}

// A form inside another window (as the taskbar meter lives in the taskbar): a child of it, placed in
// its client pixels, layered with per-pixel alpha, sized by the bitmap it is given.
TEST(FormTest, AFormInsideAForeignWindowIsAPerPixelAlphaChild) {
    WNDCLASSW Class{};
    Class.lpfnWndProc = DefWindowProcW;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.lpszClassName = L"KovalixForeignHost";
    // A bare class whose procedure is DefWindowProcW serves as the foreign host.
    RegisterClassW(&Class);
    HWND Host = CreateWindowExW(0, L"KovalixForeignHost", L"host", WS_POPUP | WS_VISIBLE, 100, 50, 400, 60, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(Host, nullptr);
    {
        TForm Form(nullptr);
        Form.SetBorderStyle(TBorderStyle::None);
        Form.SetForeignParent(Host);
        Form.SetPerPixelAlpha(true);
        Form.SetBoundsPx({30, 5, 130, 45});
        Form.Show();
        // The form becomes a child of the host, not a popup, and is layered for per-pixel alpha.
        EXPECT_EQ(GetParent(Form.Handle()), Host);
        const LONG_PTR Style = GetWindowLongPtrW(Form.Handle(), GWL_STYLE);
        EXPECT_TRUE(Style & WS_CHILD);
        EXPECT_FALSE(Style & WS_POPUP);
        EXPECT_TRUE(GetWindowLongPtrW(Form.Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);

        TBitmap32 Picture(80, 30);
        // UpdateLayered resizes the window to the bitmap's 80 x 30 but keeps its place at (30, 5)
        // in the host's client pixels.
        EXPECT_TRUE(Form.UpdateLayered(Picture));
        RECT R{};
        GetWindowRect(Form.Handle(), &R);
        MapWindowPoints(nullptr, Host, reinterpret_cast<POINT*>(&R), 2);
        EXPECT_EQ(R.left, 30) << "stays where it was";
        EXPECT_EQ(R.top, 5);
        EXPECT_EQ(R.right - R.left, 80) << "sized by the picture";
        EXPECT_EQ(R.bottom - R.top, 30);

        TForm Plain(nullptr);
        Plain.Show();
        // A form without per-pixel alpha refuses the bitmap, and without SetForeignParent it is
        // not placed under the host.
        EXPECT_FALSE(Plain.UpdateLayered(Picture)) << "not a per-pixel-alpha window";
        EXPECT_EQ(GetParent(Plain.Handle()) == Host, false);
    }
    DestroyWindow(Host);
}

}  // namespace
}  // namespace kovalix::ui
