#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/services/geo_location.h"

namespace kovalix {
namespace {

std::string Counting(int Length) {
    std::string Bytes;
    for (int I = 0; I < Length; ++I) Bytes += static_cast<char>(I);
    return Bytes;
}

// Values from the reference implementation (python3-xxhash): every tail path (1, 3, 4, 8 bytes), the
// empty input, the 32-byte stripes and a seed.
TEST(XXHash64Test, MatchesPublishedValues) {
    struct {
        std::string Bytes;
        uint64_t Seed;
        uint64_t Hash;
    } const Cases[] = {
        {"", 0, 0xef46db3751d8e999ULL},
        {"a", 0, 0xd24ec4f1a98c6e5bULL},
        {"abc", 1, 0xbea9ca8199328908ULL},
        {Counting(16), 0, 0x44b6ef2fb84169f7ULL},
        {Counting(40), 0x9e3779b185ebca87ULL, 0xf6e4ab86f1bd8336ULL},
        {std::string("\xc0\x00\x02\x02", 4), 0, 0x71d3f9d20c8722afULL},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(XXHash64(Case.Bytes.data(), Case.Bytes.size(), Case.Seed), Case.Hash) << Case.Bytes.size();
}

}  // namespace
}  // namespace kovalix
