#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/object.h"

namespace kovalix {

// ---- Address records -----------------------------------------------------------------------------------------------

enum TAddrType : uint8_t { atIPv4 = 0, atIPv6 = 1 };

// An IPv6 address in network byte order: byte 0 is the most significant.
using TIn6_addr = std::array<uint8_t, 16>;

// An unsigned 128-bit number as two halves; the relations compare the high half first.
struct TUInt128 {
    uint64_t Hi = 0;
    uint64_t Lo = 0;

    friend bool operator==(const TUInt128&, const TUInt128&) = default;
    friend std::strong_ordering operator<=>(const TUInt128&, const TUInt128&) = default;
};

TUInt128 In6ToUInt128(const TIn6_addr& Addr);
TIn6_addr UInt128ToIn6(const TUInt128& Value);

// The IPv4 word of a.b.c.d in network order (a in the lowest-addressed byte), on any host.
uint32_t IPv4FromOctets(uint8_t A, uint8_t B, uint8_t C, uint8_t D);
// A network-order IPv4 word as a number with the first octet most significant: the order of addresses.
uint32_t IPv4ToHostOrder(uint32_t Addr);
uint32_t IPv4FromHostOrder(uint32_t Value);
// The network-order mask of a prefix length: 0 gives 0.0.0.0, 32 and more give 255.255.255.255.
uint32_t PrefixToIPv4Mask(uint32_t PrefixLength);

// An IP address of either family: a plain value, copied freely. Every constructor zero-fills the whole
// record (there is no hidden padding), so equal addresses are also equal byte for byte. Only the member
// that AddrType names holds the value.
struct TIPAddr {
    TAddrType AddrType = atIPv4;
    uint8_t Reserved[3] = {};
    union {
        uint32_t IPv4;        // network order
        TIn6_addr IPv6 = {};  // zero-fills the whole variant part
    };

    static TIPAddr FromIPv4(uint32_t Addr);
    static TIPAddr FromIPv6(const TIn6_addr& Addr);

    // Dotted IPv4: four parts split at "." (blanks around a part dropped, a part in double quotes taken
    // whole), each decimal or hexadecimal after "$", "0x" or "0X", in 0..255; parts after the fourth are
    // ignored. IPv6: parts split at ":" the same way, hexadecimal groups filled from the front up to the
    // first empty part and from the back down to the last empty one; no dotted tail, no zone. A text
    // without ":" is never IPv6. On failure the output is left as it was.
    static bool TryParseIPv4(std::string_view Text, uint32_t& Addr);
    static bool TryParseIPv6(std::string_view Text, TIn6_addr& Addr);
    // IPv4 first, then IPv6.
    static bool TryParse(std::string_view Text, TIPAddr& Addr);

    // Same type and value.
    static bool Equal(const TIPAddr& A, const TIPAddr& B);
    // Within a type by value (as a big-endian number); every IPv4 address before every IPv6 address.
    static bool LessThan(const TIPAddr& A, const TIPAddr& B);
    static bool GreaterThan(const TIPAddr& A, const TIPAddr& B);
    // 1 when A is greater, -1 when it is less, else 0.
    static int Compare(const TIPAddr& A, const TIPAddr& B);
    // Low <= Addr <= High, and all three of one type.
    static bool InRange(const TIPAddr& Addr, const TIPAddr& Low, const TIPAddr& High);

    // IPv4ToStr or IPv6ToStr by type; no brackets, no zone.
    std::string ToString() const;

    // Address classes; each false for an unknown type. IsBroadcast is any x.y.z.255 and the IPv6
    // all-nodes pattern ff?2::?1 (the bytes between are not looked at); IsLoopback is exactly
    // 127.0.0.1 or ::1. IsGlobal: none of the other six.
    bool IsUnspecified() const;
    bool IsLoopback() const;
    bool IsBroadcast() const;
    bool IsLinkLocal() const;
    bool IsPrivate() const;
    bool IsMulticast() const;
    bool IsGlobal() const;

