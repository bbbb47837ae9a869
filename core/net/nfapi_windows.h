#pragma once

// Windows build only. The packet-filter driver kit's user-mode library, nfapi.dll, bound at run time:
// looked for in the program's folder and in System32 only (never the current folder or PATH). Every
// entry point is null when the library or that export is missing.

#include <cstdint>

namespace kovalix {

#pragma pack(push, 1)
// A socket address as the kit delivers it: family 2 (IPv4, address at byte 4) or 23 (IPv6, address at
// byte 8); the port in network order.
struct TNfSockAddr {
    uint16_t Family;
    uint16_t Port;
    uint8_t Data[24];
};
struct TNfTcpConnInfo {
    uint32_t FilteringFlag;
    uint32_t ProcessId;
    uint8_t Direction;
    uint16_t AddressFamily;
    TNfSockAddr LocalAddress;
    TNfSockAddr RemoteAddress;
};
struct TNfUdpConnInfo {
    uint32_t ProcessId;
    uint16_t AddressFamily;
    TNfSockAddr LocalAddress;
};
// Any protocol, process, direction, port and address; only FilteringFlag is set (NfFlowControlFlag).
struct TNfRule {
    uint8_t Fields[79];
    uint32_t FilteringFlag;
};
struct TNfFlowCtlData {
    uint64_t InLimit, OutLimit;  // 0 = no limit
};
struct TNfFlowCtlStat {
    uint64_t InBytes, OutBytes;  // absolute since the counter was attached or the connection opened
};
#pragma pack(pop)

static_assert(sizeof(TNfSockAddr) == 28);
static_assert(sizeof(TNfTcpConnInfo) == 67);
static_assert(sizeof(TNfUdpConnInfo) == 34);
static_assert(sizeof(TNfRule) == 83);
static_assert(sizeof(TNfFlowCtlStat) == 16);

constexpr uint32_t NfFlowControlFlag = 512;
constexpr int NfDriverTypeWfp = 2;  // the only driver type the collector accepts

using TNfEndpointId = uint64_t;
using TNfStatus = int32_t;  // 0 = success

// The 16-entry callback table handed to nf_init. Positions count from 1 in the kit's documentation:
// entry 4 (TCP connected) is index 3.
using TNfThreadCallback = void(__cdecl*)();
using TNfTcpCallback = void(__cdecl*)(TNfEndpointId Id, TNfTcpConnInfo* Info);
using TNfUdpCallback = void(__cdecl*)(TNfEndpointId Id, TNfUdpConnInfo* Info);
struct TNfEventHandler {
    void* Entries[16];
};
enum : int {
    nfThreadStart = 0,
    nfThreadEnd = 1,
    nfTcpConnected = 3,
    nfTcpClosed = 4,
    nfUdpCreated = 9,
    nfUdpClosed = 11,
};

// The 39 entry points in table order; the first 33 are required. Those the program never calls are
// kept as plain addresses.
struct TNfApi {
    TNfStatus(__cdecl* nf_init)(const char* DriverName, TNfEventHandler* Handler);
    void(__cdecl* nf_free)();
    TNfStatus(__cdecl* nf_registerDriver)(const char* DriverName);
    TNfStatus(__cdecl* nf_unRegisterDriver)(const char* DriverName);
    void* nf_tcpSetConnectionState;
    void* nf_tcpPostSend;
    void* nf_tcpPostReceive;
    void* nf_tcpClose;
    void* nf_udpSetConnectionState;
    void* nf_udpPostSend;
    void* nf_udpPostReceive;
    TNfStatus(__cdecl* nf_addRule)(TNfRule* Rule, int32_t ToHead);
    TNfStatus(__cdecl* nf_deleteRules)();
    void* nf_setTCPTimeout;
    void* nf_tcpDisableFiltering;
    void* nf_udpDisableFiltering;
    void* nf_tcpSetSockOpt;
    // Non-zero when the path was written (zero-terminated) into Buffer of Length characters.
    int32_t(__cdecl* nf_getProcessNameFromKernel)(uint32_t ProcessId, wchar_t* Buffer, uint32_t Length);
    void* nf_tcpIsProxy;
    void* nf_setOptions;
    void* nf_completeTCPConnectRequest;
    void* nf_completeUDPConnectRequest;
    void* nf_getTCPConnInfo;
    void* nf_getUDPConnInfo;
    TNfStatus(__cdecl* nf_addFlowCtl)(TNfFlowCtlData* Data, uint32_t* Handle);
    TNfStatus(__cdecl* nf_deleteFlowCtl)(uint32_t Handle);
    TNfStatus(__cdecl* nf_setTCPFlowCtl)(TNfEndpointId Id, uint32_t Handle);
    TNfStatus(__cdecl* nf_setUDPFlowCtl)(TNfEndpointId Id, uint32_t Handle);
    void* nf_modifyFlowCtl;
    TNfStatus(__cdecl* nf_getFlowCtlStat)(uint32_t Handle, TNfFlowCtlStat* Stat);
    TNfStatus(__cdecl* nf_getTCPStat)(TNfEndpointId Id, TNfFlowCtlStat* Stat);
    TNfStatus(__cdecl* nf_getUDPStat)(TNfEndpointId Id, TNfFlowCtlStat* Stat);
    int32_t(__cdecl* nf_getDriverType)();
    // Looked up, never needed.
    void* nf_registerDriverEx;
    void* nf_setRules;
    void* nf_setRulesEx;
    void* nf_adjustProcessPriviledges;
    void* nf_getProcessNameA;
    void* nf_getProcessNameW;
};

// The binding, made on first use and released at exit.
const TNfApi& NfApi();
// All 33 required entry points were found.
bool NfApiAvailable();

}  // namespace kovalix
