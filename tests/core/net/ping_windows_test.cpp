// The Windows ping on loopback (the only address a wine test may ping).
#include "core/net/ping_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kovalix {
namespace {

// Rtt starts at 99999 and Ttl at 0, so passing checks prove that PingAddress wrote both outputs
// with a real reply inside the 2000 ms time-out.
TEST(PingWindowsTest, AnIPv4PingToLoopbackAnswersWithRoundTripTimeAndTtl) {
    TIPAddr Loopback;
    ASSERT_TRUE(TIPAddr::TryParse("127.0.0.1", Loopback));
    uint32_t Rtt = 99999, Ttl = 0;
    EXPECT_TRUE(TPing::PingAddress(Loopback, 2000, Rtt, Ttl));
    EXPECT_LT(Rtt, 2000u);
    EXPECT_GT(Ttl, 0u);
}

TEST(PingWindowsTest, AnIPv6PingNeverCrashesWhereTheSystemLacksIcmpv6) {
    TIPAddr Loopback;
    ASSERT_TRUE(TIPAddr::TryParse("::1", Loopback));
    uint32_t Rtt = 99999, Ttl = 5;
    // Both outcomes are allowed. The sentinels 99999 and 5 tell a written reply, where Ttl becomes
    // 0 for IPv6, apart from a failure that leaves both outputs alone.
    const bool Answered = TPing::PingAddress(Loopback, 1000, Rtt, Ttl);
    if (Answered) {
        EXPECT_EQ(Ttl, 0u);
        EXPECT_LT(Rtt, 1000u);
    } else {
        EXPECT_EQ(Rtt, 99999u);  // untouched without a reply
        EXPECT_EQ(Ttl, 5u);
    }
}

TEST(PingWindowsTest, TheLoopbackNeighbourResolvesWithoutHangingOrCrashing) {
    TIPAddr Loopback;
    ASSERT_TRUE(TIPAddr::TryParse("127.0.0.1", Loopback));
    // MAC starts as the broadcast address, so the check proves ResolveAddressMAC overwrote it. The
    // boolean it returns is ignored because loopback may or may not resolve.
    THWAddr MAC = BroadcastHWAddr;
    TPing::ResolveAddressMAC(Loopback, MAC);
    EXPECT_NE(MAC, BroadcastHWAddr);  // the output always starts from the zero address
}

// ---- Neighbour resolution with scripted system calls ----

const UCHAR CachedMAC[6] = {0x00, 0x15, 0x5D, 0x01, 0xA2, 0xB3};
// ArpMAC differs from CachedMAC, so a test can tell whether the cache or SendARP supplied the
// address.
const UCHAR ArpMAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x04};
// SetUp zeroes these counters. Comparing Frees with TableReads shows that each table handed out is
// released.
int TableReads = 0, ArpCalls = 0, Frees = 0;
// These two values steer FakeResolveIpNetEntry2: any answer other than NO_ERROR is returned as is,
// and the row is left untouched.
DWORD ResolveAnswer = NO_ERROR;
NL_NEIGHBOR_STATE ResolveState = NlnsReachable;

void SetRow(MIB_IPNET_ROW2& Row, const char* Address, NL_NEIGHBOR_STATE State) {
    Row.Address.si_family = AF_INET;
    inet_pton(AF_INET, Address, &Row.Address.Ipv4.sin_addr);
    std::memcpy(Row.PhysicalAddress, CachedMAC, 6);
    Row.PhysicalAddressLength = 6;
    Row.State = State;
}

// The cache holds 192.0.2.2 (reachable) and 192.0.2.3 (unreachable).
DWORD WINAPI FakeGetIpNetTable2(ADDRESS_FAMILY Family, PMIB_IPNET_TABLE2* Table) {
    ++TableReads;
    // MIB_IPNET_TABLE2 already holds one row, so one extra row gives room for the two IPv4
    // entries. calloc zeroes everything, so a family other than AF_INET gets an empty table with
    // NumEntries 0.
    const std::size_t Bytes = sizeof(MIB_IPNET_TABLE2) + sizeof(MIB_IPNET_ROW2);
    auto* Result = static_cast<MIB_IPNET_TABLE2*>(std::calloc(1, Bytes));
    if (Family == AF_INET) {
        Result->NumEntries = 2;
        SetRow(Result->Table[0], "192.0.2.2", NlnsReachable);
        SetRow(Result->Table[1], "192.0.2.3", NlnsUnreachable);
    }
    *Table = Result;
    return NO_ERROR;
}

