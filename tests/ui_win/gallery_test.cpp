/*
 * Drives a shown gallery form with Windows messages and checks the layout, keyboard navigation,
 * user input and code-made changes against the form's event log. SetUp builds a fresh form, brings
 * it to the foreground and pumps pending messages so that handles and focus exist before each
 * test; TearDown deletes it. Click sends mouse messages synchronously to one window. PressKey
 * posts key messages to the focused window and then pumps the queue, so the form's shortcut and
 * dialog-key handling sees them as it would see real keystrokes.
 */
#include "ui_win/gallery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "ui_win/ui_test_util.h"

namespace kovalix::ui {
namespace {

// Every descendant window of W, depth first.
void ForEachWindow(TWindow* W, const std::function<void(TControl*)>& Visit) {
    // Each child is visited before its own children, so the whole tree is walked depth first.
    for (TControl* C : W->Controls()) {
        Visit(C);
        ForEachWindow(C, Visit);
    }
}

// SendMessageW delivers both messages synchronously; the coordinates are client pixels of Window.
void Click(HWND Window, TPoint Px) {
    SendMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(Px.X, Px.Y));
    SendMessageW(Window, WM_LBUTTONUP, 0, MAKELPARAM(Px.X, Px.Y));
}

// A key press through the message loop, as the keyboard would deliver it to the focused window.
void PressKey(WORD Key) {
    HWND Focus = GetFocus();
    ASSERT_NE(Focus, nullptr);
    PostMessageW(Focus, WM_KEYDOWN, Key, 1);
    // The key-up lParam sets the previous-state and transition bits that Windows sets on a
    // release, with a repeat count of 1.
    PostMessageW(Focus, WM_KEYUP, Key, 0xC0000001);
    Application().ProcessMessages();
}

class GalleryTest : public testing::Test {
protected:
    void SetUp() override {
        Form = new TGalleryForm;
        Form->Show();
        // Bringing the form to the foreground lets GetFocus return its windows.
        SetForegroundWindow(Form->Handle());
        Application().ProcessMessages();
    }
    void TearDown() override { delete Form; }
    TGalleryForm* Form = nullptr;
};

TEST_F(GalleryTest, EveryControlHasAWindowInsideItsParentAndTheLayoutFollowsResizes) {
    int Count = 0;
    ForEachWindow(Form, [&](TControl* C) {
        ++Count;
        // A failing ASSERT returns only from this lambda, so the walk goes on with the next
        // control.
        ASSERT_TRUE(C->HandleAllocated()) << typeid(*C).name();
        // Controls that are not showing, such as the contents of inactive pages, are counted but
        // not measured.
        if (!C->Showing()) return;
        RECT R, P;
        GetWindowRect(C->Handle(), &R);
        GetWindowRect(C->Parent()->Handle(), &P);
        EXPECT_GT(R.right - R.left, 0) << typeid(*C).name();
        EXPECT_GT(R.bottom - R.top, 0) << typeid(*C).name();
        EXPECT_GE(R.left, P.left) << typeid(*C).name();
        EXPECT_LE(R.right, P.right) << typeid(*C).name();
    });
    EXPECT_GT(Count, 40);

    const TRect Before = Form->Pages->BoundsPx();
    const TRect Outer = Form->BoundsPx();
    // This changes only the size. The layout runs before SetWindowPos returns, so the page control
    // can be measured at once.
    SetWindowPos(Form->Handle(), nullptr, 0, 0, Outer.Width() + 100, Outer.Height() + 60, SWP_NOMOVE | SWP_NOZORDER);
    const TRect After = Form->Pages->BoundsPx();
    EXPECT_EQ(After.Width(), Before.Width() + 100);
    EXPECT_EQ(After.Height(), Before.Height() + 60);
    EXPECT_EQ(Form->LeftPane->BoundsPx().Width(), Form->Scale(320));  // left-aligned panes keep their width
}

TEST_F(GalleryTest, TabVisitsTheTabStopsInTurnAndEnterAndEscPressTheDialogButtons) {
    Form->NameEdit->SetFocus();
    std::vector<HWND> Visited{GetFocus()};
    for (int I = 0; I < 40; ++I) {
        PressKey(VK_TAB);
        HWND Now = GetFocus();
        // The walk stops once the focus is back at the starting edit; 40 presses is the upper
        // limit.
        if (Now == Visited.front()) break;
        Visited.push_back(Now);
    }
    const std::set<HWND> Distinct(Visited.begin(), Visited.end());
    EXPECT_EQ(Distinct.size(), Visited.size()) << "Tab must not cycle before it comes back";
    EXPECT_GT(Visited.size(), 10u);
    EXPECT_EQ(GetFocus(), Visited.front()) << "Tab comes back round to where it started";

    // Alt+N, the mnemonic of the edit's label "&Name", focuses the edit.
    Form->Spin->SetFocus();
    // Bit 29 of lParam marks the Alt key as held, which makes the 'n' a mnemonic.
    PostMessageW(GetFocus(), WM_SYSCHAR, 'n', 1 | 1 << 29);
    Application().ProcessMessages();
    EXPECT_EQ(GetFocus(), Form->NameEdit->Handle());

    Form->NameEdit->SetFocus();
    PressKey(VK_RETURN);
    EXPECT_TRUE(Form->Logged("OK.Click"));
    PressKey(VK_ESCAPE);
    EXPECT_TRUE(Form->Logged("Cancel.Click"));
}

TEST_F(GalleryTest, UserActionsReachTheirHandlers) {
    // BM_CLICK acts like a user click, so both the Click and the Change lines are expected.
    SendMessageW(Form->Check->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(Form->Logged("Check.Click"));
    EXPECT_TRUE(Form->Logged("Check.Change 1"));

    SendMessageW(Form->RadioB->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(Form->Logged("RadioB.Click"));
    EXPECT_FALSE(Form->RadioA->Checked());

    Form->NameEdit->SetFocus();
    for (wchar_t Ch : std::wstring(L"pc1")) SendMessageW(Form->NameEdit->Handle(), WM_CHAR, Ch, 1);
    EXPECT_TRUE(Form->Logged("Name.Change pc1"));

    // The click point lies 4 and 2 pixels inside item 2's rectangle.
    const TRect Item = Form->List->ItemRectPx(2);
    Click(Form->List->Handle(), {Item.Left + 4, Item.Top + 2});
    EXPECT_TRUE(Form->Logged("List.Click 2"));

    Form->Tree->SetFocus();
    PressKey(VK_F5);  // the form's action shortcut, whichever control has the focus
    EXPECT_TRUE(Form->Logged("Refresh.Execute"));

    Form->BtnGrid->Click();
    EXPECT_TRUE(Form->Logged("Grid.Execute on"));
    EXPECT_TRUE(Form->ActShowGrid->Checked());
    EXPECT_TRUE(Form->BtnGrid->Down()) << "the tool button follows its action";

    // A click on the header of the "Received" column sorts the tree by it.
    const TRect Cell = Form->Tree->GetDisplayRect(Form->Tree->TopNode(), 1);
    // Half the header height hits the header row, above the first node, in the middle of column 1.
    Click(Form->Tree->Handle(), {Cell.Left + Cell.Width() / 2, Form->Tree->HeaderHeightPx() / 2});
    EXPECT_TRUE(Form->Logged("Tree.Header 1"));
    std::string First, Second;
    // The text handler is called directly; std::stoi reads the leading number of text such as
    // "79190 KB".
    Form->Tree->OnGetText(Form->Tree, Form->Tree->TopNode(), 1, 0, First);
    Form->Tree->OnGetText(Form->Tree, Form->Tree->GetNextSibling(Form->Tree->TopNode()), 1, 0, Second);
    EXPECT_LE(std::stoi(First), std::stoi(Second));

    // Ctrl+Tab inside the page control turns the page (the hidden tab is skipped).
    Form->Pages->SetFocus();
    {
        // THeldKeys keeps Ctrl down only inside this block.
        THeldKeys Ctrl{VK_CONTROL};
        PressKey(VK_TAB);
    }
    EXPECT_EQ(Form->Pages->ActivePage(), Form->DrawingPage);
}

TEST_F(GalleryTest, ChangesMadeByCodeFireOnlyTheirChangeEvents) {
    // Clearing the log first means only events caused by these five calls are compared. Of them,
    // only the check box and the track bar fire change events.
    Form->Log.clear();
    Form->Check->SetChecked(true);
    Form->List->SetItemIndex(1);
    Form->Combo->SetItemIndex(0);
    Form->RadioGroup->SetItemIndex(2);
    Form->Track->SetPosition(10);
    EXPECT_EQ(Form->Log, (std::vector<std::string>{"Check.Change 1", "Track.Change 10"}));
}

}  // namespace
}  // namespace kovalix::ui
