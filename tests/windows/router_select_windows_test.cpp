// The router dialog and the SNMP settings dialog on a fixture adapter table, a fake SNMP client and a
// filled gateway table: the proposed address, the interface list with the version retry, the reload
// after typing, the OK checks, the texts the adapters dialog takes, the gateways, and the SNMP settings'
// pages, test enabling and the settings round trip through the router dialog; the dialog answering
// while a held, silent or flooding router is asked (a scripted agent on loopback), the late answer and
// the refused address.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/main_queue.h"
#include "base/thread.h"
#include "core/net/adapters.h"
#include "core/net/net_util.h"
#include "core/net/router_config.h"
#include "core/net/snmp_fake_agent.h"
#include "platform/crypto.h"
#include "shell/adapter_list.h"
#include "shell/modal_buttons_frame.h"
#include "test_util.h"
#include "tests/shell/adapter_table_fixture.h"
#include "tests/shell/program_globals.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/page_control.h"
#include "ui/timer.h"
#include "ui_win/ui_test_util.h"
#include "windows/router_select.h"
#include "windows/snmp_settings.h"

namespace kovalix {
namespace {

// Routers by address: the version each answers and its interfaces in table order. Read runs on the
// dialog's worker; a read of a held host waits at that host's gate until the test opens it. Routers and
// Holds are set while no read is under way.
struct TFakeRouters {
    struct TRouter {
        int32_t Version;
        std::vector<std::string> Interfaces;
    };
    struct THold {
        TEvent Entered{true, false}, Gate{true, false};
    };
    std::map<std::string, TRouter> Routers{{"192.168.0.1", {2, {"ppp0", "eth10", "eth2"}}},
                                           {"192.168.0.9", {2, {"eth2", "ppp0"}}}};
    std::map<std::string, THold> Holds;

    bool Read(TCommInfo& Comm, std::vector<std::string>& Names) {
        {
            const std::lock_guard<std::mutex> Guard(FLock);
            FAsked.push_back(Comm);
        }
        if (const auto Held = Holds.find(Comm.Host); Held != Holds.end()) {
            Held->second.Entered.SetEvent();
            Held->second.Gate.WaitFor(INFINITE_WAIT);
        }
        const auto It = Routers.find(Comm.Host);
        if (It == Routers.end() || It->second.Version != Comm.Version) return false;
        Names = It->second.Interfaces;
        return true;
    }
    std::vector<TCommInfo> Asked() {
        const std::lock_guard<std::mutex> Guard(FLock);
        return FAsked;
    }
    void OpenAll() {
        for (auto& [Host, Hold] : Holds) Hold.Gate.SetEvent();
    }

private:
    std::mutex FLock;
    std::vector<TCommInfo> FAsked;
};

// Opens every gate when it goes, or after a minute if the dialog never comes back (a hang, not a
// verdict), so a held read cannot keep the test from ending.
class TGateGuard {
public:
    explicit TGateGuard(TFakeRouters& Routers)
        : FRouters(Routers), FThread([this] {
              FDone.WaitFor(60000);
              FRouters.OpenAll();
          }) {}
    ~TGateGuard() {
        FDone.SetEvent();
        FThread.join();
    }

private:
    TFakeRouters& FRouters;
    TEvent FDone{true, false};
    std::thread FThread;
};

std::vector<std::string> Items(ui::TComboBox* Box) {
    std::vector<std::string> Names;
    for (int I = 0; I < Box->Items().Count(); ++I) Names.push_back(Box->Items().Strings(I));
    return Names;
}

class RouterSelectTest : public testing::Test {
protected:
    void SetUp() override {
        ui::Application().Initialize();
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return ui::mrOk;
        });
        FSavedKeyFile = MachineKeyFile();
        SetMachineKeyFile(Dir.Path("machine.key"));
        // The first adapter has only an IPv6 gateway.
        SetAdapterTableSource([]() -> std::unique_ptr<TIfList> {
            auto Table = std::make_unique<test::TFixtureIfList>(std::vector<test::TAdapterFixture>{
                test::Adapter("{v6}", "Tunnel", false), test::Adapter("{lan}", "LAN", false)});
            TIPAddr V6;
            TIPAddr::TryParse("fe80::1", V6);
            (*Table)[0].Gateways = {V6};
            (*Table)[1].Gateways = {TIPAddr::FromIPv4(IPv4FromOctets(192, 168, 0, 1))};
            return Table;
        });
        TfmRouterSelect::SetLinks(
            {[this](TCommInfo& Comm, std::vector<std::string>& Names) { return Routers.Read(Comm, Names); },
             [this]() -> TUPnPDiscovery::TUPnPServiceRoot& { return Gateways; }, 0});
    }
    void TearDown() override {
        TfmRouterSelect::SetLinks({});
        SetAdapterTableSource(nullptr);
        SetMachineKeyFile(FSavedKeyFile);
        test::EndProgramGlobals();
    }
    void AddGateway(const std::string& Usn, const std::string& UDN, const std::string& Name,
                    const std::string& ServiceId) {
        auto& List = Gateways.Lists[Usn];
        if (!List) List = std::make_unique<TUPnPServiceList>("http://192.168.0.1:5000/rootDesc.xml");
        TUPnPServiceItem& Item = List->Items[UDN];
        Item.FriendlyName = Name;
        Item.ServiceId = ServiceId;
    }

