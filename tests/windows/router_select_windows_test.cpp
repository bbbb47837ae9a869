// The router dialog and the SNMP settings dialog on a fixture adapter table, a fake SNMP client and a
// filled gateway table: the proposed address, the interface list with the version retry, the reload
// after typing, the OK checks, the texts the adapters dialog takes, the gateways, and the SNMP settings'
// pages, test enabling and the settings round trip through the router dialog.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/net/adapters.h"
#include "core/net/net_util.h"
#include "core/net/router_config.h"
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
#include "ui/page_control.h"
#include "ui_win/ui_test_util.h"
#include "windows/router_select.h"
#include "windows/snmp_settings.h"

namespace kovalix {
namespace {

// Routers by address: the version each answers and its interfaces in table order.
struct TFakeRouters {
    struct TRouter {
        int32_t Version;
        std::vector<std::string> Interfaces;
    };
    std::map<std::string, TRouter> Routers{{"192.168.0.1", {2, {"ppp0", "eth10", "eth2"}}},
                                           {"192.168.0.9", {2, {"eth2", "ppp0"}}}};
    std::vector<TCommInfo> Asked;

    bool Read(TCommInfo& Comm, std::vector<std::string>& Names) {
        Asked.push_back(Comm);
        const auto It = Routers.find(Comm.Host);
        if (It == Routers.end() || It->second.Version != Comm.Version) return false;
        Names = It->second.Interfaces;
        return true;
    }
};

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
    ASSERT_EQ(Routers.Asked.size(), 2u);
    EXPECT_EQ(Routers.Asked[0].Version, 1);
    EXPECT_EQ(Routers.Asked[1].Version, 2);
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
    ASSERT_TRUE(ui::PumpUntil([&] { return Dialog.Visible(); }));
    Dialog.cmbSNMPWanIf->SetItemIndex(Dialog.cmbSNMPWanIf->IndexOf("ppp0"));
    const std::size_t Before = Routers.Asked.size();
    for (const char* Typed : {"192.168.0.", "192.168.0.9"}) Dialog.leSNMPTarget->SetText(Typed);
    ASSERT_TRUE(ui::PumpUntil([&] { return Routers.Asked.size() > Before; }, 4000));
    EXPECT_EQ(Routers.Asked.back().Host, "192.168.0.9");
    EXPECT_EQ(Routers.Asked.back().Version, 2) << "the record kept the version that answered";
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 2);
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Text(), "ppp0");
    ui::PumpUntil([] { return false; }, 2500);
    EXPECT_EQ(Routers.Asked.size(), Before + 1) << "one reload for the whole typing";
    Dialog.Close();
}

TEST_F(RouterSelectTest, OkWithAnEmptyListKeepsTheDialogOpenWithTheProtocolsMessage) {
    Routers.Routers.clear();
    TfmRouterSelect Dialog(nullptr);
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
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 0);
    Dialog.Show();
    ASSERT_TRUE(ui::PumpUntil([&] { return Dialog.Visible(); }));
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
    EXPECT_EQ(Routers.Asked.back().Version, 3);
    EXPECT_EQ(Routers.Asked.back().UserName, "admin");
    EXPECT_EQ(Dialog.cmbSNMPWanIf->Items().Count(), 3);
    EXPECT_EQ(Dialog.Comm.Version, 3);
    Dialog.rbUPnP->SetChecked(true);
    Dialog.acSettings->Update();
    EXPECT_FALSE(Dialog.acSettings->Enabled()) << "the SNMP settings belong to SNMP";
    Dialog.Close();
}

}  // namespace
}  // namespace kovalix
