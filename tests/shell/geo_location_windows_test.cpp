/*
 * Checks the flag image cache built on the country lookup. An address maps to a country code, and
 * each code's flag is rendered once through LoadImage. The image index is -1 when there is no
 * flag, no country or no database. TCountingGeoCache counts LoadImage calls, so the tests can see
 * that neither a cached code nor a failed one is loaded again.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/geo_location.h"
#include "tests/core/services/mmdb_builder.h"
#include "tests/test_util.h"
#include "ui/pixel_test_util.h"

namespace kovalix {
namespace {

using namespace test;

// Counts the flag renderings per country code.
class TCountingGeoCache : public TGeoLocationCache {
public:
    using TGeoLocationCache::TGeoLocationCache;
    std::map<std::string, int> Loads;

protected:
    // Counts before delegating, so a failed rendering is counted too.
    bool LoadImage(const std::string& Code, ui::TBitmap32& Bitmap) override {
        ++Loads[Code];
        return TGeoLocationCache::LoadImage(Code, Bitmap);
    }
};

// 1.2.2.0/23 DE, 1.2.4.0/24 a country without a flag picture, 1.2.5.0/24 a record without a country.
std::string ThreeNetworks() {
    const std::string De = MMDBMap({{"country", MMDBMap({{"iso_code", MMDBString("DE")}})}});
    const std::string Zz = MMDBMap({{"country", MMDBMap({{"iso_code", MMDBString("ZZ")}})}});
    const std::string None = MMDBMap({{"city", MMDBString("x")}});
    constexpr uint32_t Nodes = 25;
    // In the MaxMind DB format, a record equal to the node count means no data, and a larger one
    // points into the data section at record minus node count minus 16. Data turns a byte offset
    // in File.Data into such a record.
    auto Data = [](std::size_t Offset) { return Nodes + 16 + static_cast<uint32_t>(Offset); };
    TMMDBFile File;
    // Nodes 0-20 follow 1.2 and the five leading zero bits of the third octet (2 to 5).
    const uint8_t Prefix[] = {1, 2, 0};
    for (uint32_t I = 0; I < 21; ++I) {
        const int Bit = (Prefix[I / 8] >> (7 - I % 8)) & 1;
        std::array<uint32_t, 2> Node{Nodes, Nodes};
        Node[Bit] = I + 1;
        File.Nodes.push_back(Node);
    }
    File.Nodes.push_back({22, 23});                                        // third octet 01x or 10x
    File.Nodes.push_back({Nodes, Data(0)});                                // 011, 010: DE
    File.Nodes.push_back({24, Nodes});                                     // 100, 101
    File.Nodes.push_back({Data(De.size()), Data(De.size() + Zz.size())});  // 4: ZZ, 5: none
    File.Data = De + Zz + None;
    File.Metadata = MMDBMetadata(Nodes, 24, 4);
    return File.Bytes();
}

TEST(GeoLocationCacheTest, RendersEachCountryOnceAndNeverRetriesAMissingFlag) {
    TTempDir Dir;
    WriteFile(Dir.Path("geolite2.mmdb"), ThreeNetworks());
    TCountingGeoCache Cache(nullptr, Dir.Path(""));
    ASSERT_TRUE(Cache.Available());
    // The first code rendered gets index 0; another address in the same /23 reuses it without a
    // second load.
    const int32_t De = Cache.GetImageIndex("1.2.3.4");
    EXPECT_EQ(De, 0);
    EXPECT_EQ(Cache.GetImageIndex("1.2.3.99"), De);
    EXPECT_EQ(Cache.Loads["de"], 1);
    EXPECT_EQ(Cache.Count(), 1);
    const ui::TBitmap32* Flag = Cache.Image(De, 96);
    ASSERT_NE(Flag, nullptr);
    EXPECT_EQ(ui::test::InkBounds(*Flag), (ui::TRect{0, 2, 16, 14})) << "a 3:2 flag centred in 16 x 16 (edges blended)";

    // The missing flag is remembered: a second address in that network gets -1 without loading zz
    // again.
    EXPECT_EQ(Cache.GetImageIndex("1.2.4.4"), -1) << "no flag picture";
    EXPECT_EQ(Cache.GetImageIndex("1.2.4.5"), -1);
    EXPECT_EQ(Cache.Loads["zz"], 1) << "not retried";
    EXPECT_EQ(Cache.GetImageIndex("1.2.5.5"), -1) << "no country";
    EXPECT_EQ(Cache.GetImageIndex("9.9.9.9"), -1) << "not in the database";
    EXPECT_EQ(Cache.GetImageIndex("bad"), -1);
    EXPECT_EQ(Cache.Count(), 1);
}

TEST(GeoLocationCacheTest, WithoutADatabaseEveryAddressGetsTheDefault) {
    TTempDir Dir;
    WriteFile(Dir.Path("geolite2.mmdb"), "damaged");
    TCountingGeoCache Cache(nullptr, Dir.Path(""));
    EXPECT_FALSE(Cache.Available());
    EXPECT_EQ(Cache.GetImageIndex("1.2.3.4"), -1);
    EXPECT_TRUE(Cache.Loads.empty());
}

}  // namespace
}  // namespace kovalix
