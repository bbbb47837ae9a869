#pragma once

#include <vector>

#include "base/datetime.h"

namespace kovalix {

struct TSettingsValues;

// The quota reminder's choices, apart from its window so they can be tested natively.

// The entries of "Remind me again in", in list order.
enum TRemindTime : int { rtOneHour, rtOneDay, rtThreeDays, rtOneWeek, rtNeverInPeriod, rtCount };

// The percentages offered by "Remind me again when I have used", ascending: the steps of 5 from 100
// down to the first one not above Threshold (a threshold of 100 or more offers 100 alone), and of
// those only the ones above UsedPercent. A choice at or below the use would remind again at the next
// check, so with none left the caller offers the time choices only.
std::vector<int> RemindSizeChoices(int Threshold, double UsedPercent);

// When the next reminder is due for a "Remind me again in" entry chosen at Now: an hour, a day, three
// days or a week later, or the last moment (23:59:59.999) of PeriodLast, the quota period's last day.
TDateTime NextReminderTime(int Entry, TDateTime Now, TDateTime PeriodLast);

// What the reminder leaves in the settings when it closes (the caller saves them).
struct TReminderChoice {
    bool BySize = false;  // false: by time
    int TimeEntry = 0;    // TRemindTime
    int SizePercent = 0;  // one of RemindSizeChoices
};
void ApplyReminderChoice(TSettingsValues& Settings, const TReminderChoice& Choice, TDateTime Now, TDateTime PeriodLast);

}  // namespace kovalix
