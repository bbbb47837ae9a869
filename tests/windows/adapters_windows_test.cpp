// The adapters dialog on a usage database with a local adapter and an SNMP router with usage, the
// router dialog behind it on a fake SNMP client: the lines and details, Delete for routers only with
// the row, usage and tray menu entry gone, a router added and switched on at OK and stored sealed, the
// same router added again, Cancel after unticking, and renames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/net/adapters.h"
#include "core/net/router_config.h"
#include "platform/crypto.h"
#include "shell/adapter_list.h"
#include "shell/modal_buttons_frame.h"
#include "test_util.h"
#include "tests/core/net/idle_device.h"
#include "tests/core/sql_query_util.h"
#include "tests/shell/adapter_table_fixture.h"
#include "tests/shell/program_globals.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui_win/ui_test_util.h"
#include "usage_fixture.h"
#include "windows/adapters.h"
#include "windows/router_select.h"

namespace kovalix {
namespace {

// SetUp wires program globals whose message box records each text and returns Answer. The adapter
// table yields one Ethernet adapter. The SNMP probe lists two interfaces and succeeds only for
// version 2 at the router's host, and UPnP discovery uses the empty Gateways. It then seeds the
// database with a local adapter and a router, each with usage, and loads the list.
class AdaptersTest : public testing::Test {
protected:
    void SetUp() override {
        ui::Application().Initialize();
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return Answer;
        });
        FSavedKeyFile = MachineKeyFile();
        SetMachineKeyFile(Dir.Path("machine.key"));
        TAdapterItem::SetDeviceFactory([](uint8_t) { return std::make_unique<test::TIdleDevice>(); });
        SetAdapterTableSource([]() -> std::unique_ptr<TIfList> {
            test::TAdapterFixture Eth = test::Adapter("{eth}", "Ethernet", true);
            Eth.IPv4 = {IPv4FromOctets(192, 168, 1, 5)};
            return std::make_unique<test::TFixtureIfList>(std::vector<test::TAdapterFixture>{Eth});
        });
        TfmRouterSelect::SetLinks({[](TCommInfo& Comm, std::vector<std::string>& Names) {
                                       Names = {"eth1", "ppp0"};
                                       return Comm.Host == "192.168.1.1" && Comm.Version == 2;
                                   },
                                   [this]() -> TUPnPDiscovery::TUPnPServiceRoot& { return Gateways; }, 0});
        TfmAdapters::SetOnSourceDeleted([this] { ++Deletions; });

        TSNMPConfig Router;
        Router.Comm.Host = "192.168.1.1";
        Router.Comm.Version = 2;
        Router.WanIfName = "eth1";
        // The router row's NAME is this sealed JSON, so the router's line item carries it as its
        // Name.
        RouterName = Router.SaveToJSON();
        TKovalixDB& DB = UsageDB();
        const int64_t User = test::UserId(DB, "alice");
        test::InsertUsage(DB, test::AdapterId(DB, "{eth}"), User, 46000, 10, 100, 10);
        const int64_t RouterId = test::AdapterId(DB, RouterName, true, akSNMP);
        test::InsertUsage(DB, RouterId, User, 46000, 10, 200, 20);
        test::InsertUsage(DB, RouterId, User, 46001, 11, 300, 30);
        // The list is loaded after the rows are written, so each dialog sees both sources.
        AdapterList().LoadFromDB();
    }
    // TearDown undoes SetUp's process-wide settings.
    void TearDown() override {
        TfmAdapters::SetOnSourceDeleted(nullptr);
        TfmRouterSelect::SetLinks({});
        SetAdapterTableSource(nullptr);
        test::EndProgramGlobals();
        TAdapterItem::SetDeviceFactory(nullptr);
        SetMachineKeyFile(FSavedKeyFile);
    }

