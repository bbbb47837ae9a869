#include "core/services/geo_location.h"

#include <cstring>

namespace kovalix {

namespace {

constexpr uint64_t Prime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t Prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t Prime3 = 0x165667B19E3779F9ULL;
constexpr uint64_t Prime4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t Prime5 = 0x27D4EB2F165667C5ULL;

inline uint64_t RotateLeft(uint64_t Value, int Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }

// Little-endian whatever the machine: the hash is defined over the bytes in that order.
inline uint64_t Read64(const uint8_t* P) {
    uint64_t Value = 0;
    for (int I = 7; I >= 0; --I) Value = (Value << 8) | P[I];
    return Value;
}

inline uint32_t Read32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
           static_cast<uint32_t>(P[3]) << 24;
}

inline uint64_t Round(uint64_t Acc, uint64_t Input) {
    Acc += Input * Prime2;
    Acc = RotateLeft(Acc, 31);
    return Acc * Prime1;
}

inline uint64_t MergeRound(uint64_t Acc, uint64_t Value) {
    Acc ^= Round(0, Value);
    return Acc * Prime1 + Prime4;
}

}  // namespace

uint64_t XXHash64(const void* Data, std::size_t Length, uint64_t Seed) {
    const auto* P = static_cast<const uint8_t*>(Data);
    const uint8_t* const End = P + Length;
    uint64_t Hash;
    if (Length >= 32) {
        uint64_t V1 = Seed + Prime1 + Prime2, V2 = Seed + Prime2, V3 = Seed, V4 = Seed - Prime1;
        const uint8_t* const Limit = End - 32;
        do {
            V1 = Round(V1, Read64(P));
            V2 = Round(V2, Read64(P + 8));
            V3 = Round(V3, Read64(P + 16));
            V4 = Round(V4, Read64(P + 24));
            P += 32;
        } while (P <= Limit);
        Hash = RotateLeft(V1, 1) + RotateLeft(V2, 7) + RotateLeft(V3, 12) + RotateLeft(V4, 18);
        Hash = MergeRound(Hash, V1);
        Hash = MergeRound(Hash, V2);
        Hash = MergeRound(Hash, V3);
        Hash = MergeRound(Hash, V4);
    } else {
        Hash = Seed + Prime5;
    }
    Hash += static_cast<uint64_t>(Length);
    while (End - P >= 8) {
        Hash ^= Round(0, Read64(P));
        Hash = RotateLeft(Hash, 27) * Prime1 + Prime4;
        P += 8;
    }
    if (End - P >= 4) {
        Hash ^= static_cast<uint64_t>(Read32(P)) * Prime1;
        Hash = RotateLeft(Hash, 23) * Prime2 + Prime3;
        P += 4;
    }
    while (P < End) {
        Hash ^= static_cast<uint64_t>(*P) * Prime5;
        Hash = RotateLeft(Hash, 11) * Prime1;
        ++P;
    }
    Hash ^= Hash >> 33;
    Hash *= Prime2;
    Hash ^= Hash >> 29;
    Hash *= Prime3;
    Hash ^= Hash >> 32;
    return Hash;
}

}  // namespace kovalix
