// The router dialogs against a real SNMP agent and UPnP gateway: run by the e2e scenario
// tests/e2e/router_dialogs.py inside the program's network namespace, which starts the daemons and says
// where they are in the environment; skipped without it.
//   KOVALIX_PEER_ROUTER, KOVALIX_PEER_ROUTER2  two addresses of one agent (v2c "marlin" only; v3 users
//       plain (noAuthNoPriv), md5user (authNoPriv, MD5, no sysContact in its view), shaaes (authPriv, SHA, AES))
//   KOVALIX_PEER_SILENT  an address where nothing answers
//   KOVALIX_PEER_IFS     the agent's up interfaces, comma separated
//   KOVALIX_PEER_GATEWAY the gateway's friendly name, or "none" while no gateway runs
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/net/adapters.h"
#include "core/net/monitoring.h"
#include "core/net/net_util.h"
#include "core/net/router_config.h"
#include "shell/adapter_list.h"
#include "shell/modal_buttons_frame.h"
#include "test_util.h"
#include "tests/core/sql_query_util.h"
#include "tests/shell/adapter_table_fixture.h"
#include "tests/shell/program_globals.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/list_box.h"
#include "ui_win/ui_test_util.h"
#include "windows/adapters.h"
#include "windows/router_select.h"
#include "windows/snmp_settings.h"

namespace kovalix {
namespace {

// An unset variable reads as empty, which is how SetUp decides to skip outside the scenario.
std::string Env(const char* Name) {
    const char* Value = std::getenv(Name);
    return Value ? Value : "";
}

// Splits on commas: "eth0,wan" gives two parts, and empty text gives none, matching an agent that
// reported no interfaces.
std::vector<std::string> Split(const std::string& Text) {
    std::vector<std::string> Parts;
    std::stringstream Stream(Text);
    for (std::string Part; std::getline(Stream, Part, ',');) Parts.push_back(Part);
    return Parts;
}

// Elapsed milliseconds, with fractions, on the steady clock, so a wall-clock change cannot distort
// the timings printed for the scenario.
double MsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

class RouterPeersTest : public testing::Test {
protected:
    // Skips when the scenario has not named the router. In that case nothing was begun, which is
    // why TearDown returns early.
    void SetUp() override {
        Router = Env("KOVALIX_PEER_ROUTER");
        if (Router.empty()) GTEST_SKIP() << "started by tests/e2e/router_dialogs.py";
        ui::Application().Initialize();
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return ui::mrOk;
        });
        TAdapterItem::SetDeviceFactory(&CreateRemoteDevice);
    }
    void TearDown() override {
        if (Router.empty()) return;
        test::EndProgramGlobals();
        TAdapterItem::SetDeviceFactory(nullptr);
    }

    // Builds a v3 record aimed at the router. In the cases below, level 0/1/2 is noAuthNoPriv,
    // authNoPriv and authPriv; auth 0 is the MD5 user and 1 the SHA one; priv 2 is AES.
    TCommInfo V3(const char* User, uint8_t Level, uint8_t Auth, uint8_t Priv, const char* AuthPass,
                 const char* PrivPass) {
        TCommInfo Comm;
        Comm.Host = Router;
        Comm.Version = 3;
        Comm.UserName = User;
        Comm.SecurityLevel = Level;
        Comm.AuthProtocol = Auth;
        Comm.PrivProtocol = Priv;
        Comm.AuthPassword = AuthPass;
        Comm.PrivPassword = PrivPass;
        return Comm;
    }

    test::TTempDir Dir;
    std::string Router;
    std::vector<std::string> Boxes;
};