    std::string Query(const std::string& SQL) { return test::QueryCell(UsageDB(), SQL); }
    // Sets the line, then calls the selection handler itself, as a user's click would, so the
    // details and the actions follow the new line.
    static void Select(TfmAdapters& Dialog, int Line) {
        Dialog.clAdapters->SetItemIndex(Line);
        Dialog.clAdapters->OnSelectionChange(Dialog.clAdapters);
    }
    // Presses OK in the router dialog once it shows its router's interfaces.
    static void ConfirmRouterDialog() {
        ui::QueueUntil([] {
            for (ui::TForm* Form : ui::Screen().Forms())
                if (auto* Router = dynamic_cast<TfmRouterSelect*>(Form);
                    Router && Router->Visible() && !Router->Searching()) {
                    PostMessageW(Router->fmModalControls->btOK->Handle(), BM_CLICK, 0, 0);
                    return true;
                }
            return false;
        });
    }
    // Types Text into the input query once it shows and presses OK.
    static void AnswerRename(const std::wstring& Text) {
        // The query window is found by its caption. Its edit box and OK button are found by class,
        // then the OK button by its text.
        ui::QueueUntil([Text] {
            for (ui::TForm* Form : ui::Screen().Forms())
                if (Form->Caption() == "Rename" && Form->Visible()) {
                    const HWND Query = Form->Handle();
                    SetWindowTextW(FindWindowExW(Query, nullptr, L"Edit", nullptr), Text.c_str());
                    SendMessageW(FindWindowExW(Query, nullptr, L"Button", L"OK"), BM_CLICK, 0, 0);
                    return true;
                }
            return false;
        });
    }

    test::TTempDir Dir;
    std::string FSavedKeyFile;
    std::vector<std::string> Boxes;
    ui::TModalResult Answer = ui::mrYes;
    TUPnPDiscovery::TUPnPServiceRoot Gateways;
    std::string RouterName;
    int Deletions = 0;
};

// Both stored rows are active, so both lines start ticked. Update refreshes each action's Enabled
// from the selected line before it is read.
TEST_F(AdaptersTest, EverySourceButApplicationsIsListedWithItsDetailsAndOnlyRoutersCanBeDeleted) {
    TfmAdapters Dialog(nullptr);
    ASSERT_EQ(Dialog.clAdapters->Items().Count(), 2);
    EXPECT_EQ(Dialog.LineItem(0)->Name, "{eth}");
    EXPECT_EQ(Dialog.LineItem(1)->Name, RouterName);
    EXPECT_TRUE(Dialog.clAdapters->Checked(0));
    EXPECT_TRUE(Dialog.clAdapters->Checked(1));

    Select(Dialog, 0);
    EXPECT_EQ(Dialog.lbDetails->Caption(), "IP address: 192.168.1.5");
    Dialog.acDeleteAdapter->Update();
    EXPECT_FALSE(Dialog.acDeleteAdapter->Enabled()) << "a local adapter cannot be deleted";
    Dialog.acRename->Update();
    EXPECT_TRUE(Dialog.acRename->Enabled());
    Select(Dialog, 1);
    Dialog.acDeleteAdapter->Update();
    EXPECT_TRUE(Dialog.acDeleteAdapter->Enabled());
}

TEST_F(AdaptersTest, DeleteTakesTheRouterWithItsRowAndUsageAndRebuildsTheMenu) {
    TfmAdapters Dialog(nullptr);
    Select(Dialog, 1);
    // With No, the confirmation box leaves the line and all three usage rows.
    Answer = ui::mrNo;
    Dialog.acDeleteAdapter->Execute();
    EXPECT_EQ(Dialog.clAdapters->Items().Count(), 2) << "No keeps it";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM USAGE"), "3");

    // With Yes, the router, its row and its two usage rows go, and the deletion callback runs
    // once. No SNMP source remains in the program's list.
    Answer = ui::mrYes;
    Dialog.acDeleteAdapter->Execute();
    EXPECT_EQ(Boxes.back(),
              "This will delete all usage data associated with this network interface. Do you want to continue?");
    EXPECT_EQ(Dialog.clAdapters->Items().Count(), 1);
    EXPECT_EQ(Query("SELECT GROUP_CONCAT(NAME) FROM ADAPTER"), "{eth}");
    EXPECT_EQ(Query("SELECT GROUP_CONCAT(DATA_IN) FROM USAGE"), "100");
    EXPECT_EQ(Deletions, 1);
    EXPECT_FALSE(AdapterList().HasKind(akSNMP));
}

