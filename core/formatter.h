#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "base/object.h"
#include "core/settings.h"

namespace kovalix {

// Turns byte counts, rates, dates and durations into the texts every window, notification and report
// shows, following the display settings (VolumeUnit, DisplayFormat, DisplayUnit, and the advanced
// VolumeMult, NumberOfDecimals, ThousandSeparator) and the locale's separators and date formats.
// Unit names and day names are translated.
//
// Numbers go through the safe formatter (base/format.h): exact halves round away from zero, so 10.5
// with no decimals is 11. Amounts follow VolumeMult (1024 or 1000); byte rates always use 1024, bit
// rates 1000. NumberOfDecimals 0 (or a negative value) is automatic: one decimal below 10, none from 10;
// a count above MaxNumberOfDecimals counts as that maximum.
//
// Any thread: by default every call reads the settings' current snapshot afresh (Settings() must
// exist, which start-up ensures) and the process-wide FormatSettings().
class TFormatter : public TObject {
public:
    TFormatter() = default;
    // Formats with these settings and this locale instead (a preview, tests). Locale is not owned.
    explicit TFormatter(std::shared_ptr<const TSettingsValues> Values, const TFormatSettings* Locale = nullptr);

    // 'n' (with thousands separators) when ThousandSeparator is on, else 'f'.
    char NumberFormatChar() const;
    // 1024 when VolumeMult is 0, 1000 when it is 1.
    uint64_t UnitBase() const;
    // The format text for one number and one unit name, e.g. "%.1n %s".
    std::string FormatNumber(double Value) const;
    // Digits with the locale's thousands separator (which may be several bytes) every three places
    // from the right, when ThousandSeparator is on.
    std::string InsertThousandSeparators(const std::string& Digits) const;

    // An amount of data; empty below Minimum; "Caption amount" with a caption.
    std::string FormatSize(uint64_t Bytes, const std::string& Caption = {}, uint64_t Minimum = 0) const;
    // A transfer rate in the unit of DisplayUnit; empty below Minimum. No "/s": windows add their own.
    std::string FormatSpeed(uint64_t BytesPerSecond, const std::string& Caption = {}, uint64_t Minimum = 0) const;
    std::string FormatByteRate(uint64_t BytesPerSecond) const;
    std::string FormatBitRate(uint64_t BitsPerSecond) const;

    // The locale's short date; with Relative, "Today" or "Yesterday" for those days.
    std::string FormatDate(TDateTime Date, bool Relative) const;
    // FormatDate, a blank, and the locale's short time.
    std::string FormatDateTime(TDateTime Value, bool Relative) const;
    // "25h 1m", "1m 1s", "59s"; a negative count gets a leading "-".
    std::string FormatDuration(int32_t Seconds) const;

private:
    std::shared_ptr<const TSettingsValues> Values() const;
    const TFormatSettings& Locale() const;
    std::string Amount(const TSettingsValues& V, double Value, const char* Unit, int Decimals) const;

    std::shared_ptr<const TSettingsValues> FValues;
    const TFormatSettings* FLocale = nullptr;
};

// The program's formatter, created on first use.
TFormatter& Formatter();

// Fills FormatSettings() from the user's locale: separators, date and time formats, month and day
// names, AM and PM. Called once at start-up on the UI thread, before other threads run. The Windows
// twin reads the user locale; the Linux twin keeps the English defaults.
void LoadLocaleFormatSettings();

// A Windows locale date or time picture ("dd.MM.yyyy", "h:mm:ss tt", "HH:mm") as a date-time format
// of FormatDateTime: months "M", minutes "m", 24-hour "H", AM/PM "tt", eras "g" dropped, quoted text
// kept, and any other letter quoted so that it stays literal.
std::string LocalePictureToFormat(std::string_view Picture);

}  // namespace kovalix
