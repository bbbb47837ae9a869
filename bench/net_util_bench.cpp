// One full adapter snapshot (links, addresses, routes, wireless, parsed into items), against the
// cheapest raw reads of the same counters: each raw read only fetches the bytes, it does not parse them.
// The snapshot and the raw reads take turns in one benchmark: the snapshot's median over the fastest raw
// read's is its overhead. And the adapter list's own tick over N sources in turns with the kernel's
// counter dump over exactly N links, parsed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/adapter_list_scene.h"
#include "bench/bench.h"
#include "core/net/net_util.h"

namespace kovalix::bench {
namespace {

// A netlink dump on a socket kept open across iterations, received to its end and not parsed.
class TRawDump {
public:
    TRawDump() : FFd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~TRawDump() { close(FFd); }
    TRawDump(const TRawDump&) = delete;
    TRawDump& operator=(const TRawDump&) = delete;

    // Bytes received; -1 on failure.
    long Run(const void* Request, std::size_t Size) {
        if (send(FFd, Request, Size, 0) != static_cast<ssize_t>(Size)) return -1;
        long Total = 0;
        for (;;) {
            const ssize_t Got = recv(FFd, FBuffer.data(), FBuffer.size(), 0);
            if (Got <= 0) return -1;
            Total += Got;
            // A dump ends with NLMSG_DONE, the last message of its last datagram.
            std::size_t Pos = 0;
            nlmsghdr Header{};
            while (Pos + sizeof Header <= static_cast<std::size_t>(Got)) {
                std::memcpy(&Header, FBuffer.data() + Pos, sizeof Header);
                if (Header.nlmsg_len < sizeof Header) return -1;
                Pos += NLMSG_ALIGN(Header.nlmsg_len);
            }
            if (Header.nlmsg_type == NLMSG_DONE || Header.nlmsg_type == NLMSG_ERROR) return Total;
        }
    }

private:
    int FFd;
    std::vector<char> FBuffer = std::vector<char>(65536);
};

// The requests of the raw dumps: every link's whole record, and only the 64-bit counters of every link
// (the leanest netlink answer that carries them).
struct TLinkRequest {
    nlmsghdr Header;
    ifinfomsg Info;
};
struct TStatsRequest {
    nlmsghdr Header;
    if_stats_msg Info;
};

TLinkRequest LinkRequest() {
    TLinkRequest Request{};
    Request.Header.nlmsg_len = sizeof Request;
    Request.Header.nlmsg_type = RTM_GETLINK;
    Request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    return Request;
}

TStatsRequest StatsRequest() {
    TStatsRequest Request{};
    Request.Header.nlmsg_len = sizeof Request;
    Request.Header.nlmsg_type = RTM_GETSTATS;
    Request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    Request.Info.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    return Request;
}

// The same dump, parsed: every link's four counters taken out of its IFLA_STATS_LINK_64 attribute. The
// floor under any adapter snapshot: the adapter list's own work per second is compared with it.
class TParsedStats {
public:
    struct TCounters {
        uint32_t Index;
        uint64_t RxPackets, TxPackets, RxBytes, TxBytes;
    };

    TParsedStats() : FFd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        FRequest.Header.nlmsg_len = sizeof FRequest;
        FRequest.Header.nlmsg_type = RTM_GETSTATS;
        FRequest.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        FRequest.Info.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
        FLinks.reserve(64);
    }
    ~TParsedStats() { close(FFd); }
    TParsedStats(const TParsedStats&) = delete;
    TParsedStats& operator=(const TParsedStats&) = delete;

