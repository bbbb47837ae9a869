// The router dialog without a window: the proposed address from a fixture adapter table, the interface
// list through a fake SNMP reader (the version retry, natural order, the kept selection), the reload
// count after typing, the gateways of a filled discovery table, the OK checks and the description; the
// worker that asks the router, over a gated fake reader.
#include "windows/router_select_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/main_queue.h"
#include "base/thread.h"
#include "core/lang.h"
#include "core/net/adapters.h"
#include "core/net/net_util.h"
#include "tests/shell/adapter_table_fixture.h"

namespace kovalix {
namespace {

TIPAddr V6Gateway() {
    TIPAddr Addr;
    TIPAddr::TryParse("fe80::1", Addr);
    return Addr;
}

TEST(RouterSelectRulesTest, TheProposalIsTheFirstIPv4GatewaySkippingIPv6Ones) {
    test::TFixtureIfList Table({test::Adapter("{v6}", "IPv6 only", false), test::Adapter("{lan}", "LAN", false),
                                test::Adapter("{wan}", "WAN", false)});
    // With no gateway on any adapter, the proposal is an empty string.
    EXPECT_EQ(ProposedRouterAddress(Table), "") << "no gateway at all";
    Table[0].Gateways = {V6Gateway()};
    Table[1].Gateways = {V6Gateway(), TIPAddr::FromIPv4(IPv4FromOctets(192, 168, 0, 1)),
                         TIPAddr::FromIPv4(IPv4FromOctets(192, 168, 0, 2))};
    Table[2].Gateways = {TIPAddr::FromIPv4(IPv4FromOctets(10, 0, 0, 1))};
    EXPECT_EQ(ProposedRouterAddress(Table), "192.168.0.1");
}

// A router answering one version only, with its interfaces in table order.
struct TFakeRouter {
    // Only a request whose version equals this one succeeds. Setting it to 0 makes the router
    // answer no version at all.
    int32_t AnswersVersion = 2;
    std::vector<std::string> Interfaces{"eth10", "eth2", "lo", "eth1"};
    // Every version asked, in call order, so the tests can check how many tries were made and
    // which ones.
    std::vector<int32_t> Asked;

