// Discovery on real networks: the test builds namespaces joined by veth pairs and plays the gateway there,
// first with a responder and web server of its own (so it can misbehave), then with the real miniupnpd.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/net/upnp.h"
#include "tests/core/net/fake_http.h"
#include "tests/core/net/netns.h"
#include "tests/core/net/upnp_fixture.h"

extern char** environ;

namespace kovalix {
namespace {

using namespace std::chrono_literals;
using test::TFakeHttpServer;
using test::THttpRoute;
using test::TNetworkPair;

// Waits up to Limit for Condition; the limits are generous, only a hang makes a test fail on them.
bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Limit = 120s) {
    const auto End = std::chrono::steady_clock::now() + Limit;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > End) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Runs Body on a thread inside the named namespace; threads Body starts stay there.
bool RunInNamespace(const std::string& Name, const std::function<void()>& Body) {
    bool Entered = false;
    std::thread Worker([&] {
        const int Fd = open(("/var/run/netns/" + Name).c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0) return;
        Entered = setns(Fd, CLONE_NEWNET) == 0;
        close(Fd);
        if (Entered) Body();
    });
    Worker.join();
    return Entered;
}

bool Shell(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()) == 0; }

// A fake SSDP responder: joins the group on one address and answers every M-SEARCH with its datagrams,
// unicast to the searcher, from its own address.
class TSsdpResponder {
public:
    ~TSsdpResponder() { Stop(); }

    bool Start(const char* Addr) {
        FSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        const int One = 1;
        setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
        sockaddr_in Local{};
        Local.sin_family = AF_INET;
        Local.sin_port = htons(1900);
        ip_mreq Join{};
        inet_pton(AF_INET, "239.255.255.250", &Join.imr_multiaddr);
        inet_pton(AF_INET, Addr, &Join.imr_interface);
        if (bind(FSocket, reinterpret_cast<sockaddr*>(&Local), sizeof Local) != 0 ||
            setsockopt(FSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &Join, sizeof Join) != 0)
            return false;
        FThread = std::thread([this] { Serve(); });
        return true;
    }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FSocket >= 0) close(FSocket);
        FSocket = -1;
    }
    void SetReplies(std::vector<std::string> Replies) {
        std::lock_guard<std::mutex> Guard(FLock);
        FReplies = std::move(Replies);
    }
    std::vector<std::string> Searches() const {
        std::lock_guard<std::mutex> Guard(FLock);
        return FSearches;
    }
    std::string LastSearcher() const {
        std::lock_guard<std::mutex> Guard(FLock);
        return FSearcher;
    }

private:
    void Serve() {
        while (!FStop) {
            if (!test::WaitReadable(FSocket, 50)) continue;
            char Buffer[2048];
            sockaddr_in From{};
            socklen_t Size = sizeof From;
            const ssize_t Read = recvfrom(FSocket, Buffer, sizeof Buffer, 0, reinterpret_cast<sockaddr*>(&From), &Size);
            if (Read <= 0) continue;
            std::vector<std::string> Replies;
            {
                std::lock_guard<std::mutex> Guard(FLock);
                FSearches.emplace_back(Buffer, static_cast<std::size_t>(Read));
                char Text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &From.sin_addr, Text, sizeof Text);
                FSearcher = Text;
                Replies = FReplies;
            }
            for (const std::string& Reply : Replies)
                sendto(FSocket, Reply.data(), Reply.size(), 0, reinterpret_cast<sockaddr*>(&From), Size);
        }
    }

    int FSocket = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    mutable std::mutex FLock;
    std::vector<std::string> FReplies;
    std::vector<std::string> FSearches;
    std::string FSearcher;
};

std::string SsdpReply(const std::string& Usn, const std::string& Location) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
           "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
           "USN: " +
           Usn + "\r\nEXT:\r\nSERVER: Test/1.0 UPnP/1.1\r\nLOCATION: " + Location + "\r\n\r\n";
}

// A copy of one gateway's entry, or found = false.
struct TEntry {
    bool Found = false;
    TDateTime TimeStamp = 0;
    std::vector<std::pair<std::string, TUPnPServiceItem>> Items;
};

