#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>
#include <string>

#include "core/services/geo_location.h"

namespace kovalix {
namespace {

// Random data at every length up to 300 (all stripe and tail combinations) and random seeds, from
// unaligned starts, against libxxhash.
TEST(XXHash64Test, EqualsLibXXHashOnRandomDataLengthsAndSeeds) {
    std::mt19937_64 Random(20261215);
    std::string Bytes(1100, '\0');
    for (char& C : Bytes) C = static_cast<char>(Random());
    for (std::size_t Length = 0; Length <= 300; ++Length)
        for (int Round = 0; Round < 4; ++Round) {
            const uint64_t Seed = Round == 0 ? 0 : Random();
            const std::size_t Start = Random() % 700;
            EXPECT_EQ(XXHash64(Bytes.data() + Start, Length, Seed), XXH64(Bytes.data() + Start, Length, Seed))
                << Length << " " << Seed;
        }
    EXPECT_EQ(XXHash64(Bytes.data(), Bytes.size(), 7), XXH64(Bytes.data(), Bytes.size(), 7));
}

}  // namespace
}  // namespace kovalix
