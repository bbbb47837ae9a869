// The adapters dialog without a window, on an adapter list and a usage database of its own: the lines,
// the details line by kind, what can be deleted and what a deletion takes with it, the rename rule and
// the check for a router that is already a source.
#include "windows/adapters_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/net/adapters.h"
#include "core/net/router_config.h"
#include "platform/crypto.h"
#include "shell/adapter_list.h"
#include "test_util.h"
#include "tests/core/net/idle_device.h"
#include "tests/core/sql_query_util.h"
#include "usage_fixture.h"

namespace kovalix {
namespace {

// Each test gets a temporary directory holding a machine key file and a fresh database. The device
// factory hands out idle devices, so switching an item on starts no real monitoring. TearDown
// empties the list first, then undoes SetUp's process-wide settings.
class AdaptersRulesTest : public testing::Test {
protected:
    void SetUp() override {
        // The key file path is process-wide, so it is saved here and restored in TearDown for
        // later tests.
        FSavedKeyFile = MachineKeyFile();
        SetMachineKeyFile(Dir.Path("machine.key"));
        TAdapterItem::SetDeviceFactory([](uint8_t) { return std::make_unique<test::TIdleDevice>(); });
        DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
    }
    void TearDown() override {
        List.Clear();
        TAdapterItem::SetDeviceFactory(nullptr);
        SetMachineKeyFile(FSavedKeyFile);
    }

    TAdapterItemEx* Add(uint8_t Kind, const std::string& Name, const std::string& Description) {
        auto Item = std::make_unique<TAdapterItemEx>();
        Item->Kind = Kind;
        Item->Name = Name;
        Item->Description = Description;
        return List.Add(std::move(Item));
    }
    static std::string SnmpConfig(const std::string& Community, const std::string& WanIf = "eth1") {
        TSNMPConfig Config;
        Config.Comm.Host = "10.9.0.1";
        Config.Comm.Version = 2;
        Config.Comm.Community = Community;
        Config.WanIfName = WanIf;
        return Config.SaveToJSON();
    }
    // QueryCell returns the first cell as text, so counts compare with strings such as "0".
    std::string Count(const std::string& SQL) { return test::QueryCell(*DB, SQL); }