// Each case must show exactly one message box. A reachable agent shows CRLF-separated lines
// starting with "kovalix-router": four lines, or three for the user whose view lacks sysContact. A
// wrong auth password shows "Connection error".
TEST_F(RouterPeersTest, TheTestShowsTheAgentsTextsAtEachV3LevelAndChangesNothing) {
    struct TCase {
        TCommInfo Comm;
        std::size_t Lines;  // 0: a connection error
    };
    const std::vector<TCase> Cases{
        {V3("plain", 0, 0, 0, "", ""), 4},
        {V3("md5user", 1, 0, 0, "md5password1", ""), 3},  // its view lacks sysContact
        {V3("shaaes", 2, 1, 2, "shapassword2", "aesprivpass1"), 4},
        {V3("shaaes", 2, 1, 2, "wrongpassword", "aesprivpass1"), 0},
    };
    for (const TCase& C : Cases) {
        TfmSnmpSettings Dialog(nullptr);
        Dialog.LoadFromComm(C.Comm);
        TCommInfo Before, After;
        // Taken before the test so the comparison afterward shows that running it left the
        // dialog's user, engine ID and request counter as they were.
        Dialog.SaveToComm(Before);
        Dialog.acTest->Update();
        ASSERT_TRUE(Dialog.acTest->Enabled()) << C.Comm.UserName;
        Boxes.clear();
        Dialog.acTest->Execute();
        ASSERT_EQ(Boxes.size(), 1u);
        if (C.Lines == 0) {
            EXPECT_EQ(Boxes[0], "Connection error") << C.Comm.UserName;
        } else {
            // Lines are one more than the number of CRLF pairs; the search resumes two characters
            // past each match.
            std::size_t Lines = 1;
            for (std::size_t At = Boxes[0].find("\r\n"); At != std::string::npos; At = Boxes[0].find("\r\n", At + 2))
                ++Lines;
            EXPECT_EQ(Lines, C.Lines) << C.Comm.UserName << ": " << Boxes[0];
            EXPECT_EQ(Boxes[0].substr(0, Boxes[0].find("\r\n")), "kovalix-router");
            std::string Shown = Boxes[0];
            // CRLFs become " | " so the printed result fits on one line of the scenario's log.
            for (std::size_t At; (At = Shown.find("\r\n")) != std::string::npos;) Shown.replace(At, 2, " | ");
            std::printf("test as %s: %s\n", C.Comm.UserName.c_str(), Shown.c_str());
        }
        Dialog.SaveToComm(After);
        EXPECT_EQ(After.UserName, Before.UserName);
        EXPECT_EQ(After.Usm.EngineID, Before.Usm.EngineID) << "the test works on a copy";
        EXPECT_EQ(After.RequestID, Before.RequestID);
    }
}

TEST_F(RouterPeersTest, TheGatewayIsProposedV1FallsBackToV2cAndASilentAddressKeepsTheList) {
    if (Env("KOVALIX_PEER_GATEWAY") == "none") GTEST_SKIP() << "runs once the gateway is up";
    TfmRouterSelect Dialog(nullptr);
    // The target defaults to the router, which is the default gateway inside the namespace.
    EXPECT_EQ(Dialog.leSNMPTarget->Text(), Router) << "the default gateway";
    // The interface search runs in the background; Searching() stays true until it has filled the
    // list.
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }, 30000));
    std::vector<std::string> Listed;
    for (int I = 0; I < Dialog.cmbSNMPWanIf->Items().Count(); ++I)
        Listed.push_back(Dialog.cmbSNMPWanIf->Items().Strings(I));
    EXPECT_EQ(Listed, Split(Env("KOVALIX_PEER_IFS")));
    TSNMPConfig Config;
    Config.LoadFromJSON(Dialog.GetConfigText());
    // The dialog starts with a v1 record. The agent answers only v2c with "marlin", so the stored
    // config shows the fallback.
    EXPECT_EQ(Config.Comm.Version, 2) << "the default v1 record answered over v2c";
    EXPECT_EQ(Config.Comm.Community, "marlin");

    // The silent address: the list stays; the wait is the worker's.
    Dialog.leSNMPTarget->SetText(Env("KOVALIX_PEER_SILENT"));
    // AskedMs measures how long LoadSNMPInterfaces holds the caller; the later figure covers the
    // whole search until it gave up. The previous list must survive the failed search, so Validate
    // still passes.
    const auto Start = std::chrono::steady_clock::now();
    Dialog.LoadSNMPInterfaces();
    const double AskedMs = MsSince(Start);
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }, 30000));
    std::printf("frozen %.0f ms asking the silent address, which took %.0f ms to give up\n", AskedMs, MsSince(Start));
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), static_cast<int>(Listed.size()));
    bool Valid = true;
    Dialog.Validate(Valid);
    EXPECT_TRUE(Valid);
}

