// The Windows twin of the adapter snapshot: the IP Helper calls faked at their seam where the system
// cannot be made to misbehave, and, under wine, the real calls against the Linux view of the same
// interfaces read through the Z: drive.
#include "core/net/net_util_windows.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/os_util.h"
#include "tests/core/net/proc_net_dev_linux.h"

namespace kovalix {
namespace {

using TStrings = std::vector<std::string>;

// ---- A scripted IP Helper ------------------------------------------------------------------------------------------

struct TFakeAdapter {
    // Copied to AdapterName, which the snapshot keeps as the item's Name.
    std::string Name{};
    // Becomes the item's description when not empty. An empty one falls back to Description.
    std::wstring Friendly{};
    std::wstring Description{};
    // Zero means no IPv4 index, in which case the snapshot takes Ipv6IfIndex.
    DWORD IfIndex = 0;
    DWORD Ipv6IfIndex = 0;
    DWORD IfType = IF_TYPE_ETHERNET_CSMACD;
    IF_OPER_STATUS OperStatus = IfOperStatusUp;
    // A six-byte address by default, so an adapter stays listed unless a test clears it.
    std::vector<BYTE> Physical = {0x00, 0x15, 0x5D, 0x01, 0xA2, 0xB3};
    std::vector<std::pair<std::string, UINT8>> Unicast{};  // address text ("" for a record without one), prefix
    std::vector<std::string> Gateways{};
    ULONG64 ReceiveSpeed = 0, TransmitSpeed = 0;  // bits per second; all ones: unknown
};

// The records of GetAdaptersAddresses and everything they point at.
class TFakeTable {
public:
    // Appends one record per adapter with its unicast and gateway chains, then links the records
    // in order. std::deque keeps element addresses fixed when appending at the end, so pointers
    // into the stores stay valid as later adapters are added.
    void Build(const std::vector<TFakeAdapter>& Adapters) {
        for (const TFakeAdapter& A : Adapters) {
            IP_ADAPTER_ADDRESSES& R = FRecords.emplace_back();
            // Zeroed so that every field the fake does not set, the Next links among them, reads
            // as zero or null.
            std::memset(&R, 0, sizeof R);
            R.Length = sizeof R;
            R.IfIndex = A.IfIndex;
            R.Ipv6IfIndex = A.Ipv6IfIndex;
            // The string's buffer lives in the deque, so data() stays valid for as long as the
            // table does.
            R.AdapterName = FNames.emplace_back(A.Name).data();
            R.FriendlyName = FTexts.emplace_back(A.Friendly).data();
            R.Description = FTexts.emplace_back(A.Description).data();
            R.IfType = A.IfType;
            R.OperStatus = A.OperStatus;
            R.ReceiveLinkSpeed = A.ReceiveSpeed;
            R.TransmitLinkSpeed = A.TransmitSpeed;
            R.PhysicalAddressLength = static_cast<DWORD>(A.Physical.size());
            // PhysicalAddress holds eight bytes, so at most eight are copied while the length
            // field still gives the full size.
            std::memcpy(R.PhysicalAddress, A.Physical.data(), std::min<std::size_t>(A.Physical.size(), 8));
            // A pointer to the last Next field appends in list order without a second pass.
            IP_ADAPTER_UNICAST_ADDRESS** NextUnicast = &R.FirstUnicastAddress;
            for (const auto& [Text, Prefix] : A.Unicast) {
                IP_ADAPTER_UNICAST_ADDRESS& U = FUnicast.emplace_back();
                std::memset(&U, 0, sizeof U);
                U.Address = SocketAddress(Text);
                U.OnLinkPrefixLength = Prefix;
                *NextUnicast = &U;
                NextUnicast = &U.Next;
            }
            IP_ADAPTER_GATEWAY_ADDRESS** NextGateway = &R.FirstGatewayAddress;
            for (const std::string& Text : A.Gateways) {
                IP_ADAPTER_GATEWAY_ADDRESS& G = FGateways.emplace_back();
                std::memset(&G, 0, sizeof G);
                G.Address = SocketAddress(Text);
                *NextGateway = &G;
                NextGateway = &G.Next;
            }
        }
        // Records are linked once all exist. The last one keeps the null Next it got from the
        // memset.
        for (std::size_t I = 0; I + 1 < FRecords.size(); ++I) FRecords[I].Next = &FRecords[I + 1];
    }
    // Null for an empty table, in which case the fake GetAdaptersAddresses copies nothing.
    const IP_ADAPTER_ADDRESSES* Head() const { return FRecords.empty() ? nullptr : &FRecords.front(); }

private:
    // "" gives no socket address; "netbios" one of a family the snapshot does not know.
    SOCKET_ADDRESS SocketAddress(const std::string& Text) {
        // An empty text gives a null pointer with zero length.
        SOCKET_ADDRESS Result{};
        if (Text.empty()) return Result;
        sockaddr_storage& S = FSockets.emplace_back();
        std::memset(&S, 0, sizeof S);
        TIPAddr Addr;
        // A family the snapshot does not handle, given a plausible length, so only the family can
        // make the snapshot skip it.
        if (Text == "netbios") {
            S.ss_family = AF_NETBIOS;
            Result.iSockaddrLength = sizeof(sockaddr_in6);
        } else if (TIPAddr::TryParse(Text, Addr) && Addr.AddrType == atIPv4) {
            auto& In = reinterpret_cast<sockaddr_in&>(S);
            In.sin_family = AF_INET;
            // The IPv4 word already holds the octets in memory order, the same order sin_addr
            // uses.
            std::memcpy(&In.sin_addr, &Addr.IPv4, 4);
            Result.iSockaddrLength = sizeof(sockaddr_in);
        } else {
            // Any other text must be IPv6, so a mistyped address in a test fails here.
            EXPECT_TRUE(TIPAddr::TryParse(Text, Addr)) << Text;
            auto& In6 = reinterpret_cast<sockaddr_in6&>(S);
            In6.sin6_family = AF_INET6;
            std::memcpy(&In6.sin6_addr, Addr.IPv6.data(), 16);
            Result.iSockaddrLength = sizeof(sockaddr_in6);
        }
        Result.lpSockaddr = reinterpret_cast<sockaddr*>(&S);
        return Result;
    }