    test::TTempDir Dir;
    std::string FSavedKeyFile;
    std::vector<std::string> Boxes;
    TFakeRouters Routers;
    TUPnPDiscovery::TUPnPServiceRoot Gateways;
};

TEST_F(RouterSelectTest, TheGatewaysRouterIsProposedAndItsInterfacesListedOverV2WhenV1Fails) {
    TfmRouterSelect Dialog(nullptr);
    EXPECT_EQ(Dialog.leSNMPTarget->Text(), "192.168.0.1") << "the IPv6-only first adapter is skipped";
    EXPECT_TRUE(Dialog.Searching()) << "the answer comes through the message loop";
    EXPECT_EQ(Dialog.lbSNMPState->Caption(), "Searching...");
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }));
    EXPECT_EQ(Dialog.lbSNMPState->Caption(), "");
    const std::vector<TCommInfo> Asked = Routers.Asked();
    ASSERT_EQ(Asked.size(), 2u);
    EXPECT_EQ(Asked[0].Version, 1);
    EXPECT_EQ(Asked[1].Version, 2);
    ASSERT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 3);
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Strings(0), "eth2");
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Strings(1), "eth10");
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Text(), "eth2");
    Dialog.cmbSNMPWanIf->SetItemIndex(2);

    EXPECT_EQ(Dialog.GetKind(), akSNMP);
    EXPECT_EQ(Dialog.GetDescription(), "192.168.0.1 ppp0");
    const std::string Text = Dialog.GetConfigText();
    EXPECT_EQ(Text.find("marlin"), std::string::npos) << "the community leaves sealed: " << Text;
    TSNMPConfig Config;
    Config.LoadFromJSON(Text);
    EXPECT_EQ(Config.Comm.Version, 2);
    EXPECT_EQ(Config.Comm.Host, "192.168.0.1");
    EXPECT_EQ(Config.Comm.Community, "marlin");
    EXPECT_EQ(Config.WanIfName, "ppp0");

    bool Valid = true;
    Dialog.Validate(Valid);
    EXPECT_TRUE(Valid);
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(RouterSelectTest, TypingAnotherAddressReloadsOnceAfterTheLastKeyKeepingTheChosenInterface) {
    TfmRouterSelect Dialog(nullptr);
    Dialog.Show();
    ASSERT_TRUE(ui::PumpUntil([&] { return Dialog.Visible() && !Dialog.Searching(); }));
    Dialog.cmbSNMPWanIf->SetItemIndex(Dialog.cmbSNMPWanIf->IndexOf("ppp0"));
    const std::size_t Before = Routers.Asked().size();
    for (const char* Typed : {"192.168.0.", "192.168.0.9"}) Dialog.leSNMPTarget->SetText(Typed);
    ASSERT_TRUE(ui::PumpUntil([&] { return Routers.Asked().size() > Before && !Dialog.Searching(); }, 4000));
    EXPECT_EQ(Routers.Asked().back().Host, "192.168.0.9");
    EXPECT_EQ(Routers.Asked().back().Version, 2) << "the record kept the version that answered";
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 2);
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Text(), "ppp0");
    ui::PumpUntil([] { return false; }, 2500);
    EXPECT_EQ(Routers.Asked().size(), Before + 1) << "one reload for the whole typing";
    Dialog.Close();
}

