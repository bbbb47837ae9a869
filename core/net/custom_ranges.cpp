/*
 * Turns the custom-range setting text into a list of address ranges and answers whether an address
 * falls in one. Parse splits the text at commas and hands each item to ParseItem. ParseItem reads
 * either an address with a prefix length, widened by NetworkRange, or two addresses joined by a
 * dash. Only when every item parses and ValidateOnly is false does Parse swap the list in under
 * FLock and publish through FHasRanges whether it is empty. Contains and Ranges read the list
 * under the same lock, and CustomRangeSet hands out the process-wide set.
 */
#include "core/net/custom_ranges.h"

#include <charconv>

#include "base/format.h"

namespace kovalix {

namespace {

bool ParseInt(std::string_view S, int& Value) {
    if (S.empty()) return false;
    const char* End = S.data() + S.size();
    // from_chars rejects a leading plus, so one '+' is skipped first: "+24" reads as 24, while "+"
    // alone leaves nothing to convert and fails; the whole rest must be the number, so "24x" fails
    // too.
    const auto [Ptr, Ec] = std::from_chars(S.data() + (S.front() == '+' ? 1 : 0), End, Value);
    return Ec == std::errc() && Ptr == End;
}

// The range of a network: every host bit cleared, then every host bit set. A negative prefix length
// changes no bit (the single address).
TIPAddrPair NetworkRange(const TIPAddr& Addr, int Prefix) {
    TIPAddr Low = Addr, High = Addr;
    if (Prefix < 0) return {Low, High};
    if (Addr.AddrType == atIPv4) {
        const uint32_t Mask = PrefixToIPv4Mask(static_cast<uint32_t>(Prefix));
        Low.IPv4 = Addr.IPv4 & Mask;
        High.IPv4 = Addr.IPv4 | ~Mask;
        return {Low, High};
    }
    for (int Byte = 0; Byte < 16; ++Byte) {
        // Example with prefix 20: byte 2 gets 20 - 16 = 4 bits, so Mask is 0xF0. Byte 3 gets
        // max(0, -4) = 0 bits and Mask 0, so Low clears it and High sets it to 0xFF.
        const int Bits = std::min(8, std::max(0, Prefix - Byte * 8));  // network bits in this byte
        const uint8_t Mask = static_cast<uint8_t>(Bits == 0 ? 0 : 0xFF << (8 - Bits));
        Low.IPv6[Byte] = Addr.IPv6[Byte] & Mask;
        High.IPv6[Byte] = Addr.IPv6[Byte] | static_cast<uint8_t>(~Mask);
    }
    return {Low, High};
}

bool ParseItem(std::string_view Item, TIPAddrPair& Range) {
    // The slash form is tried first, so an item holding both '/' and '-' is read as address and
    // prefix.
    if (const size_t Slash = Item.find('/'); Slash != std::string_view::npos) {
        TIPAddr Addr;
        int Prefix = 0;
        if (!TIPAddr::TryParse(Trim(Item.substr(0, Slash)), Addr) || !ParseInt(Trim(Item.substr(Slash + 1)), Prefix))
            return false;
        // Only the upper bound is checked: a negative prefix such as -1 passes, and NetworkRange
        // then gives the single address.
        if (Prefix > (Addr.AddrType == atIPv4 ? 32 : 128)) return false;
        Range = NetworkRange(Addr, Prefix);
    } else if (const size_t Dash = Item.find('-'); Dash != std::string_view::npos) {
        TIPAddr First, Last;
        if (!TIPAddr::TryParse(Trim(Item.substr(0, Dash)), First) ||
            !TIPAddr::TryParse(Trim(Item.substr(Dash + 1)), Last))
            return false;
        Range = {First, Last};
    } else {
        return false;
    }
    return Range.IsValid();
}

}  // namespace

void TCustomRanges::Parse(std::string_view Text, bool ValidateOnly) {
    TIPAddrPairList Parsed;
    // Empty text leaves Parsed empty, so a call without ValidateOnly clears the live set and
    // HasRanges turns false.
    if (!Text.empty()) {
        // "," is the only separator: blanks do not split, and an empty item (a trailing comma) is bad.
        size_t Start = 0;
        for (;;) {
            const size_t Comma = Text.find(',', Start);
            const std::string_view Item =
                Text.substr(Start, Comma == std::string_view::npos ? Text.npos : Comma - Start);
            TIPAddrPair Range;
            if (!ParseItem(Item, Range)) throw EParserError("Erroneus string: " + std::string(Item));
            Parsed.push_back(Range);
            if (Comma == std::string_view::npos) break;
            Start = Comma + 1;
        }
    }
    if (ValidateOnly) return;
    // The list is built before locking, so a throw above leaves FRanges as it was and the lock is
    // held only for the move.
    std::lock_guard<std::mutex> Guard(FLock);
    FRanges = std::move(Parsed);
    FHasRanges.store(!FRanges.empty(), std::memory_order_release);
}

bool TCustomRanges::Contains(const TIPAddr& Addr) const {
    std::lock_guard<std::mutex> Guard(FLock);
    for (const TIPAddrPair& R : FRanges)
        if (TIPAddr::InRange(Addr, R.First, R.Last)) return true;
    return false;
}

TIPAddrPairList TCustomRanges::Ranges() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FRanges;
}

TCustomRanges& CustomRangeSet() {
    // A function-local static, made once on first call even when several threads call at once.
    static TCustomRanges Set;
    return Set;
}

}  // namespace kovalix
