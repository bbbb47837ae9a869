#include "core/net/nfapi_windows.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstring>

namespace kovalix {

namespace {

// In the order of TNfApi's members.
constexpr const char* NfApiNames[] = {
    "nf_init",
    "nf_free",
    "nf_registerDriver",
    "nf_unRegisterDriver",
    "nf_tcpSetConnectionState",
    "nf_tcpPostSend",
    "nf_tcpPostReceive",
    "nf_tcpClose",
    "nf_udpSetConnectionState",
    "nf_udpPostSend",
    "nf_udpPostReceive",
    "nf_addRule",
    "nf_deleteRules",
    "nf_setTCPTimeout",
    "nf_tcpDisableFiltering",
    "nf_udpDisableFiltering",
    "nf_tcpSetSockOpt",
    "nf_getProcessNameFromKernel",
    "nf_tcpIsProxy",
    "nf_setOptions",
    "nf_completeTCPConnectRequest",
    "nf_completeUDPConnectRequest",
    "nf_getTCPConnInfo",
    "nf_getUDPConnInfo",
    "nf_addFlowCtl",
    "nf_deleteFlowCtl",
    "nf_setTCPFlowCtl",
    "nf_setUDPFlowCtl",
    "nf_modifyFlowCtl",
    "nf_getFlowCtlStat",
    "nf_getTCPStat",
    "nf_getUDPStat",
    "nf_getDriverType",
    "nf_registerDriverEx",
    "nf_setRules",
    "nf_setRulesEx",
    "nf_adjustProcessPriviledges",
    "nf_getProcessNameA",
    "nf_getProcessNameW",
};
constexpr std::size_t NfApiCount = sizeof(NfApiNames) / sizeof(NfApiNames[0]);
constexpr std::size_t NfApiRequiredCount = 33;
// The table is filled slot by slot: every member is one pointer, in the order of the names.
static_assert(NfApiCount == 39);
static_assert(sizeof(TNfApi) == NfApiCount * sizeof(void*));

class TNfLibrary {
public:
    TNfLibrary() {
        // Never the current folder or PATH: a planted nfapi.dll there would run inside the program.
        FModule =
            LoadLibraryExW(L"nfapi.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!FModule) return;
        std::size_t Found = 0;
        for (std::size_t Index = 0; Index < NfApiCount; ++Index) {
            // Through void*: a direct cast from FARPROC draws -Wcast-function-type.
            void* const Proc = reinterpret_cast<void*>(GetProcAddress(FModule, NfApiNames[Index]));
            std::memcpy(reinterpret_cast<char*>(&FApi) + Index * sizeof(void*), &Proc, sizeof(void*));
            if (Proc && Index < NfApiRequiredCount) ++Found;
        }
        FAvailable = Found == NfApiRequiredCount;
    }
    // At exit. The collector's owner ends it (and with it every flow handle) before that.
    ~TNfLibrary() {
        if (FModule) FreeLibrary(FModule);
    }
    TNfLibrary(const TNfLibrary&) = delete;
    TNfLibrary& operator=(const TNfLibrary&) = delete;

    const TNfApi& Api() const { return FApi; }
    bool Available() const { return FAvailable; }

private:
    HMODULE FModule = nullptr;
    TNfApi FApi{};
    bool FAvailable = false;
};

const TNfLibrary& Library() {
    static const TNfLibrary Instance;
    return Instance;
}

}  // namespace

const TNfApi& NfApi() { return Library().Api(); }

bool NfApiAvailable() { return Library().Available(); }

}  // namespace kovalix
