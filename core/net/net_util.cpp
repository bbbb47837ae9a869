// The portable part of the network utilities: address records with their text forms, order and
// classes, and the adapter snapshot's items and list. Nothing here calls the operating system.
#include "core/net/net_util.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/format.h"

namespace kovalix {

namespace {

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

// A delimited list as the address texts are written: blanks around a part are dropped, a part that
// starts with a double quote runs to the closing quote ("" inside is one quote) and whatever follows it
// up to the next delimiter is dropped. An empty text has no parts; a delimiter at the end adds an empty
// one. Splitting stops after MaxParts + 1 parts: callers only need to know that there are more.
std::vector<std::string> SplitDelimited(std::string_view Text, char Delimiter, std::size_t MaxParts) {
    std::vector<std::string> Parts;
    if (Text.empty()) return Parts;
    std::size_t Pos = 0;
    while (Parts.size() <= MaxParts) {
        while (Pos < Text.size() && Text[Pos] != Delimiter && IsBlank(Text[Pos])) ++Pos;
        std::string Part;
        if (Pos < Text.size() && Text[Pos] == '"') {
            ++Pos;
            while (Pos < Text.size()) {
                if (Text[Pos] == '"') {
                    if (Pos + 1 < Text.size() && Text[Pos + 1] == '"') {
                        Part += '"';
                        Pos += 2;
                        continue;
                    }
                    ++Pos;
                    break;
                }
                Part += Text[Pos++];
            }
            while (Pos < Text.size() && Text[Pos] != Delimiter) ++Pos;
        } else {
            const std::size_t End = Text.find(Delimiter, Pos);
            const std::size_t Stop = End == std::string_view::npos ? Text.size() : End;
            Part = std::string(Trim(Text.substr(Pos, Stop - Pos)));
            Pos = Stop;
        }
        Parts.push_back(std::move(Part));
        if (Pos >= Text.size()) break;
        ++Pos;  // the delimiter; one after the last delimiter still makes an (empty) part
        if (Pos == Text.size()) {
            Parts.emplace_back();
            break;
        }
    }
    return Parts;
}

// Digits of a base, into a value that must stay within Limit.
bool ReadNumber(std::string_view Digits, unsigned Base, uint64_t Limit, uint64_t& Value) {
    if (Digits.empty()) return false;
    uint64_t Result = 0;
    for (char C : Digits) {
        const int D = HexDigitValue(C);
        if (D < 0 || static_cast<unsigned>(D) >= Base) return false;
        Result = Result * Base + static_cast<unsigned>(D);
        if (Result > Limit) return false;
    }
    Value = Result;
    return true;
}

// An octet: decimal, or hexadecimal after "$", "0x" or "0X".
bool ReadOctet(std::string_view Part, uint8_t& Octet) {
    unsigned Base = 10;
    if (!Part.empty() && Part.front() == '$') {
        Base = 16;
        Part.remove_prefix(1);
    } else if (Part.size() >= 2 && Part[0] == '0' && (Part[1] == 'x' || Part[1] == 'X')) {
        Base = 16;
        Part.remove_prefix(2);
    }
    uint64_t Value;
    if (!ReadNumber(Part, Base, 255, Value)) return false;
    Octet = static_cast<uint8_t>(Value);
    return true;
}

// A group is read as a 32-bit hexadecimal number of which the low 16 bits are kept: "12345" is 0x2345.
bool ReadGroup(std::string_view Part, uint16_t& Group) {
    uint64_t Value;
    if (!ReadNumber(Part, 16, 0xFFFFFFFFu, Value)) return false;
    Group = static_cast<uint16_t>(Value & 0xFFFF);
    return true;
}

uint8_t IPv4Octet(uint32_t Addr, int Index) {
    uint8_t Octets[4];
    std::memcpy(Octets, &Addr, 4);
    return Octets[Index];
}

TIPAddr IPv4Bound(uint8_t A, uint8_t B, uint8_t C, uint8_t D) { return TIPAddr::FromIPv4(IPv4FromOctets(A, B, C, D)); }

// An IPv6 bound: the first two bytes given, the rest all zero or all 0xFF.
TIPAddr IPv6Bound(uint8_t B0, uint8_t B1, bool High) {
    TIn6_addr Addr;
    Addr.fill(High ? 0xFF : 0x00);
    Addr[0] = B0;
    Addr[1] = B1;
    return TIPAddr::FromIPv6(Addr);
}

uint64_t Mix(uint64_t Value) {
    Value ^= Value >> 33;
    Value *= 0xff51afd7ed558ccdull;
    Value ^= Value >> 33;
    Value *= 0xc4ceb9fe1a85ec53ull;
    return Value ^ (Value >> 33);
}

}  // namespace

// ---- Numbers -------------------------------------------------------------------------------------------------------

TUInt128 In6ToUInt128(const TIn6_addr& Addr) {
    TUInt128 Value;
    for (int I = 0; I < 8; ++I) Value.Hi = Value.Hi << 8 | Addr[I];
    for (int I = 8; I < 16; ++I) Value.Lo = Value.Lo << 8 | Addr[I];
    return Value;
}

TIn6_addr UInt128ToIn6(const TUInt128& Value) {
    TIn6_addr Addr;
    for (int I = 0; I < 8; ++I) Addr[I] = static_cast<uint8_t>(Value.Hi >> (56 - 8 * I));
    for (int I = 0; I < 8; ++I) Addr[8 + I] = static_cast<uint8_t>(Value.Lo >> (56 - 8 * I));
    return Addr;
}

uint32_t IPv4FromOctets(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
    const uint8_t Octets[4] = {A, B, C, D};
    uint32_t Addr;
    std::memcpy(&Addr, Octets, 4);
    return Addr;
}

uint32_t IPv4ToHostOrder(uint32_t Addr) {
    return static_cast<uint32_t>(IPv4Octet(Addr, 0)) << 24 | static_cast<uint32_t>(IPv4Octet(Addr, 1)) << 16 |
           static_cast<uint32_t>(IPv4Octet(Addr, 2)) << 8 | IPv4Octet(Addr, 3);
}

uint32_t IPv4FromHostOrder(uint32_t Value) {
    return IPv4FromOctets(static_cast<uint8_t>(Value >> 24), static_cast<uint8_t>(Value >> 16),
                          static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value));
}

