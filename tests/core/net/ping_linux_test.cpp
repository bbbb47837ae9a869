// Linux ping and neighbour resolution on a network of the test's own (two namespaces, one veth pair).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/net/ping.h"
#include "tests/core/net/netns.h"

namespace kovalix {
namespace {

using TClock = std::chrono::steady_clock;

// Parses a literal address; a text that fails to parse records a test failure but still returns
// the default-constructed result, so the calling test goes on.
TIPAddr Addr(const char* Text) {
    TIPAddr Result;
    EXPECT_TRUE(TIPAddr::TryParse(Text, Result)) << Text;
    return Result;
}

// Whole milliseconds elapsed on the steady clock since Start, truncated, so 1999.9 ms reads as
// 1999.
long long MsSince(TClock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// The kernel answers at once; a busy machine may still leave the pinger unscheduled for seconds, so a
// ping that must be answered waits long, and a bound on a wait that must end leaves room load cannot use.
constexpr uint32_t AnsweredMs = 10000;
// Slack added to every upper bound on a wait that must end, so a loaded machine does not fail a
// test whose timeout worked.
constexpr long long LateMs = 3000;

// Whether the near side may use ICMP datagram sockets: both ways of pinging are run.
class PingLinuxTest : public ::testing::TestWithParam<bool> {
protected:
    // Skips when the namespaces cannot be built. "0 2147483647" lets every group open ICMP
    // datagram sockets; "1 0" is an empty range (low above high), so no group can and the pinger
    // must take its raw-socket path, which Create's root check already allows.
    void SetUp() override {
        if (const std::string Why = Network.Create(); !Why.empty()) GTEST_SKIP() << Why;
        ASSERT_TRUE(Network.Sysctl(true, "net/ipv4/ping_group_range", GetParam() ? "0 2147483647" : "1 0"));
    }
    test::TNetworkPair Network;
};

TEST_P(PingLinuxTest, APingToThePeerAnswersWithRoundTripTimeAndTtl) {
    ASSERT_TRUE(Network.RunIn(true, [] {
        // Preset to values no real answer gives, so a call that leaves the outputs untouched fails
        // the checks.
        uint32_t Rtt = 99999, Ttl = 99999;
        EXPECT_TRUE(TPing::PingAddress(Addr(test::TNetworkPair::FarIPv4), AnsweredMs, Rtt, Ttl));
        EXPECT_LT(Rtt, AnsweredMs);
        EXPECT_EQ(Ttl, 64u);  // the kernel's default TTL, one hop away
        // Reset so that values left by the IPv4 ping cannot satisfy the IPv6 checks.
        Rtt = 99999, Ttl = 99999;
        EXPECT_TRUE(TPing::PingAddress(Addr(test::TNetworkPair::FarIPv6), AnsweredMs, Rtt, Ttl));
        EXPECT_LT(Rtt, AnsweredMs);
        EXPECT_EQ(Ttl, 0u);  // never reported for IPv6
        uint32_t RttOnly = 99999;
        // Loopback inside the near namespace answers because Create brings its lo up.
        EXPECT_TRUE(TPing::PingAddressRTT(Addr("::1"), AnsweredMs, RttOnly));
        EXPECT_LT(RttOnly, AnsweredMs);
    }));
}

TEST_P(PingLinuxTest, APingNobodyAnswersFailsAfterItsTimeOutAndLeavesTheOutputs) {
    ASSERT_TRUE(Network.RunIn(true, [] {
        // Both addresses lie in the link's prefixes but no host holds them, so no reply ever
        // comes.
        for (const char* Silent : {"192.0.2.77", "2001:db8::77"}) {
            uint32_t Rtt = 12345, Ttl = 678;
            const auto Start = TClock::now();
            EXPECT_FALSE(TPing::PingAddress(Addr(Silent), 1000, Rtt, Ttl)) << Silent;
            const long long Elapsed = MsSince(Start);
            // 990 rather than 1000 leaves 10 ms for clock and timer rounding.
            EXPECT_GE(Elapsed, 990) << Silent;
            EXPECT_LT(Elapsed, 1000 + LateMs) << Silent;
            EXPECT_EQ(Rtt, 12345u);
            EXPECT_EQ(Ttl, 678u);
        }
    }));
}

// The far side stops answering itself; a raw socket there answers every echo request with two replies
// that are not the pinger's: one with another identifier, one with another sequence number, and sends a
// truncated echo reply as well.
TEST_P(PingLinuxTest, RepliesWithAnotherIdentifierOrSequenceAreNotTakenForOurs) {
    // The far kernel stops answering echo requests, so the only replies are the responder's forged
    // ones.
    ASSERT_TRUE(Network.Sysctl(false, "net/ipv4/icmp_echo_ignore_all", "1"));
    std::atomic<bool> Ready{false}, Stop{false};
    std::atomic<int> Answered{0};
    // Runs on its own thread because RunIn joins its worker and would otherwise block until Stop.
    std::thread Responder([&] {
        Network.RunIn(false, [&] {
            const int Raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            Ready = true;
            if (Raw < 0) return;
            uint8_t Packet[1500];
            while (!Stop) {
                pollfd Poll{Raw, POLLIN, 0};
                // The 50 ms poll timeout bounds how late the loop sees Stop.
                if (poll(&Poll, 1, 50) <= 0) continue;
                sockaddr_in From{};
                socklen_t FromLength = sizeof From;
                const ssize_t Length =
                    recvfrom(Raw, Packet, sizeof Packet, 0, reinterpret_cast<sockaddr*>(&From), &FromLength);
                // 28 is a 20-byte minimal IPv4 header plus an 8-byte ICMP header.
                if (Length < 28) continue;
                // Header length is the low nibble of the first byte in 32-bit words, e.g. 0x45
                // gives 5 * 4 = 20.
                const std::size_t Header = static_cast<std::size_t>(Packet[0] & 0x0F) * 4;
                uint8_t* Icmp = Packet + Header;
                const std::size_t IcmpLength = static_cast<std::size_t>(Length) - Header;
                // The raw socket receives every ICMP message, its own replies included; only type
                // 8 (echo request) is answered.
                if (Icmp[0] != 8) continue;
                for (int Variant = 0; Variant < 3; ++Variant) {
                    std::vector<uint8_t> Reply(Icmp, Icmp + IcmpLength);
                    // Type 0 is echo reply; bytes 4-5 hold the identifier and 6-7 the sequence
                    // number.
                    Reply[0] = 0;
                    if (Variant == 0) Reply[4] ^= 0x5A;  // identifier
                    if (Variant == 1) Reply[7] ^= 0x01;  // sequence number
                    if (Variant == 2) Reply.resize(4);   // too short to carry either
                    // The checksum field must be zero while the checksum is computed.
                    Reply[2] = Reply[3] = 0;
                    uint32_t Sum = 0;
                    // Internet checksum: big-endian 16-bit words summed, an odd last byte padded
                    // with zero, carries folded back (0x1FFFE becomes 0xFFFE + 1 = 0xFFFF), then
                    // complemented.
                    for (std::size_t I = 0; I + 1 < Reply.size(); I += 2) Sum += Reply[I] << 8 | Reply[I + 1];
                    if (Reply.size() & 1) Sum += Reply.back() << 8;
                    while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
                    Reply[2] = static_cast<uint8_t>(~Sum >> 8);
                    Reply[3] = static_cast<uint8_t>(~Sum);
                    sendto(Raw, Reply.data(), Reply.size(), 0, reinterpret_cast<sockaddr*>(&From), FromLength);
                }
                // Counted once per request, after all three variants are sent.
                ++Answered;
            }
            close(Raw);
        });
        Ready = true;
    });
    while (!Ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    ASSERT_TRUE(Network.RunIn(true, [] {
        uint32_t Rtt = 12345, Ttl = 678;
        const auto Start = TClock::now();
        // Must fail because none of the three replies carries both the pinger's identifier and
        // sequence in a full header.
        EXPECT_FALSE(TPing::PingAddress(Addr(test::TNetworkPair::FarIPv4), 1000, Rtt, Ttl));
        EXPECT_LT(MsSince(Start), 1000 + LateMs);
        EXPECT_EQ(Rtt, 12345u);
        EXPECT_EQ(Ttl, 678u);
    }));
    Stop = true;
    Responder.join();
    // Guards against a pass where the forged replies never reached the pinger's side.
    EXPECT_GE(Answered, 1) << "the false replies were never sent: the test proves nothing";
}

TEST_P(PingLinuxTest, ConcurrentPingsEachTakeTheirOwnReply) {
    ASSERT_TRUE(Network.RunIn(true, [] {
        std::atomic<int> Succeeded{0};
        std::vector<std::thread> Pingers;
        for (int I = 0; I < 8; ++I)
            Pingers.emplace_back([&Succeeded, I] {
                uint32_t Rtt = 0, Ttl = 0;
                const char* Target = I % 2 ? test::TNetworkPair::FarIPv6 : test::TNetworkPair::FarIPv4;
                if (TPing::PingAddress(Addr(Target), AnsweredMs, Rtt, Ttl)) ++Succeeded;
            });
        for (std::thread& Pinger : Pingers) Pinger.join();
        EXPECT_EQ(Succeeded, 8);
    }));
}

// Every test runs twice: true allows datagram sockets, false forces raw sockets.
INSTANTIATE_TEST_SUITE_P(Sockets, PingLinuxTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return Info.param ? std::string("Datagram") : std::string("RawAsRoot");
                         });

class ResolveMacLinuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string Why = Network.Create(); !Why.empty()) GTEST_SKIP() << Why;
    }
    test::TNetworkPair Network;
};