TEntry Lookup(TUPnPDiscovery& Discovery, const std::string& Usn) {
    TEntry Entry;
    const TUPnPDiscovery::TUPnPServiceRoot::TGuard Guard(Discovery.Root());
    const auto It = Discovery.Root().Lists.find(Usn);
    if (It == Discovery.Root().Lists.end()) return Entry;
    Entry.Found = true;
    Entry.TimeStamp = It->second->TimeStamp;
    for (const auto& Item : It->second->Items) Entry.Items.emplace_back(Item);
    return Entry;
}

// A clock the test moves; ticks stay real so waits still work.
class TTestClock : public TClock {
public:
    TDateTime Now() const override { return FNow.load(); }
    uint64_t TickCountMs() const override {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void Set(TDateTime Value) { FNow = Value; }

private:
    std::atomic<TDateTime> FNow{46000.5};
};

class UPnPDiscoveryOnLan : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string Why = Network.Create();
        if (!Why.empty()) GTEST_SKIP() << Why;
        // A second address of the far side: another LAN host that the gateway may point us at.
        ASSERT_TRUE(Network.Ip(false, "addr add 192.0.2.3/24 dev kvxf" + std::to_string(getpid())));
        ASSERT_TRUE(Network.RunIn(false, [&] {
            GatewayPort = Gateway.Start(TNetworkPair::FarIPv4);
            SilentPort = Silent.Start(TNetworkPair::FarIPv4);
            OtherPort = Other.Start("192.0.2.3");
            Responding = Responder.Start(TNetworkPair::FarIPv4);
        }));
        ASSERT_TRUE(GatewayPort && SilentPort && OtherPort && Responding);
        Silent.Route("/rootDesc.xml", {"200 OK", "", true});
        Other.Route("/rootDesc.xml", {"200 OK", test::GatewayDescription("Other", "", "/ctl/C")});
    }
    void TearDown() override {
        Discovery.reset();
        SetClock(nullptr);
    }

    std::string At(uint16_t Port, const std::string& Path, const char* Host = TNetworkPair::FarIPv4) {
        return "http://" + std::string(Host) + ":" + std::to_string(Port) + Path;
    }

    void StartDiscovery(uint32_t DescribeTimeoutMs = 15000) {
        TUPnPDiscovery::TOptions Options;
        Options.TickMs = 50;
        Options.SearchEveryTicks = 4;
        Options.DescribeTimeoutMs = DescribeTimeoutMs;
        Discovery = std::make_unique<TUPnPDiscovery>(Options);
        ASSERT_TRUE(Network.RunIn(true, [&] { Discovery->Start(); }));
    }
    // Waits for Count more finished search rounds.
    bool WaitSearches(int Count) {
        const int Target = Discovery->SearchCount() + Count;
        return WaitFor([&] { return Discovery->SearchCount() >= Target; });
    }

    TNetworkPair Network;
    TFakeHttpServer Gateway, Silent, Other;
    TSsdpResponder Responder;
    uint16_t GatewayPort = 0, SilentPort = 0, OtherPort = 0;
    bool Responding = false;
    std::unique_ptr<TUPnPDiscovery> Discovery;
};

