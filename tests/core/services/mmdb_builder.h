#pragma once

// Writes geolocation database files byte by byte, for the damaged and unusual files the reference
// writer cannot make (other versions, loops, offsets out of range, types it refuses).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kovalix::test {

// One value: the control byte(s) for Type and Size, then Payload.
inline std::string MMDBControl(int Type, uint32_t Size) {
    std::string Out;
    uint8_t First = Type <= 7 ? static_cast<uint8_t>(Type << 5) : 0;
    std::string Extra;
    if (Size < 29) {
        First |= static_cast<uint8_t>(Size);
    } else if (Size < 285) {
        First |= 29;
        Extra += static_cast<char>(Size - 29);
    } else if (Size < 65821) {
        First |= 30;
        Extra += static_cast<char>((Size - 285) >> 8);
        Extra += static_cast<char>(Size - 285);
    } else {
        First |= 31;
        const uint32_t V = Size - 65821;
        Extra += {static_cast<char>(V >> 16), static_cast<char>(V >> 8), static_cast<char>(V)};
    }
    Out += static_cast<char>(First);
    if (Type > 7) Out += static_cast<char>(Type - 7);
    return Out + Extra;
}

inline std::string MMDBString(const std::string& Text) {
    return MMDBControl(2, static_cast<uint32_t>(Text.size())) + Text;
}

inline std::string MMDBUnsigned(int Type, uint64_t Value) {
    std::string Bytes;
    for (; Value != 0; Value >>= 8) Bytes.insert(Bytes.begin(), static_cast<char>(Value & 0xFF));
    return MMDBControl(Type, static_cast<uint32_t>(Bytes.size())) + Bytes;
}

// A pointer with the 4-byte form (SS 3): the offset as it stands.
inline std::string MMDBPointer(uint32_t Offset) {
    return std::string{static_cast<char>(0x38), static_cast<char>(Offset >> 24), static_cast<char>(Offset >> 16),
                       static_cast<char>(Offset >> 8), static_cast<char>(Offset)};
}

inline std::string MMDBMap(std::initializer_list<std::pair<std::string, std::string>> Pairs) {
    std::string Out = MMDBControl(7, static_cast<uint32_t>(Pairs.size()));
    for (const auto& [Key, Value] : Pairs) Out += MMDBString(Key) + Value;
    return Out;
}

inline const char MMDBMarker[] = "\xAB\xCD\xEFMaxMind.com";

// The metadata of an IPv4 or IPv6 database; a pair's value in Override replaces or adds that key.
inline std::string MMDBMetadata(uint32_t NodeCount, int RecordSize, int IpVersion, int Minor = 0) {
    return MMDBMap({{"binary_format_major_version", MMDBUnsigned(5, 2)},
                    {"binary_format_minor_version", MMDBUnsigned(5, static_cast<uint64_t>(Minor))},
                    {"node_count", MMDBUnsigned(6, NodeCount)},
                    {"record_size", MMDBUnsigned(5, static_cast<uint64_t>(RecordSize))},
                    {"ip_version", MMDBUnsigned(5, static_cast<uint64_t>(IpVersion))},
                    {"database_type", MMDBString("Kovalix-Test")}});
}

struct TMMDBFile {
    int RecordSize = 24;
    std::vector<std::array<uint32_t, 2>> Nodes;
    std::string Data;
    std::string Metadata;

    // A tree whose only record is Prefix (its first Bits bits, most significant first) leading to the
    // data section's offset 0; every other branch leads to "not found".
    static TMMDBFile OneNetwork(const std::vector<uint8_t>& Prefix, int Bits, std::string Data, int IpVersion = 4) {
        TMMDBFile File;
        const uint32_t Count = static_cast<uint32_t>(Bits);
        for (uint32_t I = 0; I < Count; ++I) {
            const int Bit = (Prefix[I / 8] >> (7 - I % 8)) & 1;
            const uint32_t Next = I + 1 < Count ? I + 1 : Count + 16;
            std::array<uint32_t, 2> Node{Count, Count};
            Node[Bit] = Next;
            File.Nodes.push_back(Node);
        }
        File.Data = std::move(Data);
        File.Metadata = MMDBMetadata(Count, 24, IpVersion);
        return File;
    }

    std::string Bytes() const {
        std::string Out;
        for (const auto& Node : Nodes) {
            const uint32_t L = Node[0], R = Node[1];
            auto Be = [&Out](uint32_t V, int Count) {
                for (int I = Count - 1; I >= 0; --I) Out += static_cast<char>((V >> (8 * I)) & 0xFF);
            };
            if (RecordSize == 24) {
                Be(L, 3);
                Be(R, 3);
            } else if (RecordSize == 28) {
                Be(L & 0xFFFFFF, 3);
                Out += static_cast<char>(((L >> 24) << 4) | (R >> 24));
                Be(R & 0xFFFFFF, 3);
            } else {
                Be(L, 4);
                Be(R, 4);
            }
        }
        return Out + std::string(16, '\0') + Data + std::string(MMDBMarker, 14) + Metadata;
    }
};

}  // namespace kovalix::test
