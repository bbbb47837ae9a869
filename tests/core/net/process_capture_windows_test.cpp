#include "core/net/process_capture_windows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/net/process_capture.h"
#include "core/net/process_track.h"

namespace kovalix {
namespace {

// The system as the stand-in sees it: TCP connections of chosen processes with byte counters that only
// run once data collection is on (as the system's do), processes by id, and the token's elevation.
struct TFakeConnection {
    uint32_t Pid;
    DWORD State;
    TIPAddr Local, Remote;
    uint16_t LocalPort, RemotePort;
    uint64_t In = 0, Out = 0;  // what collection has counted
    bool Collecting = false;
    int SwitchedOn = 0;  // calls that turned collection on
};

struct TFakeSystem {
    std::vector<TFakeConnection> Connections;
    std::map<uint32_t, std::string> Images;  // process id -> path
    std::map<uint32_t, int> Described;       // process id -> calls
    bool Elevated = true;
    bool TableFails = false;
    int TableCalls = 0;

    TFakeConnection& Add(uint32_t Pid, const char* Local, uint16_t LocalPort, const char* Remote, uint16_t RemotePort,
                         DWORD State = MIB_TCP_STATE_ESTAB) {
        TFakeConnection C{Pid, State, {}, {}, LocalPort, RemotePort};
        EXPECT_TRUE(TIPAddr::TryParse(Local, C.Local));
        EXPECT_TRUE(TIPAddr::TryParse(Remote, C.Remote));
        Connections.push_back(C);
        return Connections.back();
    }
    // Traffic as the system counts it: nothing while collection is off.
    void Carry(std::size_t Index, uint64_t In, uint64_t Out) {
        TFakeConnection& C = Connections[Index];
        if (!C.Collecting) return;
        C.In += In;
        C.Out += Out;
    }
};
TFakeSystem* Fake = nullptr;

template <typename Table, typename Row>
DWORD FillTable(bool V6, PVOID Buffer, PDWORD Size, Row (*Make)(const TFakeConnection&)) {
    std::vector<Row> Rows;
    for (const TFakeConnection& C : Fake->Connections)
        if ((C.Local.AddrType == atIPv6) == V6) Rows.push_back(Make(C));
    const DWORD Needed = static_cast<DWORD>(offsetof(Table, table) + Rows.size() * sizeof(Row));
    if (!Buffer || *Size < Needed) {
        *Size = Needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto* Out = static_cast<Table*>(Buffer);
    Out->dwNumEntries = static_cast<DWORD>(Rows.size());
    if (!Rows.empty()) std::memcpy(Out->table, Rows.data(), Rows.size() * sizeof(Row));
    return NO_ERROR;
}

MIB_TCPROW_OWNER_PID Row4(const TFakeConnection& C) {
    MIB_TCPROW_OWNER_PID R{};
    R.dwState = C.State;
    R.dwLocalAddr = C.Local.IPv4;
    R.dwLocalPort = htons(C.LocalPort);
    R.dwRemoteAddr = C.Remote.IPv4;
    R.dwRemotePort = htons(C.RemotePort);
    R.dwOwningPid = C.Pid;
    return R;
}

MIB_TCP6ROW_OWNER_PID Row6(const TFakeConnection& C) {
    MIB_TCP6ROW_OWNER_PID R{};
    std::memcpy(R.ucLocalAddr, C.Local.IPv6.data(), 16);
    R.dwLocalPort = htons(C.LocalPort);
    std::memcpy(R.ucRemoteAddr, C.Remote.IPv6.data(), 16);
    R.dwRemotePort = htons(C.RemotePort);
    R.dwState = C.State;
    R.dwOwningPid = C.Pid;
    return R;
}

DWORD WINAPI FakeTable(PVOID Buffer, PDWORD Size, BOOL, ULONG Family, TCP_TABLE_CLASS Class, ULONG) {
    ++Fake->TableCalls;
    EXPECT_EQ(Class, TCP_TABLE_OWNER_PID_ALL);
    if (Fake->TableFails) return ERROR_NOT_SUPPORTED;
    return Family == AF_INET6 ? FillTable<MIB_TCP6TABLE_OWNER_PID>(true, Buffer, Size, &Row6)
                              : FillTable<MIB_TCPTABLE_OWNER_PID>(false, Buffer, Size, &Row4);
}

TFakeConnection* Find(const TIPAddr& Local, uint16_t LocalPort, const TIPAddr& Remote, uint16_t RemotePort) {
    for (TFakeConnection& C : Fake->Connections)
        if (C.Local == Local && C.LocalPort == LocalPort && C.Remote == Remote && C.RemotePort == RemotePort) return &C;
    return nullptr;
}

TFakeConnection* Find4(const MIB_TCPROW* Row) {
    return Find(TIPAddr::FromIPv4(Row->dwLocalAddr), ntohs(static_cast<u_short>(Row->dwLocalPort)),
                TIPAddr::FromIPv4(Row->dwRemoteAddr), ntohs(static_cast<u_short>(Row->dwRemotePort)));
}

TFakeConnection* Find6(const MIB_TCP6ROW* Row) {
    TIn6_addr Local, Remote;
    std::memcpy(Local.data(), &Row->LocalAddr, 16);
    std::memcpy(Remote.data(), &Row->RemoteAddr, 16);
    return Find(TIPAddr::FromIPv6(Local), ntohs(static_cast<u_short>(Row->dwLocalPort)), TIPAddr::FromIPv6(Remote),
                ntohs(static_cast<u_short>(Row->dwRemotePort)));
}

ULONG SetEStats(TFakeConnection* C, TCP_ESTATS_TYPE Type, PUCHAR Rw, ULONG RwSize) {
    if (!C) return ERROR_NOT_FOUND;
    if (!Fake->Elevated) return ERROR_ACCESS_DENIED;
    EXPECT_EQ(Type, TcpConnectionEstatsData);
    EXPECT_EQ(RwSize, sizeof(TCP_ESTATS_DATA_RW_v0));
    if (reinterpret_cast<TCP_ESTATS_DATA_RW_v0*>(Rw)->EnableCollection && !C->Collecting) {
        C->Collecting = true;
        ++C->SwitchedOn;
    }
    return NO_ERROR;
}

ULONG GetEStats(TFakeConnection* C, TCP_ESTATS_TYPE Type, PUCHAR Rod, ULONG RodSize) {
    if (!C) return ERROR_NOT_FOUND;
    EXPECT_EQ(Type, TcpConnectionEstatsData);
    if (RodSize != sizeof(TCP_ESTATS_DATA_ROD_v0)) return ERROR_INVALID_PARAMETER;
    auto* Data = reinterpret_cast<TCP_ESTATS_DATA_ROD_v0*>(Rod);
    Data->DataBytesIn = C->In;
    Data->DataBytesOut = C->Out;
    return NO_ERROR;
}

ULONG WINAPI FakeSet4(PMIB_TCPROW Row, TCP_ESTATS_TYPE Type, PUCHAR Rw, ULONG, ULONG RwSize, ULONG) {
    return SetEStats(Find4(Row), Type, Rw, RwSize);
}
ULONG WINAPI FakeGet4(PMIB_TCPROW Row, TCP_ESTATS_TYPE Type, PUCHAR, ULONG, ULONG, PUCHAR, ULONG, ULONG, PUCHAR Rod,
                      ULONG, ULONG RodSize) {
    return GetEStats(Find4(Row), Type, Rod, RodSize);
}
ULONG WINAPI FakeSet6(PMIB_TCP6ROW Row, TCP_ESTATS_TYPE Type, PUCHAR Rw, ULONG, ULONG RwSize, ULONG) {
    return SetEStats(Find6(Row), Type, Rw, RwSize);
}
ULONG WINAPI FakeGet6(PMIB_TCP6ROW Row, TCP_ESTATS_TYPE Type, PUCHAR, ULONG, ULONG, PUCHAR, ULONG, ULONG, PUCHAR Rod,
                      ULONG, ULONG RodSize) {
    return GetEStats(Find6(Row), Type, Rod, RodSize);
}

bool FakeElevated() { return Fake->Elevated; }

bool FakeDescribe(uint32_t Pid, std::string& Path, std::string& Description) {
    ++Fake->Described[Pid];
    const auto Found = Fake->Images.find(Pid);
    if (Found == Fake->Images.end()) return false;
    Path = Found->second;
    Description = "about " + Path;
    return true;
}

const TTcpEStatsApi FakeApi{&FakeTable, &FakeSet4, &FakeGet4, &FakeSet6, &FakeGet6, &FakeElevated, &FakeDescribe};

struct TPending {
    uint64_t In = 0, Out = 0;
    friend bool operator==(const TPending&, const TPending&) = default;
};
std::ostream& operator<<(std::ostream& Out, const TPending& P) { return Out << P.In << "/" << P.Out; }

class StandInCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        Saved = TcpEStatsApi();
        TcpEStatsApi() = FakeApi;
        Fake = &System;
        System.Images = {{100, "C:\\Apps\\a.exe"}, {200, "C:\\Apps\\b.exe"}};
        ProcessTrack().Clear();
    }
    void TearDown() override {
        Collector.reset();
        ProcessTrack().Clear();
        TcpEStatsApi() = Saved;
        Fake = nullptr;
    }

