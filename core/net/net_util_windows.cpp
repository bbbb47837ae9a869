// Windows twin of the adapter snapshot: IP Helper for adapters, addresses, gateways and counters, the
// Network List Manager for the name of a wireless adapter's network. Every call here is exported by
// Windows 10 and by wine 8; wine's INetwork::GetName is a stub (E_NOTIMPL), which reads as no name.
#include "core/net/net_util_windows.h"

#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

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

void ReadCounters(TIfItem& Item) {
    MIB_IFROW Row = {};
    Row.dwIndex = Item.Index;
    if (IpHelperApi().GetIfEntry(&Row) != NO_ERROR) {
        // Gone since the adapter list was read, or no counters: no reading this second.
        Item.InOctets = Item.OutOctets = Item.InPackets = Item.OutPackets = 0;
        Item.CountersRead = false;
        return;
    }
    Item.CountersRead = true;
    // The adapter record's 64-bit speeds are preferred; the row's 32-bit one stops at 4.29 Gbit/s.
    if (Item.InSpeed == 0) Item.InSpeed = Row.dwSpeed;
    if (Item.OutSpeed == 0) Item.OutSpeed = Row.dwSpeed;
    Item.InOctets = Row.dwInOctets;
    Item.OutOctets = Row.dwOutOctets;
    Item.InPackets = static_cast<uint32_t>(Row.dwInUcastPkts + Row.dwInNUcastPkts);
    Item.OutPackets = static_cast<uint32_t>(Row.dwOutUcastPkts + Row.dwOutNUcastPkts);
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
    static TIpHelperApi Api{::GetAdaptersAddresses, ::GetIfEntry};
    return Api;
}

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

void TPlatformIfList::Refresh() {
    Clear();
    ReadFailed = true;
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
}

void TPlatformIfList::AddAdapter(const IP_ADAPTER_ADDRESSES& Adapter) {
    // Without a hardware address (loopback, most tunnels) or not up: not a monitored adapter.
    if (Adapter.PhysicalAddressLength == 0 || Adapter.OperStatus != IfOperStatusUp) return;
    TIfItem& Item = FindOrAdd(AnsiText(Adapter.AdapterName));
    const std::string Friendly = WideText(Adapter.FriendlyName);
    Item.Description = Friendly.empty() ? WideText(Adapter.Description) : Friendly;
    Item.Index = Adapter.IfIndex != 0 ? Adapter.IfIndex : Adapter.Ipv6IfIndex;
    Item.IsWireless = Adapter.IfType == IF_TYPE_IEEE80211;
    // All ones means unknown.
    Item.InSpeed = Adapter.ReceiveLinkSpeed == UINT64_MAX ? 0 : Adapter.ReceiveLinkSpeed;
    Item.OutSpeed = Adapter.TransmitLinkSpeed == UINT64_MAX ? 0 : Adapter.TransmitLinkSpeed;
    ReadCounters(Item);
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
    if (NetworkListManager) {
        NetworkListManager->Release();
        NetworkListManager = nullptr;
    }
}

}  // namespace kovalix
