// Windows twin of the adapter snapshot: IP Helper for adapters, addresses, gateways and counters, the
// Network List Manager for the name of a wireless adapter's network. Every call here is exported by
// Windows 10 and by wine 8 (the change notices are looked up all the same); wine's INetwork::GetName is a
// stub (E_NOTIMPL), which reads as no name.
#include "core/net/net_util_windows.h"

#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/optional_proc_windows.h"
#include "base/utf.h"
#include "core/os_util_windows.h"

namespace kovalix {

namespace {

constexpr ULONG FirstBufferBytes = 16384;
// The adapter table may grow between the size answer and the next call; a table that keeps growing,
// or an answer that does not, must not keep the caller's second: give up with an empty list.
constexpr int MaxSizeAttempts = 8;
constexpr ULONG MaxBufferBytes = 16u << 20;

std::string WideText(const wchar_t* Text) { return Text ? WideToUtf8(Text) : std::string(); }

std::string AnsiText(const char* Text) {
    if (!Text || !*Text) return {};
    const int Length = MultiByteToWideChar(CP_ACP, 0, Text, -1, nullptr, 0);
    if (Length <= 1) return {};
    std::wstring Wide(static_cast<std::size_t>(Length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, Text, -1, Wide.data(), Length);
    Wide.resize(static_cast<std::size_t>(Length - 1));
    return WideToUtf8(Wide);
}

// The address of a socket address of the family, or false for another family or a short record.
bool ReadIPv4(const SOCKET_ADDRESS& Address, uint32_t& Word) {
    if (!Address.lpSockaddr || Address.lpSockaddr->sa_family != AF_INET ||
        Address.iSockaddrLength < static_cast<INT>(sizeof(sockaddr_in)))
        return false;
    std::memcpy(&Word, &reinterpret_cast<const sockaddr_in*>(Address.lpSockaddr)->sin_addr, 4);
    return true;
}

bool ReadIPv6(const SOCKET_ADDRESS& Address, TIn6_addr& Addr) {
    if (!Address.lpSockaddr || Address.lpSockaddr->sa_family != AF_INET6 ||
        Address.iSockaddrLength < static_cast<INT>(sizeof(sockaddr_in6)))
        return false;
    std::memcpy(Addr.data(), &reinterpret_cast<const sockaddr_in6*>(Address.lpSockaddr)->sin6_addr, 16);
    return true;
}

// The counters of a row into its adapter.
void TakeCounters(TIfItem& Item, const MIB_IFROW& Row) {
    Item.CountersRead = true;
    // The adapter record's 64-bit speeds are preferred; the row's 32-bit one stops at 4.29 Gbit/s.
    if (Item.InSpeed == 0) Item.InSpeed = Row.dwSpeed;
    if (Item.OutSpeed == 0) Item.OutSpeed = Row.dwSpeed;
    Item.InOctets = Row.dwInOctets;
    Item.OutOctets = Row.dwOutOctets;
    Item.InPackets = static_cast<uint32_t>(Row.dwInUcastPkts + Row.dwInNUcastPkts);
    Item.OutPackets = static_cast<uint32_t>(Row.dwOutUcastPkts + Row.dwOutNUcastPkts);
}

void NoReading(TIfItem& Item) {
    Item.InOctets = Item.OutOctets = Item.InPackets = Item.OutPackets = 0;
    Item.CountersRead = false;
}

// An adapter the table did not have (made between the two calls, or the table failed): its own row.
void ReadCountersAlone(TIfItem& Item) {
    MIB_IFROW Row = {};
    Row.dwIndex = Item.Index;
    if (IpHelperApi().GetIfEntry(&Row) != NO_ERROR) {
        // Gone since the adapter list was read, or no counters: no reading this second.
        NoReading(Item);
        return;
    }
    TakeCounters(Item, Row);
}

// ---- Change notices ------------------------------------------------------------------------------------------------

// Notices counted so far; a list compares it with the count when its listing began.
std::atomic<uint32_t> ChangeNotices{0};

void WINAPI InterfaceChanged(PVOID, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) { NoteAdapterChange(); }
void WINAPI AddressChanged(PVOID, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) { NoteAdapterChange(); }

struct TChangeWatch {
    HANDLE Interfaces = nullptr, Addresses = nullptr;
};
TChangeWatch Watch;
std::once_flag WatchStarted;

// Asks for the notices once per process where the system has them. Wine 8 exports both calls as stubs
// that accept and never notify (with a null handle): there the table and the periodic listing notice
// the changes.
void StartChangeWatch() {
    std::call_once(WatchStarted, [] {
        const HMODULE IpHelper = GetModuleHandleW(L"iphlpapi.dll");
        decltype(&NotifyIpInterfaceChange) NotifyInterfaces = nullptr;
        decltype(&NotifyUnicastIpAddressChange) NotifyAddresses = nullptr;
        OptionalProc(IpHelper, "NotifyIpInterfaceChange", NotifyInterfaces);
        OptionalProc(IpHelper, "NotifyUnicastIpAddressChange", NotifyAddresses);
        if (NotifyInterfaces &&
            NotifyInterfaces(AF_UNSPEC, InterfaceChanged, nullptr, FALSE, &Watch.Interfaces) != NO_ERROR)
            Watch.Interfaces = nullptr;
        if (NotifyAddresses && NotifyAddresses(AF_UNSPEC, AddressChanged, nullptr, FALSE, &Watch.Addresses) != NO_ERROR)
            Watch.Addresses = nullptr;
    });
}

void StopChangeWatch() {
    const HMODULE IpHelper = GetModuleHandleW(L"iphlpapi.dll");
    decltype(&CancelMibChangeNotify2) Cancel = nullptr;
    OptionalProc(IpHelper, "CancelMibChangeNotify2", Cancel);
    for (HANDLE* Handle : {&Watch.Interfaces, &Watch.Addresses}) {
        if (*Handle && Cancel) Cancel(*Handle);
        *Handle = nullptr;
    }
}

// ---- Network List Manager ------------------------------------------------------------------------------------------

template <typename T>
class TComRef {
public:
    TComRef() = default;
    ~TComRef() {
        if (FPointer) FPointer->Release();
    }
    TComRef(const TComRef&) = delete;
    TComRef& operator=(const TComRef&) = delete;
    T** Put() { return &FPointer; }
    T* operator->() const { return FPointer; }

private:
    T* FPointer = nullptr;
};

void Check(HRESULT Result) {
    if (FAILED(Result)) throw OSError(static_cast<DWORD>(Result));
}

// Made on first use and kept for the run; main thread only, like every caller of GetNetworkName.
INetworkListManager* NetworkListManager = nullptr;

INetworkListManager& NetworkListManagerInstance() {
    if (!NetworkListManager)
        Check(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                               reinterpret_cast<void**>(&NetworkListManager)));
    return *NetworkListManager;
}

bool ParseGuid(const std::string& Text, GUID& Guid) {
    if (Text.find('\0') != std::string::npos) return false;
    return SUCCEEDED(IIDFromString(Utf8ToWide(Text).c_str(), &Guid));
}

}  // namespace

TIpHelperApi& IpHelperApi() {
    static TIpHelperApi Api{::GetAdaptersAddresses, ::GetIfEntry, ::GetIfTable};
    return Api;
}

void NoteAdapterChange() { ChangeNotices.fetch_add(1, std::memory_order_relaxed); }

std::string TPlatformIfItem::GetNetworkName() const {
    GUID AdapterId;
    if (!IsWireless || !ParseGuid(Name, AdapterId)) return {};
    TComRef<IEnumNetworkConnections> Connections;
    Check(NetworkListManagerInstance().GetNetworkConnections(Connections.Put()));
    // Every connection is looked at; when several belong to the adapter, the last one's name stands.
    std::string Result;
    for (;;) {
        TComRef<INetworkConnection> Connection;
        ULONG Fetched = 0;
        const HRESULT Next = Connections->Next(1, Connection.Put(), &Fetched);
        Check(Next);
        if (Next != S_OK || Fetched == 0) break;
        GUID Id;
        Check(Connection->GetAdapterId(&Id));
        if (!IsEqualGUID(Id, AdapterId)) continue;
        TComRef<INetwork> Network;
        Check(Connection->GetNetwork(Network.Put()));
        BSTR Text = nullptr;
        const HRESULT Named = Network->GetName(&Text);
        if (Named == E_NOTIMPL) {  // wine: no names at all
            Result.clear();
            continue;
        }
        Check(Named);
        Result = Text ? WideToUtf8(std::wstring_view(Text, SysStringLen(Text))) : std::string();
        SysFreeString(Text);
    }
    return Result;
}

TPlatformIfList::TPlatformIfList() {
    StartChangeWatch();
    Refresh();
}

bool TPlatformIfList::ChangeNoticed() const { return ChangeNotices.load(std::memory_order_relaxed) != FNoticesSeen; }

bool TPlatformIfList::ReadTable() {
    if (FTable.empty()) FTable.resize(FirstBufferBytes / sizeof(DWORD));
    for (int Attempt = 0; Attempt < MaxSizeAttempts; ++Attempt) {
        ULONG Size = static_cast<ULONG>(FTable.size() * sizeof(DWORD));
        const DWORD Result = IpHelperApi().GetIfTable(reinterpret_cast<PMIB_IFTABLE>(FTable.data()), &Size, FALSE);
        if (Result == NO_ERROR) {
            const auto* Table = reinterpret_cast<const MIB_IFTABLE*>(FTable.data());
            // An answer that claims more rows than the buffer holds is not believed.
            const std::size_t Bytes = offsetof(MIB_IFTABLE, table) + Table->dwNumEntries * sizeof(MIB_IFROW);
            return Bytes <= FTable.size() * sizeof(DWORD);
        }
        if (Result != ERROR_INSUFFICIENT_BUFFER || Size > MaxBufferBytes) return false;
        const std::size_t Words = std::max<std::size_t>(Size / sizeof(DWORD) + 1, FTable.size() * 2);
        FTable.assign(std::min<std::size_t>(Words, MaxBufferBytes / sizeof(DWORD)), 0);
    }
    return false;
}

const MIB_IFROW* TPlatformIfList::FindRow(DWORD Index) const {
    const auto* Table = reinterpret_cast<const MIB_IFTABLE*>(FTable.data());
    for (DWORD I = 0; I < Table->dwNumEntries; ++I)
        if (Table->table[I].dwIndex == Index) return &Table->table[I];
    return nullptr;
}

void TPlatformIfList::Refresh() {
    Clear();
    ReadFailed = true;
    FCountersHold = false;
    FInterfaces.clear();
    // Notices from here on may tell of changes this listing does not see.
    FNoticesSeen = ChangeNotices.load(std::memory_order_relaxed);
    // The table before the adapters: an interface made between the two calls is missing from the table
    // (the next counter read then finds it unknown), rather than known to the table but not listed.
    const bool TableRead = ReadTable();
    if (TableRead) {
        const auto* Table = reinterpret_cast<const MIB_IFTABLE*>(FTable.data());
        for (DWORD I = 0; I < Table->dwNumEntries; ++I)
            FInterfaces.push_back({Table->table[I].dwIndex, Table->table[I].dwOperStatus});
        std::sort(FInterfaces.begin(), FInterfaces.end());
    }
    constexpr ULONG Flags =
        GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
    std::vector<uint64_t> Buffer;  // the records hold 64-bit fields and pointers: keep them aligned
    ULONG Size = FirstBufferBytes;
    ULONG Result = ERROR_BUFFER_OVERFLOW;
    for (int Attempt = 0; Attempt < MaxSizeAttempts && Result == ERROR_BUFFER_OVERFLOW; ++Attempt) {
        if (Size > MaxBufferBytes) return;
        Buffer.assign((Size + 7) / 8, 0);
        const ULONG Capacity = static_cast<ULONG>(Buffer.size() * 8);
        Size = Capacity;
        Result = IpHelperApi().GetAdaptersAddresses(AF_UNSPEC, Flags, nullptr,
                                                    reinterpret_cast<PIP_ADAPTER_ADDRESSES>(Buffer.data()), &Size);
        if (Result == ERROR_BUFFER_OVERFLOW && Size <= Capacity) Size = Capacity * 2;
    }
    if (Result == ERROR_NO_DATA) ReadFailed = false;  // no adapter at all
    if (Result != NO_ERROR) return;
    ReadFailed = false;
    for (auto* Adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(Buffer.data()); Adapter; Adapter = Adapter->Next)
        AddAdapter(*Adapter);
    FCountersHold = TableRead;
    for (std::size_t I = 0; I < Count(); ++I) {
        TIfItem& Item = (*this)[I];
        const MIB_IFROW* Row = TableRead ? FindRow(Item.Index) : nullptr;
        if (Row) {
            TakeCounters(Item, *Row);
        } else {
            FCountersHold = false;
            ReadCountersAlone(Item);
        }
    }
}

bool TPlatformIfList::RefreshCounters() {
    if (ReadFailed || !FCountersHold || ChangeNoticed() || !ReadTable()) return false;
    const auto* Table = reinterpret_cast<const MIB_IFTABLE*>(FTable.data());
    // The same interfaces in the same states: a new one, one gone, or one up or down (a link deleted or
    // made again, unplugged, a VPN connecting) may change what the listing holds.
    if (Table->dwNumEntries != FInterfaces.size()) return false;
    for (DWORD I = 0; I < Table->dwNumEntries; ++I) {
        const MIB_IFROW& Row = Table->table[I];
        const auto Known = std::lower_bound(FInterfaces.begin(), FInterfaces.end(), TInterfaceState{Row.dwIndex, 0});
        if (Known == FInterfaces.end() || Known->Index != Row.dwIndex || Known->OperStatus != Row.dwOperStatus)
            return false;
    }
    // Every listed adapter had its row at the listing; a table that repeats an index may lack one now.
    for (std::size_t I = 0; I < Count(); ++I)
        if (!FindRow((*this)[I].Index)) return false;
    for (std::size_t I = 0; I < Count(); ++I) TakeCounters((*this)[I], *FindRow((*this)[I].Index));
    return true;
}

void TPlatformIfList::AddAdapter(const IP_ADAPTER_ADDRESSES& Adapter) {
    // Without a hardware address (loopback, most tunnels) or not up: not a monitored adapter.
    if (Adapter.PhysicalAddressLength == 0) return;
    if (Adapter.OperStatus != IfOperStatusUp) {
        // Down, dormant or testing, it is there and its counters go on. Not present is gone; so is
        // unknown, which is how wine lists a link deleted since it first saw it (its flags cannot be read).
        if (Adapter.OperStatus == IfOperStatusNotPresent || Adapter.OperStatus == IfOperStatusUnknown)
            GoneNames.push_back(AnsiText(Adapter.AdapterName));
        return;
    }
    TIfItem& Item = FindOrAdd(AnsiText(Adapter.AdapterName));
    const std::string Friendly = WideText(Adapter.FriendlyName);
    Item.Description = Friendly.empty() ? WideText(Adapter.Description) : Friendly;
    Item.Index = Adapter.IfIndex != 0 ? Adapter.IfIndex : Adapter.Ipv6IfIndex;
    Item.IsWireless = Adapter.IfType == IF_TYPE_IEEE80211;
    // All ones means unknown.
    Item.InSpeed = Adapter.ReceiveLinkSpeed == UINT64_MAX ? 0 : Adapter.ReceiveLinkSpeed;
    Item.OutSpeed = Adapter.TransmitLinkSpeed == UINT64_MAX ? 0 : Adapter.TransmitLinkSpeed;
    Item.HWAddr = ZeroHWAddr;
    const std::size_t Length = std::min<std::size_t>(
        {Adapter.PhysicalAddressLength, sizeof Adapter.PhysicalAddress, Item.HWAddr.Bytes.size()});
    std::memcpy(Item.HWAddr.Bytes.data(), Adapter.PhysicalAddress, Length);

    for (auto* Unicast = Adapter.FirstUnicastAddress; Unicast; Unicast = Unicast->Next) {
        uint32_t Word;
        TIn6_addr Addr;
        if (ReadIPv4(Unicast->Address, Word)) {
            Item.IPv4Addresses.push_back(Word);
            Item.IPv4Masks.push_back(PrefixToIPv4Mask(Unicast->OnLinkPrefixLength));
        } else if (ReadIPv6(Unicast->Address, Addr)) {
            Item.IPv6Addresses.push_back(Addr);
        }
    }
    for (auto* Gateway = Adapter.FirstGatewayAddress; Gateway; Gateway = Gateway->Next) {
        uint32_t Word;
        TIn6_addr Addr;
        if (ReadIPv4(Gateway->Address, Word))
            Item.Gateways.push_back(TIPAddr::FromIPv4(Word));
        else if (ReadIPv6(Gateway->Address, Addr))
            Item.Gateways.push_back(TIPAddr::FromIPv6(Addr));
    }
}

std::unique_ptr<TIfList> TIfList::CreatePlatform() { return std::make_unique<TPlatformIfList>(); }

void FinalizeNetUtil() {
    StopChangeWatch();
    if (NetworkListManager) {
        NetworkListManager->Release();
        NetworkListManager = nullptr;
    }
}

}  // namespace kovalix
