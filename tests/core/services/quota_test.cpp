#include "core/services/quota.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "base/clock.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/timed_message_rules.h"
#include "usage_fixture.h"

namespace kovalix {
namespace {

using test::TFakeClock;

constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;

// Today is Wednesday 2025-03-12, 14:30. The default hour grid: 09-23 on-peak, 00-08 off-peak; one hour
// of this Wednesday is ignored. Rows (download / upload), one digit each so every sum can be read off:
//   Fri 02-28 10 P          1 /          2   last month
//   Mon 03-03 10 P         10 /         20   this month, last week
//   Sun 03-09 08 N        100 /        200   this month; this week only when weeks start on Sunday
//   Tue 03-11 10 P      1,000 /      2,000   this week; before the last 24 hours
//   Tue 03-11 22 P     10,000 /     20,000   this week; within the last 24 hours, across midnight
//   Wed 03-12 02 N    100,000 /    200,000   today, another user
//   Wed 03-12 14 P  1,000,000 /  2,000,000   today, the current hour
//   Wed 03-12 12 I 10,000,000 / 20,000,000   ignored hour: never counted
class QuotaTest : public ::testing::Test {
protected:
    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(":memory:");
    TFakeClock Clock;
    TSettingsValues Values;
    TQuota Quota{TQuotaSources{&Values, nullptr, DB.get()}};
    const TDateTime Today = EncodeDate(2025, 3, 12);

    void SetUp() override {
        SetClock(&Clock);
        Clock.Moment = Today + EncodeTime(14, 30, 0, 0);
        Values.WeekStartsOn = 1;
        Values.MonthStartsOn = 1;
        Values.SlidingWindowHours = 24;
        Values.QuotaNotifyThreshold = 75;
        UseBase(1024);
    }
    void TearDown() override {
        SetClock(nullptr);
        Language().SetLanguage("English");
    }

    // The formatter's amount base, which the allowances follow.
    void UseBase(uint64_t Base) {
        Values.Hidden.VolumeMult = Base == 1000 ? 1 : 0;
        Formatter = std::make_unique<TFormatter>(std::make_shared<const TSettingsValues>(Values));
        Quota = TQuota(TQuotaSources{&Values, Formatter.get(), DB.get()});
    }

    void Usage(TDateTime Day, int Hour, int64_t In, int64_t Out, const char* User = "alice") {
        test::InsertUsage(*DB, test::AdapterId(*DB, "{LAN}"), test::UserId(*DB, User), Day, Hour, In, Out);
    }
    void Sql(const std::string& Text) {
        const auto Lock = DB->Guard();
        DB->Exec(Text);
    }
    void Fixture() {
        Usage(EncodeDate(2025, 2, 28), 10, 1, 2);
        Usage(EncodeDate(2025, 3, 3), 10, 10, 20);
        Usage(EncodeDate(2025, 3, 9), 8, 100, 200);
        Usage(EncodeDate(2025, 3, 11), 10, 1000, 2000);
        Usage(EncodeDate(2025, 3, 11), 22, 10000, 20000);
        Usage(Today, 2, 100000, 200000, "bob");
        Usage(Today, 14, 1000000, 2000000);
        Usage(Today, 12, 10000000, 20000000);
        Sql("UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 3 AND HOUR_DAY = 12");
    }
    void Set(uint8_t Kind, uint8_t Hours, uint8_t Traffic, uint8_t Unit, uint32_t OnPeak, uint32_t OffPeak) {
        Quota.SetValues({Kind, Hours, Traffic, Unit, OnPeak, OffPeak});
    }

