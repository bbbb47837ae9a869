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

#include <vector>

#include "core/net/net_util.h"

namespace kovalix {

// The IP Helper calls of the snapshot. Tests swap in fakes; not while snapshots are being made.
struct TIpHelperApi {
    ULONG(WINAPI* GetAdaptersAddresses)
    (ULONG Family, ULONG Flags, PVOID Reserved, PIP_ADAPTER_ADDRESSES Addresses, PULONG Size);
    DWORD(WINAPI* GetIfEntry)(PMIB_IFROW Row);
    DWORD(WINAPI* GetIfTable)(PMIB_IFTABLE Table, PULONG Size, BOOL Order);
};
TIpHelperApi& IpHelperApi();

// What the system's interface and address change notices do when one arrives (any thread): every list
// made before hears of a change. The notices are asked for with the first list; tests call this instead.
void NoteAdapterChange();

class TPlatformIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    // Asks the process's Network List Manager (made on first use): main thread, COM initialised there.
    std::string GetNetworkName() const override;
};

// GetAdaptersAddresses for the adapters and their addresses and gateways, one GetIfTable for the
// counters of all of them (GetIfEntry for an adapter the table lacks). RefreshCounters reads only the
// table again, and holds while it shows the interfaces of the table read at the listing (every one,
// listed or not: the table has interfaces the listing leaves out), each in the same state.
class TPlatformIfList : public TIfList {
public:
    TPlatformIfList();
    void Refresh() override;
    bool RefreshCounters() override;
    bool ChangeNoticed() const override;

protected:
    std::unique_ptr<TIfItem> NewItem(const std::string& Name) const override {
        return std::make_unique<TPlatformIfItem>(Name);
    }

private:
    struct TInterfaceState {
        DWORD Index;
        DWORD OperStatus;
        friend bool operator<(const TInterfaceState& A, const TInterfaceState& B) { return A.Index < B.Index; }
    };

    void AddAdapter(const IP_ADAPTER_ADDRESSES& Adapter);
    // One GetIfTable into FTable; false when it fails.
    bool ReadTable();
    // The table's row of an interface index, or null.
    const MIB_IFROW* FindRow(DWORD Index) const;

    std::vector<DWORD> FTable;                 // the last MIB_IFTABLE read (DWORDs throughout), reused
    std::vector<TInterfaceState> FInterfaces;  // the table at the listing, by index
    bool FCountersHold = false;                // the listing's table could take every listed adapter's counters
    uint32_t FNoticesSeen = 0;                 // change notices counted when the listing began
};

}  // namespace kovalix
