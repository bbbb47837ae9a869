// The test kit (built as nfapi.dll, for the kit tests only): the filter-driver kit's 39 entry points
// over a scripted table of connections, and the control exports of kit_control.h. It checks what a
// real kit would take badly: handles released twice or read after release, limits, the rule's bytes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/kit/kit_control.h"

using namespace kovalix;
using namespace kovalix::kit;

#define KIT_EXPORT extern "C" __declspec(dllexport)

namespace {

struct TConnection {
    bool Tcp = true;
    TNfTcpConnInfo TcpInfo{};
    TNfUdpConnInfo UdpInfo{};
    uint64_t In = 0, Out = 0;  // since the connection opened
    uint32_t Handle = 0;       // attached flow counter
};

struct THandle {
    uint64_t In = 0, Out = 0;  // since attached
};

struct TState {
    std::mutex Lock;
    TNfEventHandler* Handler = nullptr;  // the collector's table, kept as the kit keeps it
    int32_t DriverType = NfDriverTypeWfp;
    int32_t InitStatus = 0;
    int32_t DeleteRulesStatus = 0;
    uint64_t AutoGrow = 0;
    TKitCounts Counts{};
    uint32_t NextHandle = 1;
    std::unordered_map<uint32_t, THandle> Handles;
    std::map<uint64_t, TConnection> Connections;
    std::set<uint64_t> Refused;
    std::map<uint32_t, std::wstring> Paths;
    std::vector<std::thread> Storm;
    // The scripted mode: the thread that plays the script file while a collector is attached.
    std::thread Script;
    bool ScriptStop = false;
    std::condition_variable ScriptWake;
};

TState& State() {
    static TState Instance;
    return Instance;
}

void ResetLocked(TState& S) {
    S.Handler = nullptr;
    S.DriverType = NfDriverTypeWfp;
    S.InitStatus = 0;
    S.DeleteRulesStatus = 0;
    S.AutoGrow = 0;
    S.Counts = TKitCounts{};
    S.NextHandle = 1;
    S.Handles.clear();
    S.Connections.clear();
    S.Refused.clear();
    S.Paths.clear();
}

// The callback at a table position, read under the lock and called outside it: the callback calls
// back into the kit.
void* Callback(int Index) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    return S.Handler ? S.Handler->Entries[Index] : nullptr;
}

void NotifyThread(int Index) {
    if (void* const Entry = Callback(Index)) reinterpret_cast<TNfThreadCallback>(Entry)();
}

int32_t OpenTcp(uint64_t Id, const TNfTcpConnInfo& Info) {
    {
        TState& S = State();
        std::lock_guard<std::mutex> Guard(S.Lock);
        // A connection reported again keeps its counters and counter; a new one starts afresh.
        TConnection& C = S.Connections[Id];
        if (C.Tcp != true) C = TConnection{};
        C.Tcp = true;
        C.TcpInfo = Info;
    }
    void* const Entry = Callback(nfTcpConnected);
    if (!Entry) return 1;
    TNfTcpConnInfo Copy = Info;
    reinterpret_cast<TNfTcpCallback>(Entry)(Id, &Copy);
    return 0;
}

int32_t OpenUdp(uint64_t Id, const TNfUdpConnInfo& Info) {
    {
        TState& S = State();
        std::lock_guard<std::mutex> Guard(S.Lock);
        // A connection reported again keeps its counters and counter; a new one starts afresh.
        TConnection& C = S.Connections[Id];
        if (C.Tcp != false) C = TConnection{};
        C.Tcp = false;
        C.UdpInfo = Info;
    }
    void* const Entry = Callback(nfUdpCreated);
    if (!Entry) return 1;
    TNfUdpConnInfo Copy = Info;
    reinterpret_cast<TNfUdpCallback>(Entry)(Id, &Copy);
    return 0;
}

