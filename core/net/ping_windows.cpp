// Windows twin of ping and neighbour resolution over the ICMP and IP Helper functions.
//
// Looked up at run time because wine 8 lacks or stubs them: Icmp6CreateFile, Icmp6SendEcho2,
// Icmp6ParseReplies (without them an IPv6 ping answers false), ResolveIpNetEntry2 (without it, or when it
// answers "not supported", the cached neighbour table of GetIpNetTable2 is read, and for IPv4 SendARP is
// tried last). GetIpNetTable2 and FreeMibTable are looked up too, so a missing export never stops the
// program from loading.
#include "core/net/ping_windows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/optional_proc_windows.h"
#include "core/net/ping.h"

namespace kovalix {

namespace {

// ICMPV6_ECHO_REPLY: a 26-byte packed address record, then the status at offset 28.
struct TIcmp6EchoReply {
    // Only Status and RoundTripTime are read; RoundTripTime follows Status at offset 32.
    uint8_t Address[28];
    ULONG Status;
    unsigned int RoundTripTime;
};

// Called only once, through PingApi. IcmpCloseHandle is taken from the import rather than looked
// up, so tests can still replace it in the table.
TPingApi LoadPingApi() {
    TPingApi Result{};
    const HMODULE IpHelper = LoadLibraryW(L"iphlpapi.dll");  // kept for the process's life
    OptionalProc(IpHelper, "Icmp6CreateFile", Result.Icmp6CreateFile);
    OptionalProc(IpHelper, "Icmp6SendEcho2", Result.Icmp6SendEcho2);
    OptionalProc(IpHelper, "Icmp6ParseReplies", Result.Icmp6ParseReplies);
    OptionalProc(IpHelper, "ResolveIpNetEntry2", Result.ResolveIpNetEntry2);
    OptionalProc(IpHelper, "GetIpNetTable2", Result.GetIpNetTable2);
    OptionalProc(IpHelper, "FreeMibTable", Result.FreeMibTable);
    OptionalProc(IpHelper, "SendARP", Result.SendARP);
    Result.IcmpCloseHandle = &IcmpCloseHandle;
    return Result;
}

// Blocks up to TimeoutMs inside IcmpSendEcho. The payload is copied to a local buffer because the
// call takes a non-const pointer. The first reply decides: the result is true only when its status
// is IP_SUCCESS.
bool EchoV4(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs, uint32_t& Ttl) {
    const HANDLE Icmp = IcmpCreateFile();
    if (Icmp == INVALID_HANDLE_VALUE) return false;
    std::vector<uint8_t> Reply(PingReplyBufferBytes, 0);
    char Payload[PingPayloadBytes];
    std::memcpy(Payload, PingPayload, PingPayloadBytes);
    bool Result = false;
    const DWORD Count = IcmpSendEcho(Icmp, Addr.IPv4, Payload, static_cast<WORD>(PingPayloadBytes), nullptr,
                                     Reply.data(), static_cast<DWORD>(Reply.size()), TimeoutMs);
    if (Count >= 1) {
        const auto* First = reinterpret_cast<const ICMP_ECHO_REPLY*>(Reply.data());
        RoundTripMs = First->RoundTripTime;
        Ttl = First->Options.Ttl;
        Result = First->Status == IP_SUCCESS;
    }
    IcmpCloseHandle(Icmp);
    return Result;
}

// If any of the four entries it needs is missing, the answer is false without sending. The zeroed
// Source lets the system choose the local address. The buffer is read as TIcmp6EchoReply only when
// Icmp6ParseReplies reports exactly one reply.
bool EchoV6(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs, uint32_t& Ttl) {
    const TPingApi Api = PingApi();
    if (!Api.Icmp6CreateFile || !Api.Icmp6SendEcho2 || !Api.Icmp6ParseReplies || !Api.IcmpCloseHandle) return false;
    const HANDLE Icmp = Api.Icmp6CreateFile();
    // A null handle is rejected as well as INVALID_HANDLE_VALUE.
    if (Icmp == INVALID_HANDLE_VALUE || Icmp == nullptr) return false;
    sockaddr_in6 Source{};
    Source.sin6_family = AF_INET6;
    sockaddr_in6 Destination{};
    Destination.sin6_family = AF_INET6;
    std::memcpy(&Destination.sin6_addr, Addr.IPv6.data(), 16);
    std::vector<uint8_t> Reply(PingReplyBufferBytes, 0);
    char Payload[PingPayloadBytes];
    std::memcpy(Payload, PingPayload, PingPayloadBytes);
    bool Result = false;
    if (Api.Icmp6SendEcho2(Icmp, nullptr, nullptr, nullptr, &Source, &Destination, Payload,
                           static_cast<WORD>(PingPayloadBytes), nullptr, Reply.data(), static_cast<DWORD>(Reply.size()),
                           TimeoutMs) != 0 &&
        Api.Icmp6ParseReplies(Reply.data(), static_cast<DWORD>(Reply.size())) == 1) {
        const auto* First = reinterpret_cast<const TIcmp6EchoReply*>(Reply.data());
        Ttl = 0;
        RoundTripMs = First->RoundTripTime;
        Result = First->Status == IP_SUCCESS;
    }
    Api.IcmpCloseHandle(Icmp);
    return Result;
}

// Only the family and the address are compared; scope and interface are ignored, so a row on any
// interface matches.
bool SameAddress(const SOCKADDR_INET& Entry, const TIPAddr& Addr) {
    if (Addr.AddrType == atIPv4) return Entry.si_family == AF_INET && Entry.Ipv4.sin_addr.s_addr == Addr.IPv4;
    return Entry.si_family == AF_INET6 && std::memcmp(&Entry.Ipv6.sin6_addr, Addr.IPv6.data(), 16) == 0;
}

// At most 6 bytes are copied; a longer physical address is truncated.
void CopyMAC(const UCHAR* Bytes, ULONG Length, THWAddr& MAC) {
    std::memcpy(MAC.Bytes.data(), Bytes, std::min<ULONG>(Length, 6));
}

// Whether the call is there but only a stub: then the fallbacks are asked instead.
bool IsUnsupported(DWORD Answer) { return Answer == ERROR_NOT_SUPPORTED || Answer == ERROR_CALL_NOT_IMPLEMENTED; }

// The cached entry of the neighbour table; no resolution on the network.
bool CachedNeighbour(const TIPAddr& Addr, THWAddr& MAC, bool& Found) {
    // Found tells an absent row from an unreachable one: only an absent IPv4 row lets ResolveMAC
    // go on to SendARP. The table is freed on every path after it was obtained.
    const TPingApi Api = PingApi();
    Found = false;
    if (!Api.GetIpNetTable2 || !Api.FreeMibTable) return false;
    PMIB_IPNET_TABLE2 Table = nullptr;
    if (Api.GetIpNetTable2(Addr.AddrType == atIPv4 ? AF_INET : AF_INET6, &Table) != NO_ERROR || !Table) return false;
    bool Result = false;
    for (ULONG I = 0; I < Table->NumEntries; ++I) {
        const MIB_IPNET_ROW2& Row = Table->Table[I];
        if (!SameAddress(Row.Address, Addr)) continue;
        Found = true;
        CopyMAC(Row.PhysicalAddress, Row.PhysicalAddressLength, MAC);
        Result = Row.State != NlnsUnreachable;
        break;
    }
    Api.FreeMibTable(Table);
    return Result;
}

class TPlatformPing : public TPing {
public:
    bool Ping(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs, uint32_t& Ttl) override {
        try {
            if (Addr.AddrType == atIPv4) return EchoV4(Addr, TimeoutMs, RoundTripMs, Ttl);
            if (Addr.AddrType == atIPv6) return EchoV6(Addr, TimeoutMs, RoundTripMs, Ttl);
        } catch (...) {}
        return false;
    }

