#pragma once

// Windows build only: the adapter snapshot's IP Helper seam, which its tests reach.

#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include "core/net/net_util.h"

namespace kovalix {

// The IP Helper calls of the snapshot. Tests swap in fakes; not while snapshots are being made.
struct TIpHelperApi {
    ULONG(WINAPI* GetAdaptersAddresses)
    (ULONG Family, ULONG Flags, PVOID Reserved, PIP_ADAPTER_ADDRESSES Addresses, PULONG Size);
    DWORD(WINAPI* GetIfEntry)(PMIB_IFROW Row);
};
TIpHelperApi& IpHelperApi();

class TPlatformIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    // Asks the process's Network List Manager (made on first use): main thread, COM initialised there.
    std::string GetNetworkName() const override;
};

// GetAdaptersAddresses for the adapters, GetIfEntry for each one's counters.
class TPlatformIfList : public TIfList {
public:
    TPlatformIfList() { Refresh(); }
    void Refresh() override;

protected:
    std::unique_ptr<TIfItem> NewItem(const std::string& Name) const override {
        return std::make_unique<TPlatformIfItem>(Name);
    }

private:
    void AddAdapter(const IP_ADAPTER_ADDRESSES& Adapter);
};

}  // namespace kovalix
