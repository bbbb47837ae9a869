// Network selection over a fake adapter snapshot and resolver: when the watcher resolves and tells,
// what the known-network table stores, and the answer the main loop gets.
#include "core/net/net_selection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/main_queue.h"
#include "core/db.h"
#include "tests/core/net/fake_net_config.h"
#include "tests/test_util.h"
#include "tests/usage_fixture.h"

namespace kovalix {
namespace {

using test::Mac;
using test::TFakeAdapter;
using test::TFakeNet;
using test::V4;

class NetConfigMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue().Drain();
        MainQueue().OnException = [this](std::exception_ptr) { ++Errors; };
        Net.SetAnswers(V4(192, 168, 1, 1), {{true, Mac(1)}});
        Net.SetAnswers(V4(10, 0, 0, 1), {{true, Mac(2)}});
    }
    void TearDown() override {
        Monitor.reset();
        MainQueue().OnException = nullptr;
    }

    void Start() {
        Monitor = std::make_unique<TNetConfigMonitor>(Net.Links());
        Monitor->OnChange = TNotifyEvent::Of<&NetConfigMonitorTest::Changed>(this);
    }
    void Changed(TObject* Sender) {
        EXPECT_EQ(Sender, Monitor.get());
        ++Changes;
        if (ThrowOnce) {
            ThrowOnce = false;
            throw std::runtime_error("the subscriber failed");
        }
    }
    // Runs the UI side until Done holds (false after 10 s).
    static bool PumpUntil(const std::function<bool()>& Done) {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Done()) {
            if (std::chrono::steady_clock::now() > Deadline) return false;
            MainQueue().Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Lets the watcher take Count more snapshots, the UI side answering meanwhile.
    void PumpPasses(int Count) {
        const int Until = Net.Passes() + Count;
        ASSERT_TRUE(PumpUntil([&] { return Net.Passes() >= Until; }));
        MainQueue().Drain();
    }

    TFakeNet Net;
    std::unique_ptr<TNetConfigMonitor> Monitor;
    int Changes = 0, Errors = 0;
    bool ThrowOnce = false;
};

TEST_F(NetConfigMonitorTest, EachChangeGivesOneResolutionAndOneOnChangeAndNoChangeNone) {
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Changes == 1; }));
    EXPECT_EQ(Monitor->GetGatewayMACs(), std::vector<THWAddr>{Mac(1)});
    PumpPasses(5);
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Net.Resolves(), 1);

    // Any address, mask or gateway of any adapter counts.
    const std::vector<std::pair<const char*, std::function<void(TFakeAdapter&)>>> Changes_ = {
        {"IPv4 address", [](TFakeAdapter& A) { A.IPv4 = IPv4FromOctets(192, 168, 1, 21); }},
        {"mask", [](TFakeAdapter& A) { A.Mask = PrefixToIPv4Mask(16); }},
        {"IPv6 address", [](TFakeAdapter& A) { A.IPv6[15] = 2; }},
        {"gateway", [](TFakeAdapter& A) { A.Gateways = {V4(10, 0, 0, 1)}; }},
    };
    TFakeAdapter Adapter;
    int Expected = 1;
    for (const auto& [What, Change] : Changes_) {
        SCOPED_TRACE(What);
        Change(Adapter);
        Net.SetAdapters({TFakeAdapter(), Adapter});  // the second adapter changes
        ++Expected;
        ASSERT_TRUE(PumpUntil([&] { return Changes == Expected; }));
        PumpPasses(3);
        EXPECT_EQ(Changes, Expected);
        EXPECT_EQ(Net.Resolves(), 1 + 2 * (Expected - 1));  // both adapters' gateways, once
    }
    EXPECT_EQ(Monitor->GetGatewayMACs(), (std::vector<THWAddr>{Mac(1), Mac(2)}));
    EXPECT_EQ(Errors, 0);
}