    test::TTempDir Dir;
    std::string FSavedKeyFile;
    std::unique_ptr<TKovalixDB> DB;
    TAdapterListEx List;
};

// The applications item is left out. The others keep the order in which they were added.
TEST_F(AdaptersRulesTest, TheLinesAreEverySourceButApplicationsInListOrder) {
    TAdapterItemEx* Eth = Add(akLocal, "{eth}", "Ethernet");
    Add(akProcess, ProcessAdapterName, "");
    TAdapterItemEx* Router = Add(akSNMP, SnmpConfig("marlin"), "10.9.0.1 eth1");
    TAdapterItemEx* Gateway = Add(akUPnP, R"({"udn":"uuid:1","name":"Gateway"})", "Gateway WANCommonIFC1");
    EXPECT_EQ(AdapterLines(List), (std::vector<TAdapterItemEx*>{Eth, Router, Gateway}));
}

TEST_F(AdaptersRulesTest, TheDetailsLineIsLabelledByKindAndOnlyRoutersCanBeDeleted) {
    // Each row gives a kind, its details, the expected line and whether it can be deleted. Empty
    // details give an empty line. The applications kind and the raw value 4 give no line and
    // cannot be deleted.
    for (const auto& [Kind, Details, Line, Deletable] :
         std::vector<std::tuple<uint8_t, std::string, std::string, bool>>{
             {akLocal, "192.168.1.5, fe80::1", "IP address: 192.168.1.5, fe80::1", false},
             {akLocal, "", "", false},
             {akSNMP, "Linux router", "Name: Linux router", true},
             {akUPnP, "Gateway", "Name: Gateway", true},
             {akUPnP, "", "", true},
             {akProcess, "x", "", false},
             {4, "x", "", false}}) {
        EXPECT_EQ(AdapterDetailsLine(Kind, Details), Line) << int(Kind);
        EXPECT_EQ(CanDeleteSource(Kind), Deletable) << int(Kind);
    }
}

TEST_F(AdaptersRulesTest, ARenameToAnEmptyOrBlankTextIsRefused) {
    // A name made only of spaces or tabs counts as empty. Surrounding spaces and non-ASCII letters
    // are accepted.
    for (const auto& [Name, Accepted] : std::vector<std::tuple<std::string, bool>>{
             {"", false}, {" ", false}, {" \t ", false}, {"Home", true}, {" Home ", true}, {"Ä", true}})
        EXPECT_EQ(AcceptableSourceName(Name), Accepted) << '"' << Name << '"';
}

TEST_F(AdaptersRulesTest, TheSameRouterIsFoundByItsDecodedSettingsNotItsSealedText) {
    // A local item sits first, so the search must pass over sources of other kinds.
    Add(akLocal, "{eth}", "Ethernet");
    const std::string Stored = SnmpConfig("marlin");
    TAdapterItemEx* Router = Add(akSNMP, Stored, "10.9.0.1 eth1");
    TAdapterItemEx* Gateway = Add(akUPnP, R"({"udn":"uuid:1","name":"Gateway"})", "Gateway");

    // The dialog seals the community again: another text, the same router.
    const std::string Again = SnmpConfig("marlin");
    // This guards the premise: if two sealings gave the same text, a match would not prove
    // decoding.
    ASSERT_NE(Again, Stored);
    EXPECT_EQ(FindSameSource(List, akSNMP, Again), Router);
    // A different community or a different WAN interface makes a different router.
    EXPECT_EQ(FindSameSource(List, akSNMP, SnmpConfig("other")), nullptr);
    EXPECT_EQ(FindSameSource(List, akSNMP, SnmpConfig("marlin", "eth2")), nullptr);
    // UPnP gateways match by udn: the same name with another udn is not found.
    EXPECT_EQ(FindSameSource(List, akUPnP, R"({"udn":"uuid:1","name":"Gateway"})"), Gateway);
    EXPECT_EQ(FindSameSource(List, akUPnP, R"({"udn":"uuid:2","name":"Gateway"})"), nullptr);
    EXPECT_EQ(FindSameSource(List, akUPnP, Stored), nullptr) << "a source of another kind";
}

TEST_F(AdaptersRulesTest, AnAddedRouterStartsAtOkAndIsStoredWithoutAClearSecret) {
    // A new router goes to the head of the list and starts inactive, so the first SaveToDB writes
    // no row.
    TAdapterItemEx* Router = AddRouterSource(List, akSNMP, SnmpConfig("very secret"), "10.9.0.1 eth1");
    EXPECT_EQ(List.IndexOf(Router), 0);
    EXPECT_FALSE(Router->Active());
    List.SaveToDB(*DB);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADAPTER"), "0") << "an inactive new source is not stored";

    // Switching it on creates its device from the factory. The next save stores it under its
    // description.
    Router->SetActive(true);  // the dialog's OK
    ASSERT_NE(Router->Device(), nullptr) << "its device comes from the factory";
    List.SaveToDB(*DB);
    EXPECT_EQ(Count("SELECT DESC FROM ADAPTER WHERE KIND = 1"), "10.9.0.1 eth1");
    // The stored name keeps the community only in sealed form, marked by "enc1:".
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADAPTER WHERE NAME LIKE '%very secret%'"), "0");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADAPTER WHERE NAME LIKE '%enc1:%'"), "1");
}

// The rows are written by the fixture helpers, and the list is built separately. The list items
// and the rows share only their names.
TEST_F(AdaptersRulesTest, DeletingARouterRemovesItsItemRowAndUsageAndNothingElse) {
    const std::string Config = SnmpConfig("marlin");
    const int64_t User = test::UserId(*DB, "alice");
    const int64_t Eth = test::AdapterId(*DB, "{eth}");
    const int64_t Router = test::AdapterId(*DB, Config, true, akSNMP);
    test::InsertUsage(*DB, Eth, User, 46000, 10, 100, 10);
    test::InsertUsage(*DB, Router, User, 46000, 10, 200, 20);
    test::InsertUsage(*DB, Router, User, 46001, 11, 300, 30);
    Add(akLocal, "{eth}", "Ethernet");
    TAdapterItemEx* Item = Add(akSNMP, Config, "10.9.0.1 eth1");

    // One deletion removes the list item, the ADAPTER row and that router's USAGE rows. The local
    // adapter, its usage and the user stay.
    DeleteSource(List, Item, *DB);
    EXPECT_EQ(List.Count(), 1u);
    EXPECT_EQ(List[0]->Name, "{eth}");
    EXPECT_EQ(Count("SELECT GROUP_CONCAT(NAME) FROM ADAPTER"), "{eth}");
    EXPECT_EQ(Count("SELECT GROUP_CONCAT(DATA_IN) FROM USAGE"), "100") << "its usage went with it";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM USER"), "1");
    List.SaveToDB(*DB);  // the next flush does not bring it back
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADAPTER"), "1");
}

}  // namespace
}  // namespace kovalix
