#include "core/net/adapters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lang.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;

TEST(CounterDiffTest, WrapsOnlyFromTheUpperHalfToBelowTheMiddle) {
    struct Case {
        uint32_t Old, New, Diff;
    };
    const Case Cases[] = {
        {100, 250, 150},
        {100, 100, 0},
        {4294967000u, 500, 796},                // wrapped
        {0xFFFFFFFFu, 0, 1},                    // wrapped by one
        {0x80000000u, 0, 0x80000000u},          // lowest old value that may wrap
        {3000000000u, 2147483646u, 3442450942u},  // highest new value that may wrap
        {3000000000u, 2147483647u, 0},          // new value too high: a restart
        {2000000000u, 1000, 0},                 // old value in the lower half: a restart
        {0x7FFFFFFFu, 5, 0},
    };
    for (const Case& C : Cases) EXPECT_EQ(CounterDiff(C.Old, C.New), C.Diff) << C.Old << " -> " << C.New;
}

struct TReading {
    uint32_t Octets, Packets;
    uint64_t Pushed;  // expected sample for this second
};

// Feeds one direction's readings; the other direction gets the same readings, so both are checked.
void ExpectSamples(const std::vector<TReading>& Readings) {
    auto Item = std::make_unique<TAdapterItem>();
    uint64_t Total = 0;
    for (const TReading& R : Readings) {
        Item->AddCounters(R.Octets, R.Octets, R.Packets, R.Packets);
        Total += R.Pushed;
    }
    const int32_t N = static_cast<int32_t>(Readings.size());
    ASSERT_EQ(Item->Download.Count, N);
    ASSERT_EQ(Item->Upload.Count, N);
    for (int32_t I = 0; I < N; ++I) {
        const uint64_t Expected = Readings[static_cast<std::size_t>(N - 1 - I)].Pushed;
        EXPECT_EQ(Item->Download.GetItem(static_cast<uint32_t>(I)), Expected) << "seconds ago " << I;
        EXPECT_EQ(Item->Upload.GetItem(static_cast<uint32_t>(I)), Expected) << "seconds ago " << I;
    }
    EXPECT_EQ(Item->PendingIn, Total);
    EXPECT_EQ(Item->SessionIn, Total);
    EXPECT_EQ(Item->PendingOut, Total);
    EXPECT_EQ(Item->SessionOut, Total);
}

TEST(AdapterItemTest, CountersBecomePerSecondSamples) {
    SCOPED_TRACE("steady traffic; the first reading is the base");
    ExpectSamples({{1000, 1, 0}, {1500, 2, 500}, {4000, 3, 2500}, {4000, 3, 0}});
}

TEST(AdapterItemTest, ZeroReadingsCountNothingAndTheNextGoodReadingIsANewBase) {
    ExpectSamples({{1000, 1, 0}, {1500, 2, 500}, {0, 0, 0}, {2000, 3, 0}, {2600, 4, 600}});
}

TEST(AdapterItemTest, APacketCounterThatFellMakesThatSecondCountNothing) {
    ExpectSamples({{1000, 10, 0}, {1500, 20, 500}, {2000, 5, 0}, {2600, 6, 600}});
    SCOPED_TRACE("a 32-bit packet wrap counts as a fall too");
    ExpectSamples({{1000, 0xFFFFFFFFu, 0}, {1500, 3, 0}, {1800, 4, 300}});
}

TEST(AdapterItemTest, ByteCounterWrapAndRestartFollowTheDifferenceRule) {
    ExpectSamples({{4294967000u, 1, 0}, {500, 2, 796}});
    ExpectSamples({{2000000000u, 1, 0}, {1000, 2, 0}, {1100, 3, 100}});
    ExpectSamples({{3000000000u, 1, 0}, {2147483647u, 2, 0}});
}