    // The order is ResolveIpNetEntry2, then the cached table, then SendARP for IPv4. Any error
    // other than a stub answer from the first call is final and returns false.
    bool ResolveMAC(const TIPAddr& Addr, THWAddr& MAC) override {
        MAC = ZeroHWAddr;
        if (Addr.AddrType != atIPv4 && Addr.AddrType != atIPv6) return false;
        const TPingApi Api = PingApi();
        if (Api.ResolveIpNetEntry2) {
            MIB_IPNET_ROW2 Row{};
            if (Addr.AddrType == atIPv4) {
                Row.Address.si_family = AF_INET;
                Row.Address.Ipv4.sin_addr.s_addr = Addr.IPv4;
            } else {
                Row.Address.si_family = AF_INET6;
                std::memcpy(&Row.Address.Ipv6.sin6_addr, Addr.IPv6.data(), 16);
            }
            const DWORD Answer = Api.ResolveIpNetEntry2(&Row, nullptr);
            if (Answer == NO_ERROR) {
                CopyMAC(Row.PhysicalAddress, Row.PhysicalAddressLength, MAC);
                return Row.State != NlnsUnreachable;
            }
            if (!IsUnsupported(Answer)) return false;
        }
        bool Found = false;
        const bool Cached = CachedNeighbour(Addr, MAC, Found);
        if (Found) return Cached;
        if (Addr.AddrType != atIPv4 || !Api.SendARP) return false;
        // Two ULONGs give 8 bytes of room for the 6 announced in Length; SendARP writes back the
        // real length, and CopyMAC still takes at most 6.
        ULONG Bytes[2] = {};
        ULONG Length = 6;
        if (Api.SendARP(Addr.IPv4, 0, Bytes, &Length) != NO_ERROR) return false;
        CopyMAC(reinterpret_cast<const UCHAR*>(Bytes), Length, MAC);
        return true;
    }
};

}  // namespace

// Loaded once, on first use, by a thread-safe static initialisation. It is returned by reference
// so tests can replace members.
TPingApi& PingApi() {
    static TPingApi Api = LoadPingApi();
    return Api;
}

// Each call makes a new object with no state of its own; the static helpers in ping.cpp build one
// per call.
std::unique_ptr<TPing> TPing::CreatePlatform() { return std::make_unique<TPlatformPing>(); }

}  // namespace kovalix