    void Start() {
        Collector = CreateStandInCollector();
        ASSERT_NE(Collector, nullptr);
    }
    void Poll() { Collector->Poll(); }

    // The pending bytes of a process; none when it is not in the table.
    static TPending Pending(uint32_t Pid) {
        TProcessTrack& Track = ProcessTrack();
        Track.Lock();
        TPending Result;
        if (const auto Found = Track.Processes().find(Pid); Found != Track.Processes().end())
            Found->second->GetByteTotals(Result.In, Result.Out);
        Track.Unlock();
        return Result;
    }
    static std::set<uint32_t> Processes() {
        TProcessTrack& Track = ProcessTrack();
        Track.Lock();
        std::set<uint32_t> Result;
        for (const auto& [Pid, Item] : Track.Processes()) Result.insert(Pid);
        Track.Unlock();
        return Result;
    }
    // -1: not in the table, else whether it is marked closed.
    static int Closed(uint32_t Pid, const TFakeConnection& C) {
        TProcessTrack& Track = ProcessTrack();
        Track.Lock();
        const TConnectionItem* Item =
            Track.FindConnection(Pid, TcpConnectionKey(C.Local, C.LocalPort, C.Remote, C.RemotePort));
        const int Result = Item ? Item->Closed : -1;
        Track.Unlock();
        return Result;
    }