VOID WINAPI FakeFreeMibTable(PVOID Memory) {
    ++Frees;
    std::free(Memory);
}

// Answers for 192.0.2.4 only.
DWORD WINAPI FakeSendARP(IPAddr Destination, IPAddr, PVOID MAC, PULONG Length) {
    ++ArpCalls;
    IPAddr Known;
    inet_pton(AF_INET, "192.0.2.4", &Known);
    if (Destination != Known || *Length < 6) return ERROR_BAD_NET_NAME;
    std::memcpy(MAC, ArpMAC, 6);
    *Length = 6;
    return NO_ERROR;
}

DWORD WINAPI FakeResolveIpNetEntry2(PMIB_IPNET_ROW2 Row, const SOCKADDR_INET*) {
    if (ResolveAnswer != NO_ERROR) return ResolveAnswer;
    Row->State = ResolveState;
    // An incomplete neighbour reports a zero-length address, which the code must treat as success
    // without a MAC.
    if (ResolveState == NlnsIncomplete) {
        Row->PhysicalAddressLength = 0;
    } else {
        std::memcpy(Row->PhysicalAddress, CachedMAC, 6);
        Row->PhysicalAddressLength = 6;
    }
    return NO_ERROR;
}

// The whole PingApi table is saved and restored, so the fakes never reach other tests.
// ResolveIpNetEntry2 is left for each test to set.
class PingApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = PingApi();
        TableReads = ArpCalls = Frees = 0;
        ResolveAnswer = NO_ERROR;
        ResolveState = NlnsReachable;
        PingApi().GetIpNetTable2 = FakeGetIpNetTable2;
        PingApi().FreeMibTable = FakeFreeMibTable;
        PingApi().SendARP = FakeSendARP;
    }
    void TearDown() override { PingApi() = Saved; }

    static bool Resolve(const char* Text, THWAddr& MAC) {
        TIPAddr Addr;
        EXPECT_TRUE(TIPAddr::TryParse(Text, Addr));
        return TPing::ResolveAddressMAC(Addr, MAC);
    }
    TPingApi Saved{};
};

TEST_F(PingApiTest, WithoutResolveIpNetEntry2TheCacheAnswersAndSendArpIsTheLastResort) {
    const THWAddr Cached = THWAddr::Parse("00155D01A2B3"), Arp = THWAddr::Parse("020000000004");
    struct TCase {
        DWORD(WINAPI* Resolver)(PMIB_IPNET_ROW2, const SOCKADDR_INET*);
        const char* Address;
        bool Result;
        THWAddr MAC;
        int ArpCalls;
    } Cases[] = {
        {nullptr, "192.0.2.2", true, Cached, 0},
        {nullptr, "192.0.2.3", false, Cached, 0},  // cached as unreachable: no ARP
        {nullptr, "192.0.2.4", true, Arp, 1},
        {nullptr, "192.0.2.5", false, ZeroHWAddr, 1},
        {nullptr, "2001:db8::5", false, ZeroHWAddr, 0},       // no ARP for IPv6
        {FakeResolveIpNetEntry2, "192.0.2.4", true, Arp, 1},  // a stub that answers "not supported"
    };
    for (const TCase& C : Cases) {
        ArpCalls = 0;
        PingApi().ResolveIpNetEntry2 = C.Resolver;
        ResolveAnswer = ERROR_NOT_SUPPORTED;
        THWAddr MAC = BroadcastHWAddr;
        EXPECT_EQ(Resolve(C.Address, MAC), C.Result) << C.Address;
        EXPECT_EQ(MAC, C.MAC) << C.Address;
        EXPECT_EQ(ArpCalls, C.ArpCalls) << C.Address;
    }
    // Each GetIpNetTable2 result, including those for the IPv6 case, must go back through
    // FreeMibTable.
    EXPECT_EQ(Frees, TableReads);
}