    std::unique_ptr<TFormatter> Formatter;
};

TEST_F(QuotaTest, UsageByPeriodHoursAndDirection) {
    Fixture();
    struct Case {
        uint8_t Kind, Hours, Traffic;
        uint64_t OnPeak, OffPeak;
    } Cases[] = {
        // per day: 03-12
        {0, 0, 0, 3'300'000, 0},
        {0, 0, 1, 1'100'000, 0},
        {0, 0, 2, 2'200'000, 0},
        {0, 1, 0, 3'000'000, 300'000},
        {0, 1, 1, 1'000'000, 100'000},
        {0, 1, 2, 2'000'000, 200'000},
        // per week: 03-10 to 03-16
        {1, 0, 0, 3'333'000, 0},
        {1, 0, 1, 1'111'000, 0},
        {1, 0, 2, 2'222'000, 0},
        {1, 1, 0, 3'033'000, 300'000},
        {1, 1, 1, 1'011'000, 100'000},
        {1, 1, 2, 2'022'000, 200'000},
        // per month: 03-01 to 03-31
        {2, 0, 0, 3'333'330, 0},
        {2, 0, 1, 1'111'110, 0},
        {2, 0, 2, 2'222'220, 0},
        {2, 1, 0, 3'033'030, 300'300},
        {2, 1, 1, 1'011'010, 100'100},
        {2, 1, 2, 2'022'020, 200'200},
        // last 24 hours: from 03-11 14:30, so 03-11 22:00 counts and 03-11 10:00 does not
        {3, 0, 0, 3'330'000, 0},
        {3, 0, 1, 1'110'000, 0},
        {3, 0, 2, 2'220'000, 0},
        {3, 1, 0, 3'030'000, 300'000},
        {3, 1, 1, 1'010'000, 100'000},
        {3, 1, 2, 2'020'000, 200'000},
        // values outside their lists count nothing
        {4, 0, 0, 0, 0},
        {0, 2, 0, 0, 0},
        {0, 1, 3, 0, 0},
    };
    for (const Case& C : Cases) {
        Set(C.Kind, C.Hours, C.Traffic, 1, 1, 1);
        uint64_t On = 99, Off = 99;
        Quota.GetUsage(On, Off);
        EXPECT_EQ(On, C.OnPeak) << "kind " << +C.Kind << " hours " << +C.Hours << " traffic " << +C.Traffic;
        EXPECT_EQ(Off, C.OffPeak) << "kind " << +C.Kind << " hours " << +C.Hours << " traffic " << +C.Traffic;
    }
}

TEST_F(QuotaTest, TheSlidingWindowFollowsTheClockAndItsLength) {
    Fixture();
    Set(3, 0, 0, 0, 1, 0);
    struct Case {
        TDateTime Moment;
        int32_t Hours;
        uint64_t Used;
    } Cases[] = {
        {Today + EncodeTime(14, 30, 0, 0), 24, 3'330'000},
        {Today + EncodeTime(14, 30, 0, 0), 13, 3'300'000},  // from 01:30: the 02:00 row, not 03-11 22:00
        {Today + EncodeTime(14, 30, 0, 0), 12, 3'000'000},
        {Today + EncodeTime(0, 30, 0, 0), 3, 30'000},  // just after midnight: yesterday's 22:00
        {Today + EncodeTime(13, 59, 59, 0), 1, 0},     // the current hour's row has not begun
        {Today + EncodeTime(14, 0, 0, 0), 1, 3'000'000},
    };
    for (const Case& C : Cases) {
        Clock.Moment = C.Moment;
        Values.SlidingWindowHours = C.Hours;
        uint64_t On = 0, Off = 0;
        Quota.GetUsage(On, Off);
        EXPECT_EQ(On, C.Used) << FormatDateTime("hh:nn:ss", C.Moment) << ", " << C.Hours << " hours";
    }
    TDateTime First = 0, Last = 0;
    Quota.GetPeriod(First, Last);
    EXPECT_EQ(First, Today) << "the nominal period of the last N hours is today";
    EXPECT_EQ(Last, Today);
}

TEST_F(QuotaTest, AllowancesInBytes) {
    const uint32_t Most = std::numeric_limits<uint32_t>::max();
    struct Case {
        uint64_t Base;
        uint8_t Unit;
        uint32_t OnPeak, OffPeak;
        uint64_t OnBytes, OffBytes;
        const char* Caption;
    } Cases[] = {
        {1024, 0, 5, 7, 5 * MiB, 7 * MiB, "MB"},
        {1024, 1, 1, 0, GiB, 0, "GB"},
        {1024, 2, 3, 1, 3'298'534'883'328, 1'099'511'627'776, "TB"},
        {1000, 0, 5, 7, 5'000'000, 7'000'000, "MB"},
        {1000, 1, 2, 0, 2'000'000'000, 0, "GB"},
        {1000, 2, 3, 0, 3'000'000'000'000, 0, "TB"},
        {1024, 1, Most, 0, 4'611'686'017'353'646'080, 0, "GB"},
        // beyond 64 bits: held at the largest amount instead of wrapping to a small one
        {1000, 2, Most, 0, std::numeric_limits<uint64_t>::max(), 0, "TB"},
        {1024, 3, 5, 7, 0, 0, ""},
    };
    for (const Case& C : Cases) {
        UseBase(C.Base);
        Set(0, 1, 0, C.Unit, C.OnPeak, C.OffPeak);
        uint64_t On = 1, Off = 1;
        Quota.GetAllowances(On, Off);
        EXPECT_EQ(On, C.OnBytes) << C.Base << " unit " << +C.Unit;
        EXPECT_EQ(Off, C.OffBytes) << C.Base << " unit " << +C.Unit;
        EXPECT_EQ(Quota.GetUnitCaption(), C.Caption);
    }
}

TEST_F(QuotaTest, PeriodsAndTheirCaptions) {
    const TDateTime Sentinel = -1;
    struct Case {
        TDateTime Day;
        uint8_t Kind;
        int32_t WeekStart, MonthStart;
        TDateTime First, Last;
        const char* Period;
        const char* KindCaption;
    } Cases[] = {
        {Today, 0, 1, 1, Today, Today, "Today", "Per Day"},
        {Today, 1, 1, 1, EncodeDate(2025, 3, 10), EncodeDate(2025, 3, 16), "Mar 10 - Mar 16", "Per Week"},
        {Today, 1, 7, 1, EncodeDate(2025, 3, 9), EncodeDate(2025, 3, 15), "Mar 09 - Mar 15", "Per Week"},
        {Today, 1, 3, 1, Today, EncodeDate(2025, 3, 18), "Mar 12 - Mar 18", "Per Week"},  // starts today
        {Today, 1, 4, 1, EncodeDate(2025, 3, 6), Today, "Mar 06 - Mar 12", "Per Week"},   // ends today
        {EncodeDate(2024, 12, 31), 1, 1, 1, EncodeDate(2024, 12, 30), EncodeDate(2025, 1, 5), "Dec 30 - Jan 05",
         "Per Week"},
        {Today, 2, 1, 1, EncodeDate(2025, 3, 1), EncodeDate(2025, 3, 31), "Mar 01 - Mar 31", "Per Month"},
        {Today, 2, 1, 15, EncodeDate(2025, 2, 15), EncodeDate(2025, 3, 14), "Feb 15 - Mar 14", "Per Month"},
        {EncodeDate(2025, 3, 31), 2, 1, 1, EncodeDate(2025, 3, 1), EncodeDate(2025, 3, 31), "Mar 01 - Mar 31",
         "Per Month"},
        // a start day the month lacks falls on its last day: February 29 in a leap year
        {EncodeDate(2024, 2, 29), 2, 1, 31, EncodeDate(2024, 2, 29), EncodeDate(2024, 3, 30), "Feb 29 - Mar 30",
         "Per Month"},
        {EncodeDate(2024, 2, 28), 2, 1, 31, EncodeDate(2024, 1, 31), EncodeDate(2024, 2, 28), "Jan 31 - Feb 28",
         "Per Month"},
        {EncodeDate(2025, 2, 28), 2, 1, 30, EncodeDate(2025, 2, 28), EncodeDate(2025, 3, 29), "Feb 28 - Mar 29",
         "Per Month"},
        {Today, 3, 1, 1, Today, Today, "Last 24 hours", "Last 24 hours"},
        {Today, 4, 1, 1, Sentinel, Sentinel, "", ""},
    };
    for (const Case& C : Cases) {
        Clock.Moment = C.Day + EncodeTime(23, 59, 59, 0);
        Values.WeekStartsOn = C.WeekStart;
        Values.MonthStartsOn = C.MonthStart;
        Set(C.Kind, 0, 0, 0, 1, 0);
        TDateTime First = Sentinel, Last = Sentinel;
        Quota.GetPeriod(First, Last);
        const std::string Where = FormatDateTime("yyyy-mm-dd", C.Day) + " kind " + std::to_string(C.Kind);
        EXPECT_EQ(First, C.First) << Where;
        EXPECT_EQ(Last, C.Last) << Where;
        EXPECT_EQ(Quota.GetPeriodCaption(), C.Period) << Where;
        EXPECT_EQ(Quota.GetKindCaption(), C.KindCaption) << Where;
    }
}

TEST_F(QuotaTest, SummaryAndCaptionsAreTranslated) {
    struct Case {
        uint8_t Kind, Hours, Traffic, Unit;
        uint32_t OnPeak, OffPeak;
        const char* Summary;
    } Cases[] = {
        {2, 1, 0, 1, 50, 100, "Type: Per Month, Hours: On/Off-peak, Traffic: All traffic, 50/100 GB"},
        {3, 0, 1, 0, 500, 100, "Type: Last 24 hours, Hours: Flat rate, Traffic: Downloads only, 500 MB"},
        {0, 0, 2, 2, 0, 0, "Type: Per Day, Hours: Flat rate, Traffic: Uploads only, 0 TB"},
        {1, 1, 2, 1, 4294967295, 7, "Type: Per Week, Hours: On/Off-peak, Traffic: Uploads only, 4294967295/7 GB"},
    };
    for (const Case& C : Cases) {
        Set(C.Kind, C.Hours, C.Traffic, C.Unit, C.OnPeak, C.OffPeak);
        EXPECT_EQ(Quota.GetSummary(), C.Summary);
    }
    Set(0, 2, 3, 1, 1, 1);
    EXPECT_EQ(Quota.GetHoursCaption(), "");
    EXPECT_EQ(Quota.GetTrafficCaption(), "");

    Language().SetLanguage("German");
    Values.SlidingWindowHours = 48;
    Set(2, 1, 0, 1, 50, 100);
    EXPECT_EQ(Quota.GetSummary(),
              "Typ: Pro Monat, Stunden: Haupt-/Nebenzeit, Datenverkehr: Gesamter Datenverkehr, 50/100 GB");
    Set(3, 0, 0, 1, 1, 0);
    EXPECT_EQ(Quota.GetPeriodCaption(), "Letzte 48 Stunden");
    Set(0, 0, 0, 1, 1, 0);
    EXPECT_EQ(Quota.GetPeriodCaption(), "Heute");
}

TEST_F(QuotaTest, ThresholdTextAndResult) {
    struct Case {
        uint8_t Hours;
        uint64_t Base;
        uint8_t Unit;
        uint32_t OnPeak, OffPeak;
        int64_t PeakUsed, OffPeakUsed;  // bytes in on-peak and off-peak hours of today
        int32_t Threshold;
        const char* Text;
        bool Reached;
        int64_t UsedPercent;
    } Cases[] = {
        // 7.5 GB of 10 GB is exactly 75 % and meets the default threshold
        {0, 1024, 1, 10, 0, 7 * GiB + GiB / 2, 0, 75, "75%", true, 75},
        {0, 1024, 1, 10, 0, 7 * GiB + GiB / 2, 0, 76, "75%", false, 75},
        // a flat rate counts off-peak hours too, ignores the off-peak allowance; 12.5 rounds to even
        {0, 1000, 0, 8, 1, 600'000, 400'000, 10, "12%", true, 12},
        {0, 1000, 0, 8, 0, 3'000'000, 0, 38, "38%", true, 38},  // 37.5 rounds to even
        // an allowance of 0 is used up, even with nothing used
        {0, 1024, 1, 0, 5, 0, 0, 100, "100%", true, 100},
        // separate allowances: either one reaching the threshold is enough
        {1, 1000, 0, 8, 8, 3'000'000, 5'000'000, 75, "38% peak / 62% off-peak", false, 62},
        {1, 1000, 0, 8, 8, 3'000'000, 5'000'000, 60, "38% peak / 62% off-peak", true, 62},
        {1, 1000, 0, 8, 8, 7'000'000, 1'000'000, 85, "88% peak / 12% off-peak", true, 88},
        {1, 1000, 0, 8, 0, 3'000'000, 0, 100, "38% peak / 100% off-peak", true, 100},
        // far beyond the allowance
        {0, 1000, 0, 1, 0, 5'000'000'000, 0, 100, "500000%", true, 500000},
    };
    for (const Case& C : Cases) {
        Sql("DELETE FROM USAGE");
        if (C.PeakUsed) Usage(Today, 10, C.PeakUsed, 0);
        if (C.OffPeakUsed) Usage(Today, 3, 0, C.OffPeakUsed);
        UseBase(C.Base);
        Values.QuotaNotifyThreshold = C.Threshold;
        Set(0, C.Hours, 0, C.Unit, C.OnPeak, C.OffPeak);
        std::string Text;
        EXPECT_EQ(Quota.CheckThreshold(Text), C.Reached) << C.Text << " at " << C.Threshold;
        EXPECT_EQ(Text, C.Text);
        EXPECT_EQ(Quota.Check().UsedPercent(), C.UsedPercent) << C.Text;
    }
}

TEST_F(QuotaTest, TheReminderWaitsForItsMomentAndItsThreshold) {
    Usage(Today, 10, 8 * MiB, 0);  // 80 % of 10 MB
    Set(0, 0, 0, 0, 10, 0);
    const TDateTime Next = Clock.Moment;
    Values.QuotaNextNotify = Next;
    Values.QuotaNotifyEnabled = true;
    const TDateTime Second = 1.0 / 86400;
    struct Case {
        bool Enabled;
        TDateTime Moment;
        int32_t Threshold;
        bool Due;
    } Cases[] = {
        {true, Next + Second, 75, true},  {true, Next, 75, false},  // not later than the next allowed moment
        {true, Next - Second, 75, false}, {false, Next + Second, 75, false},
        {true, Next + Second, 85, false},  // below the threshold
    };
    for (const Case& C : Cases) {
        Values.QuotaNotifyEnabled = C.Enabled;
        Clock.Moment = C.Moment;
        Values.QuotaNotifyThreshold = C.Threshold;
        TQuotaCheck Check;
        EXPECT_EQ(Quota.CheckNotice(Check), C.Due) << C.Enabled << " " << (C.Moment - Next) * 86400 << " s";
        if (C.Due) {
            EXPECT_EQ(Check.Text, "80%");
        }
    }
    // The text sends the user to the Quota entry only while the menu shows one.
    EXPECT_EQ(QuotaReminderText("80%", true),
              "Your quota has been used by 80%. Please choose 'Quota' from the popup menu for details.");
    EXPECT_EQ(QuotaReminderText("80%", false), "Your quota has been used by 80%.");
}

TEST_F(QuotaTest, PostponedRemindersComeBackWhenTheirChoiceSays) {
    Usage(Today, 10, 8 * MiB, 0);  // 80 % of a monthly 10 MB
    Set(2, 0, 0, 0, 10, 0);
    Values.QuotaNotifyEnabled = true;
    Values.QuotaNotifyThreshold = 75;
    TQuotaCheck Check;
    const TDateTime Shown = Clock.Moment;
    const auto PeriodLast = [this] {
        TDateTime First = 0, Last = 0;
        Quota.GetPeriod(First, Last);
        return Last;
    };

    // "Remind me again in one hour"
    ApplyReminderChoice(Values, {false, rtOneHour, 0}, Shown, PeriodLast());
    Clock.Moment = Shown + EncodeTime(0, 59, 0, 0);
    EXPECT_FALSE(Quota.CheckNotice(Check));
    Clock.Moment = Shown + EncodeTime(1, 0, 1, 0);
    EXPECT_TRUE(Quota.CheckNotice(Check));

    // "... when I have used 90%": at once asked again, but silent until the use reaches it
    ApplyReminderChoice(Values, {true, 0, 90}, Clock.Moment, PeriodLast());
    Clock.Moment += EncodeTime(0, 1, 0, 0);
    EXPECT_FALSE(Quota.CheckNotice(Check));
    Usage(Today, 16, 1 * MiB, 0);
    EXPECT_TRUE(Quota.CheckNotice(Check));
    EXPECT_EQ(Check.Text, "90%");

    // "Never in this period": the month's last moment, then the new month's first minute; an
    // allowance of 0 keeps the new month's quota used up
    Set(2, 0, 0, 0, 0, 0);
    ApplyReminderChoice(Values, {false, rtNeverInPeriod, 0}, Clock.Moment, PeriodLast());
    Clock.Moment = EncodeDate(2025, 3, 31) + EncodeTime(23, 59, 0, 0);
    EXPECT_FALSE(Quota.CheckNotice(Check));
    Clock.Moment = EncodeDate(2025, 4, 1) + EncodeTime(0, 0, 0, 0);
    EXPECT_TRUE(Quota.CheckNotice(Check));
    EXPECT_EQ(Check.Text, "100%");
}

TEST_F(QuotaTest, ADatabaseErrorReachesTheCallerWithTheLockReleased) {
    Set(1, 1, 0, 0, 1, 1);
    Sql("DROP TABLE USAGE");
    uint64_t On = 5, Off = 5;
    EXPECT_ANY_THROW(Quota.GetUsage(On, Off));
    EXPECT_EQ(DB->LockDepth(), 0);
    EXPECT_EQ(On, 0u);
    EXPECT_EQ(Off, 0u);
}

TEST_F(QuotaTest, TheSettingsStoreLoadsAndSavesThroughTheQuotaObject) {
    TSettings Store;
    Store.Links.FirstDayOfWeek = [] { return 1; };
    Store.Links.IsDarkTheme = [] { return false; };
    Store.Links.SetQuota = [this](const TQuotaSettings& Q) { Quota.SetValues(Q); };
    Store.Links.GetQuota = [this] { return Quota.Values(); };
    Sql("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('QuotaKind', '2'), ('QuotaHours', '1'), "
        "('QuotaUnit', '1'), ('QuotaOnPeakAllowance', '50'), ('QuotaOffPeakAllowance', '100')");
    Store.Load(*DB);
    EXPECT_EQ(Quota.GetSummary(), "Type: Per Month, Hours: On/Off-peak, Traffic: All traffic, 50/100 GB");
    Quota.OnPeakAllowance = 60;
    Quota.QuotaTraffic = 2;
    Store.Save(*DB);
    TSettings Other;
    Other.Links = Store.Links;
    Quota.SetValues({});
    Other.Load(*DB);
    EXPECT_EQ(Quota.GetSummary(), "Type: Per Month, Hours: On/Off-peak, Traffic: Uploads only, 60/100 GB");
}

}  // namespace
}  // namespace kovalix
