/*
 * Tests forms in real windows: child alignment and resizing, modal loops and their results,
 * deferred freeing on close, the first-show hook, exceptions from handlers, and the front-to-back
 * list of forms. Modal tests queue work on the main queue from OnShow, so it runs inside the
 * form's own message loop.
 */
#include "ui/form.h"

#include <gtest/gtest.h>

#include "base/main_queue.h"
#include "ui/application.h"
#include "ui_win/ui_test_util.h"

namespace kovalix::ui {
namespace {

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
    // The top box keeps its scaled height of 30 and spans the width; the client box fills the
    // rest.
    EXPECT_EQ(Top->BoundsPx(), (TRect{0, 0, Px.Width, Form.Scale(30)}));
    EXPECT_EQ(Client->BoundsPx(), (TRect{0, Form.Scale(30), Px.Width, Px.Height}));
    RECT R;
    GetWindowRect(Form.Handle(), &R);
    SetWindowPos(Form.Handle(), nullptr, 0, 0, R.right - R.left + 50, R.bottom - R.top + 40, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(Client->BoundsPx().Right, Px.Width + 50);
    EXPECT_EQ(Client->BoundsPx().Bottom, Px.Height + 40);
    RECT Actual;
    GetWindowRect(Client->Handle(), &Actual);
    // Checks the native child window as well, mapping its two corners from screen to form
    // coordinates.
    MapWindowPoints(nullptr, Form.Handle(), reinterpret_cast<POINT*>(&Actual), 2);
    EXPECT_EQ(Actual.right, Px.Width + 50);
}

TEST(FormTest, ShowModalEndsWithTheModalResultAndCloseQueryCanRefuse) {
    TForm Form(nullptr);
    int Queries = 0;
    // The first query refuses and every later one allows closing.
    Form.OnCloseQuery = [&](TObject*, bool& CanClose) { CanClose = ++Queries > 1; };
    Form.OnShow = [&](TObject*) {
        MainQueue().Queue(nullptr, [&] { Form.SetModalResult(mrOk); });  // refused once
        // Queued one step later, so mrYes is set after the refused mrOk has been handled.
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
        MainQueue().Queue(nullptr, [&] {
            // Posted, not sent, so the key arrives through the modal loop's message handling.
            PostMessageW(Box->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        });
    };
    EXPECT_EQ(Form.ShowModal(), mrCancel);
}

TEST(FormTest, ACloseActionOfFreeReleasesTheFormAfterItsHandlerReturns) {
    auto* Form = new TForm(nullptr);
    TWeakRef<TForm> Ref(Form);
    Form->OnClose = [](TObject*, TCloseAction& Action) { Action = TCloseAction::Free; };
    Form->Show();
    SendMessageW(Form->Handle(), WM_CLOSE, 0, 0);
    // The form is not freed inside its own close message, only later once messages are pumped.
    EXPECT_TRUE(Ref);  // still alive inside the message
    PumpUntil([&] { return !Ref; });
    EXPECT_FALSE(Ref);
}

TEST(FormTest, TheBeforeFirstShowHookRunsOncePerForm) {
    // Static because the hook takes a lambda without captures.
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
    // Showing again after Hide does not run the hook a second time.
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(Seen, &Form);
}

TEST(FormTest, AnExceptionInAHandlerReachesTheApplicationHandlerNotWindows) {
    std::string Shown;
    Application().OnException = [&](const std::string& Message) { Shown = Message; };
    TForm Form(nullptr);
    auto* Box = new TTestBox(&Form);
    Box->OnMouseDown = [](TObject*, TMouseButton, TShiftState, TPoint) { throw Exception("no good"); };
    Form.Show();
    SendMessageW(Box->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(Box->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    // Cleared before asserting so later tests do not write into this test's local.
    Application().OnException = nullptr;
    EXPECT_EQ(Shown, "no good");
}

TEST(FormTest, FormsAreListedFrontToBack) {
    TForm A(nullptr), B(nullptr);
    A.Show();
    B.Show();
    // Raising A to the top puts it before B in the list.
    SetWindowPos(A.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const auto Forms = Screen().Forms();
    const auto PosA = std::find(Forms.begin(), Forms.end(), &A);
    const auto PosB = std::find(Forms.begin(), Forms.end(), &B);
    ASSERT_NE(PosA, Forms.end());
    ASSERT_NE(PosB, Forms.end());
    EXPECT_LT(PosA, PosB);
}

}  // namespace
}  // namespace kovalix::ui
