#pragma once

#include <cstddef>
#include <cstdint>

namespace kovalix {

// The published 64-bit xxHash (XXH64) of Length bytes with Seed. The connections window keys its
// per-address flag indexes by it (the 4 or 16 address bytes, seed 0).
uint64_t XXHash64(const void* Data, std::size_t Length, uint64_t Seed);

}  // namespace kovalix
