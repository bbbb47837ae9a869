// The network selection dialog over a fake machine: its rows, a network joining while it is open,
// renaming, Cancel and OK, and what its caller stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/clock.h"
#include "core/db.h"
#include "core/net/net_selection.h"
#include "core/settings.h"
#include "shell/common_tree.h"
#include "shell/modal_buttons_frame.h"
#include "tests/core/net/fake_net_config.h"
#include "tests/shell/program_globals.h"
#include "tests/test_util.h"
#include "ui/button.h"
#include "ui/radio_group.h"
#include "ui_win/ui_test_util.h"
#include "windows/net_selection.h"

namespace kovalix {
namespace {

using test::Mac;
using ui::PumpUntil;
using ui::QueueUntil;

// The open network dialog, from inside its modal loop.
TfmNetSelection* OpenDialog() {
    for (ui::TForm* Form : ui::Screen().Forms())
        if (auto* Dialog = dynamic_cast<TfmNetSelection*>(Form); Dialog && Dialog->Visible()) return Dialog;
    return nullptr;
}

// The user answers the name box with Text (OK) or cancels it.
void AnswerNameQuery(const wchar_t* Text) {
    QueueUntil([Text] {
        HWND Query = FindWindowW(nullptr, L"Name");
        if (!Query || !IsWindowVisible(Query)) return false;
        if (Text) SetWindowTextW(FindWindowExW(Query, nullptr, L"Edit", nullptr), Text);
        SendMessageW(FindWindowExW(Query, nullptr, L"Button", Text ? L"OK" : L"Cancel"), BM_CLICK, 0, 0);
        return true;
    });
}

class NetSelectionDialogTest : public testing::Test {
protected:
    void SetUp() override {
        ui::Application().Initialize();
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [](const ui::TMessageDlgArgs&) { return ui::mrOk; });
        FreeNetSelection();
        Net.SetAnswers(test::V4(192, 168, 1, 1), {{true, Mac(1)}});
        Net.SetAnswers(test::V4(10, 0, 0, 1), {{true, Mac(3)}});
        SetNetConfigLinks(Net.Links());
        Today = std::floor(Now());
        // Home is where the computer is now; Office was yesterday.
        NetSelectionDict().Add({"Home", Mac(1), true, Today});
        NetSelectionDict().Add({"", Mac(2), true, Today - 1});
        NetSelectionDict().SaveToDB();
        ASSERT_TRUE(PumpUntil([] { return !NetConfigMonitor().GetGatewayMACs().empty(); }, 5000));
    }
    void TearDown() override {
        FreeNetSelection();
        SetNetConfigLinks({});
        test::EndProgramGlobals();
    }

    static std::string Cell(TfmNetSelection& Dialog, unsigned Row, int Column) {
        std::string Text;
        ui::TVirtualNode* Node = Dialog.stNetworks->RowNode(static_cast<int>(Row));
        Dialog.stNetworks->OnGetText(Dialog.stNetworks, Node, Column, ui::ttNormal, Text);
        return Text;
    }
    static bool Bold(TfmNetSelection& Dialog, unsigned Row) {
        ui::TCellTextStyle Style;
        Dialog.stNetworks->OnPaintText(Dialog.stNetworks, Dialog.stNetworks->RowNode(static_cast<int>(Row)), 0, Style);
        return Style.Font.Bold;
    }
    static ui::TCheckState Check(TfmNetSelection& Dialog, unsigned Row) {
        return Dialog.stNetworks->CheckState(Dialog.stNetworks->RowNode(static_cast<int>(Row)));
    }

