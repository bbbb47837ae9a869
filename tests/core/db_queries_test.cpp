/*
 * Tests of TKovalixDB's usage queries against a fresh in-memory database, with a fake clock
 * installed so that "now" is whatever each test puts in Clock.Moment. Fixture helpers create
 * adapters and users and insert USAGE rows by day and hour. The queries are then checked for the
 * peak-hour grid and its cache, totals by hour class, name filters, the sliding hour window,
 * grouping by application, the week and month start settings, and rows holding damaged values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/settings.h"
#include "usage_fixture.h"

namespace kovalix {
namespace {

using test::TFakeClock;

class UsageQueriesTest : public ::testing::Test {
protected:
    // Each test gets its own empty in-memory database, whose default HOUR grid puts Monday 9:00
    // on-peak and 8:59 off-peak.
    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(":memory:");
    TFakeClock Clock;

    // Queries read the time through this clock until TearDown removes it.
    void SetUp() override { SetClock(&Clock); }
    void TearDown() override { SetClock(nullptr); }

    void Sql(const std::string& Text) {
        // The lock returned by Guard is held while Exec runs.
        const auto Lock = DB->Guard();
        DB->Exec(Text);
    }

    // Kind 3 is used below for the applications source.
    int64_t AdapterId(const std::string& Name, bool Active = true, int Kind = 0) {
        return test::AdapterId(*DB, Name, Active, Kind);
    }
    int64_t UserId(const std::string& Name) { return test::UserId(*DB, Name); }

    // One USAGE row; returns its ID.
    int64_t Usage(int64_t Adapter, int64_t User, TDateTime Day, int Hour, int64_t In, int64_t Out) {
        return test::InsertUsage(*DB, Adapter, User, Day, Hour, In, Out);
    }
};

TEST_F(UsageQueriesTest, CurrentHourStatusFollowsTheGridAndTheCacheIsKeyedOnDateAndHour) {
    const TDateTime Monday = EncodeDate(2025, 3, 3);
    Clock.Moment = Monday + EncodeTime(8, 59, 0, 0);
    EXPECT_EQ(DB->CurrentHourStatus(), hsOffPeakHour);
    Clock.Moment = Monday + EncodeTime(9, 0, 0, 0);
    EXPECT_EQ(DB->CurrentHourStatus(), hsOnPeakHour);

    // WEEK_DAY counts from Sunday as 0, so 1 is Monday.
    Sql("UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 1 AND HOUR_DAY = 9");
    EXPECT_EQ(DB->CurrentHourStatus(), hsOnPeakHour);  // cached until reset
    DB->ResetHourStatusCache();
    EXPECT_EQ(DB->CurrentHourStatus(), hsIgnoreHour);

    // WEEK_DAY 2 is Tuesday.
    Sql("UPDATE HOUR SET STATUS = 'N' WHERE WEEK_DAY = 2 AND HOUR_DAY = 10");
    Clock.Moment = Monday + EncodeTime(10, 0, 0, 0);
    // The hour changed, so the grid is read again and Monday 10 is still on-peak.
    EXPECT_EQ(DB->CurrentHourStatus(), hsOnPeakHour);
    // The cache key includes the date, so Tuesday 10:00 picks up the new off-peak cell.
    Clock.Moment = Monday + 1 + EncodeTime(10, 0, 0, 0);  // same hour, next day: read again
    EXPECT_EQ(DB->CurrentHourStatus(), hsOffPeakHour);
}

TEST_F(UsageQueriesTest, TotalsCountActiveAdaptersByHourClass) {
    const TDateTime Sunday = EncodeDate(2025, 3, 2);
    const int64_t Lan = AdapterId("{LAN}"), Off = AdapterId("{OFF}", false), Alice = UserId("alice");
    Usage(Lan, Alice, Sunday, 8, 1, 2);    // off-peak
    Usage(Lan, Alice, Sunday, 9, 10, 20);  // on-peak
    Usage(Lan, Alice, Sunday + 1, 9, 100, 200);
    Usage(Lan, Alice, Sunday + 2, 7, 1000, 2000);  // ignored below
    Usage(Off, Alice, Sunday, 10, 5000, 5000);
    // Tuesday 7:00 is the 1000/2000 row.
    Sql("UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 2 AND HOUR_DAY = 7");

    struct Case {
        THourStatus Status;
        uint64_t In, Out;
    };
    // hsIgnoreHour counts every hour that is not marked ignored: 1+10+100 = 111. The inactive
    // adapter's 5000 and the ignored 1000 are never counted.
    for (const Case& C : {Case{hsOnPeakHour, 110, 220}, Case{hsOffPeakHour, 1, 2}, Case{hsIgnoreHour, 111, 222}}) {
        TUsageTotals T;
        DB->GetUsageTotals(T, Sunday, Sunday + 6, C.Status);
        EXPECT_EQ(T.DataIn, C.In) << C.Status;
        EXPECT_EQ(T.DataOut, C.Out) << C.Status;
        EXPECT_EQ(T.RangeStart, Sunday);
        EXPECT_EQ(T.RangeEnd, Sunday + 6);
    }
    TUsageTotals T;
    DB->GetUsageTotals(T, Sunday, Sunday + 6, hsIgnoreHour);
    // FirstTime and LastTime are the days of the first and last counted rows, so the ignored
    // Tuesday row leaves LastTime at Sunday+1.
    EXPECT_EQ(T.FirstTime, Sunday);
    EXPECT_EQ(T.LastTime, Sunday + 1);

    TUsageTotals Empty;
    DB->GetUsageTotals(Empty, Sunday + 10, Sunday + 20, hsIgnoreHour);
    EXPECT_EQ(Empty.Total(), 0u);
    // A range with no rows gives zero amounts and zero times.
    EXPECT_EQ(Empty.FirstTime, 0);
    EXPECT_EQ(Empty.LastTime, 0);

    std::string Caption;
    Clock.Moment = Sunday + 30;
    DB->GetAllTimeUsage(T, Caption, hsIgnoreHour);
    // The caption is the day of the first counted row, in m/d/yyyy form.
    EXPECT_EQ(Caption, "3/2/2025");
    // 111 in + 222 out.
    EXPECT_EQ(T.Total(), 333u);
    // Nothing recorded for that user: no first day to name (not day 0, 12/30/1899).
    DB->GetAllTimeUsage(T, Caption, hsIgnoreHour, "nobody");
    EXPECT_EQ(Caption, "");
}

// Grids the program never writes: a status of another text counts only where every hour that is not
// ignored does, a cell outside the week counts nowhere, and with no cell at all no hour counts.
TEST_F(UsageQueriesTest, AnOddHourGridCountsOnlyTheHoursItNames) {
    const TDateTime Sunday = EncodeDate(2025, 3, 2);
    const int64_t Lan = AdapterId("{LAN}"), Alice = UserId("alice");
    Usage(Lan, Alice, Sunday, 8, 1, 0);
    Usage(Lan, Alice, Sunday, 9, 10, 0);
    Usage(Lan, Alice, Sunday + 1, 9, 100, 0);
    // Lets statuses through that the table's CHECK would reject.
    Sql("PRAGMA ignore_check_constraints = ON");  // as another program may have written it
    const struct {
        const char* Grid;
        uint64_t OnPeak, OffPeak, Counted;
    } Cases[] = {
        {"UPDATE HOUR SET STATUS = 'p' WHERE WEEK_DAY = 0 AND HOUR_DAY = 9", 100, 1, 111},
        {"UPDATE HOUR SET STATUS = CAST('I' AS BLOB) WHERE WEEK_DAY = 0 AND HOUR_DAY = 8", 100, 0, 110},
        {"DELETE FROM HOUR WHERE WEEK_DAY = 1; INSERT INTO HOUR VALUES (1, 9, 'P'), (1, 9.5, 'P')", 100, 0, 110},
        {"DELETE FROM HOUR", 0, 0, 0},
    };
    // Case 1: Sunday 9 as 'p' is neither on-peak nor off-peak but still counted (100, 1, 111).
    // Case 2: a blob 'I' takes Sunday 8 out of both off-peak and counted (0, 110). Case 3: the 9.5
    // cell matches no row and the 'P' cell counts Monday's 100 once. Case 4: with no cells,
    // nothing counts.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Grid);
        Sql(C.Grid);
        for (const auto& [Status, In] :
             {std::pair{hsOnPeakHour, C.OnPeak}, {hsOffPeakHour, C.OffPeak}, {hsIgnoreHour, C.Counted}}) {
            TUsageTotals T;
            DB->GetUsageTotals(T, Sunday, Sunday + 6, Status);
            EXPECT_EQ(T.DataIn, In) << Status;
        }
    }
}

TEST_F(UsageQueriesTest, UserAndAdapterNamesFilterAsValuesNotAsSql) {
    const TDateTime Day = EncodeDate(2025, 3, 3);
    // The quote and the OR text would change a query built by joining strings, and the amounts 1,
    // 10 and 100 make any leak between names show up as a wrong sum.
    const char* Names[] = {"O'Brien", "x' OR '1'='1", "plain"};
    int64_t Bytes = 1;
    for (const char* Name : Names) {
        Usage(AdapterId(Name), UserId(Name), Day, 12, Bytes, 0);
        Bytes *= 10;
    }
    Bytes = 1;
    for (const char* Name : Names) {
        TUsageTotals ByUser, ByAdapter;
        // An empty name leaves that filter off, as the exact sums show.
        DB->GetUsageTotals(ByUser, Day, Day, hsIgnoreHour, Name, "");
        DB->GetUsageTotals(ByAdapter, Day, Day, hsIgnoreHour, "", Name);
        EXPECT_EQ(ByUser.DataIn, static_cast<uint64_t>(Bytes)) << Name;
        EXPECT_EQ(ByAdapter.DataIn, static_cast<uint64_t>(Bytes)) << Name;
        Bytes *= 10;
    }
}

TEST_F(UsageQueriesTest, RecentUsageCountsHourStartsWithinTheWindowAtEveryHourBoundaryOfAYear) {
    const int64_t Lan = AdapterId("{LAN}"), Alice = UserId("alice");
    const TDateTime First = EncodeDate(2024, 1, 1);
    {
        const auto Lock = DB->Guard();
        DB->BeginTransaction();
        // One prepared insert is reused inside one transaction, giving 367 × 24 = 8808 rows of one
        // byte each, which covers the leap year 2024 and one more day.
        DB->Prepare("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (:A, :U, :DAY, "
                    ":HOUR, 1, 0)");
        for (int Day = 0; Day < 367; ++Day) {
            for (int Hour = 0; Hour < 24; ++Hour) {
                DB->BindInt64ByName("A", Lan);
                DB->BindInt64ByName("U", Alice);
                DB->BindDateByName("DAY", First + Day);
                DB->BindIntByName("HOUR", Hour);
                DB->ExecPrepared();
            }
        }
        DB->Finalize();
        DB->Commit();
    }
    int Wrong = 0;
    for (int Hour = 1; Hour < 366 * 24; ++Hour) {
        // Hour index to moment: Hour 25 is day 1 at 1:00.
        const TDateTime Boundary = First + std::floor(Hour / 24.0) + EncodeTime(Hour % 24, 0, 0, 0);
        TUsageTotals AtBoundary, Later;
        Clock.Moment = Boundary;
        DB->GetLastHoursUsage(AtBoundary, 1, hsIgnoreHour);
        Clock.Moment = Boundary + EncodeTime(0, 20, 0, 0);
        DB->GetLastHoursUsage(Later, 1, hsIgnoreHour);
        // At 10:00 exactly, a one-hour window holds the rows starting at 9:00 and 10:00, so 2. At
        // 10:20 it starts at 9:20 and holds only 10:00, so 1.
        if (AtBoundary.DataIn != 2 || Later.DataIn != 1) {
            ADD_FAILURE() << "at " << FormatDateTime("yyyy-mm-dd hh:nn:ss", Boundary) << ": " << AtBoundary.DataIn
                          << " and " << Later.DataIn;
            // Stops after six failures so a broken window does not flood the log.
            if (++Wrong > 5) break;
        }
    }
    TUsageTotals Day;
    Clock.Moment = First + 100 + EncodeTime(14, 30, 0, 0);
    // From day 99 at 14:30 to day 100 at 14:30 the window holds 9 hour starts (15 to 23) plus 15
    // (0 to 14), so 24.
    DB->GetLastHoursUsage(Day, 24, hsIgnoreHour);
    EXPECT_EQ(Day.DataIn, 24u);
    // The last-hours query leaves RangeStart at 0.
    EXPECT_EQ(Day.RangeStart, 0);
}

TEST_F(UsageQueriesTest, ApplicationsGroupByDescriptionWithTheNewestPathLargestFirst) {
    const TDateTime Day = EncodeDate(2025, 3, 3);
    const int64_t Apps = AdapterId("{APPS}", true, 3), Alice = UserId("alice");
    const int64_t U1 = Usage(Apps, Alice, Day, 10, 0, 0), U2 = Usage(Apps, Alice, Day, 11, 0, 0);
    // Browser appears under two paths, Tool is excluded and Idle has no traffic.
    Sql("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, EXCLUDED) VALUES (1, 'C:\\old\\b.exe', 'Browser', 0), "
        "(2, 'C:\\tool.exe', 'Tool', 1), (3, 'C:\\new\\b.exe', 'Browser', 0), (4, 'C:\\idle.exe', 'Idle', 0)");
    Sql("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES " +
        ("(" + std::to_string(U1) + ", 1, 100, 1), (" + std::to_string(U2) + ", 3, 200, 2), (") + std::to_string(U1) +
        ", 2, 500, 5), (" + std::to_string(U1) + ", 4, 0, 0)");

    // Idle's all-zero row does not appear. Tool (500) sorts before Browser (100+200 = 300), and
    // Browser takes the path of the later hour's row, C:\new\b.exe.
    const auto Rows = DB->GetProcessUsage(Day, Day, hsIgnoreHour);
    ASSERT_EQ(Rows.size(), 2u);
    EXPECT_EQ(Rows[0].FileDesc, "Tool");
    // Excluded programs are still listed and carry the flag.
    EXPECT_TRUE(Rows[0].Excluded);
    EXPECT_EQ(Rows[0].DataIn, 500u);
    EXPECT_EQ(Rows[1].FileDesc, "Browser");
    EXPECT_EQ(Rows[1].FileName, "C:\\new\\b.exe");
    EXPECT_EQ(Rows[1].DataIn, 300u);
    EXPECT_EQ(Rows[1].DataOut, 3u);
    EXPECT_FALSE(Rows[1].Excluded);
}

TEST_F(UsageQueriesTest, PeriodTotalsFollowTheWeekAndMonthStartSettings) {
    const int64_t Lan = AdapterId("{LAN}"), Alice = UserId("alice");
    // Thursday 20 March 2025.
    const TDateTime Thursday = EncodeDate(2025, 3, 20);
    // One byte at noon on each of 81 days, including days after "now".
    for (int Day = -40; Day <= 40; ++Day) Usage(Lan, Alice, Thursday + Day, 12, 1, 0);
    Usage(Lan, Alice, Thursday, 13, 100, 0);
    Usage(Lan, Alice, Thursday - 1, 23, 1000, 0);  // the last hour of yesterday
    Clock.Moment = Thursday + EncodeTime(13, 30, 0, 0);

    TSettings& S = Settings();
    // Settings() is shared, so the old values are kept and published again at the end.
    const int32_t OldWeek = S.WeekStartsOn, OldMonth = S.MonthStartsOn, OldWindow = S.SlidingWindowHours;
    S.WeekStartsOn = 1;    // Monday: 17 to 23 March
    S.MonthStartsOn = 15;  // 15 March to 14 April
    S.SlidingWindowHours = 1;
    S.Publish();

    TUsageTotals T;
    std::string Caption;
    DB->GetTodayUsage(T, Caption, hsIgnoreHour);
    // Today holds noon's 1 and 13:00's 100.
    EXPECT_EQ(T.DataIn, 101u);
    DB->GetWeekUsage(T, Caption, hsIgnoreHour);
    // Monday 17 to Sunday 23: 7 noon rows, including the three days still ahead, plus 100 and
    // yesterday's 1000.
    EXPECT_EQ(T.DataIn, 7u + 100u + 1000u);
    EXPECT_EQ(T.RangeStart, EncodeDate(2025, 3, 17));
    DB->GetMonthUsage(T, Caption, hsIgnoreHour);
    EXPECT_EQ(T.RangeStart, EncodeDate(2025, 3, 15));
    // 15 March to 14 April is 31 days of noon rows.
    EXPECT_EQ(T.DataIn, 31u + 100u + 1000u);
    EXPECT_EQ(Caption, "March 2025");
    DB->GetYearUsage(T, Caption, hsIgnoreHour);
    EXPECT_EQ(Caption, "2025");
    DB->GetRecentUsage(T, hsIgnoreHour);
    EXPECT_EQ(T.DataIn, 100u);                      // only the 13:00 row starts within the last hour
    DB->GetAllTimeUsage(T, Caption, hsIgnoreHour);  // every row up to today, a span of over a year
    // All time stops at today, so it counts the 41 noon rows from day -40 to day 0 and leaves out
    // later days.
    EXPECT_EQ(T.DataIn, 41u + 100u + 1000u);
    EXPECT_EQ(T.FirstTime, Thursday - 40);
    EXPECT_EQ(T.LastTime, Thursday);

    S.WeekStartsOn = OldWeek;
    S.MonthStartsOn = OldMonth;
    S.SlidingWindowHours = OldWindow;
    S.Publish();
}

// Rows a damaged file or another tool may hold: amounts that are negative, text or real count 0, sums
// stop at 2^63-1, and a row whose DAY is no real day is left out, never parsed. The applications
// source's rows and their per-program rows carry the same values, so every summary sees them, and a
// report row expanded into days and hours adds up to the totals above it.
TEST_F(UsageQueriesTest, DamagedRowsCountAsNothingAndNeverStopASummary) {
    const int64_t Apps = AdapterId("{APPS}", true, 3), Alice = UserId("alice");
    Sql("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (1, 'C:\\app.exe', 'App')");
    const std::string Largest = "9223372036854775807";
    // The amounts are pasted into SQL as written, so '-5' is an integer, 'abc' is text and '1.5'
    // is a real.
    const struct {
        const char* Day;
        int Hour;
        std::string In, Out;
    } Rows[] = {
        {"2024-02-28", 1, "-5", "7"},    {"2024-02-28", 2, "'abc'", "3"}, {"2024-02-28", 3, Largest, "1.5"},
        {"2024-02-29", 4, Largest, "0"}, {"2024-02-30", 5, "100", "100"}, {"2024-13-45", 6, "100", "100"},
        {"2024-3-1", 7, "100", "100"},   {"garbage", 8, "100", "100"},
    };
    for (const auto& Row : Rows) {
        const std::string Values = ", " + Row.In + ", " + Row.Out + ")";
        Sql("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (" + std::to_string(Apps) +
            ", " + std::to_string(Alice) + ", '" + Row.Day + "', " + std::to_string(Row.Hour) + Values);
        Sql("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (last_insert_rowid(), 1" +
            Values);
    }
    // 2 March at noon is after every valid row, and 100 hours back reaches 27 February at 8:00, so
    // the last-hours query sees them all.
    Clock.Moment = EncodeDate(2024, 3, 2) + EncodeTime(12, 0, 0, 0);
    // In: 0 + 0 + max + max stops at 2^63-1. Out: 7 + 3 + 0 (1.5 as a real) + 0 = 10.
    const uint64_t AllIn = 9223372036854775807u, AllOut = 10;
    // Of the eight rows, only those dated 28 and 29 February are real days. 30 February, month 13,
    // the unpadded 2024-3-1 and 'garbage' are skipped.
    const TDateTime First = EncodeDate(2024, 2, 28), Last = EncodeDate(2024, 2, 29);

    const struct {
        const char* Name;
        std::function<void(TUsageTotals&)> Query;
    } Queries[] = {
        {"a span", [&](TUsageTotals& T) { DB->GetUsageTotals(T, First - 1, First + 10, hsIgnoreHour); }},
        {"an hour class", [&](TUsageTotals& T) { DB->GetUsageTotals(T, First, First + 10, hsOffPeakHour); }},
        {"one adapter", [&](TUsageTotals& T) { DB->GetUsageTotals(T, First, First + 10, hsIgnoreHour, "", "{APPS}"); }},
        {"all time",
         [&](TUsageTotals& T) {
             std::string Caption;
             DB->GetAllTimeUsage(T, Caption, hsIgnoreHour);
             EXPECT_EQ(Caption, "2/28/2024");
         }},
        {"the last hours", [&](TUsageTotals& T) { DB->GetLastHoursUsage(T, 100, hsIgnoreHour); }},
    };
    for (const auto& Q : Queries) {
        SCOPED_TRACE(Q.Name);
        TUsageTotals T;
        ASSERT_NO_THROW(Q.Query(T));
        EXPECT_EQ(T.DataIn, AllIn);
        EXPECT_EQ(T.DataOut, AllOut);
        EXPECT_EQ(T.FirstTime, First);
        EXPECT_EQ(T.LastTime, Last);
    }
    std::vector<TProcessUsageItem> Programs;
    // Per-program sums stop at the same limit.
    ASSERT_NO_THROW(Programs = DB->GetProcessUsage(First - 1, First + 10, hsIgnoreHour));
    ASSERT_EQ(Programs.size(), 1u);
    EXPECT_EQ(Programs[0].DataIn, AllIn);
    EXPECT_EQ(Programs[0].DataOut, AllOut);

    // "day in out" or "hour in out" of each slice.
    const auto Texts = [](const std::vector<TUsageSlice>& Slices) {
        std::vector<std::string> Out;
        for (const TUsageSlice& S : Slices)
            Out.push_back((S.Hour < 0 ? TSQLiteDB::DateToSQL(S.Day, false) : std::to_string(S.Hour)) + " " +
                          std::to_string(S.DataIn) + " " + std::to_string(S.DataOut));
        return Out;
    };
    const std::string App = "App";
    // nullptr reads the USAGE rows, and &App reads the PROCESS_USAGE rows of the program described
    // as App. Both must give the same slices.
    for (const std::string* FileDesc : {static_cast<const std::string*>(nullptr), &App}) {
        SCOPED_TRACE(FileDesc ? "one application's rows" : "the usage rows");
        std::vector<TUsageSlice> Days, Hours;
        ASSERT_NO_THROW(Days = DB->GetUsageByDay(First - 1, First + 10, hsIgnoreHour, "", "", FileDesc));
        // Newest day first: 29 February carries max/0, and 28 February carries max (0+0+max) and
        // 7+3 = 10.
        EXPECT_EQ(Texts(Days),
                  (std::vector<std::string>{"2024-02-29 " + Largest + " 0", "2024-02-28 " + Largest + " 10"}));
        ASSERT_NO_THROW(Hours = DB->GetUsageByHour(First, hsIgnoreHour, "", "", FileDesc));
        // The hours of 28 February, highest hour first.
        EXPECT_EQ(Texts(Hours), (std::vector<std::string>{"3 " + Largest + " 0", "2 0 3", "1 0 7"}));
    }
}

}  // namespace
}  // namespace kovalix