    TSnmpInterfaceReader Reader() {
        return [this](TCommInfo& Comm, std::vector<std::string>& Names) {
            Asked.push_back(Comm.Version);
            // This is written before the version check, so a failing read also changes the record
            // it was given. The test at 82 checks that such a change does not come back to the
            // caller.
            Comm.RequestID = 7;  // the client's working state moves on
            if (Comm.Version != AnswersVersion) return false;
            Names = Interfaces;
            return true;
        };
    }
};

// Traced: the record starts at v1, the reader refuses it, and ReadSnmpInterfaces asks again with
// v2, which answers. The table order eth10, eth2, lo, eth1 comes back as eth1, eth2, eth10, lo.
// Digit runs compare as numbers, so eth2 sorts before eth10.
TEST(RouterSelectRulesTest, AV1FailureThenAV2SuccessKeepsVersion2AndSortsNaturally) {
    TFakeRouter Router;
    TCommInfo Comm;  // version 1 by default
    std::vector<std::string> Names{"before"};
    ASSERT_TRUE(ReadSnmpInterfaces(Comm, Router.Reader(), Names));
    EXPECT_EQ(Router.Asked, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Comm.Version, 2) << "the record takes the version that answered";
    EXPECT_EQ(Names, (std::vector<std::string>{"eth1", "eth2", "eth10", "lo"}));

    // v2 answering v2: one question. v3 failing: no retry, nothing changes.
    Router.Asked.clear();
    // The record now holds version 2, so the second read asks once with no retry.
    ASSERT_TRUE(ReadSnmpInterfaces(Comm, Router.Reader(), Names));
    EXPECT_EQ(Router.Asked, (std::vector<int32_t>{2}));
    Router.Asked.clear();
    // A v3 record is asked once. The reader writes 7 into its RequestID, yet the test expects 0
    // afterwards.
    TCommInfo V3;
    V3.Version = 3;
    EXPECT_FALSE(ReadSnmpInterfaces(V3, Router.Reader(), Names));
    EXPECT_EQ(Router.Asked, (std::vector<int32_t>{3}));
    EXPECT_EQ(V3.RequestID, 0) << "a failure leaves the record as it was";
    EXPECT_EQ(Names.size(), 4u) << "and the list too";

    // A silent router: v1 then v2 both fail, the v1 record stays v1.
    Router.AnswersVersion = 0;
    // Both v1 and the v2 retry fail here, and the version written back stays 1.
    TCommInfo V1;
    EXPECT_FALSE(ReadSnmpInterfaces(V1, Router.Reader(), Names));
    EXPECT_EQ(V1.Version, 1);
}

// The remembered name must match exactly: "PPP0" does not find "ppp0". An unknown or empty name
// falls back to index 0, and an empty list gives -1.
TEST(RouterSelectRulesTest, TheRememberedInterfaceIsKeptElseTheFirst) {
    const std::vector<std::string> Names{"eth1", "eth2", "ppp0"};
    for (const auto& [Remembered, Index] :
         std::vector<std::tuple<std::string, int>>{{"ppp0", 2}, {"eth1", 0}, {"wlan0", 0}, {"", 0}, {"PPP0", 0}})
        EXPECT_EQ(InterfaceIndexAfterReload(Names, Remembered), Index) << Remembered;
    EXPECT_EQ(InterfaceIndexAfterReload({}, "eth1"), -1);
}

// Traced: Restart, a tick gives false, Restart again, a tick gives false, the next tick gives
// true. The load fires on the second tick after the last Restart, and then the countdown stays
// idle with a count of 0.
TEST(RouterSelectRulesTest, TheCountdownLoadsOnceOneToTwoTicksAfterTheLastChange) {
    TRefreshCountdown Countdown;
    EXPECT_FALSE(Countdown.Tick()) << "idle";
    Countdown.Restart();
    EXPECT_FALSE(Countdown.Tick());
    Countdown.Restart();  // another key before the count ran out
    EXPECT_FALSE(Countdown.Tick());
    EXPECT_TRUE(Countdown.Tick());
    for (int I = 0; I < 5; ++I) EXPECT_FALSE(Countdown.Tick()) << "loads once";
    EXPECT_EQ(Countdown.Count(), 0);
}

TEST(RouterSelectRulesTest, GatewaysAndTheirWanServicesComeFromEveryDescribedGateway) {
    TUPnPDiscovery::TUPnPServiceRoot Root;
    // An empty root yields no choices.
    EXPECT_TRUE(ListGateways(Root).empty());
    const auto Service = [](const char* Id, const char* Name) {
        TUPnPServiceItem Item;
        Item.ServiceId = Id;
        Item.FriendlyName = Name;
        return Item;
    };
    // uuid:a appears in both lists. The test expects three choices for the three items, so a
    // device listed twice is not merged.
    auto First = std::make_unique<TUPnPServiceList>("http://192.168.1.1:5000/rootDesc.xml");
    First->Items["uuid:a"] = Service("urn:upnp-org:serviceId:WANCommonIFC1", "Home gateway");
    auto Second = std::make_unique<TUPnPServiceList>("http://192.168.2.1:5000/rootDesc.xml");
    Second->Items["uuid:b"] = Service("WANCommonIFC", "Lab gateway");
    Second->Items["uuid:a"] = Service("urn:x:serviceId:WANCommonIFC2", "Home gateway");
    Root.Lists["usn:1"] = std::move(First);
    Root.Lists["usn:2"] = std::move(Second);

    const std::vector<TGatewayChoice> Choices = ListGateways(Root);
    ASSERT_EQ(Choices.size(), 3u);
    EXPECT_EQ(Choices[0].UDN, "uuid:a");
    EXPECT_EQ(Choices[0].FriendlyName, "Home gateway");
    EXPECT_EQ(Choices[2].UDN, "uuid:b");
    EXPECT_EQ(Choices[2].FriendlyName, "Lab gateway");
    // Only the text after the last colon of a service id is kept, and an id with no colon stays
    // whole. A UDN gathers its services from every list it appears in.
    EXPECT_EQ(ListGatewayInterfaces(Root, "uuid:a"), (std::vector<std::string>{"WANCommonIFC1", "WANCommonIFC2"}));
    EXPECT_EQ(ListGatewayInterfaces(Root, "uuid:b"), (std::vector<std::string>{"WANCommonIFC"}));
    EXPECT_TRUE(ListGatewayInterfaces(Root, "uuid:none").empty());
    // The lock was let go each time.
    EXPECT_TRUE(Root.TryLock());
    Root.Unlock();
}

TEST(RouterSelectRulesTest, OkIsRefusedWithTheProtocolsMessageWhileAListIsEmpty) {
    const std::string Tail =
        ". Probably your router does not support the %s protocol, which is required for this feature.";
    // Builds the expected text by putting the protocol name where "%s" stands in the shared tail.
    const auto Message = [&](const std::string& First, const std::string& Protocol) {
        std::string Text = First + Tail;
        Text.replace(Text.find("%s"), 2, Protocol);
        return Text;
    };
    struct TCase {
        uint8_t Kind;
        int Snmp, Gateways, Wan;
        std::string Expected;
    };
    // Only the lists of the chosen kind matter: SNMP with two interfaces passes though both UPnP
    // counts are 0. For UPnP the gateway count is checked before the WAN count. akLocal is never
    // refused.
    for (const TCase& C : std::vector<TCase>{
             {akSNMP, 0, 1, 1, Message("Router interface cannot be empty", "SNMP")},
             {akSNMP, 2, 0, 0, ""},
             {akUPnP, 0, 0, 0, Message("Gateway name cannot be empty", "UPnP")},
             {akUPnP, 0, 1, 0, Message("Gateway WAN interface cannot be empty", "UPnP")},
             {akUPnP, 0, 1, 1, ""},
             {akLocal, 0, 0, 0, ""},
         })
        EXPECT_EQ(RouterChoiceProblem(C.Kind, "192.168.1.1", C.Snmp, C.Gateways, C.Wan), C.Expected)
            << int(C.Kind) << " " << C.Snmp << C.Gateways << C.Wan;
}

// Dotted IPv4 and IPv6 literals are accepted. Half-typed text, out-of-range octets, host names and
// empty text are refused. With two interfaces, an SNMP choice is refused exactly when the address
// is.
TEST(RouterSelectRulesTest, OnlyAnIPAddressIsAskedForAndOkRefusesAnyOtherText) {
    for (const auto& [Text, Address] : std::vector<std::pair<std::string, bool>>{
             {"192.168.1.1", true},
             {"10.0.0.254", true},
             {"fe80::1", true},
             {"999.999.999.999", false},
             {"192.168.1.", false},  // half typed
             {"192.168.1.256", false},
             {"router.lan", false},  // a name would go to the resolver
             {"", false},
         }) {
        EXPECT_EQ(IsRouterAddress(Text), Address) << Text;
        EXPECT_EQ(RouterChoiceProblem(akSNMP, Text, 2, 0, 0).empty(), Address) << Text;
    }
    // With the interface list filled, the address is the only problem left.
    EXPECT_EQ(RouterChoiceProblem(akSNMP, "999.999.999.999", 2, 0, 0), "Invalid IP address");
    EXPECT_EQ(RouterChoiceProblem(akUPnP, "999.999.999.999", 0, 1, 1), "") << "the address belongs to SNMP";
}

// A router whose reads wait at a gate the test opens, each read recorded with its address and version.
class TGatedRouter {
public:
    // Each read records "host vN" under the lock, signals that it has begun, and then blocks at
    // the gate. The returned names include the host, so a result shows which request produced it.
    TSnmpInterfaceReader Reader() {
        return [this](TCommInfo& Comm, std::vector<std::string>& Names) {
            {
                const std::lock_guard<std::mutex> Guard(FLock);
                FAsked.push_back(Comm.Host + " v" + std::to_string(Comm.Version));
            }
            FEntered.SetEvent();
            FGate.WaitFor(INFINITE_WAIT);
            if (Comm.Version != 2) return false;
            Names = {"eth10", "eth2", Comm.Host};
            return true;
        };
    }
    // Waits until a read has begun; false after ten seconds (a hang, not a verdict on speed).
    bool Entered() { return FEntered.WaitFor(10000) == TWaitResult::wrSignaled; }
    void Open() { FGate.SetEvent(); }
    std::vector<std::string> Asked() {
        const std::lock_guard<std::mutex> Guard(FLock);
        return FAsked;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FAsked;
    TEvent FEntered{false, false}, FGate{true, false};
};

// Drains the main queue until Done, for at most ten seconds.
bool DrainUntil(const std::function<bool()>& Done) {
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Limit) return false;
        // The probe's results reach the callback only through the main queue, so they appear only
        // while it is drained.
        MainQueue().Drain();
        // A short sleep keeps the loop from spinning while the worker still runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Only the host is set, so the version keeps its default of 1, which starts the v1-then-v2 retry.
TCommInfo Record(const std::string& Host) {
    TCommInfo Comm;
    Comm.Host = Host;
    return Comm;
}

TEST(SnmpInterfaceProbeTest, OnlyTheLatestRequestIsAnsweredAndOneWaitingBehindARead) {
    TGatedRouter Router;
    std::vector<TSnmpInterfaceProbe::TResult> Results;
    TSnmpInterfaceProbe Probe(Router.Reader(), [&](TSnmpInterfaceProbe::TResult R) { Results.push_back(R); });
    EXPECT_FALSE(Probe.Busy());
    Probe.Request(Record("10.0.0.1"));
    ASSERT_TRUE(Router.Entered());
    EXPECT_TRUE(Probe.Busy());
    Probe.Request(Record("10.0.0.2"));  // waits behind the read, then is replaced
    Probe.Request(Record("10.0.0.3"));
    Router.Open();
    ASSERT_TRUE(DrainUntil([&] { return !Probe.Busy(); }));
    EXPECT_EQ(Router.Asked(), (std::vector<std::string>{"10.0.0.1 v1", "10.0.0.1 v2", "10.0.0.3 v1", "10.0.0.3 v2"}));
    ASSERT_EQ(Results.size(), 1u) << "the first address's answer came after the address changed";
    EXPECT_TRUE(Results[0].Found);
    EXPECT_EQ(Results[0].Comm.Host, "10.0.0.3");
    EXPECT_EQ(Results[0].Comm.Version, 2) << "the record that answered";
    EXPECT_EQ(Results[0].Names, (std::vector<std::string>{"10.0.0.3", "eth2", "eth10"}));
}

// Forget clears Busy at once, even while the read is still blocked. The only result delivered is
// the later v3 failure, with its record unchanged.
TEST(SnmpInterfaceProbeTest, AForgottenAnswerIsDroppedAndAFailureIsDelivered) {
    TGatedRouter Router;
    std::vector<TSnmpInterfaceProbe::TResult> Results;
    TSnmpInterfaceProbe Probe(Router.Reader(), [&](TSnmpInterfaceProbe::TResult R) { Results.push_back(R); });
    Probe.Request(Record("10.0.0.1"));
    ASSERT_TRUE(Router.Entered());
    Probe.Forget();
    EXPECT_FALSE(Probe.Busy());
    Router.Open();
    // The queue runs in order: the forgotten answer would come before this one.
    TCommInfo V3 = Record("10.0.0.4");
    V3.Version = 3;
    Probe.Request(V3);
    ASSERT_TRUE(DrainUntil([&] { return !Probe.Busy(); }));
    ASSERT_EQ(Results.size(), 1u);
    EXPECT_FALSE(Results[0].Found);
    EXPECT_EQ(Results[0].Comm.Host, "10.0.0.4");
    EXPECT_EQ(Results[0].Comm.Version, 3) << "no retry from v3, the record as it was";
}

// The probe is destroyed while its read sits at the gate. The destructor must wait for that read
// and must not deliver its answer.
TEST(SnmpInterfaceProbeTest, DestroyingTheProbeWaitsForTheReadAndDropsItsAnswer) {
    TGatedRouter Router;
    int Delivered = 0;
    auto Probe =
        std::make_unique<TSnmpInterfaceProbe>(Router.Reader(), [&](TSnmpInterfaceProbe::TResult) { ++Delivered; });
    Probe->Request(Record("10.0.0.1"));
    ASSERT_TRUE(Router.Entered());
    // reset blocks this thread until the read returns, so the gate has to be opened from another
    // thread.
    std::thread Opener([&] { Router.Open(); });
    Probe.reset();
    Opener.join();
    // Draining after destruction shows that no answer was left queued for the callback.
    MainQueue().Drain();
    EXPECT_EQ(Delivered, 0);
}

// SNMP and UPnP describe the target and interface joined by a space. The other kinds give an empty
// description whatever they are passed.
TEST(RouterSelectRulesTest, TheDescriptionIsTheTargetAndItsInterface) {
    EXPECT_EQ(RouterDescription(akSNMP, "192.168.1.1", "ppp0"), "192.168.1.1 ppp0");
    EXPECT_EQ(RouterDescription(akUPnP, "Home gateway", "WANCommonIFC1"), "Home gateway WANCommonIFC1");
    EXPECT_EQ(RouterDescription(akLocal, "192.168.1.1", "ppp0"), "");
    EXPECT_EQ(RouterDescription(akProcess, "a", "b"), "");
}

}  // namespace
}  // namespace kovalix