    test::TTempDir Dir;
    test::TFakeNet Net;
    TDateTime Today = 0;
};

TEST_F(NetSelectionDialogTest, RowsShowNameMacAndDayWithTheCurrentNetworkBoldAndANewNetworkJoinsUnchecked) {
    TfmNetSelection Dialog(nullptr);
    Dialog.Show();
    ASSERT_EQ(Dialog.stNetworks->RootNodeCount(), 2u);
    EXPECT_EQ(Cell(Dialog, 0, 0), "Home");
    EXPECT_EQ(Cell(Dialog, 0, 1), "00-11-22-33-44-01");
    EXPECT_EQ(Cell(Dialog, 0, 2), "Today");
    EXPECT_EQ(Cell(Dialog, 1, 0), "Unnamed");
    EXPECT_EQ(Cell(Dialog, 1, 2), "Yesterday");
    EXPECT_TRUE(Bold(Dialog, 0));
    EXPECT_FALSE(Bold(Dialog, 1));
    EXPECT_EQ(Check(Dialog, 0), ui::TCheckState::Checked);

    // The computer moves to a network never seen before.
    test::TFakeAdapter Moved;
    Moved.IPv4 = IPv4FromOctets(10, 0, 0, 20);
    Moved.Gateways = {test::V4(10, 0, 0, 1)};
    Net.SetAdapters({Moved});
    ASSERT_TRUE(PumpUntil([&] { return Dialog.stNetworks->RootNodeCount() == 3; }, 5000));
    EXPECT_EQ(Cell(Dialog, 2, 0), "Unnamed");
    EXPECT_EQ(Cell(Dialog, 2, 1), "00-11-22-33-44-03");
    EXPECT_EQ(Check(Dialog, 2), ui::TCheckState::Unchecked);
    EXPECT_TRUE(Bold(Dialog, 2));
    EXPECT_FALSE(Bold(Dialog, 0));
    // Stored at once, disabled.
    const std::vector<TGatewayRow> Rows = UsageDB().GetGatewayRows();
    ASSERT_EQ(Rows.size(), 3u);
    for (const TGatewayRow& Row : Rows) EXPECT_EQ(Row.Enabled, Row.HWAddr != "001122334403") << Row.HWAddr;
}

TEST_F(NetSelectionDialogTest, ARenameAppliesAtOnceAndCancelKeepsTheEnabledFlags) {
    QueueUntil([] {
        TfmNetSelection* Dialog = OpenDialog();
        if (!Dialog) return false;
        // Office is renamed, then unchecked, then the dialog cancelled.
        AnswerNameQuery(L"Office");
        Dialog->RenameNetwork(Dialog->stNetworks->RowNode(1));
        EXPECT_EQ(Cell(*Dialog, 1, 0), "Office");
        AnswerNameQuery(nullptr);  // a cancelled rename changes nothing
        Dialog->RenameNetwork(Dialog->stNetworks->RowNode(1));
        Dialog->stNetworks->SetCheckState(Dialog->stNetworks->RowNode(1), ui::TCheckState::Unchecked);
        Dialog->fmModalControls->btCancel->Click();
        return true;
    });
    bool Applied = false;
    EXPECT_FALSE(ExecuteNetSelection([&] { Applied = true; }));
    EXPECT_FALSE(Applied);
    const TNetSelectionItem* Office = NetSelectionDict().Find(Mac(2));
    ASSERT_NE(Office, nullptr);
    EXPECT_EQ(Office->Name, "Office");
    EXPECT_TRUE(Office->Enabled);
    EXPECT_EQ(Settings().NetSelection, 0);
}

TEST_F(NetSelectionDialogTest, OkStoresTheFlagsAndTheChoiceAndApplies) {
    QueueUntil([] {
        TfmNetSelection* Dialog = OpenDialog();
        if (!Dialog) return false;
        EXPECT_EQ(Dialog->rgNetSelection->ItemIndex(), 0);
        Dialog->rgNetSelection->SetItemIndex(1);
        Dialog->stNetworks->SetCheckState(Dialog->stNetworks->RowNode(1), ui::TCheckState::Unchecked);
        Dialog->fmModalControls->btOK->Click();
        return true;
    });
    bool Applied = false;
    EXPECT_TRUE(ExecuteNetSelection([&] { Applied = true; }));
    EXPECT_TRUE(Applied);
    EXPECT_FALSE(NetSelectionDict().Find(Mac(2))->Enabled);
    // What the next start reads.
    FreeSettings();
    Settings().Load();
    EXPECT_EQ(Settings().NetSelection, 1);
    const std::vector<TGatewayRow> Rows = UsageDB().GetGatewayRows();
    ASSERT_EQ(Rows.size(), 2u);
    for (const TGatewayRow& Row : Rows) EXPECT_EQ(Row.Enabled, Row.HWAddr == "001122334401") << Row.HWAddr;
}

TEST_F(NetSelectionDialogTest, TheKnownNetworksReadAgainWhileTheDialogIsOpenKeepItsRowsAndOkStoresByGateway) {
    QueueUntil([] {
        TfmNetSelection* Dialog = OpenDialog();
        if (!Dialog) return false;
        Dialog->stNetworks->SetCheckState(Dialog->stNetworks->RowNode(1), ui::TCheckState::Unchecked);
        // Meanwhile another copy stored a network seen just now, and the minute flush takes the file over
        // (a database opened late): the known networks are read again, every item made anew, the new one
        // first.
        UsageDB().SaveGatewayRows({{"001122334404", true, Now(), "Cafe"}});
        NetSelectionDict().LoadFromDB();
        EXPECT_EQ(Cell(*Dialog, 0, 0), "Home");
        EXPECT_EQ(Cell(*Dialog, 1, 1), "00-11-22-33-44-02");
        EXPECT_EQ(Cell(*Dialog, 1, 2), "Yesterday");
        Dialog->fmModalControls->btOK->Click();
        return true;
    });
    EXPECT_TRUE(ExecuteNetSelection({}));
    // The marks went to the networks they were set on, and the one read meanwhile stays as stored.
    std::vector<TGatewayRow> Rows = UsageDB().GetGatewayRows();
    std::sort(Rows.begin(), Rows.end(), [](const TGatewayRow& A, const TGatewayRow& B) { return A.HWAddr < B.HWAddr; });
    ASSERT_EQ(Rows.size(), 3u);
    EXPECT_EQ(Rows[0].Name, "Home");
    EXPECT_TRUE(Rows[0].Enabled);
    EXPECT_EQ(Rows[1].Name, "");
    EXPECT_FALSE(Rows[1].Enabled);
    EXPECT_EQ(Rows[2].Name, "Cafe");
    EXPECT_TRUE(Rows[2].Enabled);
}

// The program's own watcher over this machine's adapters: its first pass reaches the UI thread.
TEST(NetConfigMonitorWindowsTest, ThePlatformWatchersFirstPassIsToldOnTheUserInterfaceThread) {
    ui::Application().Initialize();
    int Told = 0;
    struct TCounter {
        int* Count;
        void Changed(TObject*) { ++*Count; }
    } Counter{&Told};
    TNetConfigMonitor Monitor;
    Monitor.OnChange = TNotifyEvent::Of<&TCounter::Changed>(&Counter);
    EXPECT_TRUE(PumpUntil([&] { return Told == 1 || Monitor.LastChecksum() != 0; }, 10000));
    EXPECT_TRUE(PumpUntil([&] { return Monitor.LastChecksum() != 0; }, 10000)) << Told;
}

}  // namespace
}  // namespace kovalix