TEST_F(UPnPDiscoveryOnLan, FindsTheGatewayAndRefusesWhatPointsElsewhere) {
    Gateway.Route("/rootDesc.xml", {"200 OK", test::GatewayDescription("Gateway", "", "/ctl/CmnIfCfg")});
    Gateway.Route("/urlbase.xml",
                  {"200 OK", test::GatewayDescription("Gateway", At(OtherPort, "/", "192.0.2.3"), "/ctl/CmnIfCfg")});
    Gateway.Route("/control.xml",
                  {"200 OK", test::GatewayDescription("Gateway", "", At(OtherPort, "/c", "192.0.2.3"))});
    Gateway.Route("/malformed.xml", {"200 OK", "<root><device><serviceList>"});
    Gateway.Route("/missing.xml", {"404 Not Found", test::GatewayDescription("Gateway", "", "/ctl/CmnIfCfg")});
    Gateway.Route("/ctl/CmnIfCfg", {"200 OK", test::SoapAnswer("TotalBytesReceived", "123456789")});
    Responder.SetReplies({
        std::string("\x00\xFF garbage", 10),
        "HTTP/1.1 200 OK\r\nLOCATION: " + At(GatewayPort, "/rootDesc.xml") + "\r\n\r\n",  // no USN
        SsdpReply("uuid:elsewhere", At(OtherPort, "/rootDesc.xml", "192.0.2.3")),
        SsdpReply("uuid:https", "https://192.0.2.2:" + std::to_string(GatewayPort) + "/rootDesc.xml"),
        SsdpReply("uuid:urlbase", At(GatewayPort, "/urlbase.xml")),
        SsdpReply("uuid:control", At(GatewayPort, "/control.xml")),
        SsdpReply("uuid:malformed", At(GatewayPort, "/malformed.xml")),
        SsdpReply("uuid:missing", At(GatewayPort, "/missing.xml")),
        SsdpReply("uuid:good", At(GatewayPort, "/rootDesc.xml")),
    });
    StartDiscovery();

    ASSERT_TRUE(WaitFor([&] { return Lookup(*Discovery, "uuid:good").Found; }));
    const TEntry Good = Lookup(*Discovery, "uuid:good");
    ASSERT_EQ(Good.Items.size(), 1u);
    EXPECT_EQ(Good.Items[0].first, "uuid:wan-device");
    EXPECT_EQ(Good.Items[0].second.FriendlyName, "Gateway");
    EXPECT_EQ(Good.Items[0].second.ControlURL, At(GatewayPort, "/ctl/CmnIfCfg"));

    // The search went out on the LAN from our address, as the 137-byte M-SEARCH.
    ASSERT_FALSE(Responder.Searches().empty());
    EXPECT_EQ(Responder.Searches()[0], TUPnPDiscovery::SearchRequest());
    EXPECT_EQ(Responder.LastSearcher(), TNetworkPair::NearIPv4);

    // Described but holding nothing we may post to: URLBase elsewhere, control URL elsewhere, bad XML, 404.
    for (const char* Usn : {"uuid:urlbase", "uuid:control", "uuid:malformed", "uuid:missing"}) {
        const TEntry Entry = Lookup(*Discovery, Usn);
        EXPECT_TRUE(Entry.Found) << Usn;
        EXPECT_TRUE(Entry.Items.empty()) << Usn;
    }
    // Never fetched at all: a LOCATION on another host, or not plain http.
    EXPECT_FALSE(Lookup(*Discovery, "uuid:elsewhere").Found);
    EXPECT_FALSE(Lookup(*Discovery, "uuid:https").Found);
    EXPECT_EQ(Other.RequestCount(), 0u);

    // The copied item reads the counter from the LAN's namespace.
    int64_t Received = -1;
    ASSERT_TRUE(Network.RunIn(true, [&] { Received = Good.Items[0].second.QueryCounter("TotalBytesReceived"); }));
    EXPECT_EQ(Received, 123456789);
}

TEST_F(UPnPDiscoveryOnLan, ASilentGatewayNeitherBlocksReadersNorStopsDiscovery) {
    Gateway.Route("/rootDesc.xml", {"200 OK", test::GatewayDescription("Gateway", "", "/ctl/CmnIfCfg")});
    Responder.SetReplies({SsdpReply("uuid:silent", At(SilentPort, "/rootDesc.xml")),
                          SsdpReply("uuid:good", At(GatewayPort, "/rootDesc.xml"))});
    StartDiscovery(5000);

    // While the thread waits for the silent gateway, the table stays free for the UPnP sources and the dialog.
    ASSERT_TRUE(WaitFor([&] { return Silent.RequestCount() > 0; }));
    EXPECT_TRUE(Discovery->Root().TryLock());
    Discovery->Root().Unlock();

    // The fetch gives up: the gateway is listed without services, and the next one is still described.
    ASSERT_TRUE(WaitFor([&] { return Lookup(*Discovery, "uuid:good").Found; }));
    const TEntry Entry = Lookup(*Discovery, "uuid:silent");
    EXPECT_TRUE(Entry.Found);
    EXPECT_TRUE(Entry.Items.empty());
    EXPECT_TRUE(WaitSearches(2));  // the thread lives on
}

