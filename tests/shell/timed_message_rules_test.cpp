/*
 * Checks the quota reminder rules: which percentages a size reminder may offer, when each time
 * choice next reminds, and how applying a time or a size choice writes the next-notify time, the
 * reminder type and the threshold into the settings.
 */
#include "shell/timed_message_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/settings.h"

namespace kovalix {
namespace {

// Choices are steps of 5 above both the threshold and the use, so at threshold 75 and use 90 only
// 95 and 100 remain. 100 stays offered at threshold 100 until the use reaches 100.
TEST(RemindSizeChoicesTest, OffersOnlyPercentagesAboveTheThresholdAndTheUse) {
    struct TCase {
        int Threshold;
        double Used;
        std::vector<int> Expected;
    };
    const TCase Cases[] = {
        {75, 0, {80, 85, 90, 95, 100}},  // the steps of 5 above the threshold
        {75, 75.5, {80, 85, 90, 95, 100}},
        {75, 90, {95, 100}},  // a choice at the use would remind at once
        {75, 94.9, {95, 100}},
        {75, 100, {}},
        {75, 104, {}},
        {77, 0, {80, 85, 90, 95, 100}},  // a threshold between two steps
        {95, 0, {100}},
        {100, 0, {100}},
        {100, 100, {}},
        {10, 96, {100}},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(RemindSizeChoices(C.Threshold, C.Used), C.Expected) << C.Threshold << " / " << C.Used;
}

// TDateTime counts days, so a day adds 1 and an hour moves 14:30 to 15:30. Never-in-period gives
// the period's last day at 23:59:59.999.
TEST(NextReminderTimeTest, EachEntryMovesTheReminderOnByItsTime) {
    const TDateTime Now = EncodeDate(2025, 3, 12) + EncodeTime(14, 30, 0, 0);
    const TDateTime PeriodLast = EncodeDate(2025, 3, 31);
    EXPECT_DOUBLE_EQ(NextReminderTime(rtOneHour, Now, PeriodLast), EncodeDate(2025, 3, 12) + EncodeTime(15, 30, 0, 0));
    EXPECT_DOUBLE_EQ(NextReminderTime(rtOneDay, Now, PeriodLast), Now + 1);
    EXPECT_DOUBLE_EQ(NextReminderTime(rtThreeDays, Now, PeriodLast), Now + 3);
    EXPECT_DOUBLE_EQ(NextReminderTime(rtOneWeek, Now, PeriodLast), Now + 7);
    // A monthly quota: the last moment of the month's last day.
    EXPECT_DOUBLE_EQ(NextReminderTime(rtNeverInPeriod, Now, PeriodLast),
                     EncodeDate(2025, 3, 31) + EncodeTime(23, 59, 59, 999));
}

// A time choice sets the next-notify time and type 0 and keeps the threshold. A size choice sets
// type 1, takes its percentage as the threshold and sets the next notify to Now.
TEST(ApplyReminderChoiceTest, TimeAndSizeChoicesSetTheirKeys) {
    const TDateTime Now = EncodeDate(2025, 3, 12) + EncodeTime(14, 30, 0, 0);
    TSettingsValues S;
    S.QuotaNotifyThreshold = 75;
    S.QuotaReminderType = 1;
    ApplyReminderChoice(S, {false, rtOneDay, 0}, Now, EncodeDate(2025, 3, 31));
    EXPECT_DOUBLE_EQ(S.QuotaNextNotify, Now + 1);
    EXPECT_EQ(S.QuotaReminderType, 0);
    EXPECT_EQ(S.QuotaNotifyThreshold, 75) << "a time choice keeps the threshold";

    ApplyReminderChoice(S, {true, 0, 95}, Now, EncodeDate(2025, 3, 31));
    EXPECT_DOUBLE_EQ(S.QuotaNextNotify, Now);
    EXPECT_EQ(S.QuotaReminderType, 1);
    EXPECT_EQ(S.QuotaNotifyThreshold, 95);
}

}  // namespace
}  // namespace kovalix
