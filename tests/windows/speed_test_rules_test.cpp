// The speed-test window's rules: stars, cells and order of the log, the interval and the gauge's bar.
#include "windows/speed_test_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "core/formatter.h"
#include "shell/common_tree_rules.h"
#include "ui/tree_model.h"
#include "usage_fixture.h"

namespace kovalix {
namespace {

// The rating is the lowest of three marks: ping, download and upload, with the speeds first
// rounded to whole Mbit/s. The cases show that a ping of -1 or above 150 ms gives 1 star and 150
// ms gives 2. A zero download or upload gives 1 star. Upload 4 Mbit/s gives 2 stars and 6 Mbit/s
// gives 3.
TEST(SpeedTestRating, TheSmallestOfThePingDownloadAndUploadMarks) {
    struct TCase {
        const char* Name;
        int32_t Ping;
        // Mbit/s is bytes per second times 8 over a million. For example, 12500000 gives 100 and
        // 1875000 gives 15.
        int64_t Down, Up;  // bytes per second
        // Expected stars, from 1 to 5.
        int Stars;
    } const Cases[] = {
        {"25 ms, 80 and 15 Mbit/s", 25, 10000000, 1875000, 4},
        {"100 Mbit/s down is five stars", 10, 12500000, 2500000, 5},
        {"99.5 Mbit/s rounds to the even 100", 10, 12437500, 2500000, 5},
        {"upload 4.5 Mbit/s rounds to 4", 10, 12500000, 562500, 2},
        {"upload 5.5 Mbit/s rounds to 6", 10, 12500000, 687500, 3},
        {"no ping reply", -1, 12500000, 2500000, 1},
        {"ping 150 and 151", 150, 12500000, 2500000, 2},
        {"ping above 150", 151, 12500000, 2500000, 1},
        {"ping 0", 0, 12500000, 2500000, 5},
        {"nothing down", 10, 0, 2500000, 1},
        {"nothing up", 10, 12500000, 0, 1},
    };
    // The case name is streamed so that a failure shows which row broke.
    for (const TCase& Case : Cases) EXPECT_EQ(SpeedTestRating(Case.Ping, Case.Down, Case.Up), Case.Stars) << Case.Name;
    // 562500 bytes/s is 4.5 Mbit/s, and the exact half goes to the even 4, not up to 5.
    EXPECT_EQ(RateMbit(562500), 4);
    // 687500 bytes/s is 5.5 Mbit/s, and the half goes to the even 6.
    EXPECT_EQ(RateMbit(687500), 6);
    EXPECT_EQ(RateMbit(12437500), 100);  // 99.5: half to the even 100
    EXPECT_EQ(RateMbit(12312500), 98);   // 98.5: half to the even 98
}

// The fixture fixes the program clock so that time cells can be checked for relative day words.
// Item falls on the same day as the clock.
class SpeedTestRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(&Clock);
        // TDateTime counts days, so adding 0.75 puts the clock at 18:00. Item, at 0.5, is noon of
        // that day.
        Clock.Moment = EncodeDate(2026, 3, 4) + 0.75;
    }
    // Clears the program clock so it does not keep pointing at this fixture's Clock once the
    // fixture is destroyed.
    void TearDown() override { SetClock(nullptr); }

    test::TFakeClock Clock;
    TFormatter Formatter;
    // Averages of 40/8 Mbit/s, maxima of 80/16 Mbit/s.
    TSpeedTestItem Item{EncodeDate(2026, 3, 4) + 0.5, 25, 5000000, 1000000, 10000000, 2000000, "", "", ""};
};

