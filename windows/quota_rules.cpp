#include "windows/quota_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/lang.h"
#include "core/services/quota.h"

namespace kovalix {

int QuotaListIndex(unsigned Value, int Count) {
    return Count > 0 && Value < static_cast<unsigned>(Count) ? static_cast<int>(Value) : -1;
}

uint8_t QuotaListValue(int ItemIndex) {
    return ItemIndex > 0 && ItemIndex <= 255 ? static_cast<uint8_t>(ItemIndex) : 0;
}

bool ReadQuotaAllowance(std::string_view Text, uint32_t& Value) {
    const auto Blank = [](char C) { return C == ' ' || C == '\t'; };
    while (!Text.empty() && Blank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && Blank(Text.back())) Text.remove_suffix(1);
    const bool Negative = !Text.empty() && Text.front() == '-';
    if (!Text.empty() && (Negative || Text.front() == '+')) Text.remove_prefix(1);
    if (Text.empty() || !std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return false;
    // Never a huge unsigned allowance from a minus sign.
    if (Negative) {
        Value = 0;
        return true;
    }
    uint64_t Number = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Number);
    constexpr uint32_t Max = std::numeric_limits<uint32_t>::max();
    // Only digits are left, so the one error is a number beyond 64 bits: that is beyond the maximum too.
    Value =
        Error != std::errc() || End != Text.data() + Text.size() || Number > Max ? Max : static_cast<uint32_t>(Number);
    return true;
}

uint32_t QuotaAllowanceValue(std::string_view Text) {
    uint32_t Value = 0;
    return ReadQuotaAllowance(Text, Value) ? Value : 0;
}

TAllowanceFields AllowanceFieldsFor(int HoursIndex) {
    switch (HoursIndex) {
        case 0:
            return {true, false, "Allowance"};
        case 1:
            return {true, true, "Peak allowance"};
        default:
            return {};
    }
}

std::vector<std::string> QuotaKindItems(int32_t SlidingWindowHours) {
    return {Translate("Per Day"), Translate("Per Week"), Translate("Per Month"),
            FormatTranslated("Last %d hours", {SlidingWindowHours})};
}

TQuotaFigures QuotaFiguresOf(const TQuota& Quota) {
    TQuotaFigures F;
    F.Separate = Quota.QuotaHours == 1;
    F.Kind = Quota.QuotaKind;
    Quota.GetAllowances(F.OnPeakAllowance, F.OffPeakAllowance);
    Quota.GetUsage(F.OnPeakUsed, F.OffPeakUsed);
    Quota.GetPeriod(F.First, F.Last);
    F.PeriodCaption = Quota.GetPeriodCaption();
    return F;
}

TQuotaDays QuotaDaysOf(TDateTime First, TDateTime Last, TDateTime Now) {
    const auto WholeDays = [](double Span) { return Span > 0 ? static_cast<int64_t>(std::trunc(Span)) : 0; };
    TQuotaDays D;
    D.TotalDays = std::max<int64_t>(WholeDays(Last - First), 1);
    D.DaysLeft = std::trunc(Now) < std::trunc(Last) ? WholeDays(Last - Now) + 2 : 1;
    D.Elapsed = std::max<int64_t>(D.TotalDays - D.DaysLeft, 1);
    return D;
}

}  // namespace kovalix