// The first router's answer comes after the address has changed: it must not fill the list nor leave
// its record (v2c) behind, which would make the second router (v1 only) fail.
TEST_F(RouterSelectTest, ALateAnswerForAnAddressChangedSinceIsDropped) {
    Routers.Routers["192.168.0.9"].Version = 1;
    TFakeRouters::THold &First = Routers.Holds["192.168.0.1"], &Second = Routers.Holds["192.168.0.9"];
    const TGateGuard Guard(Routers);
    TfmRouterSelect Dialog(nullptr);
    ASSERT_EQ(First.Entered.WaitFor(10000), TWaitResult::wrSignaled);
    EXPECT_EQ(First.Gate.WaitFor(0), TWaitResult::wrTimeout) << "the dialog came back while its router was asked";
    Dialog.leSNMPTarget->SetText("192.168.0.9");
    Dialog.LoadSNMPInterfaces();  // as the count after the last key does
    First.Gate.SetEvent();
    // The worker queues the first answer before it takes the second request.
    ASSERT_EQ(Second.Entered.WaitFor(10000), TWaitResult::wrSignaled);
    MainQueue().Drain();
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 0);
    EXPECT_EQ(Dialog.Comm.Version, 1);
    EXPECT_TRUE(Dialog.Searching());
    Second.Gate.SetEvent();
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }));
    EXPECT_EQ(Items(Dialog.cmbSNMPWanIf), (std::vector<std::string>{"eth2", "ppp0"}));
    EXPECT_EQ(Dialog.Comm.Host, "192.168.0.9");
}

TEST_F(RouterSelectTest, TextThatIsNoAddressIsRefusedAtOnceWithoutAProbe) {
    TfmRouterSelect Dialog(nullptr);
    Dialog.Show();
    ASSERT_TRUE(ui::PumpUntil([&] { return Dialog.Visible() && !Dialog.Searching(); }));
    const std::size_t Before = Routers.Asked().size();
    Dialog.leSNMPTarget->SetText("999.999.999.999");
    for (int Tick = 0; Tick < 2; ++Tick) Dialog.tmGetSnmpWan->OnTimer(nullptr);  // the count runs out
    EXPECT_FALSE(Dialog.Searching());
    EXPECT_EQ(Dialog.lbSNMPState->Caption(), "Invalid IP address");
    EXPECT_EQ(Items(Dialog.cmbSNMPWanIf), (std::vector<std::string>{"eth2", "eth10", "ppp0"})) << "the list stays";
    bool Valid = true;
    Dialog.Validate(Valid);
    EXPECT_FALSE(Valid);
    EXPECT_EQ(Boxes, std::vector<std::string>{"Invalid IP address"});
    // A proper address after it is asked, and only it.
    Dialog.leSNMPTarget->SetText("192.168.0.9");
    EXPECT_EQ(Dialog.lbSNMPState->Caption(), "");
    for (int Tick = 0; Tick < 2; ++Tick) Dialog.tmGetSnmpWan->OnTimer(nullptr);
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }));
    const std::vector<TCommInfo> Asked = Routers.Asked();
    ASSERT_GT(Asked.size(), Before);
    for (std::size_t I = Before; I < Asked.size(); ++I) EXPECT_EQ(Asked[I].Host, "192.168.0.9");
    Dialog.Close();
}

// A router on loopback that holds the first request it gets until the test releases it, silent or
// flooding the asker with replies it must drop (another request id); then it answers from its table.
class THeldRouter {
public:
    explicit THeldRouter(bool Flood) {
        using namespace snmp;
        const auto Put = [this](const std::string& Oid, uint8_t Type, const std::string& Text, int64_t Number) {
            TVarBind Value;
            ParseOid(Oid, Value.Oid);
            Value.Type = Type;
            Value.Octets = Text;
            Value.Integer = Number;
            FAgent.EditMib([&](test::TFakeAgent::TMib& Mib) { Mib[Value.Oid] = Value; });
        };
        const char* Names[] = {"wan", "lo", "eth9"};
        for (int Row = 1; Row <= 3; ++Row) {
            Put("1.3.6.1.2.1.2.2.1.2." + std::to_string(Row), tagOctetString, Names[Row - 1], 0);
            Put("1.3.6.1.2.1.2.2.1.8." + std::to_string(Row), tagInteger, "", Row == 3 ? 2 : 1);  // eth9 down
        }
        Put("1.3.6.1.2.1.4.1.0", tagInteger, "", 2);  // something after the table
        FAgent.SetHandler([this, Flood](test::TFakeAgent& Agent, const TCommunityMessage& Request) {
            if (FHeldOnce) return false;
            FHeldOnce = true;
            FHeld.SetEvent();
            TPdu Other;
            Other.Type = pduResponse;
            Other.RequestID = Request.Pdu.RequestID + 1;
            while (FRelease.WaitFor(Flood ? 0 : INFINITE_WAIT) != TWaitResult::wrSignaled)
                for (int I = 0; I < 64; ++I) Agent.Answer(Request, Other);
            return false;
        });
    }
    bool Opened() const { return FAgent.Opened(); }
    uint16_t Port() const { return FAgent.Port(); }
    bool WaitHeld(uint32_t LimitMs) { return FHeld.WaitFor(LimitMs) == TWaitResult::wrSignaled; }
    void Release() { FRelease.SetEvent(); }
    ~THeldRouter() { Release(); }

private:
    TEvent FHeld{true, false}, FRelease{true, false};
    bool FHeldOnce = false;   // the agent's thread only
    test::TFakeAgent FAgent;  // last: its thread stops before the events go
};

