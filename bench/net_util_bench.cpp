// One full adapter snapshot (links, addresses, routes, wireless, parsed into items), against the
// cheapest raw reads of the same counters: each raw read only fetches the bytes, it does not parse them.
// Run them together and compare: the snapshot's time over the fastest raw read is its overhead.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/net/net_util.h"

namespace kovalix::bench {
namespace {

void BM_IfListSnapshot(benchmark::State& State) {
    std::size_t Adapters = 0;
    for (auto _ : State) {
        const auto List = TIfList::CreatePlatform();
        Adapters = List->Count();
        benchmark::DoNotOptimize(Adapters);
    }
    State.counters["adapters"] = static_cast<double>(Adapters);
}
BENCHMARK(BM_IfListSnapshot);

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

void BM_RawLinkDump(benchmark::State& State) {
    struct {
        nlmsghdr Header;
        ifinfomsg Info;
    } Request{};
    Request.Header.nlmsg_len = sizeof Request;
    Request.Header.nlmsg_type = RTM_GETLINK;
    Request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    TRawDump Dump;
    long Bytes = 0;
    for (auto _ : State) {
        Bytes = Dump.Run(&Request, sizeof Request);
        if (Bytes < 0) State.SkipWithError("link dump failed");
    }
    State.counters["bytes"] = static_cast<double>(Bytes);
}
BENCHMARK(BM_RawLinkDump);

// Only the 64-bit counters of every link: the leanest netlink answer that carries them.
void BM_RawStatsDump(benchmark::State& State) {
    struct {
        nlmsghdr Header;
        if_stats_msg Info;
    } Request{};
    Request.Header.nlmsg_len = sizeof Request;
    Request.Header.nlmsg_type = RTM_GETSTATS;
    Request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    Request.Info.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    TRawDump Dump;
    long Bytes = 0;
    for (auto _ : State) {
        Bytes = Dump.Run(&Request, sizeof Request);
        if (Bytes < 0) State.SkipWithError("stats dump failed");
    }
    State.counters["bytes"] = static_cast<double>(Bytes);
}
BENCHMARK(BM_RawStatsDump);

// The kernel's text table of the same counters, read again from the start of an open file.
void BM_RawProcNetDev(benchmark::State& State) {
    const int Fd = open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
    std::vector<char> Buffer(65536);
    long Bytes = 0;
    for (auto _ : State) {
        Bytes = pread(Fd, Buffer.data(), Buffer.size(), 0);
        if (Bytes <= 0) State.SkipWithError("read failed");
        benchmark::DoNotOptimize(Buffer.data());
    }
    close(Fd);
    State.counters["bytes"] = static_cast<double>(Bytes);
}
BENCHMARK(BM_RawProcNetDev);

}  // namespace
}  // namespace kovalix::bench