int32_t CloseConnection(uint64_t Id) {
    TConnection C;
    {
        TState& S = State();
        std::lock_guard<std::mutex> Guard(S.Lock);
        const auto Found = S.Connections.find(Id);
        if (Found == S.Connections.end()) return 2;
        C = Found->second;
    }
    void* const Entry = Callback(C.Tcp ? nfTcpClosed : nfUdpClosed);
    if (!Entry) return 1;
    if (C.Tcp)
        reinterpret_cast<TNfTcpCallback>(Entry)(Id, &C.TcpInfo);
    else
        reinterpret_cast<TNfUdpCallback>(Entry)(Id, &C.UdpInfo);
    return 0;
}

void AddTraffic(uint64_t Id, uint64_t In, uint64_t Out) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    const auto Found = S.Connections.find(Id);
    if (Found == S.Connections.end()) return;
    Found->second.In += In;
    Found->second.Out += Out;
    if (const auto Handle = S.Handles.find(Found->second.Handle); Handle != S.Handles.end()) {
        Handle->second.In += In;
        Handle->second.Out += Out;
    }
}

TNfSockAddr SockAddrV4(uint8_t A, uint8_t B, uint8_t C, uint8_t D, uint16_t Port) {
    TNfSockAddr Addr{};
    Addr.Family = 2;
    Addr.Port = static_cast<uint16_t>(Port >> 8 | (Port & 0xFF) << 8);
    const uint8_t Bytes[4] = {A, B, C, D};
    std::memcpy(Addr.Data, Bytes, 4);
    return Addr;
}

void RunStormThread(TKitStorm Plan, std::vector<uint32_t> Pids, uint32_t Thread) {
    std::vector<uint64_t> Ids;
    NotifyThread(nfThreadStart);
    for (uint32_t Index = 0; Index < Plan.ConnectionsPerThread; ++Index) {
        const uint64_t K = uint64_t(Thread) * Plan.ConnectionsPerThread + Index;
        const uint64_t Id = Plan.FirstId + K;
        const uint32_t Pid = Pids[K % Pids.size()];
        if (Plan.RefuseEvery != 0 && K % Plan.RefuseEvery == Plan.RefuseEvery - 1) {
            TState& S = State();
            std::lock_guard<std::mutex> Guard(S.Lock);
            S.Refused.insert(Id);
        }
        const auto Port = static_cast<uint16_t>(40000 + K % 20000);
        if (K % 2 == 0) {
            TNfTcpConnInfo Info{};
            Info.ProcessId = Pid;
            Info.AddressFamily = 2;
            Info.LocalAddress = SockAddrV4(192, 168, 1, 10, Port);
            Info.RemoteAddress = SockAddrV4(198, 51, 100, 1, 443);
            OpenTcp(Id, Info);
        } else {
            TNfUdpConnInfo Info{};
            Info.ProcessId = Pid;
            Info.AddressFamily = 2;
            Info.LocalAddress = SockAddrV4(0, 0, 0, 0, Port);
            OpenUdp(Id, Info);
        }
        Ids.push_back(Id);
    }
    for (uint32_t Step = 0; Step < Plan.Steps; ++Step) {
        for (const uint64_t Id : Ids) AddTraffic(Id, Plan.InPerStep, Plan.OutPerStep);
        std::this_thread::yield();
    }
    for (const uint64_t Id : Ids) CloseConnection(Id);
    NotifyThread(nfThreadEnd);
}

// ---- The scripted mode ------------------------------------------------------------------------------------------
//
// A program that loads the kit by itself (kovalix.exe with the kit beside it) cannot be driven through
// the control exports. When KOVALIX_KIT_SCRIPT names a file, nf_init starts a thread that reads it
// four times a second ("#" begins a comment). Each line is one process with one TCP connection (its id
// is the process id) to 198.51.100.1:443, opened when the line first appears:
//   "PID IN OUT PATH"          rates in bytes per second: the counters grow by a quarter of them at
//                              every read (the test rewrites the file to change the rates);
//   "PID totals FILE PATH"     FILE (no blanks) holds "IN OUT", what the process has really moved so far:
//                              the counters grow by what it moved since the last read. What the kit
//                              has added for such lines is written to the script's name + ".booked"
//                              ("PID IN OUT" a line) after each read, so a test knows when the last
//                              totals were taken, however late a busy machine ran the reads.
// PATH, the executable's path, runs to the end of the line. After each read the script's name + ".reads"
// holds how many reads there were, so a test that rewrote the file knows when the kit has seen it.