// The real client against the held router: the dialog's window must handle a message sent to it while
// the request is known to be unanswered, and the list fills once the router answers.
TEST_F(RouterSelectTest, TheDialogAnswersWhileASilentOrAFloodingRouterIsAsked) {
    SetAdapterTableSource([]() -> std::unique_ptr<TIfList> {
        return std::make_unique<test::TFixtureIfList>(
            std::vector<test::TAdapterFixture>{test::Adapter("{lan}", "LAN", false)});
    });
    TfmRouterSelect::SetLinks({nullptr, [this]() -> TUPnPDiscovery::TUPnPServiceRoot& { return Gateways; }, 0});
    for (const bool Flood : {false, true}) {
        SCOPED_TRACE(Flood ? "a flooding router" : "a silent router");
        THeldRouter Router(Flood);
        ASSERT_TRUE(Router.Opened());
        TfmRouterSelect Dialog(nullptr);
        Dialog.Comm.Port = Router.Port();
        Dialog.Comm.TimeoutMs = 120000;  // the router, not the client's time-out, ends the wait
        Dialog.Show();
        ASSERT_TRUE(ui::PumpUntil([&] { return Dialog.Visible(); }));
        const HWND Window = Dialog.Handle();
        std::atomic<bool> Answered{false}, Finished{false};
        std::thread Sender([&] {
            if (Router.WaitHeld(60000)) {
                // Only a thread that dispatches messages handles it; the limit only ends a hang.
                DWORD_PTR Length = 0;
                Answered = SendMessageTimeoutW(Window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 30000, &Length) != 0;
            }
            Router.Release();
            Finished = true;
        });
        Dialog.leSNMPTarget->SetText("127.0.0.1");
        const bool Filled = ui::PumpUntil([&] { return Finished && Dialog.cmbSNMPWanIf->Items().Count() > 0; }, 180000);
        Sender.join();
        EXPECT_TRUE(Answered) << "the window did not answer while the router was asked";
        ASSERT_TRUE(Filled);
        EXPECT_EQ(Items(Dialog.cmbSNMPWanIf), (std::vector<std::string>{"lo", "wan"}));
        Dialog.Close();
    }
}

TEST_F(RouterSelectTest, OkWithAnEmptyListKeepsTheDialogOpenWithTheProtocolsMessage) {
    Routers.Routers.clear();
    TfmRouterSelect Dialog(nullptr);
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }));
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 0);
    bool Valid = true;
    Dialog.Validate(Valid);
    EXPECT_FALSE(Valid);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0],
              "Router interface cannot be empty. Probably your router does not support the SNMP protocol, which is "
              "required for this feature.");

    Dialog.rbUPnP->SetChecked(true);
    EXPECT_FALSE(Dialog.leSNMPTarget->Enabled());
    EXPECT_TRUE(Dialog.cmbUPnPTarget->Enabled());
    Valid = true;
    Dialog.Validate(Valid);
    EXPECT_FALSE(Valid);
    EXPECT_EQ(Boxes.back().substr(0, 28), "Gateway name cannot be empty");
}

