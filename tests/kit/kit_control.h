#pragma once

// The test kit: a DLL of ours named nfapi.dll that exports the filter-driver kit's 39 entry points and
// plays connections the test scripts through the control exports below (all cdecl, extern "C").

#include <cstdint>

#include "core/net/nfapi_windows.h"

namespace kovalix::kit {

// What the collector did to the kit.
struct TKitCounts {
    int32_t InitCalls, FreeCalls, DeleteRulesCalls, AddRuleCalls;
    int32_t AddFlowCtlCalls, DeleteFlowCtlCalls;
    int32_t LiveHandles;      // made by nf_addFlowCtl, not yet released
    int32_t BadDeletes;       // nf_deleteFlowCtl of a handle that is not live (0 included)
    int32_t DeadHandleReads;  // nf_getFlowCtlStat of a handle that is not live
    int32_t NonZeroLimits;    // nf_addFlowCtl asked for a limit
    int32_t RuleAfterDelete;  // every nf_addRule came after an nf_deleteRules
    int32_t LastToHead;
    uint8_t LastRule[83];
    uint32_t HandlerMask;  // bit i: entry i of the callback table was non-null at nf_init
    char DriverName[32];
};

// Several kit threads at once. Connection k (0-based over all threads) gets id FirstId + k and process
// Pids[k % PidCount]; even k are TCP connections to 198.51.100.1, odd k UDP sockets. Each thread opens
// its connections, adds InPerStep/OutPerStep to each of them Steps times, then closes them. Every
// RefuseEvery-th connection (k % RefuseEvery == RefuseEvery - 1; 0 = none) gets no flow counter.
struct TKitStorm {
    uint32_t ThreadCount, ConnectionsPerThread, Steps;
    uint64_t FirstId;
    const uint32_t* Pids;
    uint32_t PidCount;
    uint64_t InPerStep, OutPerStep;
    uint32_t RefuseEvery;
};

using TKitReset = void(__cdecl*)();
using TKitSetInt = void(__cdecl*)(int32_t Value);
using TKitSetProcessPath = void(__cdecl*)(uint32_t ProcessId, const wchar_t* Path);
using TKitOpenTcp = int32_t(__cdecl*)(uint64_t Id, const TNfTcpConnInfo* Info);
using TKitOpenUdp = int32_t(__cdecl*)(uint64_t Id, const TNfUdpConnInfo* Info);
using TKitClose = int32_t(__cdecl*)(uint64_t Id);
using TKitAddTraffic = void(__cdecl*)(uint64_t Id, uint64_t In, uint64_t Out);
using TKitRefuseFlow = void(__cdecl*)(uint64_t Id);
using TKitGetCounts = void(__cdecl*)(TKitCounts* Counts);
// Every read of a flow counter first grows it by Bytes each way (0: counters grow only by AddTraffic).
using TKitSetAutoGrow = void(__cdecl*)(uint64_t Bytes);
using TKitStartStorm = int32_t(__cdecl*)(const TKitStorm* Storm);
using TKitWaitStorm = void(__cdecl*)();

}  // namespace kovalix::kit
