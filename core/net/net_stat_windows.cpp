// Windows twin of the connection table: the IP Helper's extended TCP and UDP tables with their owning
// processes. The owner-module calls are missing in wine 8 and are looked up at run time; without them
// (or when they fail) the path comes from the owning process, which wine mostly reports as 0.
#include "core/net/net_stat_windows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/optional_proc_windows.h"
#include "base/utf.h"

namespace kovalix {

namespace {

TNetStatApi LoadNetStatApi() {
    TNetStatApi Api{};
    Api.GetExtendedTcpTable = ::GetExtendedTcpTable;
    Api.GetExtendedUdpTable = ::GetExtendedUdpTable;
    const HMODULE IpHelper = GetModuleHandleW(L"iphlpapi.dll");
    OptionalProc(IpHelper, "GetOwnerModuleFromTcpEntry", Api.GetOwnerModuleFromTcpEntry);
    OptionalProc(IpHelper, "GetOwnerModuleFromUdpEntry", Api.GetOwnerModuleFromUdpEntry);
    OptionalProc(IpHelper, "GetOwnerModuleFromTcp6Entry", Api.GetOwnerModuleFromTcp6Entry);
    OptionalProc(IpHelper, "GetOwnerModuleFromUdp6Entry", Api.GetOwnerModuleFromUdp6Entry);
    return Api;
}

std::string WideText(const wchar_t* Text) { return Text ? WideToUtf8(std::wstring_view(Text)) : std::string(); }

struct TModule {
    std::string Name, Path;
};

// The module record of a row: asked for its size first, as the call wants.
template <typename Row>
bool OwnerModule(DWORD(WINAPI* Call)(Row*, TCPIP_OWNER_MODULE_INFO_CLASS, PVOID, PDWORD), Row& Entry, TModule& Result) {
    if (!Call) return false;
    DWORD Size = 0;
    if (Call(&Entry, TCPIP_OWNER_MODULE_INFO_BASIC, nullptr, &Size) != ERROR_INSUFFICIENT_BUFFER || Size == 0)
        return false;
    std::vector<ULONGLONG> Buffer((Size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
    if (Call(&Entry, TCPIP_OWNER_MODULE_INFO_BASIC, Buffer.data(), &Size) != NO_ERROR) return false;
    const auto* Info = reinterpret_cast<const TCPIP_OWNER_MODULE_BASIC_INFO*>(Buffer.data());
    Result.Name = WideText(Info->pModuleName);
    Result.Path = WideText(Info->pModulePath);
    return true;
}

// The executable of a process; empty for the idle and system processes and for what cannot be opened.
TModule ProcessModule(DWORD Pid) {
    TModule Result;
    if (Pid == 0 || Pid == 4) return Result;
    const HANDLE Process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid);
    if (!Process) return Result;
    std::vector<wchar_t> Buffer(32768);
    DWORD Length = static_cast<DWORD>(Buffer.size());
    if (QueryFullProcessImageNameW(Process, 0, Buffer.data(), &Length) && Length > 0) {
        Result.Path = WideToUtf8(std::wstring_view(Buffer.data(), Length));
        const std::size_t Slash = Result.Path.find_last_of("\\/");
        Result.Name = Slash == std::string::npos ? Result.Path : Result.Path.substr(Slash + 1);
    }
    CloseHandle(Process);
    return Result;
}

TIPAddr V6Addr(const UCHAR (&Bytes)[16]) {
    TIn6_addr Addr;
    std::memcpy(Addr.data(), Bytes, 16);
    return TIPAddr::FromIPv6(Addr);
}

// The system's MIB_TCP_STATE 1 (closed) .. 11 (time wait) are ours in order; delete-TCB and others are none.
TNetStatTcpState TcpState(DWORD State) {
    return State >= 1 && State <= 11 ? static_cast<TNetStatTcpState>(State) : tsNone;
}

uint16_t Port(DWORD Value) { return ntohs(static_cast<u_short>(Value)); }

class TPlatformNetStat : public TNetStat {
public:
    void Refresh() override {
        const TNetStatApi& Api = NetStatApi();
        FProcessModules.clear();
        ReadTable<MIB_TCPTABLE_OWNER_MODULE>(Api, true, AF_INET, [&](MIB_TCPROW_OWNER_MODULE& R) {
            const TModule M = Module(Api.GetOwnerModuleFromTcpEntry, R, R.dwOwningPid);
            AddEntry(TIPAddr::FromIPv4(R.dwLocalAddr), TIPAddr::FromIPv4(R.dwRemoteAddr), Port(R.dwLocalPort),
                     Port(R.dwRemotePort), npTcp, TcpState(R.dwState), R.dwOwningPid, M.Name, M.Path);
        });
        ReadTable<MIB_UDPTABLE_OWNER_MODULE>(Api, false, AF_INET, [&](MIB_UDPROW_OWNER_MODULE& R) {
            const TModule M = Module(Api.GetOwnerModuleFromUdpEntry, R, R.dwOwningPid);
            AddEntry(TIPAddr::FromIPv4(R.dwLocalAddr), TIPAddr::FromIPv4(0), Port(R.dwLocalPort), 0, npUdp, tsNone,
                     R.dwOwningPid, M.Name, M.Path);
        });
        ReadTable<MIB_TCP6TABLE_OWNER_MODULE>(Api, true, AF_INET6, [&](MIB_TCP6ROW_OWNER_MODULE& R) {
            const TModule M = Module(Api.GetOwnerModuleFromTcp6Entry, R, R.dwOwningPid);
            AddEntry(V6Addr(R.ucLocalAddr), V6Addr(R.ucRemoteAddr), Port(R.dwLocalPort), Port(R.dwRemotePort), npTcp,
                     TcpState(R.dwState), R.dwOwningPid, M.Name, M.Path);
        });
        ReadTable<MIB_UDP6TABLE_OWNER_MODULE>(Api, false, AF_INET6, [&](MIB_UDP6ROW_OWNER_MODULE& R) {
            const TModule M = Module(Api.GetOwnerModuleFromUdp6Entry, R, R.dwOwningPid);
            AddEntry(V6Addr(R.ucLocalAddr), TIPAddr::FromIPv6(TIn6_addr{}), Port(R.dwLocalPort), 0, npUdp, tsNone,
                     R.dwOwningPid, M.Name, M.Path);
        });
    }

private:
    // One of the four tables; a table the system does not give is left out.
    template <typename Table, typename Visit>
    static void ReadTable(const TNetStatApi& Api, bool Tcp, ULONG Family, Visit&& OnRow) {
        std::vector<uint8_t> Buffer;
        const bool Ok = ReadSystemTable(
            [&](void* Data, uint32_t& Size) {
                DWORD WinSize = Size;
                const DWORD Answer =
                    Tcp ? Api.GetExtendedTcpTable(Data, &WinSize, FALSE, Family, TCP_TABLE_OWNER_MODULE_ALL, 0)
                        : Api.GetExtendedUdpTable(Data, &WinSize, FALSE, Family, UDP_TABLE_OWNER_MODULE, 0);
                Size = WinSize;
                return static_cast<uint32_t>(Answer);
            },
            Buffer);
        if (!Ok || Buffer.size() < sizeof(DWORD)) return;
        auto* Rows = reinterpret_cast<Table*>(Buffer.data());
        // Never trust the count beyond the bytes the call filled.
        const std::size_t Room = (Buffer.size() - offsetof(Table, table)) / sizeof(Rows->table[0]);
        const std::size_t Count = std::min<std::size_t>(Rows->dwNumEntries, Room);
        for (std::size_t I = 0; I < Count; ++I) OnRow(Rows->table[I]);
    }

    template <typename Row>
    TModule Module(DWORD(WINAPI* Call)(Row*, TCPIP_OWNER_MODULE_INFO_CLASS, PVOID, PDWORD), Row& Entry, DWORD Pid) {
        TModule Result;
        if (OwnerModule(Call, Entry, Result)) return Result;
        auto Found = FProcessModules.find(Pid);
        if (Found == FProcessModules.end()) Found = FProcessModules.emplace(Pid, ProcessModule(Pid)).first;
        return Found->second;
    }

    std::unordered_map<DWORD, TModule> FProcessModules;  // per refresh: a process id can be reused later
};

}  // namespace

TNetStatApi& NetStatApi() {
    static TNetStatApi Api = LoadNetStatApi();
    return Api;
}

std::unique_ptr<TNetStat> TNetStat::CreatePlatform() { return std::make_unique<TPlatformNetStat>(); }

}  // namespace kovalix