TEST_F(RouterSelectTest, GatewaysAreListedAndEachChoiceListsItsWanServices) {
    AddGateway("usn:1", "uuid:home", "Home gateway", "urn:upnp-org:serviceId:WANCommonIFC1");
    AddGateway("usn:2", "uuid:lab", "Lab gateway", "urn:upnp-org:serviceId:WANCommonIFC2");
    TfmRouterSelect Dialog(nullptr);
    Dialog.rbUPnP->SetChecked(true);
    ASSERT_EQ(Dialog.cmbUPnPTarget->Items().Count(), 2);
    EXPECT_EQ(Dialog.cmbUPnPTarget->Text(), "Home gateway");
    EXPECT_EQ(Dialog.cmbUPnPWanIf->Text(), "WANCommonIFC1");
    Dialog.cmbUPnPTarget->SetItemIndex(1);
    Dialog.LoadUPnPInterfaces();  // as the pick does
    EXPECT_EQ(Dialog.cmbUPnPWanIf->Text(), "WANCommonIFC2");
    EXPECT_EQ(Dialog.GetKind(), akUPnP);
    EXPECT_EQ(Dialog.GetDescription(), "Lab gateway WANCommonIFC2");
    TUPnPConfig Config;
    Config.LoadFromJSON(Dialog.GetConfigText());
    EXPECT_EQ(Config.UDN, "uuid:lab");
    EXPECT_EQ(Config.Name, "Lab gateway");
    bool Valid = true;
    Dialog.Validate(Valid);
    EXPECT_TRUE(Valid);
}

TEST_F(RouterSelectTest, TheSnmpSettingsOpenOnTheRecordsPageAndTestOnlyACompleteRecord) {
    TfmSnmpSettings Dialog(nullptr);
    TCommInfo Comm;
    Comm.Host = "127.0.0.1";
    Comm.Version = 3;
    Comm.UserName = "admin";
    Comm.AuthPassword = "secret";
    Comm.SecurityLevel = 1;
    Dialog.LoadFromComm(Comm);
    EXPECT_EQ(Dialog.pcDeviceInfo->ActivePage(), Dialog.tsSNMPv3);
    // Every secret is typed behind a mask, the communities too.
    for (ui::TLabeledEdit* Secret : {Dialog.leCommunityV1, Dialog.leCommunityV2, Dialog.leAuthPass, Dialog.lePrivPass})
        EXPECT_EQ(Secret->PasswordChar(), L'*') << Secret->Name;
    EXPECT_EQ(Dialog.leUserName->PasswordChar(), 0);
    EXPECT_TRUE(Dialog.leAuthPass->Enabled());
    EXPECT_FALSE(Dialog.lePrivPass->Enabled());
    EXPECT_FALSE(Dialog.cmbPrivType->Enabled());
    Dialog.acTest->Update();
    EXPECT_TRUE(Dialog.acTest->Enabled());

    Dialog.cmbAuthPriv->SetItemIndex(2);  // authPriv without a privacy password
    Dialog.acTest->Update();
    EXPECT_FALSE(Dialog.acTest->Enabled());

    Dialog.pcDeviceInfo->SetActivePage(Dialog.tsSNMPv2);
    Dialog.leCommunityV1->SetText("edited v1");
    TCommInfo Saved;
    Dialog.SaveToComm(Saved);
    EXPECT_EQ(Saved.Version, 2);
    EXPECT_EQ(Saved.Community, "marlin") << "the v2 page's community";
    EXPECT_EQ(Saved.Host, "127.0.0.1");
}

TEST_F(RouterSelectTest, SettingsChangedThroughTheSnmpDialogReloadTheInterfacesWithThem) {
    Routers.Routers["192.168.0.1"].Version = 3;  // v1 and v2 fail at first
    TfmRouterSelect Dialog(nullptr);
    Dialog.Show();
    ASSERT_TRUE(ui::PumpUntil([&] { return Dialog.Visible() && !Dialog.Searching(); }));
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 0);
    ui::QueueUntil([] {
        for (ui::TForm* Form : ui::Screen().Forms())
            if (auto* Settings = dynamic_cast<TfmSnmpSettings*>(Form); Settings && Settings->Visible()) {
                Settings->pcDeviceInfo->SetActivePage(Settings->tsSNMPv3);
                Settings->leUserName->SetText("admin");
                PostMessageW(Settings->fmModalControls->btOK->Handle(), BM_CLICK, 0, 0);
                return true;
            }
        return false;
    });
    Dialog.acSettings->Execute();
    ASSERT_TRUE(ui::PumpUntil([&] { return !Dialog.Searching(); }));
    EXPECT_EQ(Routers.Asked().back().Version, 3);
    EXPECT_EQ(Routers.Asked().back().UserName, "admin");
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 3);
    EXPECT_EQ(Dialog.Comm.Version, 3);
    Dialog.rbUPnP->SetChecked(true);
    Dialog.acSettings->Update();
    EXPECT_FALSE(Dialog.acSettings->Enabled()) << "the SNMP settings belong to SNMP";
    Dialog.Close();
}

}  // namespace
}  // namespace kovalix
