// The per-application collector over the filter-driver kit (nfapi.dll): one driver session with a rule
// that puts every connection under flow control, a byte counter (flow-control handle) attached to each
// TCP connection and UDP socket as it opens, and a poll that moves the counters into the table.
#include "core/net/process_collector_windows.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/optional_proc_windows.h"
#include "base/utf.h"
#include "core/net/nfapi_windows.h"
#include "core/net/process_capture.h"
#include "core/net/process_track.h"

namespace kovalix {

namespace {

constexpr DWORD ShortPathLength = MAX_PATH + 1;  // 261: what nearly every path needs
constexpr DWORD LongPathLength = 32767;          // the longest path the system knows

constexpr uint16_t NfFamilyIPv4 = 2;
constexpr uint16_t NfFamilyIPv6 = 23;

void CheckDriverStatus(TNfStatus Status) {
    if (Status != 0) throw EDriverError(Format("Driver error: %d", {Status}));
}

// The kit's counter on one connection. Freeing it releases the handle; the table frees it only with
// its lock held, so a poll never reads a released handle.
class TNetFilterData final : public TFlowHolder {
public:
    TNetFilterData() {
        TNfFlowCtlData Limits{0, 0};
        if (NfApi().nf_addFlowCtl(&Limits, &FlowHandle) != 0) FlowHandle = 0;
    }
    ~TNetFilterData() override {
        if (FlowHandle != 0) NfApi().nf_deleteFlowCtl(FlowHandle);
    }
    TNetFilterData(const TNetFilterData&) = delete;
    TNetFilterData& operator=(const TNetFilterData&) = delete;