TEST_F(PingApiTest, ResolveIpNetEntry2DecidesWhenItAnswers) {
    PingApi().ResolveIpNetEntry2 = FakeResolveIpNetEntry2;
    THWAddr MAC = BroadcastHWAddr;
    // Any failure other than "not supported" is final: the MAC is zeroed and neither the cache nor
    // ARP is tried, which TableReads staying at 0 shows.
    ResolveAnswer = ERROR_BAD_NET_NAME;  // a real failure: no fallback
    EXPECT_FALSE(Resolve("192.0.2.2", MAC));
    EXPECT_EQ(MAC, ZeroHWAddr);
    EXPECT_EQ(TableReads, 0);

    ResolveAnswer = NO_ERROR;
    ResolveState = NlnsIncomplete;  // still resolving: true without an address
    MAC = BroadcastHWAddr;
    EXPECT_TRUE(Resolve("192.0.2.9", MAC));
    EXPECT_EQ(MAC, ZeroHWAddr);

    ResolveState = NlnsUnreachable;
    EXPECT_FALSE(Resolve("192.0.2.9", MAC));

    ResolveState = NlnsReachable;
    // The resolver also serves IPv6 addresses that the cache-and-ARP path rejects. The reachable
    // row's MAC is taken from the row it fills.
    EXPECT_TRUE(Resolve("2001:db8::2", MAC));
    EXPECT_EQ(MAC, THWAddr::Parse("00155D01A2B3"));
}

// ---- The IPv6 echo with a made-up ICMPv6 stack (wine has none) ----

// What the fake stack saw and answers.
struct TIcmp6Fake {
    // Any recognisable non-null value works here. The tests compare it with the handle that was
    // sent on and closed.
    HANDLE Opened = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x4B56));  // what Icmp6CreateFile returns
    DWORD Sent = 1;             // Icmp6SendEcho2's answer: replies, 0 for a time-out
    DWORD Parsed = 1;           // Icmp6ParseReplies' answer
    ULONG Status = IP_SUCCESS;  // of the reply
    unsigned RoundTripMs = 23;
    int Creates = 0, Sends = 0, Closes = 0;
    HANDLE Closed = nullptr;
    bool RequestAsExpected = false;
} Icmp6;

HANDLE WINAPI FakeIcmp6CreateFile() {
    ++Icmp6.Creates;
    return Icmp6.Opened;
}

BOOL WINAPI FakeIcmpCloseHandle(HANDLE Handle) {
    ++Icmp6.Closes;
    Icmp6.Closed = Handle;
    return TRUE;
}

// Checks the request as the system would get it, then writes an ICMPV6_ECHO_REPLY as the system lays it
// out: the packed IPV6_ADDRESS_EX (port 2, flow 4, address 16, scope 4 bytes), Status at offset 28,
// RoundTripTime at 32.
DWORD WINAPI FakeIcmp6SendEcho2(HANDLE Handle, HANDLE Event, FARPROC Apc, PVOID Context, sockaddr_in6* Source,
                                sockaddr_in6* Destination, LPVOID Data, WORD DataSize, PIP_OPTION_INFORMATION Options,
                                LPVOID Reply, DWORD ReplySize, DWORD Timeout) {
    ++Icmp6.Sends;
    in6_addr Expected{};
    inet_pton(AF_INET6, "2001:db8::2", &Expected);
    const in6_addr Any{};
    const auto* Bytes = static_cast<const uint8_t*>(Reply);
    // The reply buffer must be exactly 4096 bytes and all zero on entry. The loop stops at the
    // first non-zero byte.
    bool Zeroed = ReplySize == 4096;
    for (DWORD I = 0; Zeroed && I < ReplySize; ++I) Zeroed = Bytes[I] == 0;
    // Timeout 1500 and the destination match PingPeer. The source must be the unspecified address,
    // and the payload 32 bytes of the fixed pattern.
    Icmp6.RequestAsExpected = Handle == Icmp6.Opened && !Event && !Apc && !Context && !Options && Timeout == 1500 &&
                              Source->sin6_family == AF_INET6 && std::memcmp(&Source->sin6_addr, &Any, 16) == 0 &&
                              Destination->sin6_family == AF_INET6 &&
                              std::memcmp(&Destination->sin6_addr, &Expected, 16) == 0 && DataSize == 32 &&
                              std::memcmp(Data, "abcdefghijklmnopqrstuvwabcdefghi", 32) == 0 && Zeroed;
    // A count of 0 imitates a time-out: nothing is written into the reply buffer.
    if (Icmp6.Sent == 0) return 0;
    auto* Out = static_cast<uint8_t*>(Reply);
    // The address goes at offset 6, after the 2-byte port and 4-byte flow fields.
    std::memcpy(Out + 6, &Expected, 16);
    std::memcpy(Out + 28, &Icmp6.Status, 4);
    std::memcpy(Out + 32, &Icmp6.RoundTripMs, 4);
    return Icmp6.Sent;
}

