/*
 * Parses, prints, creates and converts 16-byte identities stored in the order they are printed.
 * TryParse walks the 38-character braced text, reading two hexadecimal digits per byte and
 * checking the hyphens at fixed positions. ToString writes the same layout back in upper case.
 * Create draws bytes from one process-wide generator guarded by a mutex, then stamps the version
 * and variant bits. ToBinary swaps the bytes of the first three fields into little-endian order.
 */
#include "core/guid.h"

#include <mutex>
#include <random>

#include "base/ascii.h"

namespace kovalix {

namespace {

// Where the hyphens of the braced form stand.
bool IsHyphenPosition(size_t Index) { return Index == 9 || Index == 14 || Index == 19 || Index == 24; }

}  // namespace

bool TGuid::TryParse(std::string_view Text, TGuid& Result) {
    if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}') return false;
    TGuid Parsed;
    size_t Byte = 0;
    for (size_t I = 1; I < 37;) {
        if (IsHyphenPosition(I)) {
            if (Text[I] != '-') return false;
            ++I;
            continue;
        }
        const int High = HexDigitValue(Text[I]), Low = HexDigitValue(Text[I + 1]);
        if (High < 0 || Low < 0 || IsHyphenPosition(I + 1)) return false;
        Parsed.Bytes[Byte++] = static_cast<uint8_t>(High << 4 | Low);
        I += 2;
    }
    // 32 digits are needed to fill all 16 bytes.
    if (Byte != 16) return false;
    Result = Parsed;
    return true;
}

std::string TGuid::ToString() const {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string Out = "{";
    for (size_t I = 0; I < 16; ++I) {
        if (I == 4 || I == 6 || I == 8 || I == 10) Out += '-';
        Out += Digits[Bytes[I] >> 4];
        Out += Digits[Bytes[I] & 15];
    }
    return Out + "}";
}

TGuid TGuid::Create() {
    static std::mutex Lock;
    static std::mt19937_64 Generator{std::random_device{}()};
    TGuid Result;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        // Two 64-bit draws supply the 16 bytes, each draw spread over eight bytes with the low
        // byte first.
        for (size_t I = 0; I < 16; I += 8) {
            const uint64_t Value = Generator();
            for (size_t J = 0; J < 8; ++J) Result.Bytes[I + J] = static_cast<uint8_t>(Value >> (J * 8));
        }
    }
    // The high nibble of byte 6 becomes 4 and the top two bits of byte 8 become 10, so 0xFF turns
    // into 0x4F and 0xBF.
    Result.Bytes[6] = static_cast<uint8_t>((Result.Bytes[6] & 0x0F) | 0x40);
    Result.Bytes[8] = static_cast<uint8_t>((Result.Bytes[8] & 0x3F) | 0x80);
    return Result;
}

std::array<uint8_t, 16> TGuid::ToBinary() const {
    std::array<uint8_t, 16> Out = Bytes;
    // Printed {00112233-4455-6677-...} comes out as 33 22 11 00 55 44 77 66, followed by the last
    // eight bytes unchanged.
    std::swap(Out[0], Out[3]);
    std::swap(Out[1], Out[2]);
    std::swap(Out[4], Out[5]);
    std::swap(Out[6], Out[7]);
    return Out;
}

}  // namespace kovalix
