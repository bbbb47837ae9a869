#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovalix {

// A 16-byte identity, kept in the order it is printed: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case).
struct TGuid {
    std::array<uint8_t, 16> Bytes{};

    bool operator==(const TGuid&) const = default;
    // The braced text; hexadecimal digits of either case are read.
    static bool TryParse(std::string_view Text, TGuid& Result);
    std::string ToString() const;
    // A new random identity (version 4). Any thread.
    static TGuid Create();
    // The Windows binary layout: the 32-bit and the two 16-bit fields little-endian, then the last 8
    // bytes as printed. What a Windows peer writes when it puts a GUID into a record.
    std::array<uint8_t, 16> ToBinary() const;
};

}  // namespace kovalix
