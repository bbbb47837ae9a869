#pragma once
// The user's traffic quota: which period it covers, flat or separate on-peak and off-peak allowances,
// which direction counts, the unit. It turns those into byte amounts, the period's days, the traffic
// used so far, the captions of the quota window and the reminder's percentage test. Nothing is cached:
// every question is answered afresh from the settings and the usage database. UI thread only.
#include <cstdint>
#include <string>

#include "base/datetime.h"
#include "base/object.h"
#include "core/settings.h"

namespace kovalix {

class TFormatter;
class TKovalixDB;

// Where the quota reads what it does not own; nullptr: the program's own object, looked up at each call.
struct TQuotaSources {
    const TSettingsValues* Settings = nullptr;  // WeekStartsOn, MonthStartsOn, SlidingWindowHours, reminder
    const TFormatter* Formatter = nullptr;      // UnitBase, relative dates
    TKovalixDB* DB = nullptr;
};

// The reminder's percentages, each rounded to the nearest integer (halves to even).
struct TQuotaCheck {
    int64_t OnPeakPercent = 0;   // the flat allowance's share with a flat rate
    int64_t OffPeakPercent = 0;  // computed with a flat rate too, but it plays no part there
    std::string Text;            // "80%", or "80% peak / 12% off-peak" (translated words)
    bool Reached = false;        // a percentage that counts is at or above QuotaNotifyThreshold
    bool Separate = false;       // QuotaHours 1: both percentages count
    // The highest percentage that counts: a reminder postponed "until I have used" must wait for more.
    int64_t UsedPercent() const;
};

// The quota keys (TQuotaSettings) are its fields; the settings store loads and saves them through
// TSettingsLinks. A value outside its list gives no caption (empty), no period (outputs untouched), no
// usage (0) and, for the unit, no allowance (0 bytes).
class TQuota : public TObject, public TQuotaSettings {
public:
    TQuota() = default;
    explicit TQuota(TQuotaSources Sources) : FSources(Sources) {}

    void SetValues(const TQuotaSettings& Values) { static_cast<TQuotaSettings&>(*this) = Values; }
    TQuotaSettings Values() const { return *this; }

    // Both allowances in bytes: the unit's power of the formatter's base (1024 or 1000) times the value.
    void GetAllowances(uint64_t& OnPeak, uint64_t& OffPeak) const;
    // The first and last day of today's quota period: the day (also for the last N hours), the week from
    // WeekStartsOn, the month from MonthStartsOn. Untouched for a kind outside 0..3.
    void GetPeriod(TDateTime& Start, TDateTime& End) const;
    // Bytes used in the current period, of every source and user, in the direction that counts. A flat
    // rate books everything as on-peak (every counted hour) and leaves off-peak 0. The last N hours
    // count the hour rows within the sliding window, which may reach into earlier days. A database
    // error propagates, the lock released.
    void GetUsage(uint64_t& OnPeakUsed, uint64_t& OffPeakUsed) const;

    std::string GetKindCaption() const;     // "Per Day", "Per Week", "Per Month", or the window caption
    std::string GetWindowCaption() const;   // "Last 24 hours"
    std::string GetHoursCaption() const;    // "Flat rate", "On/Off-peak"
    std::string GetTrafficCaption() const;  // "All traffic", "Downloads only", "Uploads only"
    std::string GetUnitCaption() const;     // "MB", "GB", "TB"
    // "Today" for the current day; "Mar 03 - Mar 09" for a week or month; the window caption.
    std::string GetPeriodCaption() const;
    // "Type: Per Month, Hours: On/Off-peak, Traffic: All traffic, 50/100 GB".
    std::string GetSummary() const;

    // The used share of the allowances against QuotaNotifyThreshold. An allowance of 0 counts as 100 %.
    TQuotaCheck Check() const;
    // Check's text and whether a percentage reached the threshold.
    bool CheckThreshold(std::string& Percentage) const;
    // The minute's reminder test: nothing (false) while reminders are off or until the moment after
    // QuotaNextNotify; then Check, true when the threshold is reached.
    bool CheckNotice(TQuotaCheck& Result) const;

private:
    const TSettingsValues& Config() const;
    const TFormatter& Fmt() const;
    TKovalixDB& DB() const;

    TQuotaSources FSources;
};

// The reminder's message for Check's percentage text, translated. It sends the user to the tray
// menu's "Quota" entry only when QuotaMenuShown: a hidden entry is not named.
std::string QuotaReminderText(const std::string& Percentage, bool QuotaMenuShown);

// The program's quota, created on first use.
TQuota& Quota();
// Frees it (program exit, tests).
void FreeQuota();

}  // namespace kovalix
