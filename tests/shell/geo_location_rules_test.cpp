#include "shell/geo_location_rules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_io.h"
#include "tests/core/services/mmdb_builder.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

using namespace test;

// 1.2.3.0/24 with the record Data.
std::string Database(const std::string& Data) { return TMMDBFile::OneNetwork({1, 2, 3}, 24, Data).Bytes(); }

// A country map holding a string iso_code, the only record shape from which a code is expected.
const std::string Germany = MMDBMap({{"country", MMDBMap({{"iso_code", MMDBString("DE")}})}});

TEST(GeoLocationLookupTest, AnswersTheLowerCaseCountryOfAnAddressAndEmptyOtherwise) {
    TTempDir Dir;
    // 0.txt sorts first but is not taken, while the upper-case extension of a.MMDB is accepted;
    // the code comes back lower-cased.
    WriteFile(Dir.Path("b.mmdb"), Database(MMDBMap({{"country", MMDBMap({{"iso_code", MMDBString("FR")}})}})));
    WriteFile(Dir.Path("a.MMDB"), Database(Germany));
    WriteFile(Dir.Path("0.txt"), "not a database");
    TGeoLocationLookup Lookup(Dir.Path(""));
    ASSERT_TRUE(Lookup.Available());
    EXPECT_EQ(Lookup.DatabasePath(), Dir.Path("a.MMDB")) << "the first by name";
    EXPECT_EQ(Lookup.CountryCode("1.2.3.4"), "de");
    for (const char* Empty : {"1.2.4.4", "2001:db8::1", "no address", "fe80::1%3"})
        EXPECT_EQ(Lookup.CountryCode(Empty), "") << Empty;
}

TEST(GeoLocationLookupTest, RecordsWithoutACountryCodeGiveNone) {
    TTempDir Dir;
    // None of these records holds a string at country.iso_code. Each still opens as a database but
    // yields no code.
    for (const std::string& Record :
         {MMDBMap({{"continent", MMDBMap({{"code", MMDBString("EU")}})}}), MMDBMap({{"country", MMDBString("DE")}}),
          MMDBMap({{"country", MMDBMap({{"iso_code", MMDBUnsigned(5, 7)}})}}), MMDBString("DE"),
          MMDBControl(8, 1) + "\x05"}) {
        WriteFile(Dir.Path("geo.mmdb"), Database(Record));
        TGeoLocationLookup Lookup(Dir.Path(""));
        ASSERT_TRUE(Lookup.Available());
        EXPECT_EQ(Lookup.CountryCode("1.2.3.4"), "");
    }
}

// A damaged file is no database, and is let go at once: a download can replace it while the window is
// open (on Windows an open file could not be replaced).
TEST(GeoLocationLookupTest, ADamagedFileCountsAsNoDatabaseAndIsClosed) {
    TTempDir Dir;
    EXPECT_FALSE(TGeoLocationLookup(Dir.Path("")).Available());
    EXPECT_FALSE(TGeoLocationLookup("").Available());
    const std::string Damaged = Database(Germany).substr(0, 40);
    WriteFile(Dir.Path("geolite2.mmdb"), Damaged);
    TGeoLocationLookup Lookup(Dir.Path(""));
    EXPECT_FALSE(Lookup.Available());
    EXPECT_EQ(Lookup.CountryCode("1.2.3.4"), "");
    ReplaceFileAtomically(Dir.Path("geolite2.mmdb"), Database(Germany));
    EXPECT_EQ(TGeoLocationLookup(Dir.Path("")).CountryCode("1.2.3.4"), "de");
}

}  // namespace
}  // namespace kovalix
