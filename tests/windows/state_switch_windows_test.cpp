// The segmented switch under wine: clicks from the mouse messages, the index checked, the action link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/action.h"
#include "ui/form.h"
#include "ui_win/ui_test_util.h"
#include "windows/state_switch.h"

namespace kovalix {
namespace {

// The form gives the switch room for three segments. OnClick records the index as it is when the
// click fires.
class StateSwitchTest : public testing::Test {
protected:
    void SetUp() override {
        Form.SetClientSizeDip(200, 60);
        Switch = new TStateSwitch(&Form);
        Switch->SetBoundsDip(0, 0, 150, 24);
        Switch->SetItems({"Average Speed", "Maximum Speed", "Other"});
        Switch->OnClick = [this](TObject*) { Clicks.push_back(Switch->ItemIndex()); };
        Form.Show();
        // Painting lays out the segments, so SegmentRects is filled only after this.
        Switch->Repaint();
    }
    // Sends the down and up messages at the segment's centre, with the key flag for the button
    // used. SendMessageW returns only after the switch has handled each message.
    void Press(UINT Down, UINT Up, int Segment) {
        const ui::TRect R = Switch->SegmentRects().at(Segment);
        const LPARAM At = MAKELPARAM((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
        SendMessageW(Switch->Handle(), Down, Down == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON, At);
        SendMessageW(Switch->Handle(), Up, 0, At);
    }

    ui::TForm Form{nullptr};
    TStateSwitch* Switch = nullptr;
    std::vector<int> Clicks;
};

TEST_F(StateSwitchTest, ALeftClickOnAnotherSegmentSelectsItAndClicksOnce) {
    ASSERT_EQ(Switch->SegmentRects().size(), 3u);
    Press(WM_LBUTTONDOWN, WM_LBUTTONUP, 2);
    EXPECT_EQ(Switch->ItemIndex(), 2);
    EXPECT_EQ(Clicks, (std::vector<int>{2}));
    // A press on the selected segment, or with the right button, changes nothing.
    Press(WM_LBUTTONDOWN, WM_LBUTTONUP, 2);  // the selected one: nothing
    Press(WM_RBUTTONDOWN, WM_RBUTTONUP, 0);  // another button: nothing
    EXPECT_EQ(Switch->ItemIndex(), 2);
    EXPECT_EQ(Clicks, (std::vector<int>{2}));
}

TEST_F(StateSwitchTest, AnIndexOutsideTheItemsIsRefusedAndSettingItClicksNothing) {
    // Both past the end and negative indexes throw ERangeError.
    for (const int Bad : {3, -1}) {
        try {
            Switch->SetItemIndex(Bad);
            ADD_FAILURE() << Bad << " was taken";
        } catch (const ERangeError& E) {
            EXPECT_STREQ(E.what(), "Invalid item index");
        }
    }
    // Setting a valid index in code does not fire OnClick.
    Switch->SetItemIndex(1);
    EXPECT_EQ(Switch->ItemIndex(), 1);
    EXPECT_TRUE(Clicks.empty());
    // Without items the switch shows its frame only and a click does nothing.
    Switch->SetItems({});
    Switch->Repaint();
    EXPECT_TRUE(Switch->SegmentRects().empty());
    SendMessageW(Switch->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 10));
    SendMessageW(Switch->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(20, 10));
    EXPECT_TRUE(Clicks.empty());
}

// The linked action's checked state maps to segment 1 and unchecked to segment 0, and neither
// change fires OnClick.
TEST_F(StateSwitchTest, ALinkedActionsCheckedStateSelectsTheSecondSegment) {
    ui::TAction Action(nullptr);
    Action.SetChecked(true);
    Switch->SetAction(&Action);
    EXPECT_EQ(Switch->ItemIndex(), 1);
    Action.SetChecked(false);
    EXPECT_EQ(Switch->ItemIndex(), 0);
    EXPECT_TRUE(Clicks.empty());
}

}  // namespace
}  // namespace kovalix