TEST_F(UPnPDiscoveryOnLan, StoppingDoesNotWaitOutAPendingDescription) {
    Responder.SetReplies({SsdpReply("uuid:silent", At(SilentPort, "/rootDesc.xml"))});
    StartDiscovery(60000);
    ASSERT_TRUE(WaitFor([&] { return Silent.RequestCount() > 0; }));
    const auto Start = std::chrono::steady_clock::now();
    Discovery.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 20s);  // well inside the 60 s time-out
}

TEST_F(UPnPDiscoveryOnLan, AnsweringGatewaysAreRefreshedAndSilentOnesPurgedAfterFiveMinutes) {
    TTestClock Clock;
    SetClock(&Clock);
    Gateway.Route("/rootDesc.xml", {"200 OK", test::GatewayDescription("Gateway", "", "/ctl/CmnIfCfg")});
    Responder.SetReplies({SsdpReply("uuid:good", At(GatewayPort, "/rootDesc.xml"))});
    StartDiscovery();
    ASSERT_TRUE(WaitFor([&] { return Lookup(*Discovery, "uuid:good").Found; }));

    // Each answer replaces the entry and refreshes its time stamp.
    const TDateTime Later = Clock.Now() + 10.0 / 86400;
    Clock.Set(Later);
    ASSERT_TRUE(WaitFor([&] { return Lookup(*Discovery, "uuid:good").TimeStamp == Later; }));

    // It stops answering: kept up to 299 seconds after its last description, gone at 300.
    Responder.SetReplies({});
    ASSERT_TRUE(WaitSearches(1));
    const TDateTime Last = Lookup(*Discovery, "uuid:good").TimeStamp;
    Clock.Set(Last + 299.0 / 86400);
    ASSERT_TRUE(WaitSearches(2));
    EXPECT_TRUE(Lookup(*Discovery, "uuid:good").Found);
    Clock.Set(Last + 300.0 / 86400);
    ASSERT_TRUE(WaitSearches(2));
    EXPECT_FALSE(Lookup(*Discovery, "uuid:good").Found);
    Discovery.reset();  // before the clock goes
}

// ---- The real gateway daemon ----------------------------------------------------------------------------------------

// lan (us, 192.0.2.1) -- (192.0.2.2) gw: miniupnpd (198.51.100.1) -- wan (198.51.100.2). IPv6 is off so
// the WAN link carries only the traffic the test makes.
class TGatewayNetwork {
public:
    TGatewayNetwork() {
        const std::string Id = std::to_string(getpid());
        Lan = "kvx-ulan-" + Id;
        Gw = "kvx-ugw-" + Id;
        Wan = "kvx-uwan-" + Id;
        LanLink = "kvxul" + Id;
        WanLink = "kvxuw" + Id;
    }
    ~TGatewayNetwork() {
        StopDaemon();
        for (const std::string& Name : {Lan, Gw, Wan}) Shell("ip netns del " + Name);
        if (!ConfigPath.empty()) std::remove(ConfigPath.c_str());
    }

    std::string Create() {
        if (geteuid() != 0) return "needs root to create network namespaces";
        if (access("/usr/sbin/miniupnpd", X_OK) != 0) return "miniupnpd is not installed (tools/install-deps)";
        test::RemoveOrphanNamespaces();
        for (const std::string& Name : {Lan, Gw, Wan}) Shell("ip netns del " + Name);
        const std::string Commands[] = {
            "ip netns add " + Lan,
            "ip netns add " + Gw,
            "ip netns add " + Wan,
            "ip link add " + LanLink + "a netns " + Lan + " type veth peer name " + LanLink + "b netns " + Gw,
            "ip link add " + WanLink + "a netns " + Gw + " type veth peer name " + WanLink + "b netns " + Wan,
            "ip netns exec " + Lan + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1",
            "ip netns exec " + Gw + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1",
            "ip netns exec " + Wan + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1",
            "ip -n " + Lan + " addr add 192.0.2.1/24 dev " + LanLink + "a",
            "ip -n " + Gw + " addr add 192.0.2.2/24 dev " + LanLink + "b",
            "ip -n " + Gw + " addr add 198.51.100.1/24 dev " + WanLink + "a",
            "ip -n " + Wan + " addr add 198.51.100.2/24 dev " + WanLink + "b",
            "ip -n " + Lan + " link set lo up",
            "ip -n " + Gw + " link set lo up",
            "ip -n " + Wan + " link set lo up",
            "ip -n " + Lan + " link set " + LanLink + "a up",
            "ip -n " + Gw + " link set " + LanLink + "b up",
            "ip -n " + Gw + " link set " + WanLink + "a up",
            "ip -n " + Wan + " link set " + WanLink + "b up",
        };
        for (const std::string& Command : Commands)
            if (!Shell(Command)) return "network namespaces are unavailable here (" + Command + " failed)";
        return {};
    }