    friend bool operator==(const TIPAddr& A, const TIPAddr& B) { return Equal(A, B); }
    friend bool operator<(const TIPAddr& A, const TIPAddr& B) { return LessThan(A, B); }
    friend bool operator>(const TIPAddr& A, const TIPAddr& B) { return GreaterThan(A, B); }
};
static_assert(sizeof(TIPAddr) == 20, "TIPAddr has no padding");

using THWBytes = std::array<uint8_t, 6>;

// A hardware (MAC) address, byte 0 first as printed.
struct THWAddr {
    THWBytes Bytes = {};

    // Drops every "-", "." and ":"; exactly 12 characters must remain, read as six hexadecimal pairs (a
    // pair that is not hexadecimal gives 0). Anything else gives the zero address. Never fails.
    static THWAddr Parse(std::string_view Text);
    // 12 upper-case hexadecimal digits: the form kept in the database.
    std::string ToString() const;

    friend bool operator==(const THWAddr&, const THWAddr&) = default;
    friend std::strong_ordering operator<=>(const THWAddr&, const THWAddr&) = default;
};

// The zero address is also the no-address result of parsers and resolvers.
inline constexpr THWAddr ZeroHWAddr{};
inline constexpr THWAddr BroadcastHWAddr{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// An inclusive address range.
struct TIPAddrPair {
    TIPAddr First;
    TIPAddr Last;

    static TIPAddrPair Create(const TIPAddr& First, const TIPAddr& Last) { return {First, Last}; }
    // Neither end unspecified and First <= Last. An IPv4-to-IPv6 pair passes, although InRange never
    // matches inside it.
    bool IsValid() const;
};

using TIPAddrList = std::vector<TIPAddr>;
using TIPAddrPairList = std::vector<TIPAddrPair>;

// "10.0.0.1": the octets in decimal, first octet first.
std::string IPv4ToStr(uint32_t Addr);
// Lower-case groups without leading zeros; the longest run of zero groups (the first of equal ones, a
// single group too) becomes "::". No dotted tail for mapped addresses.
std::string IPv6ToStr(const TIn6_addr& Addr);
// Upper-case hexadecimal pairs with Separator between them; '\0' puts none.
std::string HWAddrToStr(const THWAddr& Addr, char Separator);

// ---- Local adapters ------------------------------------------------------------------------------------------------

// One local adapter of a snapshot: identity, addresses and the system's raw 32-bit counters.
class TIfItem : public TObject {
public:
    std::string Name;         // system name, the key between snapshots and in table ADAPTER
    std::string Description;  // display name; may be empty
    uint32_t Index = 0;       // interface index
    THWAddr HWAddr;
    bool IsWireless = false;
    // The system's own totals; they wrap at 2^32. Packets count unicast and non-unicast.
    uint32_t InOctets = 0, OutOctets = 0, InPackets = 0, OutPackets = 0;
    // False when the counters could not be read this time (they are 0 then, and mean nothing).
    bool CountersRead = true;
    // The link's receive and transmit speeds in bits per second; 0 when the system does not say.
    uint64_t InSpeed = 0, OutSpeed = 0;
    std::vector<uint32_t> IPv4Addresses;  // network order, unicast
    std::vector<uint32_t> IPv4Masks;      // one per entry of IPv4Addresses
    std::vector<TIn6_addr> IPv6Addresses;
    TIPAddrList Gateways;  // default gateways of both families, as reported

    explicit TIfItem(std::string AName) : Name(std::move(AName)) {}

    // Description, else Name.
    std::string GetDisplayName() const;
    // The display name, with " → " and the wireless network's name when the adapter is wireless and
    // connected. Throws what GetNetworkName throws.
    virtual std::string ToString() const;
    // The wireless network the adapter is connected to, or empty. The Windows twin asks the Network List
    // Manager: main thread only (it needs COM there), and a failing COM call throws EOSError.
    virtual std::string GetNetworkName() const = 0;
};

// A snapshot of the local adapters that are up and have a hardware address; owns its items. Made,
// read and freed within one caller's step, or kept by one caller (the adapter list keeps its table and
// reads only the counters again each second); any thread may make one. A platform list fills itself in
// its own constructor: the base's constructor would reach only the base's Refresh.
class TIfList : public TObject {
public:
    // A filled list of the platform. Enumeration errors give an empty list, not an exception; a failed
    // counter read gives zero counters for that item.
    static std::unique_ptr<TIfList> CreatePlatform();

    // The last enumeration failed: the list is empty and says nothing of which adapters exist.
    bool ReadFailed = false;
    // Adapters with a hardware address that the enumeration shows as no longer there (not present; wine:
    // a link deleted since it first saw it), by Name. Should one come back, its counters started anew.
    // An adapter that is down (no cable, not connected) is neither listed nor named: its counters go on.
    std::vector<std::string> GoneNames;

    TIfList() = default;
    TIfList(const TIfList&) = delete;
    TIfList& operator=(const TIfList&) = delete;

    // Replaces the contents with a fresh enumeration; the base only clears.
    virtual void Refresh();
    // Reads the counters of the listed adapters again with the cheapest call (one table of every
    // interface's counters), keeping the rest of the last enumeration: the listing of adapters with
    // their addresses and gateways costs several times more. False, with the items left as they were,
    // when the enumeration may no longer hold: the read failed, or it shows an interface the
    // enumeration did not, misses one it did, or finds one gone up or down since. The caller then
    // enumerates again (Refresh, or a new list). The base has no such read: false.
    virtual bool RefreshCounters() { return false; }
    // The system told of a change of its interfaces, addresses or routes since the last enumeration
    // (where it sends such notices: wine 8 sends none). The base hears of none.
    virtual bool ChangeNoticed() const { return false; }
    // The item of that name (exact, case-sensitive), else a new one appended.
    TIfItem& FindOrAdd(const std::string& Name);
    TIfItem* Find(const std::string& Name) const;
    void Clear() {
        FItems.clear();
        GoneNames.clear();
    }
    bool IsGone(const std::string& Name) const;

    std::size_t Count() const { return FItems.size(); }
    TIfItem& operator[](std::size_t Index) const { return *FItems[Index]; }

protected:
    // A new item of the platform's kind.
    virtual std::unique_ptr<TIfItem> NewItem(const std::string& Name) const = 0;

private:
    std::vector<std::unique_ptr<TIfItem>> FItems;
};

// One IPv4 address of this machine with its mask, both in network order.
struct TIPv4Subnet {
    uint32_t Addr = 0;
    uint32_t Mask = 0;

    // Addr OR NOT Mask: where a datagram for every host of the subnet goes.
    uint32_t Broadcast() const { return Addr | ~Mask; }
    // Other lies in the same subnet (a /32 holds only Addr itself).
    bool Contains(uint32_t Other) const { return (Other & Mask) == (Addr & Mask); }
    friend bool operator==(const TIPv4Subnet&, const TIPv4Subnet&) = default;
};

// The IPv4 subnets of a snapshot, adapter by adapter and in each adapter's order: one per address that
// has a mask (the pairs up to the shorter of the two lists), skipping pairs whose address or mask is zero.
std::vector<TIPv4Subnet> IPv4Subnets(const TIfList& List);
// Addr lies in one of Subnets.
bool InIPv4Subnets(const std::vector<TIPv4Subnet>& Subnets, uint32_t Addr);

// Frees the process-wide objects the wireless network names hold (the Network List Manager on Windows).
// Call on the main thread before COM ends there; without the call they are left to the process's end.
void FinalizeNetUtil();

}  // namespace kovalix

template <>
struct std::hash<kovalix::TIPAddr> {
    std::size_t operator()(const kovalix::TIPAddr& Addr) const noexcept;
};

template <>
struct std::hash<kovalix::THWAddr> {
    std::size_t operator()(const kovalix::THWAddr& Addr) const noexcept;
};