// Maximum picks the maximum pair of speeds instead of the average pair. InBits only changes raw
// exports, multiplying bytes by 8: 10000000 becomes 80000000. The rating cell is empty in normal
// text, has one star per mark in exports, and is a bare number in raw exports. Static text is
// empty.
TEST_F(SpeedTestRulesTest, CellsByTextTypeForTheSelectedPair) {
    struct TCase {
        int Column, TextType;
        bool Maximum, InBits;
        std::string Text;
    };
    const TCase Cases[] = {
        {scTime, ttExportRaw, false, false, "2026-03-04 12:00"},
        {scPing, ui::ttNormal, false, false, "25 ms"},
        {scPing, ttExport, false, false, "25 ms"},
        {scPing, ttExportRaw, false, false, "25"},
        {scDownload, ui::ttNormal, false, false, Formatter.FormatSpeed(5000000)},
        {scDownload, ui::ttNormal, true, false, Formatter.FormatSpeed(10000000)},
        {scUpload, ttExport, true, false, Formatter.FormatSpeed(2000000)},
        {scDownload, ttExportRaw, false, false, "5000000"},
        {scDownload, ttExportRaw, true, true, "80000000"},  // bits when the display is in bits
        {scUpload, ttExportRaw, false, true, "8000000"},
        {scRating, ui::ttNormal, true, false, ""},
        {scRating, ttExport, true, false, "\u2605\u2605\u2605\u2605"},  // 25 ms, 80, 16
        {scRating, ttExport, false, false, "\u2605\u2605\u2605"},       // 25 ms, 40, 8
        {scRating, ttExportRaw, false, false, "3"},
        {scPing, ttStatic, false, false, ""},
    };
    // The column, text type and pair are streamed so that a failing case can be identified.
    for (const TCase& C : Cases)
        EXPECT_EQ(SpeedTestCellText(Item, C.Column, C.TextType, C.Maximum, C.InBits, Formatter), C.Text)
            << C.Column << "/" << C.TextType << "/" << C.Maximum;
    // The normal time text starts with "Today" because the item and the fake clock share a day.
    EXPECT_EQ(SpeedTestCellText(Item, scTime, ui::ttNormal, false, false, Formatter).rfind("Today", 0), 0u);
    // Exports never use the relative day word, so the file reads the same on any later day.
    EXPECT_EQ(SpeedTestCellText(Item, scTime, ttExport, false, false, Formatter).find("Today"), std::string::npos);
    // A ping of 0 is shown as an empty ping cell, although the rating treats a ping of 0 as worth
    // 5 stars.
    TSpeedTestItem NoPing = Item;
    NoPing.Ping = 0;
    EXPECT_EQ(SpeedTestCellText(NoPing, scPing, ui::ttNormal, false, false, Formatter), "");
}

// The pair flag chooses which speeds both the comparison and the rating use. Steady's average
// upload is 20 Mbit/s, the same as Bursty's.
TEST_F(SpeedTestRulesTest, TheSwitchedPairChangesTheOrderAtOnce) {
    // Steady: average 45 of maximum 50 Mbit/s; bursty: average 30 of maximum 100.
    const TSpeedTestItem Steady{0, 10, 5625000, 2500000, 6250000, 2500000, "", "", ""};
    const TSpeedTestItem Bursty{0, 10, 3750000, 2500000, 12500000, 2500000, "", "", ""};
    // Averages of 45 and 30 Mbit/s, so Steady sorts after Bursty.
    EXPECT_EQ(CompareSpeedTests(Steady, Bursty, scDownload, false), 1);
    // Maxima of 50 and 100 Mbit/s, so the order flips.
    EXPECT_EQ(CompareSpeedTests(Steady, Bursty, scDownload, true), -1);
    EXPECT_EQ(CompareSpeedTests(Steady, Bursty, scRating, false), 0);  // 3 and 3
    EXPECT_EQ(CompareSpeedTests(Steady, Bursty, scRating, true), -1);  // 4 and 5
    // Both uploads are 2500000 in either pair, so the result is a tie.
    EXPECT_EQ(CompareSpeedTests(Steady, Bursty, scUpload, true), 0);
    // Item's 25 ms against Steady's 10 ms: the higher ping compares as greater.
    EXPECT_EQ(CompareSpeedTests(Item, Steady, scPing, true), 1);
    // Steady's time of 0 is earlier than Item's, so it compares as smaller.
    EXPECT_EQ(CompareSpeedTests(Steady, Item, scTime, true), -1);
}

