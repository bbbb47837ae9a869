#include "core/services/quota.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "base/clock.h"
#include "base/format.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/lang.h"

namespace kovalix {

namespace {

// Kinds of TSettingsValues::GetPeriodRange.
constexpr int PeriodToday = 0, PeriodWeek = 2, PeriodMonth = 3;

// A x B, held at the largest value instead of wrapping: a huge allowance must not turn into a small one.
uint64_t SaturatedProduct(uint64_t A, uint64_t B) {
    if (A != 0 && B > std::numeric_limits<uint64_t>::max() / A) return std::numeric_limits<uint64_t>::max();
    return A * B;
}

uint64_t Directed(const TUsageTotals& Totals, uint8_t Traffic) {
    switch (Traffic) {
        case 0:
            return Totals.DataIn + Totals.DataOut;
        case 1:
            return Totals.DataIn;
        case 2:
            return Totals.DataOut;
        default:
            return 0;
    }
}

// used / allowance x 100, halves to even; an allowance of 0 is used up.
int64_t Percent(uint64_t Used, uint64_t Allowance) {
    if (Allowance == 0) return 100;
    // At least 1,000,000 bytes are allowed, so the quotient stays far inside int64.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(Used) / static_cast<double>(Allowance) * 100.0));
}

std::string Pick(uint8_t Index, std::initializer_list<const char*> Texts) {
    if (Index >= Texts.size()) return {};
    return Translate(Texts.begin()[Index]);
}

}  // namespace

int64_t TQuotaCheck::UsedPercent() const { return Separate ? std::max(OnPeakPercent, OffPeakPercent) : OnPeakPercent; }

const TSettingsValues& TQuota::Config() const { return FSources.Settings ? *FSources.Settings : Settings(); }

const TFormatter& TQuota::Fmt() const { return FSources.Formatter ? *FSources.Formatter : Formatter(); }

TKovalixDB& TQuota::DB() const { return FSources.DB ? *FSources.DB : UsageDB(); }

void TQuota::GetAllowances(uint64_t& OnPeak, uint64_t& OffPeak) const {
    OnPeak = OffPeak = 0;
    if (QuotaUnit > 2) return;
    const uint64_t Base = Fmt().UnitBase();
    uint64_t Multiplier = Base * Base;  // MB
    for (int I = 0; I < QuotaUnit; ++I) Multiplier *= Base;
    OnPeak = SaturatedProduct(OnPeakAllowance, Multiplier);
    OffPeak = SaturatedProduct(OffPeakAllowance, Multiplier);
}

void TQuota::GetPeriod(TDateTime& Start, TDateTime& End) const {
    int Kind;
    switch (QuotaKind) {
        case 0:
        case 3:
            Kind = PeriodToday;
            break;
        case 1:
            Kind = PeriodWeek;
            break;
        case 2:
            Kind = PeriodMonth;
            break;
        default:
            return;
    }
    std::string Caption;
    Config().GetPeriodRange(Kind, Caption, Start, End, 0);
}

void TQuota::GetUsage(uint64_t& OnPeakUsed, uint64_t& OffPeakUsed) const {
    OnPeakUsed = OffPeakUsed = 0;
    if (QuotaKind > 3 || QuotaHours > 1 || QuotaTraffic > 2) return;
    TDateTime First = 0, Last = 0;
    GetPeriod(First, Last);
    const int32_t WindowHours = Config().SlidingWindowHours;

    TKovalixDB& Usage = DB();
    // Both queries under one hold of the lock: a minute flush cannot land between them.
    const auto Lock = Usage.Guard();
    const auto Totals = [&](THourStatus Status) {
        TUsageTotals T;
        if (QuotaKind == 3)
            Usage.GetLastHoursUsage(T, WindowHours, Status);
        else
            Usage.GetUsageTotals(T, First, Last, Status);
        return Directed(T, QuotaTraffic);
    };
    if (QuotaHours == 0) {
        OnPeakUsed = Totals(hsIgnoreHour);
    } else {
        OnPeakUsed = Totals(hsOnPeakHour);
        OffPeakUsed = Totals(hsOffPeakHour);
    }
}

std::string TQuota::GetKindCaption() const {
    if (QuotaKind == 3) return GetWindowCaption();
    return Pick(QuotaKind, {"Per Day", "Per Week", "Per Month"});
}

std::string TQuota::GetWindowCaption() const {
    return FormatTranslated("Last %d hours", {Config().SlidingWindowHours});
}

std::string TQuota::GetHoursCaption() const { return Pick(QuotaHours, {"Flat rate", "On/Off-peak"}); }

std::string TQuota::GetTrafficCaption() const {
    return Pick(QuotaTraffic, {"All traffic", "Downloads only", "Uploads only"});
}

std::string TQuota::GetUnitCaption() const { return Pick(QuotaUnit, {"MB", "GB", "TB"}); }

std::string TQuota::GetPeriodCaption() const {
    TDateTime First = 0, Last = 0;
    switch (QuotaKind) {
        case 0:
            GetPeriod(First, Last);
            return Fmt().FormatDate(First, true);
        case 1:
        case 2:
            GetPeriod(First, Last);
            return FormatDateTime("mmm dd", First) + " - " + FormatDateTime("mmm dd", Last);
        case 3:
            return GetWindowCaption();
        default:
            return {};
    }
}

std::string TQuota::GetSummary() const {
    std::string Text =
        Format("%s: %s, %s: %s, %s: %s, ", {Translate("Type"), GetKindCaption(), Translate("Hours"), GetHoursCaption(),
                                            Translate("Traffic"), GetTrafficCaption()});
    if (QuotaHours == 0)
        Text += Format("%u %s", {OnPeakAllowance, GetUnitCaption()});
    else
        Text += Format("%u/%u %s", {OnPeakAllowance, OffPeakAllowance, GetUnitCaption()});
    return Text;
}

TQuotaCheck TQuota::Check() const {
    uint64_t OnUsed = 0, OffUsed = 0, OnAllowed = 0, OffAllowed = 0;
    GetUsage(OnUsed, OffUsed);
    GetAllowances(OnAllowed, OffAllowed);
    TQuotaCheck C;
    C.OnPeakPercent = Percent(OnUsed, OnAllowed);
    C.OffPeakPercent = Percent(OffUsed, OffAllowed);
    C.Separate = QuotaHours != 0;
    const int64_t Threshold = Config().QuotaNotifyThreshold;
    if (!C.Separate) {
        C.Text = Format("%d%%", {C.OnPeakPercent});
        C.Reached = C.OnPeakPercent >= Threshold;
    } else {
        C.Text =
            Format("%d%% %s / %d%% %s", {C.OnPeakPercent, Translate("peak"), C.OffPeakPercent, Translate("off-peak")});
        C.Reached = C.OnPeakPercent >= Threshold || C.OffPeakPercent >= Threshold;
    }
    return C;
}

bool TQuota::CheckThreshold(std::string& Percentage) const {
    TQuotaCheck C = Check();
    Percentage = std::move(C.Text);
    return C.Reached;
}

bool TQuota::CheckNotice(TQuotaCheck& Result) const {
    const TSettingsValues& S = Config();
    if (!S.QuotaNotifyEnabled || Now() <= S.QuotaNextNotify) return false;
    Result = Check();
    return Result.Reached;
}

std::string QuotaReminderText(const std::string& Percentage, bool QuotaMenuShown) {
    if (!QuotaMenuShown) return FormatTranslated("Your quota has been used by %s.", {Percentage});
    return FormatTranslated("Your quota has been used by %s. Please choose 'Quota' from the popup menu for details.",
                            {Percentage});
}

namespace {
std::unique_ptr<TQuota>& Instance() {
    static std::unique_ptr<TQuota> Object;
    return Object;
}
}  // namespace

TQuota& Quota() {
    if (!Instance()) Instance() = std::make_unique<TQuota>();
    return *Instance();
}

void FreeQuota() { Instance().reset(); }

}  // namespace kovalix