uint32_t PrefixToIPv4Mask(uint32_t PrefixLength) {
    // A shift by 32 is undefined, so both ends are spelt out.
    if (PrefixLength == 0) return 0;
    if (PrefixLength >= 32) return 0xFFFFFFFFu;
    return IPv4FromHostOrder(0xFFFFFFFFu << (32 - PrefixLength));
}

// ---- Text ----------------------------------------------------------------------------------------------------------

std::string IPv4ToStr(uint32_t Addr) {
    return std::to_string(IPv4Octet(Addr, 0)) + '.' + std::to_string(IPv4Octet(Addr, 1)) + '.' +
           std::to_string(IPv4Octet(Addr, 2)) + '.' + std::to_string(IPv4Octet(Addr, 3));
}

std::string IPv6ToStr(const TIn6_addr& Addr) {
    uint16_t Groups[8];
    for (int I = 0; I < 8; ++I) Groups[I] = static_cast<uint16_t>(Addr[2 * I] << 8 | Addr[2 * I + 1]);
    // The longest run of zero groups; the first of equally long ones wins, a single group counts.
    int RunStart = -1, RunLength = 0;
    for (int I = 0; I < 8;) {
        if (Groups[I] != 0) {
            ++I;
            continue;
        }
        int End = I;
        while (End < 8 && Groups[End] == 0) ++End;
        if (End - I > RunLength) {
            RunStart = I;
            RunLength = End - I;
        }
        I = End;
    }
    static const char Digits[] = "0123456789abcdef";
    std::string Text;
    for (int I = 0; I < 8;) {
        if (I == RunStart) {
            Text += I == 0 ? "::" : ":";  // a group before the run has already written its ":"
            I += RunLength;
            continue;
        }
        bool Started = false;
        for (int Shift = 12; Shift >= 0; Shift -= 4) {
            const int D = Groups[I] >> Shift & 0xF;
            if (D != 0 || Started || Shift == 0) {
                Text += Digits[D];
                Started = true;
            }
        }
        if (I != 7) Text += ':';
        ++I;
    }
    return Text;
}