TEST_F(AdaptersTest, ARouterAddedIsTickedStartsAtOkIsStoredSealedAndIsNotAddedTwice) {
    {
        TfmAdapters Dialog(nullptr);
        // The stored router is there already (another sealing of the same settings): selected, not added.
        ConfirmRouterDialog();
        Dialog.RouterMonitoringClick();
        EXPECT_EQ(Dialog.clAdapters->Items().Count(), 2);
        EXPECT_EQ(Dialog.clAdapters->ItemIndex(), 1);
    }
    // Only the list item is removed, and its row stays, so the next dialog no longer finds the
    // router and adds it.
    AdapterList().Remove(AdapterList()[1]);

    TfmAdapters Dialog(nullptr);
    ConfirmRouterDialog();
    Dialog.RouterMonitoringClick();
    ASSERT_EQ(Dialog.clAdapters->Items().Count(), 2);
    EXPECT_EQ(Dialog.clAdapters->ItemIndex(), 1);
    EXPECT_TRUE(Dialog.clAdapters->Checked(1));
    TAdapterItemEx* Added = Dialog.LineItem(1);
    EXPECT_EQ(Added->Description, "192.168.1.1 eth1");
    // The added line is ticked but inactive until the dialog's OK.
    EXPECT_FALSE(Added->Active()) << "switched on at OK";

    // This step waits for the modal loop that ShowModal starts, then presses OK from inside it.
    ui::QueueUntil([&] {
        if (!Dialog.Modal() || !Dialog.Visible()) return false;
        PostMessageW(Dialog.fmModalControls->btOK->Handle(), BM_CLICK, 0, 0);
        return true;
    });
    // OK switches the router on, which creates its device. The next SaveToDB stores a row under
    // the router's description.
    EXPECT_EQ(Dialog.ShowModal(), ui::mrOk);
    EXPECT_TRUE(Added->Active());
    EXPECT_NE(Added->Device(), nullptr) << "its device came from the factory";
    AdapterList().SaveToDB();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM ADAPTER WHERE KIND = 1 AND DESC = '192.168.1.1 eth1'"), "1");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM ADAPTER WHERE NAME LIKE '%marlin%'"), "0");
}

TEST_F(AdaptersTest, CancelAfterUntickingLeavesTheSourceActiveAndExecuteSaysWhichButtonClosedIt) {
    for (const bool Ok : {false, true}) {
        ui::QueueUntil([Ok] {
            for (ui::TForm* Form : ui::Screen().Forms())
                if (auto* Dialog = dynamic_cast<TfmAdapters*>(Form); Dialog && Dialog->Visible() && Dialog->Modal()) {
                    Dialog->clAdapters->SetChecked(0, false);
                    ui::TButton* Button = Ok ? Dialog->fmModalControls->btOK : Dialog->fmModalControls->btCancel;
                    PostMessageW(Button->Handle(), BM_CLICK, 0, 0);
                    return true;
                }
            return false;
        });
        EXPECT_EQ(TfmAdapters::Execute(), Ok);
        EXPECT_EQ(AdapterList()[0]->Active(), !Ok) << (Ok ? "OK" : "Cancel");
    }
}

TEST_F(AdaptersTest, ARenameIsStoredByTheNextFlushAndAnEmptyNameIsRefused) {
    // The dialog is shown non-modally and pumped until visible. Each acRename then runs the Rename
    // query's loop, where AnswerRename's queued step types and presses OK.
    TfmAdapters Dialog(nullptr);
    Dialog.Show();
    ASSERT_TRUE(ui::PumpUntil([&] { return Dialog.Visible(); }));
    Select(Dialog, 0);
    // "d" is the description the fixture wrote for the row. An empty or blank answer must leave it
    // in the line and in the item.
    AnswerRename(L"");
    Dialog.acRename->Execute();
    EXPECT_EQ(Dialog.clAdapters->Items().Strings(0), "d") << "the stored name stays";
    AnswerRename(L"   ");
    Dialog.acRename->Execute();
    EXPECT_EQ(AdapterList()[0]->Description, "d");
    // After the refused renames, a save still completes.
    AdapterList().SaveToDB();  // the flush goes on working

    // An accepted rename shows at once, and the next SaveToDB stores it as the row's DESC.
    AnswerRename(L"Office LAN");
    Dialog.acRename->Execute();
    EXPECT_EQ(Dialog.clAdapters->Items().Strings(0), "Office LAN");
    AdapterList().SaveToDB();
    EXPECT_EQ(Query("SELECT DESC FROM ADAPTER WHERE NAME = '{eth}'"), "Office LAN");
    Dialog.Close();
}

}  // namespace
}  // namespace kovalix