    // Starts miniupnpd in gw; false when it cannot be started.
    bool StartDaemon() {
        ConfigPath = "/tmp/kovalix-miniupnpd-" + std::to_string(getpid()) + ".conf";
        std::ofstream(ConfigPath) << "ext_ifname=" << WanLink << "a\nlistening_ip=" << LanLink << "b\nport=5000\n"
                                  << "enable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\nsystem_uptime=yes\n"
                                  << "uuid=" << Uuid << "\nforce_igd_desc_v1=yes\nfriendly_name=" << FriendlyName
                                  << "\nallow 1024-65535 192.0.2.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
        const std::string PidFile = ConfigPath + ".pid";
        std::vector<std::string> Arguments = {"ip", "netns", "exec",     Gw,   "/usr/sbin/miniupnpd",
                                              "-d", "-f",    ConfigPath, "-P", PidFile};
        std::vector<char*> Argv;
        for (std::string& Argument : Arguments) Argv.push_back(Argument.data());
        Argv.push_back(nullptr);
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
        const int Error = posix_spawnp(&DaemonPid, "ip", &Actions, nullptr, Argv.data(), environ);
        posix_spawn_file_actions_destroy(&Actions);
        return Error == 0;
    }
    void StopDaemon() {
        if (DaemonPid <= 0) return;
        kill(DaemonPid, SIGTERM);
        waitpid(DaemonPid, nullptr, 0);
        DaemonPid = -1;
        std::remove((ConfigPath + ".pid").c_str());
    }

    // The kernel's byte counter of the gateway's WAN link.
    uint64_t WanCounter(const char* Name) const {
        FILE* Pipe =
            popen(("ip netns exec " + Gw + " cat /sys/class/net/" + WanLink + "a/statistics/" + Name).c_str(), "r");
        unsigned long long Value = 0;
        if (Pipe) {
            if (fscanf(Pipe, "%llu", &Value) != 1) Value = 0;
            pclose(Pipe);
        }
        return Value;
    }

    static constexpr const char* Uuid = "2f1e0d3c-4b5a-4697-8877-665544332211";
    static constexpr const char* FriendlyName = "Kovalix test gateway";
    std::string Lan, Gw, Wan, LanLink, WanLink, ConfigPath;
    pid_t DaemonPid = -1;
};

