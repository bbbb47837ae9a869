/*
 * Pins how TFormatter turns byte counts, rates, durations and dates into display text under
 * English conventions. The fixture holds a TSettingsValues and a TFormatSettings that each test
 * edits, and Make builds a new formatter from them, so an edit must come before the Make call that
 * should see it. The date test installs a fixed clock through SetClock and resets it at the end.
 * The locale tests read or replace the global format settings and put them back.
 */
#include "core/formatter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"

namespace kovalix {
namespace {

// English conventions: thousands separator ",", decimal point ".", automatic decimals, base 1024.
class FormatterTest : public ::testing::Test {
protected:
    FormatterTest() {
        Values.Hidden.ThousandSeparator = true;
        Values.Hidden.NumberOfDecimals = 0;
        Values.Hidden.VolumeMult = 0;
        Values.VolumeUnit = 0;
        Values.DisplayFormat = 0;
        Values.DisplayUnit = 0;
    }
    // Values is copied into the shared settings, while Locale is passed by address, so the
    // formatter sees later Locale edits but not later Values edits.
    TFormatter Make() const { return TFormatter(std::make_shared<const TSettingsValues>(Values), &Locale); }

    TSettingsValues Values;
    TFormatSettings Locale;
};

TEST_F(FormatterTest, AmountsPickTheirUnitByPowersOfTheBase) {
    const struct {
        uint8_t VolumeMult;
        uint64_t Bytes;
        const char* Text;
    } Cases[] = {
        {0, 0, "0 bytes"},      {0, 1023, "1,023 bytes"},  {0, 1024, "1.0 KB"},       {0, 10240, "10 KB"},
        {0, 1048576, "1.0 MB"}, {0, 5ull << 30, "5.0 GB"}, {0, 3ull << 40, "3.0 TB"}, {0, 2048ull << 40, "2,048 TB"},
        {1, 999, "999 bytes"},  {1, 1000, "1.0 KB"},       {1, 1000000, "1.0 MB"},    {1, 1024, "1.0 KB"},
    };
    // VolumeMult 0 makes the base 1024 and VolumeMult 1 makes it 1000. Values below 10 of a unit
    // get one decimal and larger ones none, so 10240 bytes (exactly 10 KB) prints "10 KB". TB is
    // the largest unit, so 2048 TB stays in TB with a separator.
    for (const auto& C : Cases) {
        Values.Hidden.VolumeMult = C.VolumeMult;
        EXPECT_EQ(Make().FormatSize(C.Bytes), C.Text) << C.Bytes << " base " << Make().UnitBase();
    }
}

TEST_F(FormatterTest, AnExactHalfRoundsAwayFromZero) {
    EXPECT_EQ(Make().FormatSize(10752), "11 KB");  // 10.5 KB with no decimals
    EXPECT_EQ(Make().FormatSize(12800), "13 KB");  // 12.5 KB: not to the even neighbour
    EXPECT_EQ(Make().FormatSize(9472), "9.3 KB");  // 9.25 KB with one decimal
    // 10188 / 1024 is about 9.9492 and rounds down. 10189 / 1024 is about 9.9502, which rounds to
    // 10.0 and keeps the one decimal chosen from the unrounded value.
    EXPECT_EQ(Make().FormatSize(10188), "9.9 KB");
    EXPECT_EQ(Make().FormatSize(10189), "10.0 KB") << "9.95 and above rounds up to 10.0 and keeps its decimal";
}

TEST_F(FormatterTest, AFixedVolumeUnitAlwaysShowsTwoDecimals) {
    const struct {
        uint8_t VolumeUnit;
        uint64_t Bytes;
        const char* Text;
    } Cases[] = {
        {2, 1572864, "1.50 MB"}, {2, 0, "0.00 MB"},          {1, 1073741824, "1.00 GB"},
        {3, 1536, "1.50 KB"},    {5, 1ull << 40, "1.00 TB"}, {4, 1234567, "1,234,567 bytes"},
    };
    // VolumeUnit 1 to 5 fix GB, MB, KB, bytes and TB in turn. Fixed units use two decimals, except
    // bytes, which print as a whole number; 1572864 / 1048576 = 1.5 gives "1.50 MB".
    for (const auto& C : Cases) {
        Values.VolumeUnit = C.VolumeUnit;
        Values.Hidden.NumberOfDecimals = 4;  // does not apply to fixed units
        EXPECT_EQ(Make().FormatSize(C.Bytes), C.Text) << int(C.VolumeUnit) << " " << C.Bytes;
    }
}

TEST_F(FormatterTest, WithoutThousandSeparatorsNumbersStayUngrouped) {
    Values.Hidden.ThousandSeparator = false;
    // 'f' is the format character for ungrouped numbers and 'n' for grouped ones; the same rate
    // then prints as "12346 KB" or "12,346 KB".
    EXPECT_EQ(Make().NumberFormatChar(), 'f');
    Values.VolumeUnit = 4;
    EXPECT_EQ(Make().FormatSize(123456789), "123456789 bytes");
    Values.DisplayFormat = 1;                             // rates in KB
    EXPECT_EQ(Make().FormatSpeed(12641894), "12346 KB");  // 12345.6 KB
    Values.Hidden.ThousandSeparator = true;
    EXPECT_EQ(Make().NumberFormatChar(), 'n');
    EXPECT_EQ(Make().FormatSpeed(12641894), "12,346 KB");
}

TEST_F(FormatterTest, NumberOfDecimalsFixesTheDecimalsAndANegativeCountIsAutomatic) {
    const struct {
        int32_t Decimals;
        const char* Text;
    } Cases[] = {{3, "9.375 KB"}, {1, "9.4 KB"}, {0, "9.4 KB"}, {-3, "9.4 KB"}, {-2147483647 - 1, "9.4 KB"}};
    // 9600 / 1024 = 9.375. A count of 3 shows all digits and 1 rounds to 9.4. Zero, or any
    // negative count down to the smallest int32, falls back to automatic, which gives one decimal
    // below 10.
    for (const auto& C : Cases) {
        Values.Hidden.NumberOfDecimals = C.Decimals;
        EXPECT_EQ(Make().FormatSize(9600), C.Text) << C.Decimals;
    }
    Values.Hidden.NumberOfDecimals = 3;
    // FormatNumber returns the printf-style picture for a value, not the text. The precision comes
    // from the decimals setting, or under automatic from the value itself, so 10 gets "%.0n %s".
    EXPECT_EQ(Make().FormatNumber(9.375), "%.3n %s");
    Values.Hidden.NumberOfDecimals = -3;
    EXPECT_EQ(Make().FormatNumber(9.375), "%.1n %s");
    EXPECT_EQ(Make().FormatNumber(10), "%.0n %s");
}

TEST_F(FormatterTest, AMultiByteThousandsSeparatorIsInsertedWhole) {
    Locale.ThousandSeparator = "\u202F";  // narrow no-break space, three bytes
    Locale.DecimalSeparator = ",";
    // The three-byte separator goes in after every third digit from the right; three digits or
    // fewer, including the empty string, get none.
    EXPECT_EQ(Make().InsertThousandSeparators("1234567"), "1\u202F234\u202F567");
    EXPECT_EQ(Make().InsertThousandSeparators("123"), "123");
    EXPECT_EQ(Make().InsertThousandSeparators(""), "");
    Values.VolumeUnit = 4;
    EXPECT_EQ(Make().FormatSize(1234), "1\u202F234 bytes");
    Values.VolumeUnit = 3;
    // 1264128 / 1024 = 1234.5, and the fixed KB unit gives two decimals with the locale's comma.
    EXPECT_EQ(Make().FormatSize(1264128), "1\u202F234,50 KB");  // 1234.5 KB
}

TEST_F(FormatterTest, RatesInBitsUseBaseThousandAndGbitAsTheLargestUnit) {
    Values.DisplayUnit = 1;
    const struct {
        uint64_t BytesPerSecond;
        const char* Text;
    } Cases[] = {
        {125, "1.0 kbit"}, {125000, "1.0 Mbit"},           {200000000, "1.6 Gbit"},
        {0, "0.0 kbit"},   {1250000000000, "10,000 Gbit"},
    };
    // Bit rates multiply by 8, use base 1000 and have kbit as the smallest unit. So 125 B/s is
    // 1000 bit/s, "1.0 kbit", and 1.25e12 B/s is 1e13 bit/s, 10,000 Gbit, since Gbit is the top
    // unit.
    for (const auto& C : Cases) EXPECT_EQ(Make().FormatSpeed(C.BytesPerSecond), C.Text) << C.BytesPerSecond;
    Values.DisplayFormat = 2;
    // DisplayFormat 2 fixes Mbit, so 125 B/s is 0.001 Mbit, shown as 0.0. FormatBitRate takes a
    // value already in bits, so 1500000 is 1.5 Mbit.
    EXPECT_EQ(Make().FormatSpeed(125), "0.0 Mbit");
    EXPECT_EQ(Make().FormatBitRate(1500000), "1.5 Mbit");
}

TEST_F(FormatterTest, RatesInBytesAlwaysUse1024AndShowFractionsOfAKilobyte) {
    Values.Hidden.VolumeMult = 1;  // amounts only
    const struct {
        uint8_t DisplayFormat;
        uint64_t BytesPerSecond;
        const char* Text;
    } Cases[] = {
        {0, 512, "0.5 KB"},       {0, 1048575, "1,024 KB"}, {0, 1048576, "1.0 MB"},    {0, 1ull << 40, "1.0 TB"},
        {1, 1048576, "1,024 KB"}, {2, 524288, "0.5 MB"},    {3, 1ull << 30, "1.0 GB"}, {4, 1024, ""},
    };
    // Rates ignore VolumeMult and start at KB, so 512 B/s is 0.5 KB. 1048575 is 1023.999 KB, which
    // stays in KB and rounds to 1,024, while 1048576 reaches MB. DisplayFormat 1 to 3 fix KB, MB
    // and GB, and 4 yields an empty text here.
    for (const auto& C : Cases) {
        Values.DisplayFormat = C.DisplayFormat;
        EXPECT_EQ(Make().FormatSpeed(C.BytesPerSecond), C.Text) << int(C.DisplayFormat) << " " << C.BytesPerSecond;
    }
}

TEST_F(FormatterTest, AMinimumHidesSmallValuesAndACaptionGoesInFront) {
    // A minimum of 1 hides a zero amount or rate entirely; a caption is joined in front with one
    // space.
    EXPECT_EQ(Make().FormatSize(0, "", 1), "");
    EXPECT_EQ(Make().FormatSize(1024, "Today"), "Today 1.0 KB");
    EXPECT_EQ(Make().FormatSpeed(0, "Down", 1), "");
    EXPECT_EQ(Make().FormatSpeed(2048, "Down", 1), "Down 2.0 KB");
}

TEST_F(FormatterTest, DurationsShowTheTwoLargestParts) {
    const struct {
        int32_t Seconds;
        const char* Text;
    } Cases[] = {{0, "0s"},
                 {59, "59s"},
                 {61, "1m 1s"},
                 {3600, "1h 0m"},
                 {90061, "25h 1m"},
                 {-61, "-1m 1s"},
                 {-2147483647 - 1, "-596523h 14m"}};
    // Hours are not split into days, so 90061 s (25 h 1 m 1 s) shows "25h 1m". The smallest int32
    // is 596523 h 14 m 8 s, shown with its sign, so taking its magnitude must not overflow.
    for (const auto& C : Cases) EXPECT_EQ(Make().FormatDuration(C.Seconds), C.Text) << C.Seconds;
}

class FixedClock : public TClock {
public:
    // A fixed moment in the afternoon, so "Today" and "Yesterday" do not depend on when the test
    // runs.
    TDateTime Now() const override { return EncodeDate(2025, 3, 12) + EncodeTime(14, 30, 0, 0); }
    uint64_t TickCountMs() const override { return 0; }
};

TEST_F(FormatterTest, DatesAreRelativeToTodayOnlyWhenAsked) {
    FixedClock Clock;
    SetClock(&Clock);
    const TFormatter F = Make();
    // Any time within the clock's day counts as today. Two days back falls back to the short date,
    // and passing false never gives a relative word.
    EXPECT_EQ(F.FormatDate(EncodeDate(2025, 3, 12) + 0.9, true), "Today");
    EXPECT_EQ(F.FormatDate(EncodeDate(2025, 3, 11), true), "Yesterday");
    EXPECT_EQ(F.FormatDate(EncodeDate(2025, 3, 10), true), "3/10/2025");
    EXPECT_EQ(F.FormatDate(EncodeDate(2025, 3, 12), false), "3/12/2025");
    EXPECT_EQ(F.FormatDateTime(EncodeDate(2025, 3, 12) + EncodeTime(9, 5, 0, 0), true), "Today 9:05 AM");
    EXPECT_EQ(F.FormatDateTime(EncodeDate(2025, 3, 1) + EncodeTime(21, 0, 0, 0), false), "3/1/2025 9:00 PM");
    SetClock(nullptr);
}

TEST(LocalePictureTest, WindowsPicturesFormatLikeTheLocaleShowsThem) {
    const TDateTime Moment = EncodeDate(2025, 3, 5) + EncodeTime(14, 7, 9, 0);
    const struct {
        const char* Picture;
        const char* Text;
    } Cases[] = {
        {"M/d/yyyy", "3/5/2025"},
        {"dd.MM.yyyy", "05.03.2025"},
        {"dddd, MMMM d, yyyy", "Wednesday, March 5, 2025"},
        {"d MMM yy", "5 Mar 25"},
        {"h:mm:ss tt", "2:07:09 PM"},
        {"HH:mm", "14:07"},
        {"H:mm:ss", "14:07:09"},
        {"yyyy'年'M'月'd'日'", "2025年3月5日"},
        {"d 'de' MMMM 'de' yyyy", "5 de March de 2025"},
        {"dd/MM/yyyy 'at' HH:mm", "05/03/2025 at 14:07"},
        {"'It''s' d", "It's 5"},
        {"ggyyyy-MM-dd", "2025-03-05"},
    };
    // Conversion to FormatDateTime's format keeps quoted literals, turns a doubled quote into one
    // apostrophe and drops the era code "gg". The default TFormatSettings supply English month and
    // day names, hence "de March".
    for (const auto& C : Cases)
        EXPECT_EQ(FormatDateTime(LocalePictureToFormat(C.Picture), Moment, TFormatSettings()), C.Text)
            << C.Picture << " -> " << LocalePictureToFormat(C.Picture);
}

TEST(LocaleFormatSettingsTest, LoadingTheUsersLocaleGivesUsableFormats) {
    const TFormatSettings Saved = FormatSettings();
    LoadLocaleFormatSettings();
    const TFormatSettings Loaded = FormatSettings();
    // The global settings are restored before any assertion runs, so a failing check cannot leave
    // the user's locale in place for later tests.
    FormatSettings() = Saved;
    const std::string Date = FormatDateTime("ddddd", EncodeDate(2025, 3, 5), Loaded);
    // The short date format "ddddd" must show the year, and its last two digits appear whether the
    // locale uses two or four.
    EXPECT_NE(Date.find("25"), std::string::npos) << Date;
    EXPECT_FALSE(Loaded.DecimalSeparator.empty());
    for (const std::string& Name : Loaded.LongMonthNames) EXPECT_FALSE(Name.empty());
    for (const std::string& Name : Loaded.ShortDayNames) EXPECT_FALSE(Name.empty());
}

}  // namespace
}  // namespace kovalix
