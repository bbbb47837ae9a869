// The usage report's queries on one small database: ten days around the end of March 2025, two users
// (one with a quote), two active sources (one NAME with a quote), an inactive one, and an hour of the
// grid marked ignored. Every amount is a distinct power of two, so each expected total names the rows
// it holds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/settings.h"
#include "usage_fixture.h"

namespace kovalix {
namespace {

using test::TFakeClock;

TDateTime Day(int Month, int Date) { return EncodeDate(2025, Month, Date); }

const char* const Lan = "{LAN}";
const char* const Wan = "{WAN'S}";
const char* const Old = "{OLD}";
const char* const Alice = "alice";
const char* const OBrien = "O'Brien";

struct TRow {
    const char* Adapter;
    const char* User;
    TDateTime Day;
    int Hour;
    int64_t In;
};

// Default grid: 00-08 off-peak, 09-23 on-peak; Saturday 10:00 is ignored. Out is always 3 x In.
const TRow Rows[] = {
    {Lan, Alice, Day(3, 29), 8, 1},    // Saturday, off-peak
    {Lan, Alice, Day(3, 29), 10, 2},   // Saturday 10:00, ignored
    {Lan, OBrien, Day(3, 30), 9, 4},   // Sunday, on-peak
    {Wan, Alice, Day(3, 31), 12, 8},   // Monday, on-peak
    {Old, Alice, Day(3, 31), 12, 16},  // the inactive source
    {Lan, OBrien, Day(4, 1), 7, 32},   // Tuesday, off-peak; the month boundary lies before it
    {Wan, OBrien, Day(4, 6), 23, 64},  // Sunday, on-peak
    {Lan, Alice, Day(4, 7), 9, 128},   // Monday, on-peak
    {Lan, Alice, Day(4, 5), 10, 256},  // Saturday 10:00 only: a day with nothing counted
};

class UsageReportQueriesTest : public ::testing::Test {
protected:
    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(":memory:");
    TFakeClock Clock;
    int32_t OldWeekStart = 0, OldMonthStart = 0;

    void SetUp() override {
        SetClock(&Clock);
        Clock.Moment = Day(4, 10) + 0.5;
        OldWeekStart = Settings().WeekStartsOn;
        OldMonthStart = Settings().MonthStartsOn;
        const auto Lock = DB->Guard();
        DB->Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{LAN}', 0, 'd', 1), ('{WAN''S}', 0, 'd', 1), "
                 "('{OLD}', 0, 'd', 0); INSERT INTO USER (NAME) VALUES ('alice'), ('O''Brien');"
                 "UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 6 AND HOUR_DAY = 10");
        DB->Prepare("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID FROM "
                    "ADAPTER WHERE NAME = :A), (SELECT ID FROM USER WHERE NAME = :U), :DAY, :HOUR, :IN, :OUT)");
        for (const TRow& Row : Rows) {
            DB->BindTextByName("A", Row.Adapter);
            DB->BindTextByName("U", Row.User);
            DB->BindDateByName("DAY", Row.Day);
            DB->BindIntByName("HOUR", Row.Hour);
            DB->BindInt64ByName("IN", Row.In);
            DB->BindInt64ByName("OUT", Row.In * 3);
            DB->ExecPrepared();
        }
        DB->Finalize();
    }

    void TearDown() override {
        SetWeekAndMonthStart(OldWeekStart, OldMonthStart);
        SetClock(nullptr);
    }