TEST(AdapterItemTest, DirectionsAreCountedIndependently) {
    TAdapterItem Item;
    Item.AddCounters(100, 200, 1, 1);
    Item.AddCounters(150, 0, 2, 1);  // upload reading failed
    Item.AddCounters(170, 230, 3, 2);
    EXPECT_EQ(Item.SessionIn, 70u);
    EXPECT_EQ(Item.SessionOut, 0u);
    EXPECT_EQ(Item.Upload.Count, 3);
}

// A polling device that polls nothing: the test sets its counters, its text and its failure.
class TFakeDevice : public TRemoteDevice {
public:
    static inline std::atomic<int> Alive{0};
    static inline std::vector<std::string>* ConfigsSet = nullptr;
    std::string Config;
    bool RejectConfig = false;
    std::atomic<int> Resets{0};

    TFakeDevice() { ++Alive; }
    ~TFakeDevice() override {
        Shutdown();
        --Alive;
    }
    void SetConfig(const std::string& Text) override {
        if (RejectConfig) throw Exception("invalid configuration");
        Config = Text;
        if (ConfigsSet) ConfigsSet->push_back(Text);
    }
    std::string GetConfig() override { return Config; }
    void ResetCounters() override {
        ++Resets;
        TRemoteDevice::ResetCounters();
    }
    void Set(uint32_t InB, uint32_t OutB, uint32_t InP, uint32_t OutP) {
        SetByteCounters(InB, OutB);
        SetPacketCounters(InP, OutP);
    }

protected:
    void Poll() override {}
};

class TFakeNameStore : public TAdapterNameStore {
public:
    std::vector<std::string> Taken;  // names of other rows
    std::vector<std::pair<std::string, std::string>> Calls;
    bool Broken = false;

    void RenameAdapter(const std::string& OldName, const std::string& NewName) override {
        Calls.emplace_back(OldName, NewName);
        if (Broken) throw Exception("SQLITE_BUSY: database is locked");
        for (const std::string& T : Taken)
            if (T == NewName) throw EAdapterNameTaken("SQLITE_CONSTRAINT: UNIQUE constraint failed: ADAPTER.NAME");
    }
};

class RemoteAdapterItemTest : public ::testing::Test {
protected:
    int FactoryCalls = 0;
    bool RejectConfig = false;
    TFakeNameStore Store;
    std::vector<std::string> Configs;

    void SetUp() override {
        TFakeDevice::ConfigsSet = &Configs;
        TAdapterItem::SetDeviceFactory([this](uint8_t Kind) -> std::unique_ptr<TRemoteDevice> {
            ++FactoryCalls;
            if (Kind < akSNMP || Kind > akProcess) return nullptr;
            auto Device = std::make_unique<TFakeDevice>();
            Device->RejectConfig = RejectConfig;
            return Device;
        });
        TAdapterItem::SetNameStore(&Store);
    }
    void TearDown() override {
        TAdapterItem::SetDeviceFactory(nullptr);
        TAdapterItem::SetNameStore(nullptr);
        TFakeDevice::ConfigsSet = nullptr;
        EXPECT_EQ(TFakeDevice::Alive, 0);
    }

    static std::unique_ptr<TAdapterItem> MakeItem(uint8_t Kind, const std::string& Name) {
        auto Item = std::make_unique<TAdapterItem>();
        Item->Kind = Kind;
        Item->Name = Name;
        Item->Description = "Router";
        return Item;
    }
    static TFakeDevice& DeviceOf(TAdapterItem& Item) { return *static_cast<TFakeDevice*>(Item.Device()); }
};

TEST_F(RemoteAdapterItemTest, ActivatingTwiceMakesOneConfiguredRunningDevice) {
    auto Item = MakeItem(akSNMP, R"({"wanifname":"eth0","target":"192.0.2.1","version":2,"community":"x"})");
    Item->SetActive(true);
    Item->SetActive(true);
    EXPECT_EQ(FactoryCalls, 1);
    ASSERT_NE(Item->Device(), nullptr);
    EXPECT_TRUE(Item->Device()->Started());
    EXPECT_EQ(Configs, std::vector<std::string>{Item->Name});
    Item->SetActive(false);
    EXPECT_EQ(Item->Device(), nullptr);
    EXPECT_EQ(TFakeDevice::Alive, 0);
}