struct TScriptLine {
    uint32_t Pid = 0;
    uint64_t In = 0, Out = 0;
    std::wstring Totals;  // the totals file of a "totals" line; empty for rates
    std::wstring Path;
};

std::wstring ScriptFileName() {
    wchar_t Buffer[1024];
    const DWORD Length = GetEnvironmentVariableW(L"KOVALIX_KIT_SCRIPT", Buffer, 1024);
    return Length > 0 && Length < 1024 ? std::wstring(Buffer, Length) : std::wstring();
}

std::wstring Widen(const std::string& Text) {
    const int Wide = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring Result(static_cast<size_t>(Wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Wide);
    return Result;
}

std::vector<TScriptLine> ReadScript(const std::wstring& FileName) {
    std::vector<TScriptLine> Lines;
    FILE* File = _wfopen(FileName.c_str(), L"rb");
    if (!File) return Lines;
    char Text[2048];
    while (std::fgets(Text, sizeof Text, File)) {
        TScriptLine Line;
        unsigned long long In = 0, Out = 0;
        unsigned Pid = 0;
        int Used = 0;
        char Totals[1024];
        if (Text[0] == '#') continue;
        if (std::sscanf(Text, "%u totals %1023s %n", &Pid, Totals, &Used) == 2 && Used > 0) {
            Line.Totals = Widen(Totals);
        } else {
            Used = 0;
            if (std::sscanf(Text, "%u %llu %llu %n", &Pid, &In, &Out, &Used) < 3 || Used == 0) continue;
        }
        std::string Path = Text + Used;
        while (!Path.empty() && (Path.back() == '\n' || Path.back() == '\r')) Path.pop_back();
        Line.Path = Widen(Path);
        Line.Pid = Pid;
        Line.In = In;
        Line.Out = Out;
        Lines.push_back(std::move(Line));
    }
    std::fclose(File);
    return Lines;
}

// "IN OUT" of a totals file; false while it does not exist yet (or is being replaced).
bool ReadTotals(const std::wstring& FileName, uint64_t& In, uint64_t& Out) {
    FILE* File = _wfopen(FileName.c_str(), L"rb");
    if (!File) return false;
    unsigned long long I = 0, O = 0;
    const bool Read = std::fscanf(File, "%llu %llu", &I, &O) == 2;
    std::fclose(File);
    In = I;
    Out = O;
    return Read;
}

// Written under another name and renamed: a reader never sees half a file.
void WriteBooked(const std::wstring& FileName, const std::map<uint32_t, std::pair<uint64_t, uint64_t>>& Booked) {
    const std::wstring Temporary = FileName + L".new";
    FILE* File = _wfopen(Temporary.c_str(), L"wb");
    if (!File) return;
    for (const auto& [Pid, Totals] : Booked)
        std::fprintf(File, "%u %llu %llu\n", Pid, static_cast<unsigned long long>(Totals.first),
                     static_cast<unsigned long long>(Totals.second));
    std::fclose(File);
    MoveFileExW(Temporary.c_str(), FileName.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void WriteReads(const std::wstring& FileName, uint64_t Reads) {
    const std::wstring Temporary = FileName + L".new";
    FILE* File = _wfopen(Temporary.c_str(), L"wb");
    if (!File) return;
    std::fprintf(File, "%llu\n", static_cast<unsigned long long>(Reads));
    std::fclose(File);
    MoveFileExW(Temporary.c_str(), FileName.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void RunScript(std::wstring FileName) {
    constexpr uint64_t ReadsPerSecond = 4;
    uint64_t Reads = 0;
    std::set<uint32_t> Opened;
    std::map<uint32_t, std::pair<uint64_t, uint64_t>> Booked;  // what totals lines added, per process
    TState& S = State();
    for (;;) {
        {
            std::unique_lock<std::mutex> Guard(S.Lock);
            if (S.ScriptWake.wait_for(Guard, std::chrono::milliseconds(1000 / ReadsPerSecond),
                                      [&S] { return S.ScriptStop; }))
                return;
        }
        bool AnyTotals = false;
        for (const TScriptLine& Line : ReadScript(FileName)) {
            if (Opened.insert(Line.Pid).second) {
                {
                    std::lock_guard<std::mutex> Guard(S.Lock);
                    S.Paths[Line.Pid] = Line.Path;
                }
                TNfTcpConnInfo Info{};
                Info.ProcessId = Line.Pid;
                Info.Direction = 1;
                Info.AddressFamily = 2;
                Info.LocalAddress = SockAddrV4(192, 168, 1, 10, static_cast<uint16_t>(40000 + Line.Pid % 20000));
                Info.RemoteAddress = SockAddrV4(198, 51, 100, 1, 443);
                OpenTcp(Line.Pid, Info);
            }
            if (Line.Totals.empty()) {
                AddTraffic(Line.Pid, Line.In / ReadsPerSecond, Line.Out / ReadsPerSecond);
                continue;
            }
            AnyTotals = true;
            auto& Added = Booked[Line.Pid];
            uint64_t In = 0, Out = 0;
            if (ReadTotals(Line.Totals, In, Out) && In >= Added.first && Out >= Added.second) {
                AddTraffic(Line.Pid, In - Added.first, Out - Added.second);
                Added = {In, Out};
            }
        }
        if (AnyTotals) WriteBooked(FileName + L".booked", Booked);
        WriteReads(FileName + L".reads", ++Reads);
    }
}

// Lock not held.
void StopScript() {
    TState& S = State();
    std::thread Script;
    {
        std::lock_guard<std::mutex> Guard(S.Lock);
        S.ScriptStop = true;
        Script = std::move(S.Script);
    }
    S.ScriptWake.notify_all();
    if (Script.joinable()) Script.join();
}

}  // namespace

// ---- The kit's entry points -----------------------------------------------------------------------------------------

KIT_EXPORT TNfStatus __cdecl nf_init(const char* DriverName, TNfEventHandler* Handler) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    ++S.Counts.InitCalls;
    std::strncpy(S.Counts.DriverName, DriverName ? DriverName : "", sizeof(S.Counts.DriverName) - 1);
    S.Counts.HandlerMask = 0;
    for (int Index = 0; Handler && Index < 16; ++Index)
        if (Handler->Entries[Index]) S.Counts.HandlerMask |= 1u << Index;
    if (S.InitStatus != 0) return S.InitStatus;
    S.Handler = Handler;
    if (const std::wstring Script = ScriptFileName(); !Script.empty() && !S.Script.joinable()) {
        S.ScriptStop = false;
        S.Script = std::thread(RunScript, Script);
    }
    return 0;
}

KIT_EXPORT void __cdecl nf_free() {
    StopScript();  // its connections call back into the collector that is going
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    ++S.Counts.FreeCalls;
    S.Handler = nullptr;
}

KIT_EXPORT TNfStatus __cdecl nf_registerDriver(const char*) { return 0; }
KIT_EXPORT TNfStatus __cdecl nf_unRegisterDriver(const char*) { return 0; }

// Entry points the program only looks up.
#define KIT_UNUSED(Name) \
    KIT_EXPORT TNfStatus __cdecl Name() { return 1; }
KIT_UNUSED(nf_tcpSetConnectionState)
KIT_UNUSED(nf_tcpPostSend)
KIT_UNUSED(nf_tcpPostReceive)
KIT_UNUSED(nf_tcpClose)
KIT_UNUSED(nf_udpSetConnectionState)
KIT_UNUSED(nf_udpPostSend)
KIT_UNUSED(nf_udpPostReceive)
KIT_UNUSED(nf_setTCPTimeout)
KIT_UNUSED(nf_tcpDisableFiltering)
KIT_UNUSED(nf_udpDisableFiltering)
KIT_UNUSED(nf_tcpSetSockOpt)
KIT_UNUSED(nf_tcpIsProxy)
KIT_UNUSED(nf_setOptions)
KIT_UNUSED(nf_completeTCPConnectRequest)
KIT_UNUSED(nf_completeUDPConnectRequest)
KIT_UNUSED(nf_getTCPConnInfo)
KIT_UNUSED(nf_getUDPConnInfo)
KIT_UNUSED(nf_modifyFlowCtl)
KIT_UNUSED(nf_registerDriverEx)
KIT_UNUSED(nf_setRules)
KIT_UNUSED(nf_setRulesEx)
KIT_UNUSED(nf_adjustProcessPriviledges)
KIT_UNUSED(nf_getProcessNameA)
KIT_UNUSED(nf_getProcessNameW)

KIT_EXPORT TNfStatus __cdecl nf_addRule(TNfRule* Rule, int32_t ToHead) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    if (S.Counts.AddRuleCalls == 0) S.Counts.RuleAfterDelete = 1;
    if (S.Counts.DeleteRulesCalls == 0) S.Counts.RuleAfterDelete = 0;
    ++S.Counts.AddRuleCalls;
    std::memcpy(S.Counts.LastRule, Rule, sizeof(S.Counts.LastRule));
    S.Counts.LastToHead = ToHead;
    return 0;
}

KIT_EXPORT TNfStatus __cdecl nf_deleteRules() {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    ++S.Counts.DeleteRulesCalls;
    return S.DeleteRulesStatus;
}

// Non-zero when the whole path and its terminating zero fit; nothing is written otherwise.
KIT_EXPORT int32_t __cdecl nf_getProcessNameFromKernel(uint32_t ProcessId, wchar_t* Buffer, uint32_t Length) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    const auto Found = S.Paths.find(ProcessId);
    if (Found == S.Paths.end() || Found->second.size() + 1 > Length) return 0;
    std::wmemcpy(Buffer, Found->second.c_str(), Found->second.size() + 1);
    return 1;
}

KIT_EXPORT TNfStatus __cdecl nf_addFlowCtl(TNfFlowCtlData* Data, uint32_t* Handle) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    ++S.Counts.AddFlowCtlCalls;
    if (Data->InLimit != 0 || Data->OutLimit != 0) ++S.Counts.NonZeroLimits;
    *Handle = S.NextHandle++;
    S.Handles[*Handle] = THandle{};
    ++S.Counts.LiveHandles;
    return 0;
}

