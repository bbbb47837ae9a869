#include "base/datetime.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "base/exception.h"

namespace kovalix {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
constexpr int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
    Y -= M <= 2;
    const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
    const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
    const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
    const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
    return Era * 146097 + static_cast<int64_t>(Doe) - 719468;
}

TDateParts CivilFromDays(int64_t Z) {
    Z += 719468;
    const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    const unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
    const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
    const int64_t Y = static_cast<int64_t>(Yoe) + Era * 400;
    const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
    const unsigned Mp = (5 * Doy + 2) / 153;
    const unsigned D = Doy - (153 * Mp + 2) / 5 + 1;
    const unsigned M = Mp < 10 ? Mp + 3 : Mp - 9;
    return {static_cast<int>(Y + (M <= 2)), static_cast<int>(M), static_cast<int>(D)};
}

// Constant-initialised: other files encode dates in their own static initialisers.
constexpr int64_t DayZero = DaysFromCivil(1899, 12, 30);

// Splits a date-time into whole days and milliseconds of the day; a negative value keeps its time of
// day as the absolute fraction, as the Pascal library does.
void Split(TDateTime Value, int64_t& Days, int64_t& Ms) {
    const double Whole = std::trunc(Value);
    Days = static_cast<int64_t>(Whole);
    Ms = std::llround(std::fabs(Value - Whole) * MSecsPerDay);
    if (Ms >= static_cast<int64_t>(MSecsPerDay)) {
        Ms -= static_cast<int64_t>(MSecsPerDay);
        Days += Value < 0 ? -1 : 1;
    }
}

std::string Padded(int Value, int Width) {
    char Buffer[16];
    std::snprintf(Buffer, sizeof Buffer, "%0*d", Width, Value);
    return Buffer;
}

bool StartsWithNoCase(const std::string& Text, std::size_t Pos, const char* Prefix) {
    for (std::size_t I = 0; Prefix[I]; ++I) {
        if (Pos + I >= Text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(Text[Pos + I])) != Prefix[I]) return false;
    }
    return true;
}

bool HasAmPm(const std::string& Format) {
    char Quote = 0;
    for (std::size_t I = 0; I < Format.size(); ++I) {
        const char C = Format[I];
        if (Quote) {
            if (C == Quote) Quote = 0;
        } else if (C == '"' || C == '\'') {
            Quote = C;
        } else if (StartsWithNoCase(Format, I, "am/pm") || StartsWithNoCase(Format, I, "a/p") ||
                   StartsWithNoCase(Format, I, "ampm")) {
            return true;
        }
    }
    return false;
}

class TDateFormatter {
public:
    TDateFormatter(TDateTime Value, const TFormatSettings& Settings) : FSettings(Settings) {
        int64_t Days, Ms;
        Split(Value, Days, Ms);
        FDate = CivilFromDays(DayZero + Days);
        FTime.Hour = static_cast<int>(Ms / 3600000);
        FTime.Minute = static_cast<int>(Ms / 60000 % 60);
        FTime.Second = static_cast<int>(Ms / 1000 % 60);
        FTime.MilliSecond = static_cast<int>(Ms % 1000);
        FDayOfWeek = static_cast<int>(((DayZero + Days) % 7 + 7 + 4) % 7);  // 1970-01-01 was a Thursday
        FMidnight = Ms == 0;
    }

