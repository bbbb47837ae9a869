// The Windows ping on loopback (the only address a wine test may ping).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/net/ping_windows.h"

namespace kovalix {
namespace {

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
    THWAddr MAC = BroadcastHWAddr;
    TPing::ResolveAddressMAC(Loopback, MAC);
    EXPECT_NE(MAC, BroadcastHWAddr);  // the output always starts from the zero address
}

// ---- Neighbour resolution with scripted system calls ----

const UCHAR CachedMAC[6] = {0x00, 0x15, 0x5D, 0x01, 0xA2, 0xB3};
const UCHAR ArpMAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x04};
int TableReads = 0, ArpCalls = 0, Frees = 0;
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
    if (ResolveState == NlnsIncomplete) {
        Row->PhysicalAddressLength = 0;
    } else {
        std::memcpy(Row->PhysicalAddress, CachedMAC, 6);
        Row->PhysicalAddressLength = 6;
    }
    return NO_ERROR;
}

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
        {nullptr, "2001:db8::5", false, ZeroHWAddr, 0},  // no ARP for IPv6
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
    EXPECT_EQ(Frees, TableReads);
}

TEST_F(PingApiTest, ResolveIpNetEntry2DecidesWhenItAnswers) {
    PingApi().ResolveIpNetEntry2 = FakeResolveIpNetEntry2;
    THWAddr MAC = BroadcastHWAddr;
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
    EXPECT_TRUE(Resolve("2001:db8::2", MAC));
    EXPECT_EQ(MAC, THWAddr::Parse("00155D01A2B3"));
}

}  // namespace
}  // namespace kovalix