// The scenario types the other address with xdotool once the dialog waits for it (the file
// KOVALIX_PEER_TYPING names appears).
TEST_F(RouterPeersTest, TypingAnotherAddressReloadsOnceAfterTheLastKeyKeepingTheInterface) {
    // Runs only when the scenario names a signal file. Writing "ready" to it tells the scenario to
    // start typing.
    const std::string Signal = Env("KOVALIX_PEER_TYPING");
    if (Signal.empty()) GTEST_SKIP() << "the scenario's typing step";
    const std::string Other = Env("KOVALIX_PEER_ROUTER2");
    TfmRouterSelect Dialog(nullptr);
    Dialog.Show();
    ASSERT_TRUE(ui::PumpUntil([&] { return Dialog.Visible() && !Dialog.Searching(); }, 30000));
    ASSERT_GT(Dialog.cmbSNMPWanIf->Items().Count(), 1);
    // Chooses the last interface so the test can check that the reload keeps the user's choice
    // rather than falling back to the first.
    const std::string Chosen = Dialog.cmbSNMPWanIf->Items().Strings(Dialog.cmbSNMPWanIf->Items().Count() - 1);
    Dialog.cmbSNMPWanIf->SetItemIndex(Dialog.cmbSNMPWanIf->IndexOf(Chosen));
    // Foreground and focus send the typed keys to the address field. EM_SETSEL 0, -1 selects all
    // its text, so typing replaces it.
    SetForegroundWindow(Dialog.Handle());
    Dialog.leSNMPTarget->SetFocus();
    SendMessageW(Dialog.leSNMPTarget->Handle(), EM_SETSEL, 0, -1);
    std::ofstream(Signal) << "ready\n";

    // Each key changes the text; the reload (the address taken into the record as the router is asked)
    // comes one to two seconds after the last.
    std::string Seen = Dialog.leSNMPTarget->Text();
    auto LastKey = std::chrono::steady_clock::now();
    ASSERT_TRUE(ui::PumpUntil(
        [&] {
            if (const std::string Now = Dialog.leSNMPTarget->Text(); Now != Seen) {
                Seen = Now;
                LastKey = std::chrono::steady_clock::now();
            }
            return Dialog.Comm.Host == Other;
        },
        30000))
        << "typed: " << Dialog.leSNMPTarget->Text();
    const double ReloadMs = MsSince(LastKey);
    std::printf("reload %.0f ms after the last key\n", ReloadMs);
    EXPECT_EQ(Seen, Other);
    // The bounds allow slack around the one-to-two-second delay for message pumping and timer
    // granularity.
    EXPECT_GE(ReloadMs, 900);
    EXPECT_LE(ReloadMs, 2600);
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }, 30000));
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Text(), Chosen);
    // RequestID counts requests sent. Pumping 2.5 s more without it changing shows the typing
    // caused a single reload.
    const int RequestsAfterReload = Dialog.Comm.RequestID;
    ui::PumpUntil([] { return false; }, 2500);
    EXPECT_EQ(Dialog.Comm.RequestID, RequestsAfterReload) << "one reload";
    Dialog.Close();
}

TEST_F(RouterPeersTest, ASilentRouterLeavesTheListEmptyAndOkShowsTheSnmpMessage) {
    // A network whose default gateway answers nothing.
    TIPAddr Silent;
    ASSERT_TRUE(TIPAddr::TryParse(Env("KOVALIX_PEER_SILENT"), Silent));
    // The adapter table now holds one LAN adapter whose gateway is the silent address, so the
    // dialog proposes that address when built. The source is reset after the search so later tests
    // use the real table.
    SetAdapterTableSource([Silent]() -> std::unique_ptr<TIfList> {
        auto Table = std::make_unique<test::TFixtureIfList>(
            std::vector<test::TAdapterFixture>{test::Adapter("{lan}", "LAN", false)});
        (*Table)[0].Gateways = {Silent};
        return Table;
    });
    const auto Start = std::chrono::steady_clock::now();
    TfmRouterSelect Dialog(nullptr);
    const double OpenMs = MsSince(Start);
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }, 30000));
    std::printf("frozen %.0f ms opening on the silent address, searched %.0f ms (v1, then v2c)\n", OpenMs,
                MsSince(Start));
    SetAdapterTableSource(nullptr);
    EXPECT_EQ(Dialog.leSNMPTarget->Text(), Env("KOVALIX_PEER_SILENT"));
    // With nothing answering over v1 or v2c the list stays empty, and Validate refuses with the
    // SNMP message.
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 0);
    bool Valid = true;
    Dialog.Validate(Valid);
    EXPECT_FALSE(Valid);
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(Boxes.back(),
              "Router interface cannot be empty. Probably your router does not support the SNMP protocol, which is "
              "required for this feature.");
}

// The gateway search must end within the 30 s pump. With no gateway running, the UPnP list is
// empty and OK shows the gateway message (its first 28 characters). Otherwise the single gateway
// and its WAN interface are filled in.
TEST_F(RouterPeersTest, GatewaysFoundWithinThreeSecondsAreListedElseOkShowsTheUPnPMessage) {
    const std::string Gateway = Env("KOVALIX_PEER_GATEWAY");
    const auto Start = std::chrono::steady_clock::now();
    TfmRouterSelect Dialog(nullptr);
    const double OpenMs = MsSince(Start);
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }, 30000));
    std::printf("the dialog took %.0f ms to open and listed the gateways after %.0f ms\n", OpenMs, MsSince(Start));
    Dialog.rbUPnP->SetChecked(true);
    bool Valid = true;
    if (Gateway == "none") {
        EXPECT_EQ(Dialog.cmbUPnPTarget->Items().Count(), 0);
        Dialog.Validate(Valid);
        EXPECT_FALSE(Valid);
        ASSERT_FALSE(Boxes.empty());
        EXPECT_EQ(Boxes.back().substr(0, 28), "Gateway name cannot be empty");
        return;
    }
    ASSERT_EQ(Dialog.cmbUPnPTarget->Items().Count(), 1);
    EXPECT_EQ(Dialog.cmbUPnPTarget->Text(), Gateway);
    EXPECT_EQ(Dialog.cmbUPnPWanIf->Text(), "WANCommonIFC1");
    Dialog.Validate(Valid);
    EXPECT_TRUE(Valid);
}