std::string HWAddrToStr(const THWAddr& Addr, char Separator) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string Text;
    for (std::size_t I = 0; I < Addr.Bytes.size(); ++I) {
        if (I > 0 && Separator != '\0') Text += Separator;
        Text += Digits[Addr.Bytes[I] >> 4];
        Text += Digits[Addr.Bytes[I] & 0xF];
    }
    return Text;
}

// ---- TIPAddr -------------------------------------------------------------------------------------------------------

TIPAddr TIPAddr::FromIPv4(uint32_t Addr) {
    TIPAddr Result;
    Result.AddrType = atIPv4;
    Result.IPv4 = Addr;
    return Result;
}

TIPAddr TIPAddr::FromIPv6(const TIn6_addr& Addr) {
    TIPAddr Result;
    Result.AddrType = atIPv6;
    Result.IPv6 = Addr;
    return Result;
}

bool TIPAddr::TryParseIPv4(std::string_view Text, uint32_t& Addr) {
    const std::vector<std::string> Parts = SplitDelimited(Text, '.', 4);
    if (Parts.size() < 4) return false;
    uint8_t Octets[4];
    for (int I = 0; I < 4; ++I)
        if (!ReadOctet(Parts[I], Octets[I])) return false;
    Addr = IPv4FromOctets(Octets[0], Octets[1], Octets[2], Octets[3]);
    return true;
}

bool TIPAddr::TryParseIPv6(std::string_view Text, TIn6_addr& Addr) {
    // Without a ":" a text is no IPv6 address: "10" must not read as 10:: (nor "192" in "192/8" as 192::).
    if (Text.find(':') == std::string_view::npos) return false;
    const std::vector<std::string> Parts = SplitDelimited(Text, ':', 9);
    std::size_t Count = Parts.size();
    // Eight groups and a "::" at either end standing for one zero group ("::2:3:4:5:6:7:8",
    // "1:2:3:4:5:6:7::") split into nine parts; IPv6ToStr writes such texts, so they must read back.
    const bool ZeroRunAtEnd =
        Count == 9 && ((Parts[0].empty() && Parts[1].empty()) || (Parts[7].empty() && Parts[8].empty()));
    if (Count < 1 || (Count > 8 && !ZeroRunAtEnd)) return false;
    uint16_t Groups[8] = {};
    std::size_t Front = 0;
    for (; Front < Count && !Parts[Front].empty(); ++Front)
        if (!ReadGroup(Parts[Front], Groups[Front])) return false;
    if (Front < Count) {
        // Fill from the back down to the last empty part; parts between two empty runs are not looked at.
        int Group = 7;
        for (std::size_t Back = Count - 1; Back > Front && !Parts[Back].empty(); --Back, --Group)
            if (!ReadGroup(Parts[Back], Groups[Group])) return false;
    }
    for (int I = 0; I < 8; ++I) {
        Addr[2 * I] = static_cast<uint8_t>(Groups[I] >> 8);
        Addr[2 * I + 1] = static_cast<uint8_t>(Groups[I]);
    }
    return true;
}

bool TIPAddr::TryParse(std::string_view Text, TIPAddr& Addr) {
    uint32_t V4;
    if (TryParseIPv4(Text, V4)) {
        Addr = FromIPv4(V4);
        return true;
    }
    TIn6_addr V6;
    if (TryParseIPv6(Text, V6)) {
        Addr = FromIPv6(V6);
        return true;
    }
    return false;
}

bool TIPAddr::Equal(const TIPAddr& A, const TIPAddr& B) {
    if (A.AddrType != B.AddrType) return false;
    return A.AddrType == atIPv4 ? A.IPv4 == B.IPv4 : A.IPv6 == B.IPv6;
}