// Each of the four figures takes its own largest value across the rows. AvgIn 100 comes from the
// first row and AvgOut 70 from the second, so one row need not hold every maximum.
TEST(SpeedTestLog, TheBarsScaleToEachFiguresLargestValue) {
    const std::vector<TSpeedTestItem> Items = {{0, 10, 100, 20, 300, 40, "", "", ""},
                                               {0, 10, 50, 70, 200, 90, "", "", ""}};
    const TSpeedLogMaxima M = SpeedLogMaxima(Items);
    EXPECT_EQ(M.AvgIn, 100u);
    EXPECT_EQ(M.AvgOut, 70u);
    EXPECT_EQ(M.MaxIn, 300u);
    EXPECT_EQ(M.MaxOut, 90u);
    // An empty log gives zero for every figure.
    const TSpeedLogMaxima None = SpeedLogMaxima({});
    EXPECT_EQ(None.AvgIn + None.AvgOut + None.MaxIn + None.MaxOut, 0u);
}

// The operator follows the address after a single space, and the country follows the location,
// each only when it is not empty; otherwise no trailing space is left.
TEST(SpeedTestInfo, TheOperatorAndCountryFollowOnlyWhenKnown) {
    const TConnInfoLines Full = ConnInfoLines("198.51.100.7", "Example Carrier", "Frankfurt", "DE");
    EXPECT_EQ(Full.Line1, "Your IP address: 198.51.100.7 Example Carrier");
    EXPECT_EQ(Full.Line2, "Nearest testing server: Frankfurt DE");
    const TConnInfoLines Bare = ConnInfoLines("198.51.100.7", "", "FRA", "");
    EXPECT_EQ(Bare.Line1, "Your IP address: 198.51.100.7");
    EXPECT_EQ(Bare.Line2, "Nearest testing server: FRA");
}

// The interval must be plain digits with a value from 5 to 1440. A leading zero is accepted. A
// sign, space, decimal point, empty text, letters and a value too large for 32 bits are rejected.
TEST(SpeedTestInterval, WholeMinutesFrom5To1440) {
    for (const char* Good : {"5", "60", "1440", "05"}) EXPECT_TRUE(SpeedTestIntervalValid(Good)) << Good;
    for (const char* Bad : {"3", "4", "1441", "", "abc", "5.5", "-5", " 5", "99999999999"})
        EXPECT_FALSE(SpeedTestIntervalValid(Bad)) << Bad;
}

// The bar's left edge is the text's right edge rounded up to a multiple of 10, plus 10. Each
// second adds a step of the remaining width over 30, rounded, and the right edge is clamped at the
// area's right edge.
TEST(SpeedTestGauge, TheBarStartsAfterTheTextAndIsFullAfter30Seconds) {
    const ui::TRect Area{10, 0, 390, 50};  // a gauge 400 wide, margin 10
    // TextRight is where the text ends, Seconds is how long the transfer has run, and Bar is the
    // expected rectangle.
    struct TCase {
        int TextRight;
        uint64_t Seconds;
        ui::TRect Bar;
    } const Cases[] = {
        // Text ending at 95: rounded up to 100, plus 10. Width 280, step 9, height 50 - 2 x 20.
        {95, 0, {110, 20, 110, 30}},  {95, 1, {110, 20, 119, 30}}, {95, 30, {110, 20, 380, 30}},  // 30 x 9 = 270 of 280
        {95, 40, {110, 20, 390, 30}},                                                             // held at the width
        {100, 5, {110, 20, 155, 30}},                                                             // already a multiple
    };
    // The inputs are streamed so that a failing case can be found.
    for (const TCase& Case : Cases)
        EXPECT_EQ(GaugeBar(Area, Case.TextRight, 10, Case.Seconds), Case.Bar) << Case.TextRight << " " << Case.Seconds;
    // With the text ending past the area, no width is left and the bar is an empty rectangle.
    EXPECT_EQ(GaugeBar(Area, 400, 10, 5), ui::TRect{}) << "no room";
}

}  // namespace
}  // namespace kovalix