    // Deques keep addresses stable, which Build relies on.
    std::deque<IP_ADAPTER_ADDRESSES> FRecords;
    std::deque<IP_ADAPTER_UNICAST_ADDRESS> FUnicast;
    std::deque<IP_ADAPTER_GATEWAY_ADDRESS> FGateways;
    std::deque<sockaddr_storage> FSockets;
    std::deque<std::string> FNames;
    std::deque<std::wstring> FTexts;
};

// All the state a test scripts and reads back. The fake calls reach it through Fake.
struct TFakeIpHelper {
    TFakeTable Table;
    std::vector<ULONG> NeededBytes;  // per call (the last repeats): the size the table needs then
    ULONG Result = NO_ERROR;         // answer once the buffer is large enough
    // The size offered by each GetAdaptersAddresses call, in call order.
    std::vector<ULONG> OfferedBytes;
    // Whether each offered buffer was all zero bytes.
    std::vector<bool> ZeroFilled;
    // Preset so that a test can see the call overwrite them.
    ULONG Family = 99, Flags = 0;
    std::map<DWORD, MIB_IFROW> Rows;  // the interface table, and GetIfEntry by index; a missing index has gone
    // Each index passed to GetIfEntry, in order.
    std::vector<DWORD> AskedIndexes;
    // How many times GetIfTable was called.
    int TableCalls = 0;
    // A forced answer for GetIfTable, checked before any size.
    DWORD TableResult = NO_ERROR;
};
// The fakes are plain functions with no context, so they reach the current test's state through
// this pointer. It is set only between SetUp and TearDown.
TFakeIpHelper* Fake = nullptr;

// Records the family, flags and offered size, and whether the buffer arrived all zero. The needed
// size comes from NeededBytes by call number, with the last entry repeating, or 4096 when the list
// is empty. With {20000, 40000, 40000} and a first offer of 16384, calls one and two are told to
// grow and call three succeeds.
ULONG WINAPI FakeGetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID, PIP_ADAPTER_ADDRESSES Buffer, PULONG Size) {
    Fake->Family = Family;
    Fake->Flags = Flags;
    Fake->OfferedBytes.push_back(*Size);
    const auto* Bytes = reinterpret_cast<const BYTE*>(Buffer);
    bool Zero = true;
    // The zero check covers every offered byte.
    for (ULONG I = 0; I < *Size; ++I) Zero = Zero && Bytes[I] == 0;
    Fake->ZeroFilled.push_back(Zero);
    const std::size_t Call = Fake->OfferedBytes.size() - 1;
    const ULONG Needed =
        Fake->NeededBytes.empty() ? 4096 : Fake->NeededBytes[std::min(Call, Fake->NeededBytes.size() - 1)];
    if (*Size < Needed) {
        *Size = Needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    if (Fake->Result != NO_ERROR) return Fake->Result;
    // Only the head record is copied. Its pointers still lead into the fake table's storage, not
    // into Buffer.
    if (const IP_ADAPTER_ADDRESSES* Head = Fake->Table.Head()) std::memcpy(Buffer, Head, sizeof *Head);
    return NO_ERROR;
}

// Fills the row for a known index. An unknown index answers ERROR_FILE_NOT_FOUND, which stands for
// an adapter that has gone.
DWORD WINAPI FakeGetIfEntry(PMIB_IFROW Row) {
    Fake->AskedIndexes.push_back(Row->dwIndex);
    const auto Found = Fake->Rows.find(Row->dwIndex);
    if (Found == Fake->Rows.end()) return ERROR_FILE_NOT_FOUND;
    *Row = Found->second;
    return NO_ERROR;
}

DWORD WINAPI FakeGetIfTable(PMIB_IFTABLE Table, PULONG Size, BOOL) {
    ++Fake->TableCalls;
    if (Fake->TableResult != NO_ERROR) return Fake->TableResult;
    // The header up to the row array plus one row per entry. A smaller buffer is told this size
    // and refused.
    const ULONG Needed = static_cast<ULONG>(offsetof(MIB_IFTABLE, table) + Fake->Rows.size() * sizeof(MIB_IFROW));
    if (*Size < Needed) {
        *Size = Needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    Table->dwNumEntries = 0;
    for (const auto& [Index, Row] : Fake->Rows) {
        Table->table[Table->dwNumEntries] = Row;
        // The index is taken from the map key, so rows built by CountersRow need not set dwIndex.
        // Rows come out in ascending index order.
        Table->table[Table->dwNumEntries++].dwIndex = Index;
    }
    return NO_ERROR;
}

// A row holding only the six counters, with everything else zero.
MIB_IFROW CountersRow(DWORD InOctets, DWORD OutOctets, DWORD InUcast, DWORD InNUcast, DWORD OutUcast, DWORD OutNUcast) {
    MIB_IFROW Row{};
    Row.dwInOctets = InOctets;
    Row.dwOutOctets = OutOctets;
    Row.dwInUcastPkts = InUcast;
    Row.dwInNUcastPkts = InNUcast;
    Row.dwOutUcastPkts = OutUcast;
    Row.dwOutNUcastPkts = OutNUcast;
    return Row;
}

class FakeIpHelperTest : public ::testing::Test {
protected:
    // IpHelperApi gives the table of function pointers the snapshot calls. Saving it here and
    // restoring it in TearDown keeps the fakes out of later tests.
    void SetUp() override {
        Saved = IpHelperApi();
        IpHelperApi() = {FakeGetAdaptersAddresses, FakeGetIfEntry, FakeGetIfTable};
        Fake = &State;
    }
    void TearDown() override {
        IpHelperApi() = Saved;
        Fake = nullptr;
    }
    TIpHelperApi Saved{};
    TFakeIpHelper State;
};

TEST_F(FakeIpHelperTest, AdaptersThatAreUpWithAHardwareAddressAreListedWithTheirIdentity) {
    // Of the ten records only {A}, {B} and {E} are up with a hardware address. {C} and {D} are
    // down but not gone. {G} and {H} are gone, while {I}, also not present but without a hardware
    // address, is not among the gone names.
    State.Table.Build({
        {.Name = "{LOOPBACK}",
         .Friendly = L"Loopback",
         .IfIndex = 1,
         .IfType = IF_TYPE_SOFTWARE_LOOPBACK,
         .Physical = {}},
        {.Name = "{A}", .Friendly = L"Ethernet", .Description = L"Gigabit Controller", .IfIndex = 4},
        {.Name = "{B}",
         .Friendly = L"",
         .Description = L"Wireless Adapter \u00e9",
         .IfIndex = 0,
         .Ipv6IfIndex = 12,
         .IfType = IF_TYPE_IEEE80211,
         .Physical = {1, 2, 3, 4, 5, 6, 7, 8}},
        {.Name = "{C}", .Friendly = L"Down", .IfIndex = 6, .OperStatus = IfOperStatusDown},
        {.Name = "{D}", .Friendly = L"Unplugged", .IfIndex = 7, .OperStatus = IfOperStatusLowerLayerDown},
        {.Name = "{E}", .IfIndex = 8, .Physical = {0xAA, 0xBB, 0xCC}},
        {.Name = "{F}", .Friendly = L"VPN", .IfIndex = 9, .IfType = IF_TYPE_PPP, .Physical = {}},
        // Gone, so counters that come back are new: removed, and wine's deleted link.
        {.Name = "{G}", .Friendly = L"Removed", .IfIndex = 10, .OperStatus = IfOperStatusNotPresent},
        {.Name = "{H}", .Friendly = L"Deleted", .IfIndex = 11, .OperStatus = IfOperStatusUnknown},
        {.Name = "{I}", .IfIndex = 13, .OperStatus = IfOperStatusNotPresent, .Physical = {}},
    });
    TPlatformIfList List;
    // AF_UNSPEC asks for both families in one call.
    EXPECT_EQ(State.Family, ULONG(AF_UNSPEC));
    EXPECT_EQ(State.Flags, ULONG(GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST |
                                 GAA_FLAG_SKIP_ANYCAST));
    // A first buffer of 16384 bytes covers the default need of 4096, so one call was enough.
    EXPECT_EQ(State.OfferedBytes, (std::vector<ULONG>{16384}));
    // The buffer is handed over zeroed.
    EXPECT_TRUE(State.ZeroFilled[0]);
    ASSERT_EQ(List.Count(), 3u);
    EXPECT_EQ(List[0].Name, "{A}");
    EXPECT_EQ(List[0].Description, "Ethernet");
    EXPECT_EQ(List[0].Index, 4u);
    EXPECT_EQ(List[0].HWAddr.ToString(), "00155D01A2B3");
    EXPECT_FALSE(List[0].IsWireless);
    EXPECT_EQ(List[1].Description, "Wireless Adapter \xC3\xA9");  // no friendly name: the description
    EXPECT_EQ(List[1].Index, 12u);                                // no IPv4 index: the IPv6 one
    EXPECT_TRUE(List[1].IsWireless);
    // Of eight bytes only the first six are kept.
    EXPECT_EQ(List[1].HWAddr.ToString(), "010203040506");
    // With neither a friendly name nor a description, the display name falls back to the adapter
    // name.
    EXPECT_EQ(List[2].GetDisplayName(), "{E}");
    // Three bytes are padded with zeros to six.
    EXPECT_EQ(List[2].HWAddr.ToString(), "AABBCC000000");
    EXPECT_EQ(List.GoneNames, (std::vector<std::string>{"{G}", "{H}"}));  // down ones are not gone
}

TEST_F(FakeIpHelperTest, UnicastAddressesGetMasksFromTheirPrefixAndGatewaysOfBothFamiliesAreKept) {
    // Each IPv4 mask comes from that address's on-link prefix, and a prefix of 0 gives 0.0.0.0.
    // Unicast and gateway records with no address or an unknown family are dropped. Gateways keep
    // IPv4 and IPv6 in their given order.
    State.Table.Build({{.Name = "{A}",
                        .IfIndex = 4,
                        .Unicast = {{"192.0.2.10", 24},
                                    {"2001:db8::10", 64},
                                    {"192.0.2.99", 32},
                                    {"198.51.100.7", 0},
                                    {"netbios", 8},
                                    {"", 8},
                                    {"fe80::1", 64}},
                        .Gateways = {"192.0.2.1", "netbios", "fe80::1", ""}}});
    TPlatformIfList List;
    ASSERT_EQ(List.Count(), 1u);
    const TIfItem& Item = List[0];
    TStrings V4, Masks, V6, Gateways;
    for (uint32_t W : Item.IPv4Addresses) V4.push_back(IPv4ToStr(W));
    for (uint32_t W : Item.IPv4Masks) Masks.push_back(IPv4ToStr(W));
    for (const TIn6_addr& A : Item.IPv6Addresses) V6.push_back(IPv6ToStr(A));
    for (const TIPAddr& G : Item.Gateways) Gateways.push_back(G.ToString());
    EXPECT_EQ(V4, (TStrings{"192.0.2.10", "192.0.2.99", "198.51.100.7"}));
    EXPECT_EQ(Masks, (TStrings{"255.255.255.0", "255.255.255.255", "0.0.0.0"}));
    // fe80::1 is kept among the unicast addresses as well as among the gateways.
    EXPECT_EQ(V6, (TStrings{"2001:db8::10", "fe80::1"}));
    EXPECT_EQ(Gateways, (TStrings{"192.0.2.1", "fe80::1"}));
}

TEST_F(FakeIpHelperTest, CountersComeFromTheAdaptersIndexAndAVanishedAdapterGetsZeros) {
    // {C} has no IPv4 index, so its counters and speed come from row 9, its IPv6 index.
    State.Table.Build({{.Name = "{A}", .IfIndex = 4, .ReceiveSpeed = 300000000, .TransmitSpeed = 50000000},
                       {.Name = "{B}", .IfIndex = 5},
                       {.Name = "{C}", .Ipv6IfIndex = 9, .ReceiveSpeed = ~0ull, .TransmitSpeed = ~0ull}});
    // Packets add the unicast and non-unicast counts in 32 bits: 0xFFFFFFF0 plus 0x20 is
    // 0x100000010, which wraps to 0x10.
    State.Rows[4] = CountersRow(4000000000u, 17, 0xFFFFFFF0u, 0x20, 3, 4);  // packets wrap at 2^32
    State.Rows[9] = CountersRow(1, 2, 3, 4, 5, 6);
    State.Rows[9].dwSpeed = 10000000;  // the row's speed stands in for an unknown one
    TPlatformIfList List;
    EXPECT_EQ(State.TableCalls, 1);                          // one table for every adapter's counters
    EXPECT_EQ(State.AskedIndexes, (std::vector<DWORD>{5}));  // the one it lacks is asked for alone
    ASSERT_EQ(List.Count(), 3u);
    EXPECT_EQ(List[0].InOctets, 4000000000u);
    EXPECT_EQ(List[0].OutOctets, 17u);
    EXPECT_EQ(List[0].InPackets, 0x10u);
    // 3 plus 4.
    EXPECT_EQ(List[0].OutPackets, 7u);
    // {B} went away between the two calls: still listed, with zeros that are no reading.
    EXPECT_EQ(List[1].InOctets + List[1].OutOctets + List[1].InPackets + List[1].OutPackets, 0u);
    // CountersRead tells a failed reading apart from a reading of zero.
    EXPECT_FALSE(List[1].CountersRead);
    EXPECT_TRUE(List[0].CountersRead);
    EXPECT_TRUE(List[2].CountersRead);
    EXPECT_EQ(List[2].InOctets, 1u);
    // 5 plus 6.
    EXPECT_EQ(List[2].OutPackets, 11u);
    EXPECT_EQ(List[0].InSpeed, 300000000u);
    EXPECT_EQ(List[0].OutSpeed, 50000000u);
    // {C} reports all-ones, meaning unknown, for both speeds, so both take the row's dwSpeed.
    EXPECT_EQ(List[2].InSpeed, 10000000u);
    EXPECT_EQ(List[2].OutSpeed, 10000000u);
}

// Each second only the table is read again; the adapters are listed again when the table shows that
// they may have changed.
TEST_F(FakeIpHelperTest, TheCountersAloneComeFromOneTableWhileItShowsTheSameInterfaces) {
    // {B} has only an IPv6 index, 9.
    State.Table.Build({{.Name = "{A}", .IfIndex = 4}, {.Name = "{B}", .Ipv6IfIndex = 9}});
    // Offsets each row's octets by its index, so every value shows which row it came from: with
    // 1000, row 9 reads 1009.
    const auto Fill = [this](DWORD Octets) {
        State.Rows.clear();
        State.Rows[1] = CountersRow(Octets, Octets, 1, 0, 1, 0);  // loopback: in the table, not listed
        State.Rows[4] = CountersRow(Octets + 4, Octets, 1, 0, 1, 0);
        State.Rows[9] = CountersRow(Octets + 9, Octets, 1, 0, 1, 0);
        State.Rows[12] = CountersRow(0, 0, 0, 0, 0, 0);  // a pseudo-interface of the table alone
        // Row 12 gets a different status from all the others.
        for (auto& [Index, Row] : State.Rows) Row.dwOperStatus = Index == 12 ? 2 : 5;
    };
    Fill(1000);
    TPlatformIfList List;
    ASSERT_EQ(List.Count(), 2u);
    EXPECT_EQ(List[1].InOctets, 1009u);
    Fill(2000);
    // With the same interfaces in the table, RefreshCounters updates the counters in place and
    // returns true.
    EXPECT_TRUE(List.RefreshCounters());
    EXPECT_EQ(List[0].InOctets, 2004u);
    EXPECT_EQ(List[1].InOctets, 2009u);
    EXPECT_TRUE(List[1].CountersRead);
    EXPECT_EQ(State.OfferedBytes.size(), 1u);  // listed once
    EXPECT_EQ(State.TableCalls, 2);
    // No adapter change has been noted so far.
    EXPECT_FALSE(List.ChangeNoticed());

    // Each change must make RefreshCounters return false and leave the counters untouched. Only
    // the change notice also shows in ChangeNoticed.
    const std::pair<const char*, std::function<void()>> Changes[] = {
        {"a new interface", [this] { State.Rows[15] = CountersRow(1, 1, 1, 1, 1, 1); }},
        {"an interface gone", [this] { State.Rows.erase(12); }},
        {"a listed one gone", [this] { State.Rows.erase(9); }},
        {"one gone down", [this] { State.Rows[4].dwOperStatus = 0; }},
        {"one come up", [this] { State.Rows[12].dwOperStatus = 5; }},
        {"a failing table", [this] { State.TableResult = ERROR_NOT_SUPPORTED; }},
        {"a change notice", [] { NoteAdapterChange(); }},
    };
    for (const auto& [What, Make] : Changes) {
        SCOPED_TRACE(What);
        // Fresh lists with the counters at 3000, and the change comes after Fill(4000).
        Fill(3000);
        // Clears the failing table left by the previous pass, before listing.
        State.TableResult = NO_ERROR;
        TPlatformIfList Fresh;
        Fill(4000);
        Make();
        EXPECT_FALSE(Fresh.RefreshCounters());
        EXPECT_EQ(Fresh[0].InOctets, 3004u);  // left as the listing read them
        EXPECT_EQ(Fresh.ChangeNoticed(), std::string(What) == "a change notice");
    }

    SCOPED_TRACE("an adapter the listing's table lacked (made between the two calls)");
    State.TableResult = NO_ERROR;
    Fill(5000);
    // Index 9 is missing from the table while Late lists, so its counters come from GetIfEntry
    // instead.
    State.Rows.erase(9);
    State.AskedIndexes.clear();
    TPlatformIfList Late;
    EXPECT_EQ(State.AskedIndexes, (std::vector<DWORD>{9}));
    // Row 9 now appears in the table as an interface the listing's table lacked, so
    // RefreshCounters reports false.
    State.Rows[9] = CountersRow(5009, 1, 1, 0, 1, 0);
    State.Rows[9].dwOperStatus = 5;
    EXPECT_FALSE(Late.RefreshCounters());
}

TEST_F(FakeIpHelperTest, TheBufferGrowsToTheReportedSizeEvenWhenTheTableGrowsInBetween) {
    State.Table.Build({{.Name = "{A}", .IfIndex = 4}});
    // 16384 falls short of 20000, the next offer falls short of 40000, and the third call
    // succeeds.
    State.NeededBytes = {20000, 40000, 40000};
    TPlatformIfList List;
    ASSERT_EQ(State.OfferedBytes.size(), 3u);
    EXPECT_EQ(State.OfferedBytes[0], 16384u);
    // GE, because the snapshot may offer more than it was told.
    EXPECT_GE(State.OfferedBytes[1], 20000u);
    EXPECT_GE(State.OfferedBytes[2], 40000u);
    // Every offer, the first and each regrown one, arrives zeroed.
    for (bool Zero : State.ZeroFilled) EXPECT_TRUE(Zero);
    EXPECT_EQ(List.Count(), 1u);
}

TEST_F(FakeIpHelperTest, ATableThatKeepsGrowingOrAnOddAnswerGivesAnEmptyListWithoutHanging) {
    State.Table.Build({{.Name = "{A}", .IfIndex = 4}});
    // Nine growing sizes outlast the attempts, which stay at eight or fewer. ERROR_NO_DATA gives
    // an empty list that is not a failure.
    const struct {
        std::vector<ULONG> Needed;
        ULONG Result;
        const char* What;
        bool Failed;  // the list tells that it says nothing of which adapters exist
    } Cases[] = {
        {{20000, 40000, 80000, 160000, 320000, 640000, 1280000, 2560000, 5120000}, NO_ERROR, "keeps growing", true},
        {{0xFFFFFFFFu}, NO_ERROR, "asks for more than any buffer", true},
        {{}, ERROR_NO_DATA, "no adapters", false},
        {{}, ERROR_NOT_ENOUGH_MEMORY, "another error", true},
    };
    for (const auto& C : Cases) {
        State.NeededBytes = C.Needed;
        State.Result = C.Result;
        // Cleared so that the bound below counts only this case's calls.
        State.OfferedBytes.clear();
        TPlatformIfList List;
        EXPECT_EQ(List.Count(), 0u) << C.What;
        EXPECT_EQ(List.ReadFailed, C.Failed) << C.What;
        // The retry loop ends after at most eight calls.
        EXPECT_LE(State.OfferedBytes.size(), 8u) << C.What;
    }
    // An overflow answer that reports no more than it was given must not repeat the same call forever.
    State.NeededBytes = {16385};
    // 16384 is offered first and 16385 reported. The second call gets at least that and succeeds,
    // two calls in all.
    State.Result = NO_ERROR;
    State.OfferedBytes.clear();
    TPlatformIfList List;
    EXPECT_EQ(List.Count(), 1u);
    EXPECT_FALSE(List.ReadFailed);
    EXPECT_EQ(State.OfferedBytes.size(), 2u);
}

// ---- The real system, under wine ----------------------------------------------------------------------------------

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Reads the whole file as bytes and drops trailing line ends. A file that cannot be opened gives
// empty text.
std::string ReadText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Result = Text.str();
    while (!Result.empty() && (Result.back() == '\n' || Result.back() == '\r')) Result.pop_back();
    return Result;
}

// One Linux interface as sysfs shows it to the process that runs wine.
struct TLinuxInterface {
    std::string Name;
    uint32_t Index = 0;
    bool Listed = false;  // what the snapshot's rule keeps: up, operationally up, not loopback, an address
    std::string Address;  // six pairs without separators, upper case
    // Held in the text TIPAddr::ToString writes, so the set compares directly with the snapshot's.
    std::set<std::string> IPv6;
    // The gateway of the first default route found for this interface.
    std::string IPv4Gateway;
};

// Takes the interface names from the counters map and reads each one's sysfs files. It then adds
// IPv6 addresses from if_inet6 and the IPv4 default gateway from the route table, all keyed by
// interface index.
std::map<uint32_t, TLinuxInterface> ReadLinuxInterfaces(const std::map<std::string, test::TKernelCounters>& Counters) {
    std::map<uint32_t, TLinuxInterface> Result;
    for (const auto& [Name, Unused] : Counters) {
        const std::string Folder = "Z:\\sys\\class\\net\\" + Name + "\\";
        TLinuxInterface I;
        I.Name = Name;
        I.Index = static_cast<uint32_t>(std::stoul(ReadText(Folder + "ifindex")));
        const unsigned long Flags = std::stoul(ReadText(Folder + "flags"), nullptr, 16);
        const std::string OperState = ReadText(Folder + "operstate");
        const int AddressLength = std::stoi(ReadText(Folder + "addr_len"));
        const bool Up = Flags & 0x1, Loopback = Flags & 0x8;  // IFF_UP, IFF_LOOPBACK
        // Both an up and an unknown operstate count as working.
        I.Listed = Up && !Loopback && AddressLength > 0 && (OperState == "up" || OperState == "unknown");
        // Six pairs with colons take 17 characters, so a longer address is cut to its first six
        // bytes before parsing.
        I.Address = THWAddr::Parse(ReadText(Folder + "address").substr(0, 17)).ToString();
        Result[I.Index] = I;
    }
    // "address ifindex prefix scope flags name" with the address as 32 hexadecimal digits.
    std::istringstream Inet6(ReadText("Z:\\proc\\net\\if_inet6"));
    std::string Hex, Index, Rest, Line;
    while (std::getline(Inet6, Line)) {
        std::istringstream Fields(Line);
        Fields >> Hex >> Index;
        std::string Text;
        // The 32 digits become eight colon-separated groups of four. Parsing and ToString then
        // give the compressed form the snapshot writes.
        for (std::size_t G = 0; G < 8; ++G) Text += (G ? ":" : "") + Hex.substr(4 * G, 4);
        TIPAddr Addr;
        // The index field is hexadecimal. An index not read above gets a nameless entry that is
        // never listed.
        if (TIPAddr::TryParse(Text, Addr))
            Result[static_cast<uint32_t>(std::stoul(Index, nullptr, 16))].IPv6.insert(Addr.ToString());
    }
    // The IPv4 routes: "Iface Destination Gateway Flags ..." in host-order hexadecimal of this machine.
    std::istringstream Routes(ReadText("Z:\\proc\\net\\route"));
    // Skips the header line.
    std::getline(Routes, Line);
    while (std::getline(Routes, Line)) {
        std::istringstream Fields(Line);
        std::string Iface, Destination, Gateway;
        Fields >> Iface >> Destination >> Gateway;
        // Only a default route, with destination zero, that has a gateway counts.
        if (Destination != "00000000" || Gateway == "00000000") continue;
        const uint32_t Word = static_cast<uint32_t>(std::stoul(Gateway, nullptr, 16));
        // Only the first gateway per interface is kept.
        for (auto& [Unused, I] : Result)
            if (I.Name == Iface && I.IPv4Gateway.empty()) I.IPv4Gateway = IPv4ToStr(Word);
    }
    return Result;
}

TEST(PlatformIfListTest, UnderWineTheListAndItsCountersAgreeWithWhatLinuxReports) {
    if (!UnderWine()) GTEST_SKIP() << "compares with Linux through wine's Z: drive";
    // Counters read before and after the snapshot bracket the values it took.
    const auto Before = test::ReadProcNetDev("Z:\\proc\\net\\dev");
    if (Before.empty()) GTEST_SKIP() << "Z:\\proc\\net\\dev cannot be read here";
    const auto List = TIfList::CreatePlatform();
    const auto After = test::ReadProcNetDev("Z:\\proc\\net\\dev");
    const auto Linux = ReadLinuxInterfaces(After);

    // The set of indexes Linux would list must equal the set the snapshot listed.
    std::set<uint32_t> Expected, Listed;
    for (const auto& [Index, I] : Linux)
        if (I.Listed) Expected.insert(Index);
    for (std::size_t N = 0; N < List->Count(); ++N) Listed.insert((*List)[N].Index);
    EXPECT_EQ(Listed, Expected);

    for (std::size_t N = 0; N < List->Count(); ++N) {
        const TIfItem& Item = (*List)[N];
        const auto Found = Linux.find(Item.Index);
        // An index Linux does not know is left to the set check above.
        if (Found == Linux.end()) continue;
        const TLinuxInterface& I = Found->second;
        SCOPED_TRACE(I.Name);
        // Under wine the display name is the Linux interface name.
        EXPECT_EQ(Item.GetDisplayName(), I.Name);
        EXPECT_EQ(Item.HWAddr.ToString(), I.Address);
        std::set<std::string> IPv6;
        for (const TIn6_addr& A : Item.IPv6Addresses) IPv6.insert(IPv6ToStr(A));
        EXPECT_EQ(IPv6, I.IPv6);
        std::string Gateway;
        for (const TIPAddr& G : Item.Gateways)
            if (G.AddrType == atIPv4 && Gateway.empty()) Gateway = G.ToString();
        EXPECT_EQ(Gateway, I.IPv4Gateway);
        // Read between two Linux readings: within them, in 32-bit wrapping arithmetic.
        const test::TKernelCounters &B = Before.at(I.Name), &A = After.at(I.Name);
        const auto Within = [](uint32_t Ours, uint64_t Low, uint64_t High) {
            // Differences are taken in unsigned 32-bit arithmetic. With Low 0xFFFFFFF0, High
            // 0x100000010 and Ours 0x5, Ours minus Low is 0x15 and High minus Low is 0x20, so a
            // reading taken across the wrap still passes.
            return uint32_t(Ours - uint32_t(Low)) <= uint32_t(uint32_t(High) - uint32_t(Low));
        };
        EXPECT_TRUE(Within(Item.InOctets, B.RxBytes, A.RxBytes)) << Item.InOctets << " vs " << B.RxBytes;
        EXPECT_TRUE(Within(Item.OutOctets, B.TxBytes, A.TxBytes)) << Item.OutOctets << " vs " << B.TxBytes;
        EXPECT_TRUE(Within(Item.InPackets, B.RxPackets, A.RxPackets)) << Item.InPackets << " vs " << B.RxPackets;
        EXPECT_TRUE(Within(Item.OutPackets, B.TxPackets, A.TxPackets)) << Item.OutPackets << " vs " << B.TxPackets;
    }
}

TEST(PlatformIfListTest, UnderWineAWirelessAdapterHasNoNetworkNameSinceTheSystemGivesNone) {
    if (!UnderWine()) GTEST_SKIP() << "wine's Network List Manager has no names; Windows would give one";
    const auto List = TIfList::CreatePlatform();
    if (List->Count() == 0) GTEST_SKIP() << "no adapter to ask about";
    // The network list object is reached through COM, so this thread joins an apartment first.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    TPlatformIfItem Item((*List)[0].Name);
    Item.Description = "Wi-Fi";
    Item.IsWireless = true;  // the connection of a real adapter, asked for its network's name
    EXPECT_EQ(Item.GetNetworkName(), "");
    EXPECT_EQ(Item.ToString(), "Wi-Fi");
    // A name that is not a GUID also gives an empty network name.
    TPlatformIfItem NotAGuid("eth0");
    NotAGuid.IsWireless = true;
    EXPECT_EQ(NotAGuid.GetNetworkName(), "");
    // Drops the instance kept between calls before COM is torn down on this thread.
    FinalizeNetUtil();
    CoUninitialize();
}

TEST(PlatformIfListTest, AFailingNetworkListManagerCallRaisesWithItsResultCode) {
    FinalizeNetUtil();  // no instance left from an earlier test
    TPlatformIfItem Item("{00000004-0000-0000-0000-4E6574446576}");
    Item.IsWireless = true;
    // Stays zero unless the worker records a code.
    uint32_t Code = 0;
    // A thread without COM cannot make the manager.
    std::thread Worker([&] {
        try {
            // Runs on a new thread that never joined COM.
            Item.GetNetworkName();
        } catch (const EOSError& E) {
            // The caught error carries the failing result code.
            Code = E.ErrorCode();
        }
    });
    // Joined before Code is read.
    Worker.join();
    EXPECT_EQ(Code, static_cast<uint32_t>(CO_E_NOTINITIALIZED));
}

}  // namespace
}  // namespace kovalix