namespace {

// Same-type order: IPv4 as host-order numbers (never the network-order word itself), IPv6 bytewise
// from the most significant byte, which is the 128-bit big-endian order.
int CompareValues(const TIPAddr& A, const TIPAddr& B) {
    if (A.AddrType == atIPv4) {
        const uint32_t X = IPv4ToHostOrder(A.IPv4), Y = IPv4ToHostOrder(B.IPv4);
        return X < Y ? -1 : X > Y ? 1 : 0;
    }
    const TUInt128 X = In6ToUInt128(A.IPv6), Y = In6ToUInt128(B.IPv6);
    return X < Y ? -1 : X > Y ? 1 : 0;
}

}  // namespace

bool TIPAddr::LessThan(const TIPAddr& A, const TIPAddr& B) {
    if (A.AddrType == B.AddrType) return CompareValues(A, B) < 0;
    return A.AddrType == atIPv4 && B.AddrType == atIPv6;
}

bool TIPAddr::GreaterThan(const TIPAddr& A, const TIPAddr& B) {
    if (A.AddrType == B.AddrType) return CompareValues(A, B) > 0;
    return A.AddrType == atIPv6 && B.AddrType == atIPv4;
}

int TIPAddr::Compare(const TIPAddr& A, const TIPAddr& B) {
    if (GreaterThan(A, B)) return 1;
    if (LessThan(A, B)) return -1;
    return 0;
}

bool TIPAddr::InRange(const TIPAddr& Addr, const TIPAddr& Low, const TIPAddr& High) {
    if (Addr.AddrType != Low.AddrType || Addr.AddrType != High.AddrType) return false;
    return CompareValues(Low, Addr) <= 0 && CompareValues(Addr, High) <= 0;
}

std::string TIPAddr::ToString() const {
    if (AddrType == atIPv4) return IPv4ToStr(IPv4);
    if (AddrType == atIPv6) return IPv6ToStr(IPv6);
    return {};
}

bool TIPAddr::IsUnspecified() const {
    if (AddrType == atIPv4) return IPv4 == 0;
    if (AddrType == atIPv6) return IPv6 == TIn6_addr{};
    return false;
}

