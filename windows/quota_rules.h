#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"

// The quota window and its editor without a window: what the editor's fields read and show, the
// figures the quota picture is drawn from and the period's day counts. The dialog and the window
// (windows/quota_modify.h, windows/quota.h) put them on screen; the picture's painter is
// windows/quota_view.h. UI thread only.
namespace kovalix {

class TQuota;

// ---- The editor ----

// The item a setter selects for Value in a list of Count items: Value, or -1 (keep the selection) for a
// value outside the list.
int QuotaListIndex(unsigned Value, int Count);
// What a getter reads from a list's selection: its index, 0 for none.
uint8_t QuotaListValue(int ItemIndex);
// An allowance field's number: decimal digits with blanks around them and a leading "+" ignored. A
// negative whole number reads as 0, one beyond what the setting holds (2^32 - 1) as that maximum, never
// wrapped to a small allowance. False, with Value as it was, for any other text (empty, "10.5", "1e3",
// "abc"): the editor refuses it rather than switch the quota off.
bool ReadQuotaAllowance(std::string_view Text, uint32_t& Value);
// The same, with 0 for text that is no whole number.
uint32_t QuotaAllowanceValue(std::string_view Text);
// The allowance fields for the hours list's selection: a flat rate shows one field, "Allowance"; on/off-peak
// shows both, the first "Peak allowance" (English keys). No selection changes nothing: Known false.
struct TAllowanceFields {
    bool Known = false;
    bool OffPeakVisible = false;
    const char* OnPeakLabel = "";
};
TAllowanceFields AllowanceFieldsFor(int HoursIndex);
// The kind list's items in the current language: "Per Day", "Per Week", "Per Month" and "Last N hours".
std::vector<std::string> QuotaKindItems(int32_t SlidingWindowHours);

// ---- The picture ----

// What the quota picture shows, read from the quota object and the usage database at one moment.
struct TQuotaFigures {
    bool Separate = false;                               // QuotaHours 1: peak and off-peak rows
    uint8_t Kind = 0;                                    // QuotaKind
    uint64_t OnPeakAllowance = 0, OffPeakAllowance = 0;  // bytes
    uint64_t OnPeakUsed = 0, OffPeakUsed = 0;            // bytes
    TDateTime First = 0, Last = 0;                       // the period's days
    std::string PeriodCaption;
};
// Reads the allowances, usage, period and its caption of Quota. A database error propagates.
TQuotaFigures QuotaFiguresOf(const TQuota& Quota);

// The period bar's days: TotalDays the whole days from the first to the last day (at least 1);
// DaysLeft the whole days from now to the last day plus 2 while today is before the last day, else 1;
// Elapsed TotalDays less DaysLeft (at least 1).
struct TQuotaDays {
    int64_t TotalDays = 1, DaysLeft = 1, Elapsed = 1;
};
TQuotaDays QuotaDaysOf(TDateTime First, TDateTime Last, TDateTime Now);

}  // namespace kovalix