    bool Valid = false;       // the handle was attached to the connection
    uint32_t FlowHandle = 0;  // 0 when none
};

// Set, under the table lock, while a driver session may report connections; cleared before the session
// ends so that a callback racing the end cannot leave a flow handle behind in the table.
std::atomic<bool> GCollecting{false};

// A socket address as the kit delivers it; false for a family other than IPv4 and IPv6.
bool ReadSockAddr(const TNfSockAddr& Source, TIPAddr& Addr, uint16_t& Port) {
    uint8_t Bytes[sizeof(TNfSockAddr)];
    std::memcpy(Bytes, &Source, sizeof(Bytes));
    const uint16_t Family = static_cast<uint16_t>(Bytes[0] | Bytes[1] << 8);
    if (Family == NfFamilyIPv4) {
        uint32_t V4;
        std::memcpy(&V4, Bytes + 4, 4);  // already in network order
        Addr = TIPAddr::FromIPv4(V4);
    } else if (Family == NfFamilyIPv6) {
        TIn6_addr V6;
        std::memcpy(V6.data(), Bytes + 8, 16);
        Addr = TIPAddr::FromIPv6(V6);
    } else {
        return false;
    }
    Port = static_cast<uint16_t>(Bytes[2] << 8 | Bytes[3]);
    return true;
}

std::string FileNamePart(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of("\\/");
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

bool DescribeProcess(uint32_t ProcessId, std::string& Path, std::string& Description) {
    if (!GetProcessImagePath(ProcessId, Path)) return false;
    if (!GetFileDescription(Path, Description) || Description.empty()) Description = FileNamePart(Path);
    return true;
}

// Lock held. Adds the connection to the table with a freshly attached counter.
void OpenKitConnection(uint32_t ProcessId, TNfEndpointId Id, const TConnectionEndpoints& Endpoints) {
    ProcessTrack().OpenConnection(ProcessId, Id, Endpoints, DescribeProcess, [&]() -> std::unique_ptr<TFlowHolder> {
        auto Flow = std::make_unique<TNetFilterData>();
        if (Flow->FlowHandle != 0) {
            const TNfApi& Api = NfApi();
            const TNfStatus Status = Endpoints.Protocol == cpTcp ? Api.nf_setTCPFlowCtl(Id, Flow->FlowHandle)
                                                                 : Api.nf_setUDPFlowCtl(Id, Flow->FlowHandle);
            Flow->Valid = Status == 0;
        }
        return Flow;
    });
}

// Lock held. Marks the connection closed and counts what it carried since the last poll: from its
// counter, or, without one, once from the kit's totals (a second close finds no growth). Left to the
// next poll, the last bytes of a connection idle for a minute would be lost to a flush that purges it
// first.
void CloseKitConnection(uint32_t ProcessId, TNfEndpointId Id, uint8_t Protocol) {
    TConnectionItem* const Connection = ProcessTrack().FindConnection(ProcessId, Id);
    if (!Connection) return;
    Connection->Closed = true;
    const auto* const Flow = dynamic_cast<const TNetFilterData*>(Connection->Flow.get());
    if (!Flow) return;
    TNfFlowCtlStat Stat{0, 0};
    const TNfApi& Api = NfApi();
    TNfStatus Status;
    if (Flow->Valid)
        Status = Flow->FlowHandle != 0 ? Api.nf_getFlowCtlStat(Flow->FlowHandle, &Stat) : -1;
    else
        Status = Protocol == cpTcp ? Api.nf_getTCPStat(Id, &Stat) : Api.nf_getUDPStat(Id, &Stat);
    if (Status == 0 && Connection->HasNewTraffic(Stat.InBytes, Stat.OutBytes))
        Connection->UpdateTotals(Stat.InBytes, Stat.OutBytes);
}

// The kit's callbacks run on its own threads, several at once; nothing may escape into the kit.

void __cdecl OnThreadStartOrEnd() {}

void __cdecl OnTcpConnected(TNfEndpointId Id, TNfTcpConnInfo* Info) {
    try {
        TNfTcpConnInfo Record;
        std::memcpy(&Record, Info, sizeof(Record));
        TConnectionEndpoints Endpoints;
        Endpoints.Protocol = cpTcp;
        if (!ReadSockAddr(Record.LocalAddress, Endpoints.LocalAddr, Endpoints.LocalPort) ||
            !ReadSockAddr(Record.RemoteAddress, Endpoints.RemoteAddr, Endpoints.RemotePort))
            return;
        if (!CountsAsInternet(Endpoints.LocalAddr, Endpoints.RemoteAddr)) return;
        TProcessTableLock Lock(ProcessTrack());
        if (GCollecting.load()) OpenKitConnection(Record.ProcessId, Id, Endpoints);
    } catch (...) {}
}

void __cdecl OnTcpClosed(TNfEndpointId Id, TNfTcpConnInfo* Info) {
    try {
        TNfTcpConnInfo Record;
        std::memcpy(&Record, Info, sizeof(Record));
        TProcessTableLock Lock(ProcessTrack());
        if (GCollecting.load()) CloseKitConnection(Record.ProcessId, Id, cpTcp);
    } catch (...) {}
}

void __cdecl OnUdpCreated(TNfEndpointId Id, TNfUdpConnInfo* Info) {
    try {
        TNfUdpConnInfo Record;
        std::memcpy(&Record, Info, sizeof(Record));
        // Every socket counts: no LAN rule for UDP. Another family keeps the all-zero local side.
        TConnectionEndpoints Endpoints;
        Endpoints.Protocol = cpUdp;
        if (!ReadSockAddr(Record.LocalAddress, Endpoints.LocalAddr, Endpoints.LocalPort)) {
            Endpoints.LocalAddr = TIPAddr();
            Endpoints.LocalPort = 0;
        }
        TProcessTableLock Lock(ProcessTrack());
        if (GCollecting.load()) OpenKitConnection(Record.ProcessId, Id, Endpoints);
    } catch (...) {}
}

void __cdecl OnUdpClosed(TNfEndpointId Id, TNfUdpConnInfo* Info) {
    try {
        TNfUdpConnInfo Record;
        std::memcpy(&Record, Info, sizeof(Record));
        TProcessTableLock Lock(ProcessTrack());
        if (GCollecting.load()) CloseKitConnection(Record.ProcessId, Id, cpUdp);
    } catch (...) {}
}

// Through void*: the table holds untyped entries, and a direct cast between function pointer types
// draws -Wcast-function-type.
template <typename F>
void* Entry(F Function) {
    return reinterpret_cast<void*>(Function);
}

// The driver session. A member of its own so that it ends when the collector's constructor fails half
// way (nf_init succeeded, the driver type or the rule did not) as well as when the collector is freed.
class TDriverSession {
public:
    TDriverSession() = default;
    TDriverSession(const TDriverSession&) = delete;
    TDriverSession& operator=(const TDriverSession&) = delete;

    // Never throws: a status from removing the rule changes nothing about what must follow.
    ~TDriverSession() {
        if (!Started) return;
        const TNfApi& Api = NfApi();
        if (RulesSet) Api.nf_deleteRules();
        try {
            {
                TProcessTableLock Lock(ProcessTrack());
                GCollecting.store(false);
            }
            ProcessTrack().Clear();  // releases every flow handle while the session still stands
        } catch (...) {}
        if (Initialized) Api.nf_free();
    }

    bool Started = false;      // the kit is there: the session was begun
    bool Initialized = false;  // nf_init succeeded
    bool RulesSet = false;     // the rule was installed
};

class TPlatformProcessCollector final : public TProcessCollector {
public:
    // Without the kit the object does nothing. Raises EDriverError on a driver connection, driver type
    // or rule failure; the session then still ends.
    TPlatformProcessCollector() {
        if (!NfApiAvailable()) return;
        const TNfApi& Api = NfApi();
        FEventHandlers.Entries[nfThreadStart] = Entry(&OnThreadStartOrEnd);
        FEventHandlers.Entries[nfThreadEnd] = Entry(&OnThreadStartOrEnd);
        FEventHandlers.Entries[nfTcpConnected] = Entry(&OnTcpConnected);
        FEventHandlers.Entries[nfTcpClosed] = Entry(&OnTcpClosed);
        FEventHandlers.Entries[nfUdpCreated] = Entry(&OnUdpCreated);
        FEventHandlers.Entries[nfUdpClosed] = Entry(&OnUdpClosed);

        FSession.Started = true;
        {
            TProcessTableLock Lock(ProcessTrack());
            GCollecting.store(true);
        }
        CheckDriverStatus(Api.nf_init("Kovalix", &FEventHandlers));
        FSession.Initialized = true;
        if (Api.nf_getDriverType() != NfDriverTypeWfp) throw EDriverError("Unexpected driver type");
        TNfRule Rule;
        std::memset(&Rule, 0, sizeof(Rule));
        Rule.FilteringFlag = NfFlowControlFlag;
        CheckDriverStatus(Api.nf_deleteRules());
        CheckDriverStatus(Api.nf_addRule(&Rule, 0));
        FSession.RulesSet = true;
    }

    // Applications source thread, once a second. Allocates nothing.
    void Poll() override {
        if (!FSession.Initialized) return;
        const TNfApi& Api = NfApi();
        TProcessTrack& Track = ProcessTrack();
        TProcessTableLock Lock(Track);
        for (auto& [Pid, Process] : Track.Processes()) {
            for (auto& [Id, Connection] : Process->Connections) {
                const auto* const Flow = dynamic_cast<const TNetFilterData*>(Connection->Flow.get());
                if (!Flow || Flow->FlowHandle == 0 || !Flow->Valid) continue;
                // A failed read leaves zeros, which count nothing.
                TNfFlowCtlStat Stat{0, 0};
                Api.nf_getFlowCtlStat(Flow->FlowHandle, &Stat);
                if (Connection->HasNewTraffic(Stat.InBytes, Stat.OutBytes))
                    Connection->UpdateTotals(Stat.InBytes, Stat.OutBytes);
            }
        }
    }

private:
    // Declared before the session: the kit reads the table until nf_free.
    TNfEventHandler FEventHandlers{};
    TDriverSession FSession;
};

// The Ex forms of the version calls: the i686 import library lacks them, so they are looked up (the plain
// forms stand in where they are missing).
struct TVersionApi {
    decltype(&GetFileVersionInfoSizeExW) SizeEx = nullptr;
    decltype(&GetFileVersionInfoExW) InfoEx = nullptr;
};

const TVersionApi& VersionApi() {
    static const TVersionApi Api = [] {
        TVersionApi Result;
        const HMODULE Module = GetModuleHandleW(L"version.dll");
        OptionalProc(Module, "GetFileVersionInfoSizeExW", Result.SizeEx);
        OptionalProc(Module, "GetFileVersionInfoExW", Result.InfoEx);
        return Result;
    }();
    return Api;
}

}  // namespace

bool GetProcessImagePath(uint32_t ProcessId, std::string& Path) {
    std::vector<wchar_t> Buffer;
    // A kit that cannot fit the path answers 0 or leaves it unterminated: ask again with room for any.
    if (const auto FromKernel = NfApi().nf_getProcessNameFromKernel) {
        for (const DWORD Length : {ShortPathLength, LongPathLength}) {
            Buffer.assign(Length, L'\0');
            if (FromKernel(ProcessId, Buffer.data(), Length) == 0) continue;
            const std::size_t Size = wcsnlen(Buffer.data(), Length);
            if (Size == Length) continue;
            if (Size == 0) break;
            Path = WideToUtf8(std::wstring_view(Buffer.data(), Size));
            return true;
        }
    }
    const HANDLE Process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessId);
    if (!Process) return false;
    bool Found = false;
    for (const DWORD Length : {ShortPathLength, LongPathLength}) {
        Buffer.assign(Length, L'\0');
        DWORD Size = Length;
        if (QueryFullProcessImageNameW(Process, 0, Buffer.data(), &Size)) {
            if (Size > 0) {
                Path = WideToUtf8(std::wstring_view(Buffer.data(), Size));
                Found = true;
            }
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    }
    CloseHandle(Process);
    return Found;
}

bool GetFileDescription(const std::string& Path, std::string& Text) {
    return GetVersionString(Path, L"FileDescription", Text);
}

bool GetVersionString(const std::string& Path, const wchar_t* Key, std::string& Text) {
    const std::wstring FileName = Utf8ToWide(Path);
    const TVersionApi& Api = VersionApi();
    DWORD Ignored = 0;
    const DWORD Size =
        Api.SizeEx ? Api.SizeEx(0, FileName.c_str(), &Ignored) : GetFileVersionInfoSizeW(FileName.c_str(), &Ignored);
    if (Size == 0) return false;
    std::vector<uint8_t> Data(Size);
    if (!(Api.InfoEx ? Api.InfoEx(0, FileName.c_str(), 0, Size, Data.data())
                     : GetFileVersionInfoW(FileName.c_str(), 0, Size, Data.data())))
        return false;
    void* Value = nullptr;
    UINT Length = 0;
    if (!VerQueryValueW(Data.data(), L"\\", &Value, &Length) || !Value) return false;
    if (!VerQueryValueW(Data.data(), L"\\VarFileInfo\\Translation", &Value, &Length) || !Value || Length < 4)
        return false;
    uint16_t Translation[2];
    std::memcpy(Translation, Value, sizeof(Translation));
    wchar_t Query[128];
    std::swprintf(Query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", Translation[0], Translation[1], Key);
    if (!VerQueryValueW(Data.data(), Query, &Value, &Length) || !Value) return false;
    const auto* const Chars = static_cast<const wchar_t*>(Value);
    Text = WideToUtf8(std::wstring_view(Chars, wcsnlen(Chars, Length)));
    return true;
}

std::unique_ptr<TProcessCollector> CreateKitCollector() { return std::make_unique<TPlatformProcessCollector>(); }

bool TProcessCollector::IsAvailable() { return NfApiAvailable() || StandInCaptureAvailable(); }

std::unique_ptr<TProcessCollector> TProcessCollector::CreatePlatform() {
    return NfApiAvailable() ? CreateKitCollector() : CreateStandInCollector();
}

}  // namespace kovalix