TEST_F(NetConfigMonitorTest, AnUnresolvedOrZeroGatewayIsLeftOutAndRetriedUntilItResolves) {
    // No answer, then an incomplete entry (the zero address), then the gateway's address.
    Net.SetAnswers(V4(192, 168, 1, 1), {{false, ZeroHWAddr}, {true, ZeroHWAddr}, {true, Mac(1)}});
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Changes == 1; }));
    EXPECT_TRUE(Monitor->GetGatewayMACs().empty());
    ASSERT_TRUE(PumpUntil([&] { return Changes == 2; }));
    EXPECT_EQ(Monitor->GetGatewayMACs(), std::vector<THWAddr>{Mac(1)});
    EXPECT_EQ(Net.Resolves(), 3);  // no configuration change in between
    PumpPasses(5);
    EXPECT_EQ(Net.Resolves(), 3);  // resolved: no more retries
    EXPECT_EQ(Changes, 2);
}

TEST_F(NetConfigMonitorTest, ASubscriberThatThrowsIsReportedAndLaterChangesAreStillTold) {
    ThrowOnce = true;
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Changes == 1; }));
    EXPECT_EQ(Errors, 1);
    TFakeAdapter Moved;
    Moved.Gateways = {V4(10, 0, 0, 1)};
    Net.SetAdapters({Moved});
    ASSERT_TRUE(PumpUntil([&] { return Changes == 2; }));
    EXPECT_EQ(Monitor->GetGatewayMACs(), std::vector<THWAddr>{Mac(2)});
    EXPECT_EQ(Errors, 1);
}

TEST_F(NetConfigMonitorTest, DestroyingTheWatcherWhileItWaitsForTheUserInterfaceReturns) {
    Start();
    // Nobody drains: the watcher's first pass waits for its OnChange to run.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Net.Resolves() == 0 && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Net.Resolves(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Monitor.reset();
    EXPECT_EQ(MainQueue().Drain(), 0);  // its call went with it
    EXPECT_EQ(Changes, 0);
}

// ---- The known networks --------------------------------------------------------------------------------------------

class NetSelectionDictTest : public ::testing::Test {
protected:
    void SetUp() override {
        DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
        Clock.Moment = EncodeDate(2025, 6, 2) + EncodeTime(10, 0, 0, 0);
        SetClock(&Clock);
    }
    void TearDown() override { SetClock(nullptr); }

    TNetSelectionLinks Links() {
        return {[this] { return Gateways; }, [this]() -> TKovalixDB& { return *DB; }};
    }
    void ClearTable() {
        const auto Lock = DB->Guard();
        DB->Exec("DELETE FROM GATEWAY");
    }

    test::TTempDir Dir;
    std::unique_ptr<TKovalixDB> DB;
    test::TFakeClock Clock;
    std::vector<THWAddr> Gateways;
};

TEST_F(NetSelectionDictTest, ANewGatewayIsStoredDisabledAndUnnamedAndTheAnswerIsFalse) {
    TNetSelectionDict Dict(Links());
    EXPECT_FALSE(Dict.IsCurrentNetworkEnabled());  // no gateway yet: nothing added
    EXPECT_TRUE(DB->GetGatewayRows().empty());
    Gateways = {Mac(1)};
    EXPECT_FALSE(Dict.IsCurrentNetworkEnabled());
    const std::vector<TGatewayRow> Rows = DB->GetGatewayRows();
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].HWAddr, "001122334401");
    EXPECT_FALSE(Rows[0].Enabled);
    EXPECT_EQ(Rows[0].LastSeen, EncodeDate(2025, 6, 2));
    EXPECT_EQ(Rows[0].Name, "");
    Dict.Find(Mac(1))->Enabled = true;
    EXPECT_TRUE(Dict.IsCurrentNetworkEnabled());
}

