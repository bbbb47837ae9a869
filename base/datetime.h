#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kovalix {

// Days since 1899-12-30 00:00, time of day as the fraction (the Windows/Pascal date-time).
using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;

struct TDateParts {
    int Year = 1899, Month = 12, Day = 30;
};

struct TTimeParts {
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

// Throws Exception on an invalid date or time (month 13, February 30, hour 24, ...).
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
bool TryEncodeTime(int Hour, int Minute, int Second, int MilliSecond, TDateTime& Result);
TDateParts DecodeDate(TDateTime Value);
TTimeParts DecodeTime(TDateTime Value);
// 1 = Sunday ... 7 = Saturday, as the Pascal run-time library counts.
int DayOfWeek(TDateTime Value);
bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);

// The locale conventions of date and time texts. The OS services fill FormatSettings() from the
// user's locale at start; until then, and on Linux, it holds English (United States) conventions.
struct TFormatSettings {
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ThousandSeparator = ",";  // UTF-8: some locales use a no-break space
    std::string DecimalSeparator = ".";
    std::string ListSeparator = ",";  // between values in CSV exports; UTF-8
    std::string ShortDateFormat = "m/d/yyyy";
    std::string LongDateFormat = "dddd, mmmm d, yyyy";
    std::string ShortTimeFormat = "h:nn AMPM";
    std::string LongTimeFormat = "h:nn:ss AMPM";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
};

// The process-wide settings; written once at start-up on the UI thread, read everywhere after.
TFormatSettings& FormatSettings();

// Pascal-style date-time formatting: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes right after
// an hour), yy yyyy, h hh, n nn, s ss, z zzz, t tt, c, am/pm a/p ampm, '/' ':' and quoted literals.
std::string FormatDateTime(const std::string& Format, TDateTime Value, const TFormatSettings& Settings);
std::string FormatDateTime(const std::string& Format, TDateTime Value);

}  // namespace kovalix
