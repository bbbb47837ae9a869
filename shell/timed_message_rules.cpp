#include "shell/timed_message_rules.h"

#include <cmath>

#include "core/settings.h"

namespace kovalix {

std::vector<int> RemindSizeChoices(int Threshold, double UsedPercent) {
    std::vector<int> Steps;
    if (Threshold < 100) {
        for (int P = 100; P > Threshold; P -= 5) Steps.insert(Steps.begin(), P);
    } else {
        Steps.push_back(100);
    }
    std::vector<int> Choices;
    for (const int P : Steps)
        if (P > UsedPercent) Choices.push_back(P);
    return Choices;
}

TDateTime NextReminderTime(int Entry, TDateTime Now, TDateTime PeriodLast) {
    switch (Entry) {
        case rtOneHour:
            return Now + 1.0 / 24;
        case rtOneDay:
            return Now + 1;
        case rtThreeDays:
            return Now + 3;
        case rtOneWeek:
            return Now + 7;
        default:
            return std::floor(PeriodLast) + EncodeTime(23, 59, 59, 999);
    }
}

void ApplyReminderChoice(TSettingsValues& Settings, const TReminderChoice& Choice, TDateTime Now,
                         TDateTime PeriodLast) {
    if (Choice.BySize) {
        Settings.QuotaNextNotify = Now;
        Settings.QuotaReminderType = 1;
        Settings.QuotaNotifyThreshold = Choice.SizePercent;
    } else {
        Settings.QuotaNextNotify = NextReminderTime(Choice.TimeEntry, Now, PeriodLast);
        Settings.QuotaReminderType = 0;
    }
}

}  // namespace kovalix