KIT_EXPORT TNfStatus __cdecl nf_deleteFlowCtl(uint32_t Handle) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    ++S.Counts.DeleteFlowCtlCalls;
    if (S.Handles.erase(Handle) == 0) {
        ++S.Counts.BadDeletes;
        return 1;
    }
    --S.Counts.LiveHandles;
    return 0;
}

namespace {

TNfStatus AttachFlow(uint64_t Id, uint32_t Handle, bool Tcp) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    if (S.Refused.count(Id)) return 5;
    const auto Found = S.Connections.find(Id);
    if (Found == S.Connections.end() || Found->second.Tcp != Tcp || !S.Handles.count(Handle)) return 2;
    Found->second.Handle = Handle;
    return 0;
}

TNfStatus ConnectionStat(uint64_t Id, TNfFlowCtlStat* Stat, bool Tcp) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    const auto Found = S.Connections.find(Id);
    if (Found == S.Connections.end() || Found->second.Tcp != Tcp) return 2;
    Stat->InBytes = Found->second.In;
    Stat->OutBytes = Found->second.Out;
    return 0;
}

}  // namespace

KIT_EXPORT TNfStatus __cdecl nf_setTCPFlowCtl(TNfEndpointId Id, uint32_t Handle) {
    return AttachFlow(Id, Handle, true);
}
KIT_EXPORT TNfStatus __cdecl nf_setUDPFlowCtl(TNfEndpointId Id, uint32_t Handle) {
    return AttachFlow(Id, Handle, false);
}

