// Windows stand-in for the filter-driver kit: TCP connections' bytes from the system's TCP extended
// statistics. Each poll reads the owner-PID TCP tables, switches data collection on once for every new
// connection and reads its absolute byte counts. It sees only what the tables show once a second: UDP is
// not counted, and what a connection carries between its last poll and its end is lost.
#include "core/net/process_capture_windows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/optional_proc_windows.h"
#include "core/net/process_capture.h"
#include "core/net/process_collector_windows.h"

namespace kovalix {

namespace {

bool ProcessIsElevated() {
    HANDLE Token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token)) return false;
    TOKEN_ELEVATION Elevation{};
    DWORD Size = 0;
    const bool Elevated =
        GetTokenInformation(Token, TokenElevation, &Elevation, sizeof Elevation, &Size) && Elevation.TokenIsElevated;
    CloseHandle(Token);
    return Elevated;
}

// Named as the kit's collector names a process: its file description, else its file name.
bool DescribeProcess(uint32_t ProcessId, std::string& Path, std::string& Description) {
    if (ProcessId == 0 || !GetProcessImagePath(ProcessId, Path) || Path.empty()) return false;
    if (!GetFileDescription(Path, Description) || Description.empty()) {
        const std::size_t Slash = Path.find_last_of("\\/");
        Description = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    }
    return true;
}

TTcpEStatsApi LoadTcpEStatsApi() {
    TTcpEStatsApi Api{};
    Api.GetExtendedTcpTable = ::GetExtendedTcpTable;
    const HMODULE IpHelper = GetModuleHandleW(L"iphlpapi.dll");
    OptionalProc(IpHelper, "SetPerTcpConnectionEStats", Api.SetPerTcpConnectionEStats);
    OptionalProc(IpHelper, "GetPerTcpConnectionEStats", Api.GetPerTcpConnectionEStats);
    OptionalProc(IpHelper, "SetPerTcp6ConnectionEStats", Api.SetPerTcp6ConnectionEStats);
    OptionalProc(IpHelper, "GetPerTcp6ConnectionEStats", Api.GetPerTcp6ConnectionEStats);
    Api.IsElevated = &ProcessIsElevated;
    Api.Describe = &DescribeProcess;
    return Api;
}

uint16_t Port(DWORD Value) { return ntohs(static_cast<u_short>(Value)); }

TIPAddr V6Addr(const UCHAR (&Bytes)[16]) {
    TIn6_addr Addr;
    std::memcpy(Addr.data(), Bytes, 16);
    return TIPAddr::FromIPv6(Addr);
}

// Listening sockets carry no traffic of their own; closed and deleted rows are on their way out.
bool IsConnection(DWORD State) {
    return State != MIB_TCP_STATE_LISTEN && State != MIB_TCP_STATE_CLOSED && State != MIB_TCP_STATE_DELETE_TCB;
}

constexpr int MaxTableRetries = 5;

// One owner-PID table into Buffer, which keeps its size from poll to poll: in a steady state one call,
// no allocation. A table that grew since is retried with the size the call asks for, plus room.
bool ReadTcpTable(const TTcpEStatsApi& Api, ULONG Family, std::vector<uint8_t>& Buffer) {
    if (Buffer.size() < 4096) Buffer.resize(4096);
    for (int Attempt = 0; Attempt <= MaxTableRetries; ++Attempt) {
        DWORD Size = static_cast<DWORD>(Buffer.size());
        const DWORD Answer = Api.GetExtendedTcpTable(Buffer.data(), &Size, FALSE, Family, TCP_TABLE_OWNER_PID_ALL, 0);
        if (Answer == NO_ERROR) return true;
        if (Answer != ERROR_INSUFFICIENT_BUFFER || Size <= Buffer.size()) return false;
        Buffer.resize(Size + Size / 4);
    }
    return false;
}

// The rows of a table read into Buffer; never more than the buffer holds, whatever the count says.
template <typename Table, typename Row = std::remove_cvref_t<decltype(Table::table[0])>>
std::pair<const Row*, std::size_t> Rows(const std::vector<uint8_t>& Buffer) {
    const auto* Data = reinterpret_cast<const Table*>(Buffer.data());
    const std::size_t Room = (Buffer.size() - offsetof(Table, table)) / sizeof(Data->table[0]);
    return {Data->table, std::min<std::size_t>(Data->dwNumEntries, Room)};
}

class TStandInCollector final : public TProcessCollector {
public:
    TStandInCollector() : FApi(TcpEStatsApi()) { FSeen.reserve(1024); }