    // The links' counters; false on failure.
    bool Read() {
        FLinks.clear();
        if (send(FFd, &FRequest, sizeof FRequest, 0) != static_cast<ssize_t>(sizeof FRequest)) return false;
        for (;;) {
            const ssize_t Got = recv(FFd, FBuffer.data(), FBuffer.size(), 0);
            if (Got <= 0) return false;
            std::size_t Pos = 0;
            while (Pos + sizeof(nlmsghdr) <= static_cast<std::size_t>(Got)) {
                nlmsghdr Header;
                std::memcpy(&Header, FBuffer.data() + Pos, sizeof Header);
                if (Header.nlmsg_len < sizeof Header || Pos + Header.nlmsg_len > static_cast<std::size_t>(Got))
                    return false;
                if (Header.nlmsg_type == NLMSG_DONE) return true;
                if (Header.nlmsg_type == NLMSG_ERROR) return false;
                if (Header.nlmsg_type == RTM_NEWSTATS)
                    Parse(FBuffer.data() + Pos + NLMSG_HDRLEN, Header.nlmsg_len - NLMSG_HDRLEN);
                Pos += NLMSG_ALIGN(Header.nlmsg_len);
            }
        }
    }
    const std::vector<TCounters>& Links() const { return FLinks; }

private:
    void Parse(const char* Payload, std::size_t Length) {
        if (Length < sizeof(if_stats_msg)) return;
        if_stats_msg Info;
        std::memcpy(&Info, Payload, sizeof Info);
        for (std::size_t Pos = NLMSG_ALIGN(sizeof Info); Pos + sizeof(rtattr) <= Length;) {
            rtattr Attr;
            std::memcpy(&Attr, Payload + Pos, sizeof Attr);
            if (Attr.rta_len < sizeof Attr || Pos + Attr.rta_len > Length) return;
            if (Attr.rta_type == IFLA_STATS_LINK_64 && Attr.rta_len >= RTA_LENGTH(sizeof(rtnl_link_stats64))) {
                rtnl_link_stats64 Stats;
                std::memcpy(&Stats, Payload + Pos + RTA_LENGTH(0), sizeof Stats);
                FLinks.push_back({Info.ifindex, Stats.rx_packets, Stats.tx_packets, Stats.rx_bytes, Stats.tx_bytes});
            }
            Pos += RTA_ALIGN(Attr.rta_len);
        }
    }

    int FFd;
    struct {
        nlmsghdr Header;
        if_stats_msg Info;
    } FRequest{};
    std::vector<char> FBuffer = std::vector<char>(65536);
    std::vector<TCounters> FLinks;
};

// The snapshot in turns with the raw reads: the link dump and the counters-only dump on sockets kept
// open, received to their ends and not parsed; the counters-only dump parsed (TParsedStats); and the
// kernel's text table of the same counters, read again from the start of an open file.
void BM_IfListSnapshot(benchmark::State& State) {
    const TLinkRequest Links = LinkRequest();
    const TStatsRequest Counters = StatsRequest();
    TRawDump LinkDump, StatsDump;
    TParsedStats Parsed;
    const int ProcFd = open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
    std::vector<char> Buffer(65536);
    std::size_t Adapters = 0;
    long LinkBytes = 0, StatsBytes = 0;
    RunInTurns(State, {{"snapshot",
                        [&] {
                            const auto List = TIfList::CreatePlatform();
                            Adapters = List->Count();
                            benchmark::DoNotOptimize(Adapters);
                        }},
                       {"link_dump",
                        [&] {
                            LinkBytes = LinkDump.Run(&Links, sizeof Links);
                            if (LinkBytes < 0) State.SkipWithError("link dump failed");
                        }},
                       {"stats_dump",
                        [&] {
                            StatsBytes = StatsDump.Run(&Counters, sizeof Counters);
                            if (StatsBytes < 0) State.SkipWithError("stats dump failed");
                        }},
                       {"stats_parsed",
                        [&] {
                            if (!Parsed.Read()) State.SkipWithError("stats dump failed");
                            benchmark::DoNotOptimize(Parsed.Links().data());
                        }},
                       {"proc_net_dev", [&] {
                            if (pread(ProcFd, Buffer.data(), Buffer.size(), 0) <= 0) State.SkipWithError("read failed");
                            benchmark::DoNotOptimize(Buffer.data());
                        }}});
    close(ProcFd);
    State.counters["adapters"] = static_cast<double>(Adapters);
    State.counters["links"] = static_cast<double>(Parsed.Links().size());
    State.counters["link_bytes"] = static_cast<double>(LinkBytes);
    State.counters["stats_bytes"] = static_cast<double>(StatsBytes);
}
BENCHMARK(BM_IfListSnapshot);

// A network namespace that holds exactly Links links: its loopback and Links - 1 veth links, all up,
// whose peers wait in a second namespace (the kernel here has no dummy links). The machine's own table
// holds however many links it happens to have; this one is the size of the adapter list it is compared
// with. Needs root.
class TLinkNamespace {
public:
    explicit TLinkNamespace(int64_t Links)
        : FName("kvx-links-" + std::to_string(getpid()) + "-" + std::to_string(Links)) {
        if (geteuid() != 0) {
            FWhy = "needs root to create a network namespace";
            return;
        }
        Remove();  // a crashed run's leftovers
        if (std::system(
                ("ip netns add " + FName + " >/dev/null 2>&1 && ip netns add " + FName + "-peers >/dev/null 2>&1")
                    .c_str()) != 0) {
            FWhy = "cannot make a network namespace";
            return;
        }
        FCreated = true;
        std::string Batch = "link set lo up\n";
        for (int64_t I = 1; I < Links; ++I) {
            const std::string Link = "kvxl" + std::to_string(I);
            Batch += "link add " + Link + " type veth peer name kvxp" + std::to_string(I) + " netns " + FName +
                     "-peers\nlink set " + Link + " up\n";
        }
        FILE* Pipe = popen(("ip -n " + FName + " -batch - >/dev/null 2>&1").c_str(), "w");
        if (!Pipe) {
            FWhy = "cannot run ip";
            return;
        }
        const bool Written = std::fwrite(Batch.data(), 1, Batch.size(), Pipe) == Batch.size();
        if (pclose(Pipe) != 0 || !Written) FWhy = "cannot make " + std::to_string(Links) + " links";
    }
    ~TLinkNamespace() {
        if (FCreated) Remove();
    }
    TLinkNamespace(const TLinkNamespace&) = delete;
    TLinkNamespace& operator=(const TLinkNamespace&) = delete;