    TTcpEStatsApi Saved{};
    TFakeSystem System;
    std::unique_ptr<TProcessCollector> Collector;
};

// Two processes, IPv4 and IPv6, told apart to the byte. What flowed before the capture started is a base,
// not traffic; a connection that opens later counts from its first byte of collection.
TEST_F(StandInCaptureTest, CountsEachProcessesBytesExactly) {
    System.Add(100, "10.0.0.5", 50001, "198.51.100.7", 443);
    System.Add(100, "2001:db8:1:1::5", 50002, "2001:db8:2::9", 443);
    System.Add(200, "10.0.0.5", 50003, "203.0.113.9", 80);
    // Collection already on (another tool turned it on): 9,000 bytes from before the start.
    System.Connections[2].Collecting = true;
    System.Connections[2].In = 9000;
    Start();
    Poll();
    EXPECT_EQ(Processes(), (std::set<uint32_t>{100, 200}));
    EXPECT_EQ(Pending(100), (TPending{0, 0}));
    EXPECT_EQ(Pending(200), (TPending{0, 0}));

    System.Carry(0, 1000, 10);
    System.Carry(1, 234, 5);
    System.Carry(2, 70000, 123);
    Poll();
    EXPECT_EQ(Pending(100), (TPending{1234, 15}));
    EXPECT_EQ(Pending(200), (TPending{70000, 123}));

    System.Add(200, "2001:db8:1:1::5", 50004, "2001:db8:3::1", 8080);
    Poll();  // seen: collection turned on
    System.Carry(3, 500, 44);
    System.Carry(0, 1, 1);
    Poll();
    EXPECT_EQ(Pending(100), (TPending{1235, 16}));
    EXPECT_EQ(Pending(200), (TPending{70500, 167}));
    // Collection is turned on once per connection, never again.
    const int SwitchedOn[] = {1, 1, 0, 1};
    for (std::size_t I = 0; I < 4; ++I) EXPECT_EQ(System.Connections[I].SwitchedOn, SwitchedOn[I]) << I;
}

// What is not an Internet connection of a known process never enters the table: LAN peers, two hosts of
// one IPv6 network, listening sockets, processes without a readable image (asked once, not every second).
TEST_F(StandInCaptureTest, LeavesOutLanConnectionsListenersAndUnnamedProcesses) {
    System.Add(100, "192.168.1.10", 50001, "192.168.1.20", 445);
    System.Add(100, "2001:db8:1:1::5", 50002, "2001:db8:1:1::9", 443);
    System.Add(100, "0.0.0.0", 80, "0.0.0.0", 0, MIB_TCP_STATE_LISTEN);
    System.Add(100, "198.51.100.1", 80, "0.0.0.0", 0, MIB_TCP_STATE_LISTEN);
    System.Add(300, "10.0.0.5", 50005, "198.51.100.7", 443);  // no image
    System.Add(200, "10.0.0.5", 50006, "198.51.100.7", 443);
    Start();
    for (int Second = 0; Second < 3; ++Second) {
        for (std::size_t I = 0; I < System.Connections.size(); ++I) System.Carry(I, 100, 100);
        Poll();
    }
    EXPECT_EQ(Processes(), (std::set<uint32_t>{200}));
    EXPECT_EQ(Pending(200), (TPending{200, 200}));
    for (std::size_t I = 0; I < 4; ++I) EXPECT_EQ(System.Connections[I].SwitchedOn, 0) << I;
    EXPECT_EQ(System.Described[300], 1);
    EXPECT_EQ(System.Described[200], 1);
}

// A connection gone from the table is marked closed (it may then expire); the others stay open. The same
// four-tuple back under the same process is a new connection counted from zero; under another process it
// belongs to that one.
TEST_F(StandInCaptureTest, MarksVanishedConnectionsClosedAndCountsAReturningTupleAfresh) {
    System.Add(100, "10.0.0.5", 50001, "198.51.100.7", 443);
    System.Add(100, "10.0.0.5", 50002, "198.51.100.7", 443);
    System.Add(200, "10.0.0.5", 50003, "198.51.100.7", 443);
    Start();
    Poll();
    System.Carry(0, 4000, 400);
    Poll();
    const TFakeConnection First = System.Connections[0];
    const TFakeConnection Taken = System.Connections[2];
    System.Connections.erase(System.Connections.begin());
    Poll();
    EXPECT_EQ(Closed(100, First), 1);
    EXPECT_EQ(Closed(100, System.Connections[0]), 0);
    EXPECT_EQ(Closed(200, Taken), 0);
    EXPECT_EQ(Pending(100), (TPending{4000, 400}));

    // Back, for the same process, with fresh counters.
    System.Add(100, "10.0.0.5", 50001, "198.51.100.7", 443);
    Poll();
    System.Carry(2, 300, 30);
    Poll();
    EXPECT_EQ(Closed(100, First), 0);
    EXPECT_EQ(Pending(100), (TPending{4300, 430}));

    // Process 200's tuple now belongs to process 100 (200's connection ended between two polls).
    System.Connections[1].Pid = 100;
    System.Connections[1].In = System.Connections[1].Out = 0;
    System.Connections[1].Collecting = false;
    Poll();
    System.Carry(1, 50, 5);
    Poll();
    EXPECT_EQ(Closed(200, Taken), 1);
    EXPECT_EQ(Closed(100, Taken), 0);
    EXPECT_EQ(Pending(100), (TPending{4350, 435}));
    EXPECT_EQ(Pending(200), (TPending{0, 0}));
}

// A table that cannot be read fails the poll (the source counts as failed for that second) and does not
// look like every connection closing.
TEST_F(StandInCaptureTest, AnUnreadableTableFailsThePollAndClosesNothing) {
    System.Add(100, "10.0.0.5", 50001, "198.51.100.7", 443);
    Start();
    Poll();
    System.TableFails = true;
    EXPECT_THROW(Poll(), EDriverError);
    EXPECT_EQ(Closed(100, System.Connections[0]), 0);
    System.TableFails = false;
    System.Carry(0, 10, 0);
    Poll();
    EXPECT_EQ(Pending(100), (TPending{10, 0}));
}

// Hundreds of connections outgrow the first buffer; once grown, a poll makes one call per table.
TEST_F(StandInCaptureTest, ReadsLargeTablesWithOneCallPerTableOnceGrown) {
    for (uint16_t I = 0; I < 600; ++I) System.Add(I % 2 ? 100 : 200, "10.0.0.5", 20000 + I, "198.51.100.7", 443);
    Start();
    Poll();
    for (std::size_t I = 0; I < System.Connections.size(); ++I) System.Carry(I, 1, 2);
    System.TableCalls = 0;
    Poll();
    EXPECT_EQ(System.TableCalls, 2);
    EXPECT_EQ(Pending(100), (TPending{300, 600}));
    EXPECT_EQ(Pending(200), (TPending{300, 600}));
}

// A reset empties the table while the capture runs: connections still open come back with only what
// they carry afterwards.
TEST_F(StandInCaptureTest, AfterTheTableIsClearedOpenConnectionsCountOnlyNewBytes) {
    System.Add(100, "10.0.0.5", 50001, "198.51.100.7", 443);
    Start();
    Poll();
    System.Carry(0, 800, 80);
    Poll();
    ProcessTrack().Clear();
    System.Carry(0, 5, 5);
    Poll();
    EXPECT_EQ(Pending(100), (TPending{0, 0}));
    System.Carry(0, 7, 1);
    Poll();
    EXPECT_EQ(Pending(100), (TPending{7, 1}));
}

// Without administrator rights the system refuses to collect: the capture does not start, and says why
// in words a user understands. A system without the statistics calls has no stand-in at all.
TEST_F(StandInCaptureTest, RefusesToStartWithoutAdministratorRightsOrTheStatisticsCalls) {
    System.Elevated = false;
    EXPECT_TRUE(StandInCaptureAvailable());
    try {
        CreateStandInCollector();
        FAIL() << "no exception";
    } catch (const EDriverError& Error) {
        EXPECT_EQ(Error.Message(), "Counting traffic per application needs administrator rights");
    }

    System.Elevated = true;
    TcpEStatsApi().GetPerTcpConnectionEStats = nullptr;
    EXPECT_FALSE(StandInCaptureAvailable());
    EXPECT_THROW(CreateStandInCollector(), EDriverError);
}

// A collision would merge two connections of one process into one; the key depends on every field.
TEST(StandInConnectionKeyTest, DiffersWhenAnyPartOfTheFourTupleDiffers) {
    TIPAddr A, B, C, A6, B6;
    ASSERT_TRUE(TIPAddr::TryParse("10.0.0.5", A) && TIPAddr::TryParse("198.51.100.7", B) &&
                TIPAddr::TryParse("198.51.100.8", C) && TIPAddr::TryParse("::ffff:a00:5", A6) &&
                TIPAddr::TryParse("::ffff:c633:6407", B6));
    const uint64_t Base = TcpConnectionKey(A, 50000, B, 443);
    EXPECT_EQ(TcpConnectionKey(A, 50000, B, 443), Base);
    const std::vector<std::tuple<const char*, uint64_t>> Others = {
        {"local port", TcpConnectionKey(A, 50001, B, 443)},     {"remote port", TcpConnectionKey(A, 50000, B, 444)},
        {"remote address", TcpConnectionKey(A, 50000, C, 443)}, {"ends swapped", TcpConnectionKey(B, 443, A, 50000)},
        {"ports swapped", TcpConnectionKey(A, 443, B, 50000)},  {"IPv6 form", TcpConnectionKey(A6, 50000, B6, 443)},
    };
    for (const auto& [Name, Key] : Others) {
        EXPECT_NE(Key, Base) << Name;
        EXPECT_NE(Key, 0u) << Name;
    }
}

// The real system calls: where the statistics are missing (wine 8 exports only the IPv4 switch), the
// capture is unavailable and refuses to start without crashing; where they exist, a poll reads the real
// table.
TEST(StandInCaptureSystemTest, StartsOrRefusesCleanlyOnThisSystem) {
    ProcessTrack().Clear();
    if (!StandInCaptureAvailable()) {
        EXPECT_THROW(CreateStandInCollector(), EDriverError);
        return;
    }
    std::unique_ptr<TProcessCollector> Collector;
    try {
        Collector = CreateStandInCollector();
    } catch (const EDriverError& Error) {
        EXPECT_EQ(Error.Message(), "Counting traffic per application needs administrator rights");
        return;
    }
    EXPECT_NO_THROW(Collector->Poll());
    EXPECT_NO_THROW(Collector->Poll());
    Collector.reset();
    ProcessTrack().Clear();
}

}  // namespace
}  // namespace kovalix