// The fake ignores the buffer and returns the configured reply count, so a test can make a sent
// echo look unparsed or doubled.
DWORD WINAPI FakeIcmp6ParseReplies(LPVOID, DWORD) { return Icmp6.Parsed; }

class PingIcmp6Test : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = PingApi();
        // The global fake is reset before the fakes are installed, so counters and answers start
        // from their defaults in each test.
        Icmp6 = TIcmp6Fake();
        PingApi().Icmp6CreateFile = FakeIcmp6CreateFile;
        PingApi().Icmp6SendEcho2 = FakeIcmp6SendEcho2;
        PingApi().Icmp6ParseReplies = FakeIcmp6ParseReplies;
        PingApi().IcmpCloseHandle = FakeIcmpCloseHandle;
    }
    void TearDown() override { PingApi() = Saved; }

    static bool PingPeer(uint32_t& Rtt, uint32_t& Ttl) {
        TIPAddr Peer;
        EXPECT_TRUE(TIPAddr::TryParse("2001:db8::2", Peer));
        return TPing::PingAddress(Peer, 1500, Rtt, Ttl);
    }
    TPingApi Saved{};
};

TEST_F(PingIcmp6Test, AReplyGivesItsRoundTripTimeAndTtlZero) {
    uint32_t Rtt = 99999, Ttl = 64;
    EXPECT_TRUE(PingPeer(Rtt, Ttl));
    // The fake answers only with RoundTripMs, 23 by default, and Ttl becomes 0 whatever it held.
    // The one handle opened must be the one closed.
    EXPECT_TRUE(Icmp6.RequestAsExpected) << "destination, zero source, payload, time-out or buffer";
    EXPECT_EQ(Rtt, 23u);
    EXPECT_EQ(Ttl, 0u);
    EXPECT_EQ(Icmp6.Closes, 1);
    EXPECT_EQ(Icmp6.Closed, Icmp6.Opened);
}

TEST_F(PingIcmp6Test, NoUsableReplyIsFalseAndEveryOpenedHandleIsClosed) {
    struct TCase {
        const char* Name;
        DWORD Sent, Parsed;
        ULONG Status;
        bool OutputsUntouched;
    } Cases[] = {
        {"time-out", 0, 0, IP_SUCCESS, true},
        {"no reply parsed", 1, 0, IP_SUCCESS, true},
        {"two replies parsed", 2, 2, IP_SUCCESS, true},
        {"host unreachable", 1, 1, IP_DEST_HOST_UNREACHABLE, false},
    };
    for (const TCase& C : Cases) {
        // The fake is reset on every pass, so Closes counts only this case's handle. That count
        // must be 1 even after a time-out or a bad status.
        Icmp6 = TIcmp6Fake();
        Icmp6.Sent = C.Sent;
        Icmp6.Parsed = C.Parsed;
        Icmp6.Status = C.Status;
        uint32_t Rtt = 99999, Ttl = 64;
        EXPECT_FALSE(PingPeer(Rtt, Ttl)) << C.Name;
        if (C.OutputsUntouched) {
            EXPECT_EQ(Rtt, 99999u) << C.Name;
            EXPECT_EQ(Ttl, 64u) << C.Name;
        }
        EXPECT_EQ(Icmp6.Closes, 1) << C.Name;
    }
}

TEST_F(PingIcmp6Test, AHandleThatCannotBeOpenedOrAMissingCallIsFalseWithoutSending) {
    uint32_t Rtt = 99999, Ttl = 64;
    // An invalid handle is never sent on and never closed.
    Icmp6.Opened = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(PingPeer(Rtt, Ttl));
    EXPECT_EQ(Icmp6.Sends, 0);
    EXPECT_EQ(Icmp6.Closes, 0);

    Icmp6 = TIcmp6Fake();
    // The fixture's other fakes stay installed. A single missing call stops the ping before any
    // handle is created, and both outputs keep their sentinels. TearDown restores the saved table.
    PingApi().Icmp6ParseReplies = nullptr;  // as on wine
    EXPECT_FALSE(PingPeer(Rtt, Ttl));
    EXPECT_EQ(Icmp6.Creates, 0);
    EXPECT_EQ(Rtt, 99999u);
    EXPECT_EQ(Ttl, 64u);
}

}  // namespace
}  // namespace kovalix