bool TIPAddr::IsLoopback() const {
    if (AddrType == atIPv4) return IPv4 == IPv4FromOctets(127, 0, 0, 1);
    if (AddrType == atIPv6) return IPv6 == TIn6_addr{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return false;
}

bool TIPAddr::IsBroadcast() const {
    if (AddrType == atIPv4) return IPv4Octet(IPv4, 3) == 255;
    if (AddrType == atIPv6) return IPv6[0] == 0xFF && IPv6[1] == 0x02 && IPv6[15] == 0x01;
    return false;
}

bool TIPAddr::IsLinkLocal() const {
    if (AddrType == atIPv4) {
        static const TIPAddr Low = IPv4Bound(169, 254, 1, 0), High = IPv4Bound(169, 254, 254, 255);
        return InRange(*this, Low, High);
    }
    if (AddrType == atIPv6) {
        static const TIPAddr Low = IPv6Bound(0xFE, 0x80, false), High = IPv6Bound(0xFE, 0xBF, true);
        return InRange(*this, Low, High);
    }
    return false;
}

bool TIPAddr::IsPrivate() const {
    if (AddrType == atIPv4) {
        static const TIPAddr Bounds[3][2] = {
            {IPv4Bound(10, 0, 0, 0), IPv4Bound(10, 255, 255, 255)},
            {IPv4Bound(172, 16, 0, 0), IPv4Bound(172, 31, 255, 255)},
            {IPv4Bound(192, 168, 0, 0), IPv4Bound(192, 168, 255, 255)},
        };
        for (const auto& Range : Bounds)
            if (InRange(*this, Range[0], Range[1])) return true;
        return false;
    }
    if (AddrType == atIPv6) {
        static const TIPAddr Low = IPv6Bound(0xFC, 0x00, false), High = IPv6Bound(0xFD, 0xFF, true);
        return InRange(*this, Low, High);
    }
    return false;
}

bool TIPAddr::IsMulticast() const {
    if (AddrType == atIPv4) return IPv4Octet(IPv4, 0) >= 224 && IPv4Octet(IPv4, 0) <= 239;
    if (AddrType == atIPv6) return IPv6[0] == 0xFF;
    return false;
}

bool TIPAddr::IsGlobal() const {
    return !IsUnspecified() && !IsLoopback() && !IsPrivate() && !IsLinkLocal() && !IsBroadcast() && !IsMulticast();
}

// ---- THWAddr, TIPAddrPair ------------------------------------------------------------------------------------------

THWAddr THWAddr::Parse(std::string_view Text) {
    std::string Digits;
    for (char C : Text)
        if (C != '-' && C != '.' && C != ':') Digits += C;
    THWAddr Addr;
    if (Digits.size() != 12) return Addr;
    for (std::size_t I = 0; I < 6; ++I) {
        const int High = HexDigitValue(Digits[2 * I]), Low = HexDigitValue(Digits[2 * I + 1]);
        Addr.Bytes[I] = High < 0 || Low < 0 ? 0 : static_cast<uint8_t>(High << 4 | Low);
    }
    return Addr;
}

std::string THWAddr::ToString() const { return HWAddrToStr(*this, '\0'); }

bool TIPAddrPair::IsValid() const {
    if (First.IsUnspecified() || Last.IsUnspecified()) return false;
    return TIPAddr::LessThan(First, Last) || TIPAddr::Equal(First, Last);
}

// ---- Adapters ------------------------------------------------------------------------------------------------------

std::string TIfItem::GetDisplayName() const { return Description.empty() ? Name : Description; }

std::string TIfItem::ToString() const {
    const std::string Display = GetDisplayName();
    if (IsWireless) {
        const std::string Network = GetNetworkName();
        if (!Network.empty()) return Format("%s \u2192 %s", {Display, Network});
    }
    return Display;
}

void TIfList::Refresh() { Clear(); }

std::vector<TIPv4Subnet> IPv4Subnets(const TIfList& List) {
    std::vector<TIPv4Subnet> Subnets;
    for (std::size_t I = 0; I < List.Count(); ++I) {
        const TIfItem& Item = List[I];
        const std::size_t Pairs = std::min(Item.IPv4Addresses.size(), Item.IPv4Masks.size());
        for (std::size_t J = 0; J < Pairs; ++J)
            if (Item.IPv4Addresses[J] != 0 && Item.IPv4Masks[J] != 0)
                Subnets.push_back({Item.IPv4Addresses[J], Item.IPv4Masks[J]});
    }
    return Subnets;
}

bool InIPv4Subnets(const std::vector<TIPv4Subnet>& Subnets, uint32_t Addr) {
    return std::any_of(Subnets.begin(), Subnets.end(), [Addr](const TIPv4Subnet& S) { return S.Contains(Addr); });
}

TIfItem* TIfList::Find(const std::string& Name) const {
    for (const auto& Item : FItems)
        if (Item->Name == Name) return Item.get();
    return nullptr;
}

bool TIfList::IsGone(const std::string& Name) const {
    return std::find(GoneNames.begin(), GoneNames.end(), Name) != GoneNames.end();
}

TIfItem& TIfList::FindOrAdd(const std::string& Name) {
    if (TIfItem* Item = Find(Name)) return *Item;
    FItems.push_back(NewItem(Name));
    return *FItems.back();
}

}  // namespace kovalix

std::size_t std::hash<kovalix::TIPAddr>::operator()(const kovalix::TIPAddr& Addr) const noexcept {
    // The fields that make the value, never the record's bytes: only the member AddrType names counts.
    uint64_t Value = Addr.AddrType;
    if (Addr.AddrType == kovalix::atIPv4) return static_cast<std::size_t>(kovalix::Mix(Value << 32 | Addr.IPv4));
    const kovalix::TUInt128 V6 = kovalix::In6ToUInt128(Addr.IPv6);
    return static_cast<std::size_t>(kovalix::Mix(kovalix::Mix(Value ^ V6.Hi) ^ V6.Lo));
}

std::size_t std::hash<kovalix::THWAddr>::operator()(const kovalix::THWAddr& Addr) const noexcept {
    uint64_t Value = 0;
    for (uint8_t B : Addr.Bytes) Value = Value << 8 | B;
    return static_cast<std::size_t>(kovalix::Mix(Value));
}
