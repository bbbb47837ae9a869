/*
 * Checks the calendar helpers against known day serials, where whole numbers count days from day 0
 * and the fraction is the time of day. Each serial case goes through EncodeDate and back through
 * DecodeDate, so both directions must agree on it. FormatDateTime is then checked letter by letter
 * against TFormatSettings, including formats that expand through the settings' own short formats.
 */
#include "base/datetime.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace kovalix {
namespace {

TEST(DateTimeTest, DatesCountDaysFromTheEndOf1899) {
    struct Case {
        int Y, M, D;
        double Serial;
    };
    // The row with serial -1 shows that days before day 0 count backwards without a gap. The leap
    // day in a year divisible by 400 is a real day and must encode.
    const Case Cases[] = {
        {1899, 12, 30, 0}, {1900, 1, 1, 2}, {2000, 2, 29, 36585}, {2026, 12, 13, 46369}, {1899, 12, 29, -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Serial);
        EXPECT_EQ(EncodeDate(C.Y, C.M, C.D), C.Serial);
        const TDateParts P = DecodeDate(C.Serial);
        EXPECT_EQ(P.Year, C.Y);
        EXPECT_EQ(P.Month, C.M);
        EXPECT_EQ(P.Day, C.D);
    }
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1);  // a Sunday
    // Dates that do not exist and hour 24 are refused with Exception, not rolled over into the
    // next month or day.
    EXPECT_THROW(EncodeDate(2023, 2, 29), Exception);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), Exception);
}

TEST(DateTimeTest, TimeOfDayRoundsToTheMillisecondAndCarriesIntoTheNextDay) {
    const TTimeParts T = DecodeTime(EncodeDate(2024, 1, 1) + EncodeTime(13, 45, 30, 250));
    EXPECT_EQ(T.Hour, 13);
    EXPECT_EQ(T.Minute, 45);
    EXPECT_EQ(T.Second, 30);
    EXPECT_EQ(T.MilliSecond, 250);
    // 0.9999999999 days lies only about 0.0000086 ms before midnight, so rounding to the
    // millisecond carries it into the next day. DecodeDate and DecodeTime must agree on that
    // carry: day 2 and hour 0.
    const double AlmostMidnight = EncodeDate(2024, 1, 1) + 0.9999999999;
    EXPECT_EQ(DecodeDate(AlmostMidnight).Day, 2);
    EXPECT_EQ(DecodeTime(AlmostMidnight).Hour, 0);
}

TEST(DateTimeTest, FormatDateTimeUnderstandsThePascalSpecifiers) {
    TFormatSettings S;  // English (United States)
    const double V = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 45);
    struct Case {
        const char* Format;
        const char* Expected;
    };
    const Case Cases[] = {
        {"yyyy-mm-dd hh:nn:ss", "2026-03-07 14:05:09"},
        {"yy/m/d", "26/3/7"},
        {"hh:mm", "14:05"},  // m right after an hour is minutes
        {"d mmm yyyy, dddd", "7 Mar 2026, Saturday"},
        {"mmmm ddd", "March Sat"},
        {"t", "2:05 PM"},
        {"tt", "2:05:09 PM"},
        {"h:nn am/pm", "2:05 pm"},
        {"h:nn a/p", "2:05 p"},
        {"s.zzz z", "9.045 45"},
        {"'dd' \"mm\" dd", "dd mm 07"},
        {"ddddd", "3/7/2026"},
        {"c", "3/7/2026 2:05:09 PM"},
    };
    // Every row formats one value with hour 14, minute 5, second 9 and millisecond 45, so padded
    // and unpadded fields, the 12-hour forms and 'z' against 'zzz' each give a different text.
    for (const Case& C : Cases) EXPECT_EQ(FormatDateTime(C.Format, V, S), C.Expected) << C.Format;

    EXPECT_EQ(FormatDateTime("c", EncodeDate(2026, 3, 7), S), "3/7/2026");  // midnight: no time
    // 't' expands through ShortTimeFormat and TimeSeparator from the settings, not a fixed
    // pattern, so midnight plus 30 minutes comes out as 00.30.
    S.ShortTimeFormat = "hh:nn";
    S.TimeSeparator = '.';
    EXPECT_EQ(FormatDateTime("t", EncodeTime(0, 30, 0, 0), S), "00.30");
    S.ShortTimeFormat = "t";  // a format that names itself must not recurse for ever
    // Only that the call returns is checked here; the text it gives for a self-naming format is
    // not.
    EXPECT_NO_THROW(FormatDateTime("t", 0.5, S));
}

}  // namespace
}  // namespace kovalix