KIT_EXPORT TNfStatus __cdecl nf_getFlowCtlStat(uint32_t Handle, TNfFlowCtlStat* Stat) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    const auto Found = S.Handles.find(Handle);
    if (Found == S.Handles.end()) {
        ++S.Counts.DeadHandleReads;
        return 2;
    }
    Found->second.In += S.AutoGrow;
    Found->second.Out += S.AutoGrow;
    Stat->InBytes = Found->second.In;
    Stat->OutBytes = Found->second.Out;
    return 0;
}

KIT_EXPORT TNfStatus __cdecl nf_getTCPStat(TNfEndpointId Id, TNfFlowCtlStat* Stat) {
    return ConnectionStat(Id, Stat, true);
}
KIT_EXPORT TNfStatus __cdecl nf_getUDPStat(TNfEndpointId Id, TNfFlowCtlStat* Stat) {
    return ConnectionStat(Id, Stat, false);
}

KIT_EXPORT int32_t __cdecl nf_getDriverType() {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    return S.DriverType;
}

// ---- Control exports
// --------------------------------------------------------------------------------------------------

KIT_EXPORT void __cdecl kit_Reset() {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    ResetLocked(S);
}

KIT_EXPORT void __cdecl kit_SetDriverType(int32_t Value) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.DriverType = Value;
}