TEST_F(NetSelectionDictTest, TheAnswerIsTrueWhenAnyCurrentGatewayIsAnEnabledNetwork) {
    TNetSelectionDict Dict(Links());
    Dict.Add({"Office", Mac(1), false, EncodeDate(2025, 6, 2)});
    Dict.Add({"Home", Mac(2), true, EncodeDate(2025, 6, 2)});
    const struct {
        std::vector<THWAddr> Gateways;
        bool Enabled;
    } Cases[] = {
        {{}, false},           {{Mac(1)}, false}, {{Mac(2)}, true}, {{Mac(1), Mac(2)}, true}, {{Mac(3), Mac(2)}, true},
        {{ZeroHWAddr}, false},
    };
    for (const auto& Case : Cases) {
        Gateways = Case.Gateways;
        EXPECT_EQ(Dict.IsCurrentNetworkEnabled(), Case.Enabled) << Case.Gateways.size();
    }
    EXPECT_EQ(Dict.Count(), 3u);  // Mac(3) joined, the zero address never
}

TEST_F(NetSelectionDictTest, LastSeenIsRewrittenOncePerDay) {
    TNetSelectionDict Dict(Links());
    Dict.Add({"Home", Mac(2), true, EncodeDate(2025, 6, 1)});
    Gateways = {Mac(2)};
    EXPECT_TRUE(Dict.IsCurrentNetworkEnabled());
    ASSERT_EQ(DB->GetGatewayRows().size(), 1u);
    EXPECT_EQ(DB->GetGatewayRows()[0].LastSeen, EncodeDate(2025, 6, 2));
    // The same day again writes nothing: a row removed behind its back stays away.
    ClearTable();
    Clock.Moment += 12.0 / 24;
    EXPECT_TRUE(Dict.IsCurrentNetworkEnabled());
    EXPECT_TRUE(DB->GetGatewayRows().empty());
    Clock.Moment += 3.0 / 24;  // 01:00 the next day
    EXPECT_TRUE(Dict.IsCurrentNetworkEnabled());
    ASSERT_EQ(DB->GetGatewayRows().size(), 1u);
    EXPECT_EQ(DB->GetGatewayRows()[0].LastSeen, EncodeDate(2025, 6, 3));
}

TEST_F(NetSelectionDictTest, SavedNetworksLoadBackAndRowsThatDoNotParseAreSkipped) {
    {
        TNetSelectionDict Dict(Links());
        Dict.Add({"Home", Mac(2), true, EncodeDate(2025, 6, 1)});
        Dict.Add({"Café ☕", Mac(1), false, EncodeDate(2025, 6, 2)});
        Dict.SaveToDB();
    }
    {
        const auto Lock = DB->Guard();
        DB->Exec("INSERT INTO GATEWAY (HWADDR, ENABLED, LAST_SEEN, NAME) VALUES ('not a MAC', 1, '2025-06-03', 'x')");
        DB->Exec(
            "INSERT INTO GATEWAY (HWADDR, ENABLED, LAST_SEEN, NAME) VALUES ('000000000000', 1, '2025-06-03', 'y')");
        DB->Exec("INSERT INTO GATEWAY (HWADDR, ENABLED, LAST_SEEN, NAME) VALUES ('AABBCCDDEEFF', 0, 'soon', NULL)");
    }
    TNetSelectionDict Loaded(Links());
    Loaded.Add({"gone at load", Mac(9), true, 0});
    Loaded.LoadFromDB();
    const std::vector<TNetSelectionItem*> Items = Loaded.Items();
    ASSERT_EQ(Items.size(), 3u);
    // The most recently seen first, as SQLite orders the stored texts: a day that does not read (a text
    // after every date) first, with day 0.
    EXPECT_EQ(Items[0]->HWAddr, (THWAddr{{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}}));
    EXPECT_EQ(Items[0]->LastSeen, 0);
    EXPECT_EQ(Items[0]->Name, "");
    EXPECT_EQ(Items[1]->HWAddr, Mac(1));
    EXPECT_EQ(Items[1]->Name, "Café ☕");
    EXPECT_FALSE(Items[1]->Enabled);
    EXPECT_EQ(Items[1]->LastSeen, EncodeDate(2025, 6, 2));
    EXPECT_EQ(Items[2]->HWAddr, Mac(2));
    EXPECT_TRUE(Items[2]->Enabled);
}

}  // namespace
}  // namespace kovalix