    void Append(const std::string& Format, int Depth) {
        if (Depth > 2) return;  // "t" inside ShortTimeFormat and the like must not recurse for ever
        const bool Clock12 = HasAmPm(Format);
        bool AfterHour = false;
        std::size_t I = 0;
        while (I < Format.size()) {
            const char C = Format[I];
            const char L = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
            std::size_t Run = 1;
            while (I + Run < Format.size() && std::tolower(static_cast<unsigned char>(Format[I + Run])) == L &&
                   L != '"' && L != '\'')
                ++Run;
            switch (L) {
                case '"':
                case '\'': {
                    const std::size_t End = Format.find(C, I + 1);
                    const std::size_t Stop = End == std::string::npos ? Format.size() : End;
                    FOut.append(Format, I + 1, Stop - I - 1);
                    I = Stop + 1;
                    continue;
                }
                case 'y':
                    FOut += Run <= 2 ? Padded(FDate.Year % 100, 2) : Padded(FDate.Year, 4);
                    break;
                case 'm':
                    if (AfterHour && Run <= 2) {
                        FOut += Run == 1 ? std::to_string(FTime.Minute) : Padded(FTime.Minute, 2);
                    } else if (Run == 1) {
                        FOut += std::to_string(FDate.Month);
                    } else if (Run == 2) {
                        FOut += Padded(FDate.Month, 2);
                    } else if (Run == 3) {
                        FOut += FSettings.ShortMonthNames[FDate.Month - 1];
                    } else {
                        FOut += FSettings.LongMonthNames[FDate.Month - 1];
                    }
                    AfterHour = false;
                    I += Run;
                    continue;
                case 'd':
                    if (Run == 1)
                        FOut += std::to_string(FDate.Day);
                    else if (Run == 2)
                        FOut += Padded(FDate.Day, 2);
                    else if (Run == 3)
                        FOut += FSettings.ShortDayNames[FDayOfWeek];
                    else if (Run == 4)
                        FOut += FSettings.LongDayNames[FDayOfWeek];
                    else if (Run == 5)
                        Append(FSettings.ShortDateFormat, Depth + 1);
                    else
                        Append(FSettings.LongDateFormat, Depth + 1);
                    break;
                case 'h': {
                    int Hour = FTime.Hour;
                    if (Clock12) {
                        Hour %= 12;
                        if (Hour == 0) Hour = 12;
                    }
                    FOut += Run == 1 ? std::to_string(Hour) : Padded(Hour, 2);
                    I += Run > 2 ? 2 : Run;
                    AfterHour = true;
                    continue;
                }
                case 'n':
                    FOut += Run == 1 ? std::to_string(FTime.Minute) : Padded(FTime.Minute, 2);
                    break;
                case 's':
                    FOut += Run == 1 ? std::to_string(FTime.Second) : Padded(FTime.Second, 2);
                    break;
                case 'z':
                    FOut += Run < 3 ? std::to_string(FTime.MilliSecond) : Padded(FTime.MilliSecond, 3);
                    break;
                case 't':
                    Append(Run == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, Depth + 1);
                    I += Run > 2 ? 2 : Run;
                    continue;
                case 'c':
                    Append(FSettings.ShortDateFormat, Depth + 1);
                    if (!FMidnight) {
                        FOut += ' ';
                        Append(FSettings.LongTimeFormat, Depth + 1);
                    }
                    Run = 1;
                    break;
                case 'a':
                    if (StartsWithNoCase(Format, I, "am/pm")) {
                        const bool Lower = std::islower(static_cast<unsigned char>(Format[I]));
                        FOut += FTime.Hour < 12 ? (Lower ? "am" : "AM") : (Lower ? "pm" : "PM");
                        I += 5;
                    } else if (StartsWithNoCase(Format, I, "a/p")) {
                        const bool Lower = std::islower(static_cast<unsigned char>(Format[I]));
                        FOut += FTime.Hour < 12 ? (Lower ? "a" : "A") : (Lower ? "p" : "P");
                        I += 3;
                    } else if (StartsWithNoCase(Format, I, "ampm")) {
                        FOut += FTime.Hour < 12 ? FSettings.TimeAMString : FSettings.TimePMString;
                        I += 4;
                    } else {
                        FOut += C;
                        ++I;
                    }
                    continue;
                case '/':
                    FOut += FSettings.DateSeparator;
                    Run = 1;
                    break;
                case ':':
                    FOut += FSettings.TimeSeparator;
                    Run = 1;
                    break;
                default:
                    FOut += C;
                    Run = 1;
                    break;
            }
            if (L != ' ') AfterHour = AfterHour && (L == ':');
            I += Run;
        }
    }

    std::string Result() { return std::move(FOut); }

private:
    const TFormatSettings& FSettings;
    TDateParts FDate;
    TTimeParts FTime;
    int FDayOfWeek = 0;  // 0 = Sunday
    bool FMidnight = false;
    std::string FOut;
};

}  // namespace

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DaysInMonth(int Year, int Month) {
    static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Month < 1 || Month > 12) return 0;
    return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
    Result =
        static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) - DayZero);
    return true;
}

bool TryEncodeTime(int Hour, int Minute, int Second, int MilliSecond, TDateTime& Result) {
    if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MilliSecond < 0 ||
        MilliSecond > 999)
        return false;
    Result = (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + MilliSecond) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime Result;
    if (!TryEncodeDate(Year, Month, Day, Result))
        throw Exception("Invalid date: " + std::to_string(Year) + "-" + std::to_string(Month) + "-" +
                        std::to_string(Day));
    return Result;
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond) {
    TDateTime Result;
    if (!TryEncodeTime(Hour, Minute, Second, MilliSecond, Result))
        throw Exception("Invalid time: " + std::to_string(Hour) + ":" + std::to_string(Minute) + ":" +
                        std::to_string(Second) + "." + std::to_string(MilliSecond));
    return Result;
}

TDateParts DecodeDate(TDateTime Value) {
    int64_t Days, Ms;
    Split(Value, Days, Ms);
    return CivilFromDays(DayZero + Days);
}

TTimeParts DecodeTime(TDateTime Value) {
    int64_t Days, Ms;
    Split(Value, Days, Ms);
    return {static_cast<int>(Ms / 3600000), static_cast<int>(Ms / 60000 % 60), static_cast<int>(Ms / 1000 % 60),
            static_cast<int>(Ms % 1000)};
}

int DayOfWeek(TDateTime Value) {
    int64_t Days, Ms;
    Split(Value, Days, Ms);
    return static_cast<int>(((DayZero + Days) % 7 + 7 + 4) % 7) + 1;
}

TFormatSettings& FormatSettings() {
    static TFormatSettings Settings;
    return Settings;
}

std::string FormatDateTime(const std::string& Format, TDateTime Value, const TFormatSettings& Settings) {
    TDateFormatter Formatter(Value, Settings);
    Formatter.Append(Format.empty() ? std::string("c") : Format, 0);
    return Formatter.Result();
}

std::string FormatDateTime(const std::string& Format, TDateTime Value) {
    return FormatDateTime(Format, Value, FormatSettings());
}

}  // namespace kovalix