TEST_F(RemoteAdapterItemTest, LocalAdaptersNeverGetADevice) {
    auto Item = MakeItem(akLocal, "{0E8C2A2C-0000-0000-0000-000000000001}");
    Item->SetActive(true);
    EXPECT_TRUE(Item->Active());
    Item->SetActive(false);
    EXPECT_FALSE(Item->Active());
    EXPECT_EQ(FactoryCalls, 0);
    EXPECT_FALSE(Item->GetDeviceStatus());
}

TEST_F(RemoteAdapterItemTest, AnActivationThatFailsLeavesTheItemInactiveWithoutADevice) {
    RejectConfig = true;
    auto Item = MakeItem(akUPnP, "not json");
    EXPECT_THROW(Item->SetActive(true), Exception);
    EXPECT_FALSE(Item->Active());
    EXPECT_EQ(Item->Device(), nullptr);
    EXPECT_FALSE(Item->GetDeviceStatus());
    EXPECT_NO_THROW(Item->UpdateFromDevice());
}

TEST_F(RemoteAdapterItemTest, UpdateFromDeviceSamplesTheDeviceCountersAndStatus) {
    auto Item = MakeItem(akProcess, ProcessAdapterName);
    Item->SetActive(true);
    TFakeDevice& Device = DeviceOf(*Item);
    Device.Config = ProcessAdapterName;
    Device.Set(1000, 2000, 0, 0);
    Item->UpdateFromDevice();
    Device.Set(1300, 2500, 0, 0);
    Item->UpdateFromDevice();
    EXPECT_EQ(Item->Download.GetItem(0), 300u);
    EXPECT_EQ(Item->Upload.GetItem(0), 500u);
    EXPECT_FALSE(Item->GetDeviceStatus());
    EXPECT_TRUE(Store.Calls.empty());
}

TEST_F(RemoteAdapterItemTest, ResetOfAnActiveSourceZeroesItsDeviceCountersWithoutAFalseJump) {
    auto Item = MakeItem(akSNMP, "{}");
    Item->SetActive(true);
    TFakeDevice& Device = DeviceOf(*Item);
    Device.Config = "{}";
    Device.Set(5000, 5000, 10, 10);
    Item->UpdateFromDevice();
    Device.Set(6000, 6000, 11, 11);
    Item->UpdateFromDevice();
    Item->SetUnsavedTraffic(7, 8);
    EXPECT_EQ(Item->PendingIn, 7u);

    Item->Reset();
    EXPECT_EQ(Device.Resets, 1);
    EXPECT_EQ(Device.InBytes(), 0u);
    EXPECT_EQ(Item->PendingIn + Item->PendingOut + Item->SessionIn + Item->SessionOut, 0u);
    EXPECT_EQ(Item->Download.Count, 0);
    EXPECT_EQ(Item->LastInPackets, 0u);

    Device.Set(200, 300, 1, 1);  // the router's counters start afresh
    Item->UpdateFromDevice();
    Device.Set(250, 300, 2, 2);
    Item->UpdateFromDevice();
    EXPECT_EQ(Item->SessionIn, 50u);
    EXPECT_EQ(Item->SessionOut, 0u);
    Item->ClearUnsaved();
    EXPECT_EQ(Item->PendingIn, 0u);
}

TEST_F(RemoteAdapterItemTest, ANewDeviceTextRenamesTheRow) {
    auto Item = MakeItem(akUPnP, R"({"udn":"uuid:old","name":"Gateway"})");
    Item->SetActive(true);
    DeviceOf(*Item).Config = R"({"udn":"uuid:new","name":"Gateway"})";
    Item->UpdateFromDevice();
    ASSERT_EQ(Store.Calls.size(), 1u);
    EXPECT_EQ(Store.Calls[0].first, R"({"udn":"uuid:old","name":"Gateway"})");
    EXPECT_EQ(Item->Name, R"({"udn":"uuid:new","name":"Gateway"})");
    Item->UpdateFromDevice();
    EXPECT_EQ(Store.Calls.size(), 1u);
}