TEST_F(ResolveMacLinuxTest, ThePeersHardwareAddressResolvesOverBothFamilies) {
    const THWAddr Expected = THWAddr::Parse(Network.FarHardwareAddress());
    ASSERT_NE(Expected, ZeroHWAddr);
    ASSERT_TRUE(Network.RunIn(true, [&] {
        for (const char* Peer : {test::TNetworkPair::FarIPv4, test::TNetworkPair::FarIPv6}) {
            // Broadcast preset so a call that never writes the output fails the comparison.
            THWAddr MAC = BroadcastHWAddr;
            EXPECT_TRUE(TPing::ResolveAddressMAC(Addr(Peer), MAC)) << Peer;
            EXPECT_EQ(MAC, Expected) << Peer;
            // Now cached: the second answer comes from the table.
            MAC = ZeroHWAddr;
            EXPECT_TRUE(TPing::CreatePlatform()->ResolveMAC(Addr(Peer), MAC)) << Peer;
            EXPECT_EQ(MAC, Expected) << Peer;
        }
    }));
}

TEST_F(ResolveMacLinuxTest, ANeighbourThatNeverAnswersFailsWithinAFewSeconds) {
    ASSERT_TRUE(Network.RunIn(true, [] {
        THWAddr MAC = BroadcastHWAddr;
        const auto Start = TClock::now();
        EXPECT_FALSE(TPing::ResolveAddressMAC(Addr("192.0.2.77"), MAC));
        EXPECT_LT(MsSince(Start), 4000 + LateMs);  // it gives up after 4 s
        // A failed resolution must leave the zero address, not the broadcast preset.
        EXPECT_EQ(MAC, ZeroHWAddr);
    }));
}

TEST_F(ResolveMacLinuxTest, AnEntryThatStaysIncompleteAnswersTrueWithTheZeroAddress) {
    ASSERT_TRUE(Network.Ip(true, "neigh add 192.0.2.88 dev " + Network.NearLink() + " nud incomplete"));
    ASSERT_TRUE(Network.RunIn(true, [] {
        THWAddr MAC = BroadcastHWAddr;
        const auto Start = TClock::now();
        EXPECT_TRUE(TPing::ResolveAddressMAC(Addr("192.0.2.88"), MAC));
        EXPECT_LT(MsSince(Start), 4000 + LateMs);  // it gives up after 4 s
        EXPECT_EQ(MAC, ZeroHWAddr);
    }));
}

}  // namespace
}  // namespace kovalix