    void Poll() override {
        // Both tables before any change: a table that cannot be read must not look like every one of its
        // connections closing.
        const bool WithIPv6 = FApi.GetPerTcp6ConnectionEStats && FApi.SetPerTcp6ConnectionEStats;
        if (!ReadTcpTable(FApi, AF_INET, FTable4) || (WithIPv6 && !ReadTcpTable(FApi, AF_INET6, FTable6)))
            throw EDriverError("The TCP connection table cannot be read");
        ++FGeneration;
        FReadings.clear();
        FGone.clear();

        const auto [Rows4, Count4] = Rows<MIB_TCPTABLE_OWNER_PID>(FTable4);
        for (std::size_t I = 0; I < Count4; ++I) {
            const MIB_TCPROW_OWNER_PID& R = Rows4[I];
            if (!IsConnection(R.dwState)) continue;
            MIB_TCPROW Row{};
            Row.dwState = R.dwState;
            Row.dwLocalAddr = R.dwLocalAddr;
            Row.dwLocalPort = R.dwLocalPort;
            Row.dwRemoteAddr = R.dwRemoteAddr;
            Row.dwRemotePort = R.dwRemotePort;
            Visit(R.dwOwningPid, TIPAddr::FromIPv4(R.dwLocalAddr), Port(R.dwLocalPort),
                  TIPAddr::FromIPv4(R.dwRemoteAddr), Port(R.dwRemotePort), Row, FApi.SetPerTcpConnectionEStats,
                  FApi.GetPerTcpConnectionEStats);
        }
        if (WithIPv6) {
            const auto [Rows6, Count6] = Rows<MIB_TCP6TABLE_OWNER_PID>(FTable6);
            for (std::size_t I = 0; I < Count6; ++I) {
                const MIB_TCP6ROW_OWNER_PID& R = Rows6[I];
                if (!IsConnection(R.dwState)) continue;
                MIB_TCP6ROW Row{};
                Row.State = static_cast<MIB_TCP_STATE>(R.dwState);
                std::memcpy(&Row.LocalAddr, R.ucLocalAddr, 16);
                Row.dwLocalScopeId = R.dwLocalScopeId;
                Row.dwLocalPort = R.dwLocalPort;
                std::memcpy(&Row.RemoteAddr, R.ucRemoteAddr, 16);
                Row.dwRemoteScopeId = R.dwRemoteScopeId;
                Row.dwRemotePort = R.dwRemotePort;
                Visit(R.dwOwningPid, V6Addr(R.ucLocalAddr), Port(R.dwLocalPort), V6Addr(R.ucRemoteAddr),
                      Port(R.dwRemotePort), Row, FApi.SetPerTcp6ConnectionEStats, FApi.GetPerTcp6ConnectionEStats);
            }
        }
        for (auto It = FSeen.begin(); It != FSeen.end();) {
            if (It->second.Generation == FGeneration) {
                ++It;
                continue;
            }
            if (It->second.Tracked) FGone.push_back({It->second.Pid, It->first});
            It = FSeen.erase(It);
        }
        Apply();
        FFirstPoll = false;
    }

private:
    struct TSeen {
        uint32_t Pid = 0;
        uint32_t Generation = 0;
        bool Tracked = false;  // counted: an Internet connection of a process with a readable image
    };
    struct TReading {
        uint32_t Pid;
        uint64_t Key;
        uint64_t In, Out;
        bool New;  // first seen in this poll
        TConnectionEndpoints Endpoints;
    };

    // One connection row: new ones get the LAN rule and collection switched on, counted ones are read.
    template <typename Row, typename SetFn, typename GetFn>
    void Visit(uint32_t Pid, const TIPAddr& Local, uint16_t LocalPort, const TIPAddr& Remote, uint16_t RemotePort,
               Row& SystemRow, SetFn SetEStats, GetFn GetEStats) {
        const uint64_t Key = TcpConnectionKey(Local, LocalPort, Remote, RemotePort);
        bool New = false;
        auto Found = FSeen.find(Key);
        if (Found != FSeen.end() && Found->second.Pid != Pid) {
            // The same four-tuple under another process: the old connection ended between two polls.
            if (Found->second.Tracked) FGone.push_back({Found->second.Pid, Key});
            FSeen.erase(Found);
            Found = FSeen.end();
        }
        if (Found == FSeen.end()) {
            New = true;
            TSeen Seen;
            Seen.Pid = Pid;
            Seen.Tracked = CountsAsInternet(Local, Remote);
            Found = FSeen.emplace(Key, Seen).first;
            if (Seen.Tracked) {
                TCP_ESTATS_DATA_RW_v0 Switch{TRUE};
                SetEStats(&SystemRow, TcpConnectionEstatsData, reinterpret_cast<PUCHAR>(&Switch), 0, sizeof Switch, 0);
            }
        }
        Found->second.Generation = FGeneration;
        if (!Found->second.Tracked) return;
        TCP_ESTATS_DATA_ROD_v0 Data{};
        const ULONG Answer = GetEStats(&SystemRow, TcpConnectionEstatsData, nullptr, 0, 0, nullptr, 0, 0,
                                       reinterpret_cast<PUCHAR>(&Data), 0, sizeof Data);
        // A new connection is opened in the model even before its first reading; a known one without a
        // reading waits for the next poll.
        if (Answer != NO_ERROR) {
            if (!New) return;
            Data.DataBytesIn = Data.DataBytesOut = 0;
        }
        FReadings.push_back(
            {Pid, Key, Data.DataBytesIn, Data.DataBytesOut, New, {Local, Remote, LocalPort, RemotePort, cpTcp}});
    }