TEST_F(RemoteAdapterItemTest, ATextThatAnotherRowHoldsIsReportedOnceAndNotRetried) {
    auto Item = MakeItem(akUPnP, R"({"udn":"uuid:a","name":"A"})");
    auto Other = MakeItem(akLocal, "{LOCAL}");
    Item->SetActive(true);
    Other->SetActive(true);
    Store.Taken = {R"({"udn":"uuid:b","name":"B"})"};
    DeviceOf(*Item).Config = Store.Taken[0];

    int Errors = 0;
    for (int Second = 0; Second < 5; ++Second) {
        try {
            Item->UpdateFromDevice();
        } catch (const EAdapterNameTaken&) {
            ++Errors;
        }
        Other->AddCounters(1000 + 10 * static_cast<uint32_t>(Second), 1, 1, 1);
    }
    EXPECT_EQ(Errors, 1);
    EXPECT_EQ(Store.Calls.size(), 1u);
    EXPECT_EQ(Item->Name, R"({"udn":"uuid:a","name":"A"})");
    EXPECT_EQ(Item->Download.Count, 5);  // the source kept sampling
    EXPECT_EQ(Other->SessionIn, 40u);

    DeviceOf(*Item).Config = R"({"udn":"uuid:c","name":"C"})";  // a different text is tried
    EXPECT_NO_THROW(Item->UpdateFromDevice());
    EXPECT_EQ(Item->Name, R"({"udn":"uuid:c","name":"C"})");
}

TEST_F(RemoteAdapterItemTest, AnyOtherRenameFailureKeepsTheNameAndIsRetried) {
    auto Item = MakeItem(akUPnP, "old");
    Item->SetActive(true);
    DeviceOf(*Item).Config = "new";
    Store.Broken = true;
    EXPECT_THROW(Item->UpdateFromDevice(), Exception);
    EXPECT_THROW(Item->UpdateFromDevice(), Exception);
    EXPECT_EQ(Item->Name, "old");
    Store.Broken = false;
    Item->UpdateFromDevice();
    EXPECT_EQ(Item->Name, "new");
}

TEST_F(RemoteAdapterItemTest, DestroyingAnActiveItemStopsItsPollingThreadPromptly) {
    auto Item = MakeItem(akSNMP, "{}");
    Item->SetActive(true);
    std::this_thread::sleep_for(20ms);  // the device is waiting out its second
    const auto Start = std::chrono::steady_clock::now();
    Item.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 500ms);
}

TEST(AdapterItemTest, DisplayNameOfTheApplicationsSourceFollowsTheLanguage) {
    struct TRestoreLanguage {
        ~TRestoreLanguage() {
            Language().LoadBuiltIn();
            Language().SetLanguage("English");
        }
    } Restore;
    TAdapterItem Apps, Local;
    Apps.Kind = akProcess;
    Apps.Description = "stored";
    Local.Description = "Ethernet";
    EXPECT_EQ(Apps.GetDisplayName(), "Applications");
    Language().Parse("[German]\r\nApplications = Anwendungen\r\nEthernet = Netzwerk\r\n");
    Language().SetLanguage("German");
    EXPECT_EQ(Apps.GetDisplayName(), "Anwendungen");
    EXPECT_EQ(Local.GetDisplayName(), "Ethernet");
}

TEST(AdapterItemTest, GetHistoryExportsBothDirections) {
    auto Item = std::make_unique<TAdapterItem>();
    Item->AddCounters(10, 10, 1, 1);
    Item->AddCounters(15, 19, 2, 2);
    auto Down = std::make_unique<TExportedHistory>();
    auto Up = std::make_unique<TExportedHistory>();
    Item->GetHistory(*Down, *Up);
    EXPECT_EQ((*Down)[0], 5u);
    EXPECT_EQ((*Up)[0], 9u);
    EXPECT_EQ((*Down)[3600], (2ull << 32) | 2u);
}

}  // namespace
}  // namespace kovalix
