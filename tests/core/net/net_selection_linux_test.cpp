// Network selection against the kernel's neighbour table: a gateway of the test's own network in a
// namespace, first answering no ARP, then answering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/main_queue.h"
#include "core/db.h"
#include "core/net/net_selection.h"
#include "core/net/ping.h"
#include "tests/core/net/netns.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

TEST(NetSelectionLinuxTest, AGatewayAnsweringNoArpGivesNoRowUntilItAnswersThenOneWithinTwoPasses) {
    test::TNetworkPair Network;
    if (const std::string Why = Network.Create(); !Why.empty()) GTEST_SKIP() << Why;
    ASSERT_TRUE(Network.Ip(true, "route add default via 192.0.2.2"));
    ASSERT_TRUE(Network.Ip(false, "link set " + Network.FarLink() + " arp off"));
    const THWAddr FarMAC = THWAddr::Parse(Network.FarHardwareAddress());
    ASSERT_NE(FarMAC, ZeroHWAddr);

    test::TTempDir Dir;
    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
    MainQueue().Drain();
    ASSERT_TRUE(Network.RunIn(true, [&] {
        std::atomic<int> Passes{0};
        TNetConfigLinks Links;
        Links.PeriodMs = 100;
        Links.CreateIfList = [&] {
            ++Passes;
            return TIfList::CreatePlatform();
        };
        TNetConfigMonitor Monitor(Links);  // the platform's resolver, in this namespace
        TNetSelectionDict Dict({[&] { return Monitor.GetGatewayMACs(); }, [&]() -> TKovalixDB& { return *DB; }});
        // The main loop's test once a second, shortened: after every pass.
        const auto RunPasses = [&](int Count) {
            const int Until = Passes + Count;
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (Passes < Until && std::chrono::steady_clock::now() < Deadline) {
                MainQueue().Drain();
                EXPECT_FALSE(Dict.IsCurrentNetworkEnabled());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            MainQueue().Drain();
            EXPECT_FALSE(Dict.IsCurrentNetworkEnabled());
        };
        RunPasses(2);
        EXPECT_TRUE(Monitor.GetGatewayMACs().empty());
        EXPECT_TRUE(DB->GetGatewayRows().empty());  // never a row "000000000000"

        ASSERT_TRUE(Network.Ip(false, "link set " + Network.FarLink() + " arp on"));
        RunPasses(2);
        EXPECT_EQ(Monitor.GetGatewayMACs(), std::vector<THWAddr>{FarMAC});
        const std::vector<TGatewayRow> Rows = DB->GetGatewayRows();
        ASSERT_EQ(Rows.size(), 1u);
        EXPECT_EQ(Rows[0].HWAddr, FarMAC.ToString());
        EXPECT_FALSE(Rows[0].Enabled);
    }));
}

}  // namespace
}  // namespace kovalix