    // Everything the poll read, into the model under its lock.
    void Apply() {
        TProcessTableLock Lock(ProcessTrack());
        TProcessTrack& Track = ProcessTrack();
        for (const TReading& R : FReadings) {
            TConnectionItem* Connection = Track.FindConnection(R.Pid, R.Key);
            if (!Connection) {
                Connection = Track.OpenConnection(R.Pid, R.Key, R.Endpoints, FApi.Describe,
                                                  [] { return std::unique_ptr<TFlowHolder>(); });
                if (!Connection) {
                    // No image to name it by: never tracked, and never asked again.
                    if (const auto Seen = FSeen.find(R.Key); Seen != FSeen.end()) Seen->second.Tracked = false;
                    continue;
                }
                // A connection already open when the capture started, or one whose entry a reset of the
                // table removed: only what it carries from now on is new.
                if (FFirstPoll || !R.New) {
                    Connection->LastIn = R.In;
                    Connection->LastOut = R.Out;
                    continue;
                }
            } else if (R.New && Connection->Closed) {
                // The four-tuple came back for the same process: a new connection, counting from zero.
                Connection->Closed = false;
                Connection->LastIn = Connection->LastOut = 0;
            }
            if (Connection->HasNewTraffic(R.In, R.Out)) Connection->UpdateTotals(R.In, R.Out);
        }
        for (const auto& [Pid, Key] : FGone)
            if (TConnectionItem* Connection = Track.FindConnection(Pid, Key)) Connection->Closed = true;
    }

    const TTcpEStatsApi& FApi;
    std::vector<uint8_t> FTable4, FTable6;
    std::unordered_map<uint64_t, TSeen> FSeen;
    std::vector<TReading> FReadings;
    std::vector<std::pair<uint32_t, uint64_t>> FGone;
    uint32_t FGeneration = 0;
    bool FFirstPoll = true;
};

}  // namespace

TTcpEStatsApi& TcpEStatsApi() {
    static TTcpEStatsApi Api = LoadTcpEStatsApi();
    return Api;
}

// FNV-1a over the family, both addresses and both ports.
uint64_t TcpConnectionKey(const TIPAddr& Local, uint16_t LocalPort, const TIPAddr& Remote, uint16_t RemotePort) {
    uint64_t Hash = 14695981039346656037ull;
    const auto Mix = [&Hash](const void* Data, std::size_t Size) {
        for (std::size_t I = 0; I < Size; ++I) {
            Hash ^= static_cast<const uint8_t*>(Data)[I];
            Hash *= 1099511628211ull;
        }
    };
    const auto MixAddr = [&Mix](const TIPAddr& Addr) {
        if (Addr.AddrType == atIPv6)
            Mix(Addr.IPv6.data(), 16);
        else
            Mix(&Addr.IPv4, 4);
    };
    const uint8_t Family = Local.AddrType;
    Mix(&Family, 1);
    MixAddr(Local);
    Mix(&LocalPort, 2);
    MixAddr(Remote);
    Mix(&RemotePort, 2);
    return Hash == 0 ? 1 : Hash;
}

bool StandInCaptureAvailable() {
    const TTcpEStatsApi& Api = TcpEStatsApi();
    return Api.GetExtendedTcpTable && Api.SetPerTcpConnectionEStats && Api.GetPerTcpConnectionEStats;
}

std::unique_ptr<TProcessCollector> CreateStandInCollector() {
    if (!StandInCaptureAvailable())
        throw EDriverError("Counting traffic per application is not supported by this version of Windows");
    if (!TcpEStatsApi().IsElevated()) throw EDriverError("Counting traffic per application needs administrator rights");
    return std::make_unique<TStandInCollector>();
}

}  // namespace kovalix