    // Empty when it stands.
    const std::string& Why() const { return FWhy; }
    std::string Path() const { return "/var/run/netns/" + FName; }

private:
    void Remove() const {
        std::system(
            ("ip netns del " + FName + " >/dev/null 2>&1; ip netns del " + FName + "-peers >/dev/null 2>&1").c_str());
    }

    std::string FName, FWhy;
    bool FCreated = false;
};

// Runs Body on the calling thread inside a namespace and comes back; false when it cannot enter.
template <typename TBody>
bool InNamespace(const std::string& Path, TBody&& Body) {
    const int Home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int Target = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool Entered = Home >= 0 && Target >= 0 && setns(Target, CLONE_NEWNET) == 0;
    if (Entered) {
        Body();
        setns(Home, CLONE_NEWNET);
    }
    if (Target >= 0) close(Target);
    if (Home >= 0) close(Home);
    return Entered;
}

// The adapter list's own tick over N sources (TOwnTicker) in turns with the parsed counter dump over
// exactly N links, the floor for an adapter list of N sources.
void BM_AdapterListOwnTickAgainstKernel(benchmark::State& State) {
    // Made once per size: the benchmark calls this function several times while it sizes its runs.
    static std::map<int64_t, std::unique_ptr<TLinkNamespace>> Namespaces;
    auto& Made = Namespaces[State.range(0)];
    if (!Made) Made = std::make_unique<TLinkNamespace>(State.range(0));
    const TLinkNamespace& Namespace = *Made;
    if (!Namespace.Why().empty()) return State.SkipWithError(Namespace.Why().c_str());
    TOwnTicker Ticker(State.range(0));
    std::size_t Links = 0;
    const bool Entered = InNamespace(Namespace.Path(), [&] {
        TParsedStats Stats;  // its socket belongs to the namespace it is opened in
        RunInTurns(State, {{"own_tick",
                            [&] {
                                Ticker.Tick();
                                benchmark::DoNotOptimize(Ticker.Sampler.List.TotalDown.GetItem(0));
                            }},
                           {"kernel", [&] {
                                if (!Stats.Read()) State.SkipWithError("stats dump failed");
                                benchmark::DoNotOptimize(Stats.Links().data());
                            }}});
        Links = Stats.Links().size();
    });
    if (!Entered) return State.SkipWithError("cannot enter the namespace");
    if (State.error_occurred()) return;
    if (Links != static_cast<std::size_t>(State.range(0))) State.SkipWithError("the dump has another link count");
    State.counters["links"] = static_cast<double>(Links);
}
BENCHMARK(BM_AdapterListOwnTickAgainstKernel)->ArgName("links")->Arg(1)->Arg(4)->Arg(16)->Arg(64);

}  // namespace
}  // namespace kovalix::bench