KIT_EXPORT void __cdecl kit_SetInitStatus(int32_t Value) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.InitStatus = Value;
}

KIT_EXPORT void __cdecl kit_SetDeleteRulesStatus(int32_t Value) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.DeleteRulesStatus = Value;
}

KIT_EXPORT void __cdecl kit_SetProcessPath(uint32_t ProcessId, const wchar_t* Path) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    if (Path)
        S.Paths[ProcessId] = Path;
    else
        S.Paths.erase(ProcessId);
}

KIT_EXPORT int32_t __cdecl kit_OpenTcp(uint64_t Id, const TNfTcpConnInfo* Info) { return OpenTcp(Id, *Info); }
KIT_EXPORT int32_t __cdecl kit_OpenUdp(uint64_t Id, const TNfUdpConnInfo* Info) { return OpenUdp(Id, *Info); }
KIT_EXPORT int32_t __cdecl kit_Close(uint64_t Id) { return CloseConnection(Id); }
KIT_EXPORT void __cdecl kit_AddTraffic(uint64_t Id, uint64_t In, uint64_t Out) { AddTraffic(Id, In, Out); }

KIT_EXPORT void __cdecl kit_SetAutoGrow(uint64_t Bytes) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.AutoGrow = Bytes;
}

KIT_EXPORT void __cdecl kit_RefuseFlow(uint64_t Id) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.Refused.insert(Id);
}

KIT_EXPORT void __cdecl kit_GetCounts(TKitCounts* Counts) {
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    *Counts = S.Counts;
}

KIT_EXPORT int32_t __cdecl kit_StartStorm(const TKitStorm* Plan) {
    if (Plan->PidCount == 0 || Plan->ThreadCount == 0) return 1;
    const std::vector<uint32_t> Pids(Plan->Pids, Plan->Pids + Plan->PidCount);
    TState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    if (!S.Storm.empty()) return 2;
    for (uint32_t Thread = 0; Thread < Plan->ThreadCount; ++Thread)
        S.Storm.emplace_back(RunStormThread, *Plan, Pids, Thread);
    return 0;
}

KIT_EXPORT void __cdecl kit_WaitStorm() {
    std::vector<std::thread> Threads;
    {
        TState& S = State();
        std::lock_guard<std::mutex> Guard(S.Lock);
        Threads.swap(S.Storm);
    }
    for (std::thread& Thread : Threads) Thread.join();
}