    static void SetWeekAndMonthStart(int32_t Week, int32_t Month) {
        Settings().WeekStartsOn = Week;
        Settings().MonthStartsOn = Month;
        Settings().Publish();
    }
};

// A filter of the report: hour class, user, source.
struct TFilter {
    THourStatus Status;
    std::string User, Adapter;
};

std::string Describe(const TFilter& F) {
    return "status " + std::to_string(F.Status) + ", user '" + F.User + "', source '" + F.Adapter + "'";
}

const TFilter Filters[] = {
    {hsIgnoreHour, "", ""},     {hsOnPeakHour, "", ""},       {hsOffPeakHour, "", ""},
    {hsIgnoreHour, OBrien, ""}, {hsIgnoreHour, "", Wan},      {hsIgnoreHour, "", Old},
    {hsOnPeakHour, Alice, Lan}, {hsOffPeakHour, OBrien, Lan}, {hsIgnoreHour, "nobody", ""},
};

TEST_F(UsageReportQueriesTest, PerDayRowsHoldTheCountedRowsOfEachDay) {
    // Day -> DataIn; DataOut is 3 x DataIn throughout.
    const std::map<TDateTime, uint64_t> Expected[] = {
        {{Day(3, 29), 1}, {Day(3, 30), 4}, {Day(3, 31), 8}, {Day(4, 1), 32}, {Day(4, 6), 64}, {Day(4, 7), 128}},
        {{Day(3, 30), 4}, {Day(3, 31), 8}, {Day(4, 6), 64}, {Day(4, 7), 128}},
        {{Day(3, 29), 1}, {Day(4, 1), 32}},
        {{Day(3, 30), 4}, {Day(4, 1), 32}, {Day(4, 6), 64}},
        {{Day(3, 31), 8}, {Day(4, 6), 64}},
        {},
        {{Day(4, 7), 128}},
        {{Day(4, 1), 32}},
        {},
    };
    static_assert(std::size(Expected) == std::size(Filters));
    for (size_t Index = 0; Index < std::size(Filters); ++Index) {
        const TFilter& F = Filters[Index];
        SCOPED_TRACE(Describe(F));
        std::map<TDateTime, uint64_t> Got;
        for (const TUsageTotals& T : DB->GetDailyUsage(Day(3, 1), Day(4, 30), F.Status, F.User, F.Adapter)) {
            EXPECT_TRUE(Got.empty() || T.FirstTime > Got.rbegin()->first) << "not in day order";
            EXPECT_EQ(T.DataOut, 3 * T.DataIn);
            EXPECT_EQ(T.LastTime, T.FirstTime);
            EXPECT_EQ(T.RangeStart, T.FirstTime);
            EXPECT_EQ(T.RangeEnd, T.FirstTime);
            Got[T.FirstTime] = T.DataIn;
        }
        EXPECT_EQ(Got, Expected[Index]);
    }
    // The span's bounds are days included; outside them nothing.
    const auto Inner = DB->GetDailyUsage(Day(3, 30), Day(3, 31), hsIgnoreHour);
    ASSERT_EQ(Inner.size(), 2u);
    EXPECT_EQ(Inner[0].FirstTime, Day(3, 30));
    EXPECT_EQ(Inner[1].FirstTime, Day(3, 31));

    // Rows stored after later days (a clock set back): read in the table's order over the whole span,
    // they join their day, and a day of its own takes its place in day order.
    {
        const auto Lock = DB->Guard();
        DB->Exec(
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2025-03-30', 12, "
            "512, 1536), (1, 1, '2025-04-03', 12, 1024, 3072), (1, 2, '2025-03-30', 13, 2048, 6144)");
    }
    std::map<TDateTime, uint64_t> Got;
    for (const TUsageTotals& T : DB->GetDailyUsage(0, Day(4, 10), hsIgnoreHour)) {
        EXPECT_TRUE(Got.empty() || T.FirstTime > Got.rbegin()->first) << "not in day order";
        Got[T.FirstTime] = T.DataIn;
    }
    const std::map<TDateTime, uint64_t> Late = {{Day(3, 29), 1},   {Day(3, 30), 4 + 512 + 2048},
                                                {Day(3, 31), 8},   {Day(4, 1), 32},
                                                {Day(4, 3), 1024}, {Day(4, 6), 64},
                                                {Day(4, 7), 128}};
    EXPECT_EQ(Got, Late);
}

// A span's bounds hold however the rows are read: the whole index (every source counts and the span
// holds every stored day), each source's entries from the first day on (no row after the span), or a
// range bounded on both sides. With every source active, all rows count but Saturday 10:00's (2, 256).
TEST_F(UsageReportQueriesTest, SpansKeepTheirBoundsWhetherOrNotRowsLieOutsideThem) {
    const auto Exec = [&](const char* SQL) {
        const auto Lock = DB->Guard();
        DB->Exec(SQL);
    };
    Exec("UPDATE ADAPTER SET ACTIVE = 1");
    const struct {
        bool LateRow;  // a row of 4/12 (512), after "today"
        TDateTime First, Last;
        uint64_t In;
    } Spans[] = {
        {false, 0, Day(4, 10), 253}, {false, Day(3, 30), Day(4, 10), 252}, {false, 0, Day(4, 6), 125},
        {true, 0, Day(4, 10), 253},  {true, 0, Day(4, 12), 765},           {true, Day(4, 7), Day(4, 30), 640},
    };
    for (const auto& S : Spans) {
        SCOPED_TRACE(std::to_string(S.LateRow) + ": " + std::to_string(S.First) + " to " + std::to_string(S.Last));
        if (S.LateRow)
            Exec("INSERT OR IGNORE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                 "VALUES (1, 1, '2025-04-12', 9, 512, 1536)");
        TUsageTotals T;
        DB->GetUsageTotals(T, S.First, S.Last, hsIgnoreHour);
        EXPECT_EQ(T.DataIn, S.In);
        uint64_t Days = 0;
        for (const TUsageTotals& Row : DB->GetDailyUsage(S.First, S.Last, hsIgnoreHour)) Days += Row.DataIn;
        EXPECT_EQ(Days, S.In);
    }
}

// Every list row equals GetUsageTotals over the row's own bounds, with every filter: the per-day list
// on every day of the span (days without counted rows absent), and the week, month and year lists.
TEST_F(UsageReportQueriesTest, ListsEqualTheTotalsOfEachPeriodUnderEveryFilter) {
    for (const TFilter& F : Filters) {
        SCOPED_TRACE(Describe(F));
        const auto Days = DB->GetDailyUsage(Day(3, 1), Day(4, 30), F.Status, F.User, F.Adapter);
        size_t Next = 0;
        for (TDateTime D = Day(3, 1); D <= Day(4, 30); D += 1) {
            TUsageTotals T;
            DB->GetUsageTotals(T, D, D, F.Status, F.User, F.Adapter);
            if (T.FirstTime == 0) continue;
            ASSERT_LT(Next, Days.size()) << FormatDateTime("yyyy-mm-dd", D);
            EXPECT_EQ(Days[Next].FirstTime, D);
            EXPECT_EQ(Days[Next].DataIn, T.DataIn);
            EXPECT_EQ(Days[Next].DataOut, T.DataOut);
            ++Next;
        }
        EXPECT_EQ(Next, Days.size());

        for (const int Kind : {2, 3, 4}) {
            for (const TUsageTotals& P : DB->GetPeriodUsageList(Kind, F.Status, F.User, F.Adapter)) {
                TUsageTotals T;
                DB->GetUsageTotals(T, P.RangeStart, P.RangeEnd, F.Status, F.User, F.Adapter);
                EXPECT_EQ(P.DataIn, T.DataIn) << Kind << " " << FormatDateTime("yyyy-mm-dd", P.RangeStart);
                EXPECT_EQ(P.DataOut, T.DataOut);
                EXPECT_EQ(P.FirstTime, T.FirstTime);
                EXPECT_EQ(P.LastTime, T.LastTime);
            }
        }
    }
}

TEST_F(UsageReportQueriesTest, PeriodListsFollowTheWeekAndMonthStartFromTheSettings) {
    struct TPeriod {
        TDateTime First, Last;
        uint64_t In;
    };
    const struct {
        const char* Name;
        int Kind;
        int32_t WeekStart, MonthStart;
        std::vector<TPeriod> Periods;
    } Cases[] = {
        {"weeks from Monday",
         2,
         1,
         1,
         {{Day(3, 24), Day(3, 30), 1 + 4}, {Day(3, 31), Day(4, 6), 8 + 32 + 64}, {Day(4, 7), Day(4, 13), 128}}},
        {"weeks from Sunday",
         2,
         7,
         1,
         {{Day(3, 23), Day(3, 29), 1}, {Day(3, 30), Day(4, 5), 4 + 8 + 32}, {Day(4, 6), Day(4, 12), 64 + 128}}},
        {"calendar months", 3, 1, 1, {{Day(3, 1), Day(3, 31), 1 + 4 + 8}, {Day(4, 1), Day(4, 30), 32 + 64 + 128}}},
        // The 31st of a shorter month is its last day: April's month starts on the 30th.
        {"months from the 31st",
         3,
         1,
         31,
         {{Day(2, 28), Day(3, 30), 1 + 4}, {Day(3, 31), Day(4, 29), 8 + 32 + 64 + 128}}},
        {"years", 4, 1, 1, {{Day(1, 1), Day(12, 31), 1 + 4 + 8 + 32 + 64 + 128}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetWeekAndMonthStart(C.WeekStart, C.MonthStart);
        const auto Periods = DB->GetPeriodUsageList(C.Kind, hsIgnoreHour);
        const std::vector<TPeriod>& Expected = C.Periods;
        ASSERT_EQ(Periods.size(), Expected.size());
        for (size_t Index = 0; Index < Periods.size(); ++Index) {
            EXPECT_EQ(Periods[Index].RangeStart, Expected[Index].First) << Index;
            EXPECT_EQ(std::floor(Periods[Index].RangeEnd), Expected[Index].Last) << Index;
            EXPECT_EQ(Periods[Index].DataIn, Expected[Index].In) << Index;
            EXPECT_EQ(Periods[Index].DataOut, 3 * Expected[Index].In) << Index;
        }
    }
    // Nothing recorded for the filter: no periods at all.
    EXPECT_TRUE(DB->GetPeriodUsageList(3, hsIgnoreHour, "", Old).empty());
}

// The month rows and the totals read from the month totals equal what the days of USAGE give, under
// every filter, whether or not the hour grid differs between week days (the month totals keep the
// hour of the day only), for spans that cut a month where rows lie beyond the cut, and with a row
// stored after today (a clock set back) in the current month.
TEST_F(UsageReportQueriesTest, MonthRowsAndTotalsEqualTheirDaysUnderEveryFilterGridAndSpan) {
    const struct {
        const char* Name;
        const char* Change;  // applied after the previous ones
    } Cases[] = {
        {"Saturday 10:00 ignored", ""},
        {"hours alike on every day", "UPDATE HOUR SET STATUS = 'P' WHERE WEEK_DAY = 6 AND HOUR_DAY = 10"},
        {"12:00 ignored on every day", "UPDATE HOUR SET STATUS = 'I' WHERE HOUR_DAY = 12"},
        {"a row after today", "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, "
                              "'2025-04-12', 9, 512, 1536)"},
    };
    const std::pair<TDateTime, TDateTime> Spans[] = {
        {0, Day(4, 10)},         {Day(3, 30), Day(4, 10)}, {Day(3, 1), Day(4, 6)},
        {Day(3, 30), Day(4, 6)}, {Day(4, 2), Day(4, 6)},   {Day(4, 1), Day(4, 30)},
    };
    const auto MonthOf = [](TDateTime D) {
        const TDateParts P = DecodeDate(D);
        return EncodeDate(P.Year, P.Month, 1);
    };
    for (const auto& C : Cases) {
        if (*C.Change) {
            const auto Lock = DB->Guard();
            DB->Exec(C.Change);
        }
        for (const TFilter& F : Filters) {
            for (const auto& [First, Last] : Spans) {
                SCOPED_TRACE(std::string(C.Name) + ", " + Describe(F) + ", " + FormatDateTime("yyyy-mm-dd", First) +
                             " to " + FormatDateTime("yyyy-mm-dd", Last));
                std::map<TDateTime, TUsageTotals> Expected;  // by the month's first day
                TUsageTotals All;
                for (const TUsageTotals& D : DB->GetDailyUsage(First, Last, F.Status, F.User, F.Adapter)) {
                    for (TUsageTotals* T : {&Expected[MonthOf(D.FirstTime)], &All}) {
                        if (T->FirstTime == 0) T->FirstTime = D.FirstTime;
                        T->LastTime = D.FirstTime;
                        T->DataIn += D.DataIn;
                        T->DataOut += D.DataOut;
                    }
                }
                const auto Months = DB->GetMonthlyUsage(First, Last, F.Status, F.User, F.Adapter);
                ASSERT_EQ(Months.size(), Expected.size());
                auto Want = Expected.begin();
                for (const TUsageTotals& M : Months) {
                    SCOPED_TRACE(FormatDateTime("yyyy-mm", Want->first));
                    EXPECT_EQ(M.RangeStart, Want->first);
                    const TDateParts Month = DecodeDate(Want->first);
                    EXPECT_EQ(M.RangeEnd, EncodeDate(Month.Year, Month.Month, DaysInMonth(Month.Year, Month.Month)));
                    EXPECT_EQ(M.FirstTime, Want->second.FirstTime);
                    EXPECT_EQ(M.LastTime, Want->second.LastTime);
                    EXPECT_EQ(M.DataIn, Want->second.DataIn);
                    EXPECT_EQ(M.DataOut, Want->second.DataOut);
                    ++Want;
                }
                TUsageTotals T;
                DB->GetUsageTotals(T, First, Last, F.Status, F.User, F.Adapter);
                EXPECT_EQ(T.DataIn, All.DataIn);
                EXPECT_EQ(T.DataOut, All.DataOut);
                EXPECT_EQ(T.FirstTime, All.FirstTime);
                EXPECT_EQ(T.LastTime, All.LastTime);
                EXPECT_EQ(T.RangeStart, First);
                EXPECT_EQ(T.RangeEnd, Last);
            }
            // The Per Month list up to today: every calendar month from the first to the last counted one.
            std::map<TDateTime, uint64_t> Expected;
            for (const TUsageTotals& D : DB->GetDailyUsage(0, Day(4, 10), F.Status, F.User, F.Adapter))
                Expected[MonthOf(D.FirstTime)] += D.DataIn;
            std::map<TDateTime, uint64_t> Got;
            for (const TUsageTotals& P : DB->GetPeriodUsageList(3, F.Status, F.User, F.Adapter))
                if (P.DataIn != 0 || P.FirstTime != 0) Got[P.RangeStart] = P.DataIn;
            EXPECT_EQ(Got, Expected) << C.Name << ", " << Describe(F);
        }
    }
}

// Only the active applications source's rows count, per description, with the hour class, user and
// source filters; a program row under a network source or an inactive applications source never does.
TEST_F(UsageReportQueriesTest, ApplicationsSumTheActiveApplicationsSourcesRowsUnderEveryFilter) {
    const char* const Apps = "{APPS}";
    {
        const auto Lock = DB->Guard();
        DB->Exec(
            "INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{APPS}', 3, 'a', 1), ('{OLDAPPS}', 3, 'a', 0);"
            "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, EXCLUDED) VALUES (1, 'C:\\a\\b.exe', 'Browser', 0),"
            "(2, 'C:\\b\\b64.exe', 'Browser', 1), (3, 'C:\\t.exe', 'Tool', 0)");
        const struct {
            const char* Adapter;
            const char* User;
            TDateTime Day;
            int Hour;
            std::vector<std::pair<int, int64_t>> Programs;  // process ID, In (Out is 3 x In)
        } AppRows[] = {
            {Apps, Alice, Day(3, 29), 8, {{1, 1}}},            // Saturday, off-peak
            {Apps, Alice, Day(3, 29), 10, {{3, 2}}},           // Saturday 10:00, ignored
            {Apps, OBrien, Day(3, 30), 9, {{2, 4}}},           // Sunday, on-peak
            {Apps, Alice, Day(3, 31), 12, {{3, 8}, {1, 16}}},  // Monday, on-peak
            {"{OLDAPPS}", Alice, Day(3, 31), 12, {{1, 32}}},   // the inactive applications source
            {Lan, Alice, Day(3, 31), 13, {{2, 64}}},           // a network source
            {Apps, OBrien, Day(4, 1), 7, {{3, 128}}},          // Tuesday, off-peak
        };
        for (const auto& Row : AppRows) {
            DB->Prepare("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID "
                        "FROM ADAPTER WHERE NAME = :A), (SELECT ID FROM USER WHERE NAME = :U), :DAY, :HOUR, 0, 0)");
            DB->BindTextByName("A", Row.Adapter);
            DB->BindTextByName("U", Row.User);
            DB->BindDateByName("DAY", Row.Day);
            DB->BindIntByName("HOUR", Row.Hour);
            DB->ExecPrepared();
            DB->Finalize();
            for (const auto& [Process, In] : Row.Programs)
                DB->Exec("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES "
                         "((SELECT MAX(ID) FROM USAGE), " +
                         std::to_string(Process) + ", " + std::to_string(In) + ", " + std::to_string(3 * In) + ")");
        }
    }
    const struct {
        TFilter Filter;
        TDateTime First, Last;
        std::vector<std::pair<std::string, uint64_t>> Expected;  // largest first
    } Cases[] = {
        {{hsIgnoreHour, "", ""}, Day(3, 1), Day(4, 30), {{"Tool", 8 + 128}, {"Browser", 1 + 4 + 16}}},
        {{hsOnPeakHour, "", ""}, Day(3, 1), Day(4, 30), {{"Browser", 4 + 16}, {"Tool", 8}}},
        {{hsOffPeakHour, "", ""}, Day(3, 1), Day(4, 30), {{"Tool", 128}, {"Browser", 1}}},
        {{hsIgnoreHour, OBrien, ""}, Day(3, 1), Day(4, 30), {{"Tool", 128}, {"Browser", 4}}},
        {{hsIgnoreHour, "", Apps}, Day(3, 1), Day(4, 30), {{"Tool", 8 + 128}, {"Browser", 1 + 4 + 16}}},
        {{hsOnPeakHour, Alice, Apps}, Day(3, 1), Day(4, 30), {{"Browser", 16}, {"Tool", 8}}},
        {{hsIgnoreHour, "", "{OLDAPPS}"}, Day(3, 1), Day(4, 30), {}},
        {{hsIgnoreHour, "", Lan}, Day(3, 1), Day(4, 30), {}},
        {{hsIgnoreHour, "", ""}, Day(3, 30), Day(3, 31), {{"Browser", 4 + 16}, {"Tool", 8}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(Describe(C.Filter) + ", from " + FormatDateTime("yyyy-mm-dd", C.First));
        std::vector<std::pair<std::string, uint64_t>> Got;
        for (const TProcessUsageItem& Item :
             DB->GetProcessUsage(C.First, C.Last, C.Filter.Status, C.Filter.User, C.Filter.Adapter)) {
            EXPECT_EQ(Item.DataOut, 3 * Item.DataIn);
            if (Item.FileDesc == "Browser") {  // the newest executable's path and exclusion
                EXPECT_EQ(Item.FileName, "C:\\b\\b64.exe");
                EXPECT_TRUE(Item.Excluded);
            }
            Got.emplace_back(Item.FileDesc, Item.DataIn);
        }
        EXPECT_EQ(Got, C.Expected);
    }
}

TEST_F(UsageReportQueriesTest, ComputersAndUserNames) {
    {
        const auto Lock = DB->Guard();
        DB->Exec("INSERT INTO PEER (ID, NAME) VALUES (1, 'DESKTOP'), (2, 'Living Room PC');"
                 "INSERT INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, '2025-03-31', 1, 10, 1), "
                 "(1, '2025-04-01', 2, 20, 2), (2, '2025-04-01', 3, 40, 4), (2, '2025-04-02', 3, 80, 8)");
    }
    std::map<std::string, std::pair<uint64_t, uint64_t>> Got;
    for (const TPeerUsageItem& Peer : DB->GetPeerUsage(Day(4, 1), Day(4, 1)))
        Got[Peer.Name] = {Peer.DataIn, Peer.DataOut};
    const std::map<std::string, std::pair<uint64_t, uint64_t>> Expected = {{"DESKTOP", {20, 2}},
                                                                           {"Living Room PC", {40, 4}}};
    EXPECT_EQ(Got, Expected);
    EXPECT_TRUE(DB->GetPeerUsage(Day(5, 1), Day(5, 31)).empty());

    EXPECT_EQ(DB->GetUserNames(), (std::vector<std::string>{OBrien, Alice}));  // SQLite's binary order
}

TEST_F(UsageReportQueriesTest, ResettingOneUserDeletesThatUsersRowsOnly) {
    {
        const auto Lock = DB->Guard();
        DB->GetTable("PRAGMA foreign_keys");
        EXPECT_EQ(DB->GetTableCell(1), "1");
        DB->FreeTable();
    }
    TUsageTotals Before;
    DB->GetUsageTotals(Before, Day(3, 1), Day(4, 30), hsIgnoreHour, Alice);
    DB->DeleteUsage(OBrien);
    EXPECT_EQ(DB->GetUserNames(), std::vector<std::string>{Alice});
    TUsageTotals All, After;
    DB->GetUsageTotals(All, Day(3, 1), Day(4, 30), hsIgnoreHour);
    DB->GetUsageTotals(After, Day(3, 1), Day(4, 30), hsIgnoreHour, Alice);
    EXPECT_EQ(All.DataIn, 1u + 8 + 128);
    EXPECT_EQ(After.DataIn, Before.DataIn);
    {
        const auto Lock = DB->Guard();
        DB->GetTable("SELECT COUNT(*) FROM USAGE");
        EXPECT_EQ(DB->GetTableCell(1), "6");  // alice's rows, the inactive source's and ignored hours' too
        DB->FreeTable();
    }

    DB->DeleteUsage("");
    EXPECT_TRUE(DB->GetUserNames().empty());
    const auto Lock = DB->Guard();
    DB->GetTable("SELECT COUNT(*) FROM USAGE");
    EXPECT_EQ(DB->GetTableCell(1), "0");
    DB->FreeTable();
}

// What SQLite's planner does with the statements the totals, the month rows and the applications
// prepare: under every filter, each reads one range of the covering (source, day, ...) index per
// counted source, bound by the source and the day range, or the whole index when it all counts, and
// never a table row of USAGE (no other index, no scan of the table); or, for whole months, one range
// of the month totals' key per counted source, by week day where the counted hours differ by week day.
TEST_F(UsageReportQueriesTest, TotalsReadOnlyTheCoveringIndexUnderEveryFilter) {
    std::vector<std::string> Statements;
    sqlite3_trace_v2(
        DB->Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* Context, void* Statement, void*) {
            const char* SQL = sqlite3_sql(static_cast<sqlite3_stmt*>(Statement));
            const std::string Text = SQL ? SQL : "";
            if (Text.find("FROM USAGE\r\n") != std::string::npos ||
                Text.find("FROM USAGE_MONTH\r\n") != std::string::npos ||
                Text.find("FROM USAGE_WEEK_MONTH\r\n") != std::string::npos ||
                Text.find("FROM USAGE INDEXED BY") != std::string::npos)
                static_cast<std::vector<std::string>*>(Context)->push_back(SQL);
            return 0;
        },
        &Statements);
    const auto PlanOf = [&](const std::string& SQL) {
        std::string Plan;
        const auto Lock = DB->Guard();
        DB->Prepare("EXPLAIN QUERY PLAN " + SQL);
        while (DB->Step()) Plan += DB->GetText(3) + "\n";
        DB->Finalize();
        return Plan;
    };
    for (const bool Inactive : {true, false}) {
        if (!Inactive) {
            const auto Lock = DB->Guard();
            DB->Exec("UPDATE ADAPTER SET ACTIVE = 1");
        }
        for (const THourStatus Status : {hsOnPeakHour, hsOffPeakHour, hsIgnoreHour}) {
            for (const std::string User : {"", Alice}) {
                for (const std::string Adapter : {"", Lan}) {
                    const std::string Name = std::string(Inactive ? "an inactive source, " : "") + "status " +
                                             std::to_string(Status) + ", user '" + User + "', source '" + Adapter + "'";
                    const std::string ByDay =
                        "SEARCH USAGE USING COVERING INDEX IDX_USAGE_SOURCE_DAY (ADAPTER_ID=? AND DAY>? AND DAY<?)\n";
                    // A span reaching past the last stored day (4/7): the source's entries from the first day on;
                    // holding every stored day with every source counted, the whole index.
                    const std::string AllTime =
                        Inactive || !Adapter.empty()
                            ? "SEARCH USAGE USING COVERING INDEX IDX_USAGE_SOURCE_DAY (ADAPTER_ID=? AND DAY>?)\n"
                            : "SCAN USAGE USING COVERING INDEX IDX_USAGE_SOURCE_DAY\n";
                    // Whole months from the month totals, a source's months one range of their key; only
                    // the off-peak hours (00-08) are alike on every day of the fixture's grid, the others
                    // are read by week day.
                    const std::string Months =
                        "SEARCH USAGE_MONTH USING PRIMARY KEY (ADAPTER_ID=? AND MONTH>? AND MONTH<?)\n";
                    // Saturday's 10:00 is ignored: that hour of the other week days comes from the totals
                    // by week day, one range of their key per source and hour.
                    const std::string WeekMonths =
                        Status == hsOffPeakHour
                            ? ""
                            : "SEARCH USAGE_WEEK_MONTH USING PRIMARY KEY (ADAPTER_ID=? AND HOUR=? AND MONTH>? AND "
                              "MONTH<?)\n";
                    const struct {
                        const char* What;
                        std::function<void()> Run;
                        std::vector<std::string> Reads;  // plan lines, in this order
                        std::string WeekReads = {};      // a second statement's, over the totals by week day
                    } Queries[] = {
                        {"a day",
                         [&] {
                             TUsageTotals T;
                             DB->GetUsageTotals(T, Day(4, 1), Day(4, 1), Status, User, Adapter);
                         },
                         {ByDay}},
                        {"all time",
                         [&] {
                             TUsageTotals T;
                             DB->GetUsageTotals(T, 0, Day(4, 10), Status, User, Adapter);
                         },
                         {Months},
                         WeekMonths},
                        {"months",
                         [&] { DB->GetMonthlyUsage(0, Day(4, 10), Status, User, Adapter); },
                         {Months},
                         WeekMonths},
                        {"per day", [&] { DB->GetDailyUsage(0, Day(4, 10), Status, User, Adapter); }, {AllTime}},
                        {"a week per day",
                         [&] { DB->GetDailyUsage(Day(3, 31), Day(4, 2), Status, User, Adapter); },
                         {ByDay}},
                        {"applications",
                         [&] { DB->GetProcessUsage(Day(4, 1), Day(4, 1), Status, User, Adapter); },
                         {ByDay, "SEARCH PU USING INDEX sqlite_autoindex_PROCESS_USAGE_1 (USAGE_ID=?)"}},
                    };
                    for (const auto& Q : Queries) {
                        SCOPED_TRACE(Name + ", " + Q.What);
                        Statements.clear();
                        Q.Run();
                        ASSERT_EQ(Statements.size(), Q.WeekReads.empty() ? 1u : 2u);
                        if (!Q.WeekReads.empty()) {
                            const std::string WeekPlan = PlanOf(Statements[1]);
                            EXPECT_NE(WeekPlan.find(Q.WeekReads), std::string::npos) << WeekPlan;
                            EXPECT_EQ(WeekPlan.find("SCAN USAGE"), std::string::npos) << WeekPlan;
                        }
                        const std::string Plan = PlanOf(Statements[0]);
                        size_t At = 0;
                        for (const std::string& Line : Q.Reads) {
                            At = Plan.find(Line, At);
                            ASSERT_NE(At, std::string::npos) << Line << " in\n" << Plan;
                        }
                        for (const char* Other : {"IDX_USAGE_UNIQUE", "IDX_USAGE_DAY", "SCAN USAGE\n"})
                            EXPECT_EQ(Plan.find(Other), std::string::npos) << Plan;
                        EXPECT_EQ(Plan.find("TEMP B-TREE"), std::string::npos) << Plan;
                        EXPECT_EQ(Plan.find("HOUR"), std::string::npos) << Plan;  // the grid is a bound mask
                    }
                }
            }
        }
    }
    sqlite3_trace_v2(DB->Handle(), 0, nullptr, nullptr);
}

}  // namespace
}  // namespace kovalix