TEST(UPnPMiniupnpd, DiscoveryFindsTheDaemonAndItsCountersFollowTheWanLink) {
    TGatewayNetwork Network;
    const std::string Why = Network.Create();
    if (!Why.empty()) GTEST_SKIP() << Why;
    ASSERT_TRUE(Network.StartDaemon());

    TUPnPDiscovery::TOptions Options;
    Options.TickMs = 100;
    Options.SearchEveryTicks = 10;
    TUPnPDiscovery Discovery(Options);
    ASSERT_TRUE(RunInNamespace(Network.Lan, [&] { Discovery.Start(); }));

    // The daemon answers with its root device; the common interface service sits on its WAN device.
    TUPnPServiceItem Item;
    std::string Udn;
    ASSERT_TRUE(WaitFor([&] {
        const TUPnPDiscovery::TUPnPServiceRoot::TGuard Guard(Discovery.Root());
        for (const auto& [Usn, List] : Discovery.Root().Lists)
            if (Usn.starts_with("uuid:" + std::string(TGatewayNetwork::Uuid)) && !List->Items.empty()) {
                std::tie(Udn, Item) = *List->Items.begin();
                return true;
            }
        return false;
    }));
    EXPECT_EQ(Item.FriendlyName, TGatewayNetwork::FriendlyName);
    EXPECT_EQ(Item.ControlURL.rfind("http://192.0.2.2:5000/", 0), 0u) << Item.ControlURL;
    EXPECT_TRUE(Udn.starts_with("uuid:")) << Udn;

    // Real traffic over the WAN link, then quiet: the gateway's counters come to equal the kernel's (the
    // daemon caches its reading for a moment, so they are read until they do).
    // UDP to a closed port: each datagram also brings an ICMP answer back, so both directions count.
    ASSERT_TRUE(RunInNamespace(Network.Gw, [&] {
        const int Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_port = htons(9);
        inet_pton(AF_INET, "198.51.100.2", &To.sin_addr);
        const std::string Payload(1200, 'k');
        for (int I = 0; I < 40; ++I) {
            sendto(Socket, Payload.data(), Payload.size(), 0, reinterpret_cast<sockaddr*>(&To), sizeof To);
            std::this_thread::sleep_for(5ms);
        }
        close(Socket);
    }));
    int64_t Sent = -1, Received = -1, PacketsSent = -1, PacketsReceived = -1;
    uint64_t Up = 0, Down = 0;
    // The kernel's counters as read right after the daemon's: an ARP exchange on the link a moment
    // later moves them on, so the checks compare with these, not with a later read.
    uint64_t KernelSent = 0, KernelReceived = 0, KernelPacketsSent = 0, KernelPacketsReceived = 0;
    const auto Caught = [&] {
        KernelSent = Network.WanCounter("tx_bytes") & 0xFFFFFFFF;
        KernelReceived = Network.WanCounter("rx_bytes") & 0xFFFFFFFF;
        KernelPacketsSent = Network.WanCounter("tx_packets") & 0xFFFFFFFF;
        KernelPacketsReceived = Network.WanCounter("rx_packets") & 0xFFFFFFFF;
        return static_cast<uint64_t>(Sent) == KernelSent && static_cast<uint64_t>(Received) == KernelReceived &&
               static_cast<uint64_t>(PacketsSent) == KernelPacketsSent &&
               static_cast<uint64_t>(PacketsReceived) == KernelPacketsReceived;
    };
    bool Failed = false;
    WaitFor([&] {
        std::this_thread::sleep_for(500ms);
        Failed = !RunInNamespace(Network.Lan, [&] {
            try {
                Sent = Item.QueryCounter("TotalBytesSent");
                Received = Item.QueryCounter("TotalBytesReceived");
                PacketsSent = Item.QueryCounter("TotalPacketsSent");
                PacketsReceived = Item.QueryCounter("TotalPacketsReceived");
                Item.QueryLinkSpeeds(Up, Down);
            } catch (const EUPnPError& Error) {
                ADD_FAILURE() << Error.Message();
                Failed = true;
            }
        }) || Failed;
        return Failed || Caught();
    });
    // The daemon reports 32-bit values.
    EXPECT_EQ(static_cast<uint64_t>(Sent), KernelSent);
    EXPECT_EQ(static_cast<uint64_t>(Received), KernelReceived);
    EXPECT_EQ(static_cast<uint64_t>(PacketsSent), KernelPacketsSent);
    EXPECT_EQ(static_cast<uint64_t>(PacketsReceived), KernelPacketsReceived);
    EXPECT_GE(Sent, 40 * 1228);
    EXPECT_GE(PacketsReceived, 1);  // the kernel rate-limits its ICMP answers
    EXPECT_GT(Up + Down, 0u);

    // The daemon goes away: the copied item's next read fails instead of blocking.
    Network.StopDaemon();
    ASSERT_TRUE(RunInNamespace(Network.Lan, [&] { EXPECT_THROW(Item.QueryCounter("TotalBytesSent"), EUPnPError); }));
}

}  // namespace
}  // namespace kovalix
