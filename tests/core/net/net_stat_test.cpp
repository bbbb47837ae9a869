// The portable connection table: filters, order, texts and hashes over a table the test serves.
#include "core/net/net_stat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kovalix {
namespace {

TIPAddr Addr(const std::string& Text) {
    TIPAddr Result;
    EXPECT_TRUE(TIPAddr::TryParse(Text, Result)) << Text;
    return Result;
}

struct TRow {
    std::string Local;
    uint16_t LocalPort;
    std::string Remote;
    uint16_t RemotePort;
    uint8_t Protocol;
    TNetStatTcpState State;
    uint32_t PID;
    std::string Name;
    std::string Path;
};

// Serves its rows in order through AddEntry, as a platform twin would.
class TFakeNetStat : public TNetStat {
public:
    std::vector<TRow> Rows;
    void Refresh() override {
        for (const TRow& R : Rows)
            AddEntry(Addr(R.Local), Addr(R.Remote), R.LocalPort, R.RemotePort, R.Protocol, R.State, R.PID, R.Name,
                     R.Path);
    }
};

std::vector<std::string> Listed(const TNetStat& Table) {
    std::vector<std::string> Result;
    for (std::size_t I = 0; I < Table.Count(); ++I)
        Result.push_back(Table[I].LocalEndpointText() + (Table[I].Protocol == npUdp ? "/udp" : "/tcp"));
    return Result;
}

TEST(NetStatItemTest, EndpointAndStateTextsFollowTheFamilyAndProtocol) {
    struct TCase {
        TRow Row;
        const char* Local;
        const char* Remote;
        const char* State;
    } Cases[] = {
        {{"0.0.0.0", 80, "0.0.0.0", 0, npTcp, tsListen, 1, "", ""}, "0.0.0.0:80", "0.0.0.0:0", "LISTENING"},
        {{"::", 5353, "::", 0, npUdp, tsNone, 1, "", ""}, "[::]:5353", "*:*", ""},
        {{"fe80::1", 443, "2001:db8::2", 50123, npTcp, tsEstab, 1, "", ""},
         "[fe80::1]:443",
         "[2001:db8::2]:50123",
         "ESTABLISHED"},
        {{"192.0.2.5", 50123, "198.51.100.7", 443, npTcp, tsFinWait1, 1, "", ""},
         "192.0.2.5:50123",
         "198.51.100.7:443",
         "FIN_WAIT"},
        {{"192.0.2.5", 1, "198.51.100.7", 2, npTcp, tsSynRecv, 1, "", ""},
         "192.0.2.5:1",
         "198.51.100.7:2",
         "SYN_RECEIVED"},
    };
    for (const TCase& C : Cases) {
        TFakeNetStat Table;
        Table.Rows = {C.Row};
        Table.Update();
        ASSERT_EQ(Table.Count(), 1u) << C.Local;
        EXPECT_EQ(Table[0].LocalEndpointText(), C.Local);
        EXPECT_EQ(Table[0].RemoteEndpointText(), C.Remote);
        EXPECT_EQ(Table[0].StateText(), C.State);
    }
}

TEST(NetStatTest, OnlyTheExactLoopbackAddressesAndPortZeroAreDropped) {
    TFakeNetStat Table;
    Table.Rows = {
        {"127.0.0.1", 5000, "127.0.0.1", 5001, npTcp, tsEstab, 1, "a", ""},
        {"192.0.2.1", 5002, "127.0.0.1", 5003, npTcp, tsEstab, 1, "a", ""},
        {"::1", 5004, "::", 0, npUdp, tsNone, 1, "a", ""},
        {"127.0.0.2", 5005, "127.0.0.2", 5006, npTcp, tsEstab, 1, "a", ""},
        {"192.0.2.1", 0, "0.0.0.0", 0, npUdp, tsNone, 1, "a", ""},
        {"::2", 5007, "::", 0, npUdp, tsNone, 1, "a", ""},
    };
    Table.Update();
    EXPECT_EQ(Listed(Table), (std::vector<std::string>{"127.0.0.2:5005/tcp", "[::2]:5007/udp"}));
}

TEST(NetStatTest, HideUnnamedDropsEntriesWithoutNameAndPath) {
    TFakeNetStat Table;
    Table.Rows = {
        {"192.0.2.1", 1, "0.0.0.0", 0, npUdp, tsNone, 1, "", ""},
        {"192.0.2.1", 2, "0.0.0.0", 0, npUdp, tsNone, 1, "svc.exe", ""},
        {"192.0.2.1", 3, "0.0.0.0", 0, npUdp, tsNone, 1, "", "C:\\svc.exe"},
    };
    Table.Update();
    EXPECT_EQ(Table.Count(), 3u);
    Table.HideUnnamed = true;
    Table.Update();
    EXPECT_EQ(Listed(Table), (std::vector<std::string>{"192.0.2.1:2/udp", "192.0.2.1:3/udp"}));
}

TEST(NetStatTest, AStateMaskKeepsItsTcpStatesAndEveryUdpEntry) {
    TFakeNetStat Table;
    Table.Rows = {
        {"192.0.2.1", 1, "0.0.0.0", 0, npTcp, tsListen, 1, "", ""},
        {"192.0.2.1", 2, "192.0.2.9", 80, npTcp, tsEstab, 1, "", ""},
        {"192.0.2.1", 3, "192.0.2.9", 80, npTcp, tsTimeWait, 1, "", ""},
        {"192.0.2.1", 4, "192.0.2.9", 80, npTcp, tsNone, 1, "", ""},
        {"192.0.2.1", 5, "0.0.0.0", 0, npUdp, tsNone, 1, "", ""},
    };
    Table.TcpStateMask = 1u << tsEstab;
    Table.Update();
    EXPECT_EQ(Listed(Table), (std::vector<std::string>{"192.0.2.1:2/tcp", "192.0.2.1:5/udp"}));
    Table.TcpStateMask = 1u << tsListen | 1u << tsTimeWait;
    Table.Update();
    EXPECT_EQ(Listed(Table), (std::vector<std::string>{"192.0.2.1:1/tcp", "192.0.2.1:3/tcp", "192.0.2.1:5/udp"}));
}

TEST(NetStatTest, ModuleNamesSortCaseInsensitivelyThenProtocolStateAddressesAndPorts) {
    TFakeNetStat Table;
    Table.SortMode = 1;
    Table.Rows = {
        {"192.0.2.1", 6, "0.0.0.0", 0, npUdp, tsNone, 9, "CODE.EXE", ""},
        {"192.0.2.1", 5, "192.0.2.9", 80, npTcp, tsEstab, 8, "code.exe", ""},
        {"192.0.2.1", 4, "0.0.0.0", 0, npTcp, tsListen, 7, "Code.exe", ""},
        {"192.0.2.1", 3, "0.0.0.0", 0, npTcp, tsListen, 6, "chrome.exe", ""},
        {"192.0.2.1", 2, "0.0.0.0", 0, npTcp, tsListen, 5, "code", ""},
    };
    Table.Update();
    EXPECT_EQ(Listed(Table), (std::vector<std::string>{"192.0.2.1:3/tcp", "192.0.2.1:2/tcp", "192.0.2.1:4/tcp",
                                                       "192.0.2.1:5/tcp", "192.0.2.1:6/udp"}));
}

TEST(NetStatTest, ProcessIdsSortAsUnsignedNumbersAndTieBreaksCompareAddressesNumerically) {
    TFakeNetStat Table;
    Table.Rows = {
        {"192.0.2.1", 1, "0.0.0.0", 0, npTcp, tsListen, 0x80000000u, "", ""},
        {"2001:db8::1", 1, "::", 0, npTcp, tsListen, 5, "", ""},
        {"192.0.2.10", 1, "0.0.0.0", 0, npTcp, tsListen, 5, "", ""},
        {"192.0.2.2", 9, "0.0.0.0", 0, npTcp, tsListen, 5, "", ""},
        {"192.0.2.2", 8, "0.0.0.0", 0, npTcp, tsListen, 5, "", ""},
    };
    Table.Update();
    EXPECT_EQ(Listed(Table), (std::vector<std::string>{"192.0.2.2:8/tcp", "192.0.2.2:9/tcp", "192.0.2.10:1/tcp",
                                                       "[2001:db8::1]:1/tcp", "192.0.2.1:1/tcp"}));
    Table.SortMode = 2;  // no primary key: the process id no longer decides
    Table.Update();
    EXPECT_EQ(Table[0].LocalEndpointText(), "192.0.2.1:1");
}

TEST(NetStatItemTest, EqualItemsHashAlikeAndEveryFieldTakesPart) {
    TNetStatItem A;
    A.LocalAddr = Addr("192.0.2.1");
    A.RemoteAddr = Addr("198.51.100.2");
    A.LocalPort = 50000;
    A.RemotePort = 443;
    A.State = tsEstab;
    A.PID = 42;
    A.ModuleName = "app.exe";
    A.ModulePath = "C:\\app.exe";
    TNetStatItem B;
    B.Assign(A);
    EXPECT_TRUE(A.Equals(B));
    EXPECT_EQ(A.GetHashCode(), B.GetHashCode());

    const auto Changes = std::vector<void (*)(TNetStatItem&)>{
        [](TNetStatItem& I) { I.State = tsCloseWait; },
        [](TNetStatItem& I) { I.Protocol = npUdp; },
        [](TNetStatItem& I) { I.LocalAddr = Addr("192.0.2.3"); },
        [](TNetStatItem& I) { I.RemoteAddr = Addr("::"); },
        [](TNetStatItem& I) { I.LocalPort = 50001; },
        [](TNetStatItem& I) { I.RemotePort = 80; },
        [](TNetStatItem& I) { I.PID = 43; },
        [](TNetStatItem& I) { I.ModuleName = "App.exe"; },
        [](TNetStatItem& I) { I.ModulePath.clear(); },
    };
    for (std::size_t I = 0; I < Changes.size(); ++I) {
        TNetStatItem C;
        C.Assign(A);
        Changes[I](C);
        EXPECT_FALSE(A.Equals(C)) << "change " << I;
        EXPECT_NE(A.GetHashCode(), C.GetHashCode()) << "change " << I;
    }
}

TEST(NetStatItemTest, TheHashIsTheZlibCrc32) {
    // The published check value of CRC-32: "123456789" gives CBF43926; continuing a CRC equals one pass.
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(Crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
}

TEST(NetStatTest, TwoRefreshesOfAnUnchangedTableGiveTheSameOrderAndHashes) {
    TFakeNetStat Table;
    Table.SortMode = 2;
    Table.Rows = {
        {"192.0.2.1", 1, "0.0.0.0", 0, npTcp, tsListen, 5, "b.exe", ""},
        {"192.0.2.1", 1, "0.0.0.0", 0, npTcp, tsListen, 6, "a.exe", ""},  // ties with the first on the key
        {"::", 7, "::", 0, npUdp, tsNone, 5, "", ""},
    };
    Table.Update();
    std::vector<uint32_t> First;
    for (std::size_t I = 0; I < Table.Count(); ++I) First.push_back(Table[I].GetHashCode());
    Table.Update();
    std::vector<uint32_t> Second;
    for (std::size_t I = 0; I < Table.Count(); ++I) Second.push_back(Table[I].GetHashCode());
    EXPECT_EQ(First, Second);
    EXPECT_EQ(First.size(), 3u);
}

// A system table call that answers its size and then, like a growing table, "too small" a few times.
struct TGrowingTable {
    int GrowthsLeft;
    uint32_t Bytes = 8;
    int Calls = 0;
    uint32_t operator()(void* Buffer, uint32_t& Size) {
        ++Calls;
        if (!Buffer || Size < Bytes) {
            Size = Bytes;
            return TableBufferTooSmall;
        }
        if (GrowthsLeft > 0) {
            --GrowthsLeft;
            Bytes += 8;
            Size = Bytes;
            return TableBufferTooSmall;
        }
        std::memset(Buffer, 0xAB, Bytes);
        Size = Bytes;
        return 0;
    }
};

TEST(ReadSystemTableTest, ATableThatGrowsBetweenSizeAndReadIsReadWithTheNewSize) {
    TGrowingTable Call{1};
    std::vector<uint8_t> Buffer;
    ASSERT_TRUE(ReadSystemTable(std::ref(Call), Buffer));
    EXPECT_EQ(Buffer, std::vector<uint8_t>(16, 0xAB));
    EXPECT_EQ(Call.Calls, 3);
}

TEST(ReadSystemTableTest, ATableThatKeepsGrowingIsGivenUpAfterFiveRetries) {
    TGrowingTable Call{1000};
    std::vector<uint8_t> Buffer;
    EXPECT_FALSE(ReadSystemTable(std::ref(Call), Buffer));
    EXPECT_EQ(Call.Calls, 1 + 1 + MaxTableRetries);
}

TEST(ReadSystemTableTest, ASizeQueryThatFailsOtherwiseSkipsTheTable) {
    int Calls = 0;
    std::vector<uint8_t> Buffer;
    EXPECT_FALSE(ReadSystemTable(
        [&](void*, uint32_t&) {
            ++Calls;
            return 50u;
        },
        Buffer));
    EXPECT_EQ(Calls, 1);
}

}  // namespace
}  // namespace kovalix