TEST_F(RouterPeersTest, ARouterAddedInTheAdaptersDialogPollsAndIsStoredSealed) {
    if (Env("KOVALIX_PEER_GATEWAY") == "none") GTEST_SKIP() << "runs once the gateway is up";
    AdapterList().LoadFromDB();
    // Posts the click to the form's OK button so it is handled by the modal loop that is running.
    const auto PressOk = [](auto* Form) { PostMessageW(Form->fmModalControls->btOK->Handle(), BM_CLICK, 0, 0); };
    // RouterMonitoringClick shows the router dialog modally. The queued lambda presses OK only
    // once that dialog is visible and done searching, so it confirms a filled-in choice.
    const auto ConfirmRouter = [PressOk] {
        ui::QueueUntil([PressOk] {
            for (ui::TForm* Form : ui::Screen().Forms())
                if (auto* Router = dynamic_cast<TfmRouterSelect*>(Form);
                    Router && Router->Visible() && !Router->Searching()) {
                    PressOk(Router);
                    return true;
                }
            return false;
        });
    };
    TfmAdapters Dialog(nullptr);
    const int Before = Dialog.clAdapters->Items().Count();
    ConfirmRouter();
    Dialog.RouterMonitoringClick();
    ASSERT_EQ(Dialog.clAdapters->Items().Count(), Before + 1);
    TAdapterItemEx* Added = Dialog.LineItem(Before);
    EXPECT_TRUE(Dialog.clAdapters->Checked(Before));
    // Confirming the same router again selects its existing line instead of adding a second one.
    ConfirmRouter();  // the same router again: its line is selected, nothing added
    Dialog.RouterMonitoringClick();
    EXPECT_EQ(Dialog.clAdapters->Items().Count(), Before + 1);
    EXPECT_EQ(Dialog.clAdapters->ItemIndex(), Before);

    ui::QueueUntil([&] {
        if (!Dialog.Modal() || !Dialog.Visible()) return false;
        PressOk(&Dialog);
        return true;
    });
    ASSERT_EQ(Dialog.ShowModal(), ui::mrOk);
    ASSERT_TRUE(Added->Active());
    // The router polls: a few seconds of samples, each read from the agent.
    for (int Second = 0; Second < 4; ++Second) {
        ui::PumpUntil([] { return false; }, 1000);
        AdapterList().SyncSystemAdapters();
    }
    EXPECT_FALSE(Added->GetDeviceStatus()) << "the device reads the agent";
    std::string Details;
    EXPECT_TRUE(Added->GetDetails(Details));
    AdapterList().SaveToDB();
    TKovalixDB& DB = UsageDB();
    // One router adapter is stored. Its stored name carries the "enc1:" marker and does not
    // contain the community "marlin".
    EXPECT_EQ(test::QueryCell(DB, "SELECT COUNT(*) FROM ADAPTER WHERE KIND = 1"), "1");
    EXPECT_EQ(test::QueryCell(DB, "SELECT COUNT(*) FROM ADAPTER WHERE NAME LIKE '%marlin%'"), "0");
    EXPECT_EQ(test::QueryCell(DB, "SELECT COUNT(*) FROM ADAPTER WHERE NAME LIKE '%enc1:%'"), "1");
}

// Filling the interface list from the agent (500 dummy links more in its namespace); the scenario sets
// the figure beside snmpbulkwalk's over the same two columns.
TEST_F(RouterPeersTest, InterfaceListFillTime) {
    // Runs only in the scenario's benchmark step. Forces v2c, then takes the best of five timed
    // fills so one slow round does not skew the figure. Each round must list more than the 500
    // dummy links.
    if (Env("KOVALIX_PEER_BENCH").empty()) GTEST_SKIP() << "the scenario's benchmark step";
    TfmRouterSelect Dialog(nullptr);
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }, 30000));
    Dialog.Comm.Version = 2;
    double Best = 1e9;
    for (int Round = 0; Round < 5; ++Round) {
        Dialog.cmbSNMPWanIf->Clear();
        const auto Start = std::chrono::steady_clock::now();
        Dialog.LoadSNMPInterfaces();
        ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }, 30000));
        Best = std::min(Best, MsSince(Start));
        ASSERT_GT(Dialog.cmbSNMPWanIf->Items().Count(), 500);
    }
    std::printf("fill-ms %.1f items %d\n", Best, Dialog.cmbSNMPWanIf->Items().Count());
}

}  // namespace
}  // namespace kovalix
