// The Windows connection table: a socket of the test is listed, and a table that grows between the size
// query and the read still gives its rows.
#include "core/net/net_stat_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kovalix {
namespace {

struct TWinsock {
    TWinsock() {
        WSADATA Data;
        Ok = WSAStartup(MAKEWORD(2, 2), &Data) == 0;
    }
    ~TWinsock() {
        if (Ok) WSACleanup();
    }
    bool Ok = false;
};

const TNetStatItem* FindLocal(const TNetStat& Table, const std::string& Local, uint8_t Protocol) {
    for (std::size_t I = 0; I < Table.Count(); ++I)
        if (Table[I].LocalEndpointText() == Local && Table[I].Protocol == Protocol) return &Table[I];
    return nullptr;
}

// 127.0.0.2 is loopback to the system but not the exact address the table hides.
TEST(NetStatWindowsTest, AListeningSocketOfTheTestIsListed) {
    TWinsock Winsock;
    ASSERT_TRUE(Winsock.Ok);
    const SOCKET Listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(Listener, INVALID_SOCKET);
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &Local.sin_addr);
    ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Local), sizeof Local), 0);
    ASSERT_EQ(listen(Listener, 1), 0);
    int Length = sizeof Local;
    ASSERT_EQ(getsockname(Listener, reinterpret_cast<sockaddr*>(&Local), &Length), 0);
    const std::string Endpoint = "127.0.0.2:" + std::to_string(ntohs(Local.sin_port));

    const auto Table = TNetStat::CreatePlatform();
    Table->Update();
    const TNetStatItem* Item = FindLocal(*Table, Endpoint, npTcp);
    ASSERT_NE(Item, nullptr) << Endpoint << " not among " << Table->Count() << " entries";
    EXPECT_EQ(Item->StateText(), "LISTENING");
    EXPECT_EQ(Item->RemoteEndpointText(), "0.0.0.0:0");
    // Wine mostly reports no owner; when it does, it must be this process.
    if (Item->PID != 0) {
        EXPECT_EQ(Item->PID, GetCurrentProcessId());
    }
    closesocket(Listener);
}

// Swaps the table calls for one test and puts them back.
class NetStatApiTest : public ::testing::Test {
protected:
    void SetUp() override { Saved = NetStatApi(); }
    void TearDown() override { NetStatApi() = Saved; }
    TNetStatApi Saved{};
};

int TcpCalls = 0;

// Answers the size of one row, then "too small" once more because a second row appeared.
DWORD WINAPI TcpTableThatGrowsOnce(PVOID Table, PDWORD Size, BOOL, ULONG Family, TCP_TABLE_CLASS, ULONG) {
    ++TcpCalls;
    if (Family != AF_INET) return ERROR_NOT_SUPPORTED;
    const DWORD Rows = TcpCalls == 1 ? 1 : 2;
    const DWORD Needed = offsetof(MIB_TCPTABLE_OWNER_MODULE, table) + Rows * sizeof(MIB_TCPROW_OWNER_MODULE);
    if (!Table || *Size < Needed) {
        *Size = Needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto* Result = static_cast<MIB_TCPTABLE_OWNER_MODULE*>(Table);
    std::memset(Result, 0, Needed);
    Result->dwNumEntries = Rows;
    for (DWORD I = 0; I < Rows; ++I) {
        MIB_TCPROW_OWNER_MODULE& Row = Result->table[I];
        Row.dwState = MIB_TCP_STATE_ESTAB;
        inet_pton(AF_INET, "192.0.2.1", &Row.dwLocalAddr);
        inet_pton(AF_INET, "198.51.100.1", &Row.dwRemoteAddr);
        Row.dwLocalPort = htons(static_cast<u_short>(50000 + I));
        Row.dwRemotePort = htons(443);
        Row.dwOwningPid = 0;
    }
    *Size = Needed;
    return NO_ERROR;
}

DWORD WINAPI NoUdpTable(PVOID, PDWORD, BOOL, ULONG, UDP_TABLE_CLASS, ULONG) { return ERROR_NOT_SUPPORTED; }

TEST_F(NetStatApiTest, ATableThatGrowsBetweenSizeAndReadStillListsItsRows) {
    TcpCalls = 0;
    NetStatApi().GetExtendedTcpTable = TcpTableThatGrowsOnce;
    NetStatApi().GetExtendedUdpTable = NoUdpTable;
    const auto Table = TNetStat::CreatePlatform();
    Table->Update();
    ASSERT_EQ(Table->Count(), 2u);
    EXPECT_EQ((*Table)[0].LocalEndpointText(), "192.0.2.1:50000");
    EXPECT_EQ((*Table)[1].LocalEndpointText(), "192.0.2.1:50001");
    EXPECT_EQ((*Table)[1].RemoteEndpointText(), "198.51.100.1:443");
    EXPECT_EQ((*Table)[1].StateText(), "ESTABLISHED");
}

}  // namespace
}  // namespace kovalix
