// The summary queries of the usage database. Every name is a bound parameter; the current time comes
// from the program clock, never from SQLite's 'now', so tests can move it.
#include <cmath>

#include "base/clock.h"
#include "core/db.h"
#include "core/settings.h"

namespace kovalix {

namespace {

std::string JoinLines(const std::vector<std::string>& Lines) {
    std::string SQL;
    for (const std::string& Line : Lines) SQL += Line + "\r\n";
    return SQL;
}

void AddFilters(std::vector<std::string>& Lines, THourStatus Status, const std::string& User,
                const std::string& Adapter) {
    switch (Status) {
        case hsOnPeakHour:
            Lines.emplace_back("AND STATUS = 'P'");
            break;
        case hsOffPeakHour:
            Lines.emplace_back("AND STATUS = 'N'");
            break;
        default:
            Lines.emplace_back("AND STATUS <> 'I'");
            break;
    }
    if (!User.empty()) Lines.emplace_back("AND USER_NAME = :USER_NAME");
    if (!Adapter.empty()) Lines.emplace_back("AND ADAPTER_NAME = :ADAPTER_NAME");
}

void BindFilters(TSQLiteDB& DB, const std::string& User, const std::string& Adapter) {
    if (!User.empty()) DB.BindTextByName("USER_NAME", User);
    if (!Adapter.empty()) DB.BindTextByName("ADAPTER_NAME", Adapter);
}

const std::vector<std::string> TotalsHead = {
    "SELECT",
    "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,",
    "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,",
    "COALESCE(MIN(DAY), 0) AS DAY_LO,",
    "COALESCE(MAX(DAY), 0) AS DAY_HI",
    "FROM USAGE_WITH_STATUS",
};

// Reads the one row of a totals query into Totals and finalizes.
void ReadTotals(TSQLiteDB& DB, TUsageTotals& Totals) {
    if (DB.Step()) {
        Totals.FirstTime = DB.GetDateByName("DAY_LO");
        Totals.LastTime = DB.GetDateByName("DAY_HI");
        Totals.DataIn = static_cast<uint64_t>(DB.GetInt64ByName("DATA_IN"));
        Totals.DataOut = static_cast<uint64_t>(DB.GetInt64ByName("DATA_OUT"));
    }
    DB.Finalize();
}

}  // namespace

THourStatus TKovalixDB::CurrentHourStatus() {
    const TDateTime Moment = Now();
    const TTimeParts Time = DecodeTime(Moment);
    const int64_t Key = static_cast<int64_t>(std::floor(Moment)) * 24 + Time.Hour;
    if (Key == CachedHour) return static_cast<THourStatus>(CachedStatus);

    const auto Lock = Guard();
    Prepare("SELECT STATUS FROM HOUR WHERE WEEK_DAY = :WEEK_DAY AND HOUR_DAY = :HOUR_DAY");
    TStatementScope Scope(*this);
    BindIntByName("WEEK_DAY", DayOfWeek(Moment) - 1);  // 0 = Sunday, as strftime('%w')
    BindIntByName("HOUR_DAY", Time.Hour);
    const std::string Status = Step() ? GetText(0) : std::string();
    Finalize();
    CachedStatus = Status.rfind('N', 0) == 0 ? hsOffPeakHour : Status.rfind('P', 0) == 0 ? hsOnPeakHour : hsIgnoreHour;
    CachedHour = Key;
    return static_cast<THourStatus>(CachedStatus);
}

void TKovalixDB::GetUsageTotals(TUsageTotals& Totals, TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                                const std::string& User, const std::string& Adapter) {
    Totals = TUsageTotals();
    Totals.RangeStart = FirstDay;
    Totals.RangeEnd = LastDay;
    const auto Lock = Guard();
    // The rows of USAGE_WITH_STATUS, read from USAGE itself: the view joins the hour grid, the
    // adapter and the user for every row, several times the cost of the scan over years of data.
    // A condition that cannot exclude a row is left out, as each costs a look-up per row.
    GetTable("SELECT (SELECT COUNT(*) FROM HOUR WHERE STATUS <> 'I'), (SELECT COUNT(*) FROM ADAPTER WHERE ACTIVE = 0)");
    const bool EveryHourCounts = GetTableCell(2) == "168";
    const bool EveryAdapterCounts = GetTableCell(3) == "0";
    FreeTable();
    const char* HourCondition = Status == hsOnPeakHour    ? "STATUS = 'P'"
                                : Status == hsOffPeakHour ? "STATUS = 'N'"
                                : EveryHourCounts         ? nullptr
                                                          : "STATUS <> 'I'";
    std::vector<std::string> Conditions;
    if (HourCondition)
        Conditions.push_back(std::string("AND CAST(strftime('%w', DAY) AS INTEGER) * 24 + HOUR IN (SELECT WEEK_DAY * 24 "
                                         "+ HOUR_DAY FROM HOUR WHERE ") +
                             HourCondition + ")");
    if (!Adapter.empty())
        Conditions.emplace_back("AND ADAPTER_ID = (SELECT ID FROM ADAPTER WHERE ACTIVE = 1 AND NAME = :ADAPTER_NAME)");
    else if (!EveryAdapterCounts)
        Conditions.emplace_back("AND ADAPTER_ID IN (SELECT ID FROM ADAPTER WHERE ACTIVE = 1)");
    if (!User.empty()) Conditions.emplace_back("AND USER_ID = (SELECT ID FROM USER WHERE NAME = :USER_NAME)");

    std::vector<std::string> Lines;
    if (Conditions.empty()) {
        // Every row of the span counts: the first and last day come from the day index, and over more
        // than a year the sums read the table in its own order, which beats a look-up per row through
        // the index ("+" keeps SQLite off it).
        Lines = {"SELECT",
                 "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,",
                 "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,",
                 "COALESCE((SELECT MIN(DAY) FROM USAGE WHERE DAY BETWEEN :DAY_LO AND :DAY_HI), 0) AS DAY_LO,",
                 "COALESCE((SELECT MAX(DAY) FROM USAGE WHERE DAY BETWEEN :DAY_LO AND :DAY_HI), 0) AS DAY_HI",
                 "FROM USAGE",
                 LastDay - FirstDay > 366 ? "WHERE +DAY BETWEEN :DAY_LO AND :DAY_HI"
                                          : "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI"};
    } else {
        Lines = TotalsHead;
        Lines.back() = "FROM USAGE";
        Lines.emplace_back("WHERE DAY BETWEEN :DAY_LO AND :DAY_HI");
        Lines.insert(Lines.end(), Conditions.begin(), Conditions.end());
    }
    Prepare(JoinLines(Lines));
    TStatementScope Scope(*this);
    BindDateByName("DAY_LO", FirstDay);
    BindDateByName("DAY_HI", LastDay);
    BindFilters(*this, User, Adapter);
    ReadTotals(*this, Totals);
}

void TKovalixDB::GetAllTimeUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                                 const std::string& User, const std::string& Adapter) {
    GetUsageTotals(Totals, 0, std::floor(Now()), Status, User, Adapter);
    Caption = FormatDateTime("ddddd", Totals.FirstTime);
}

void TKovalixDB::GetPeriodUsage(int Kind, TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                                const std::string& User, const std::string& Adapter) {
    // A snapshot, not the fields: report threads ask for periods too.
    TDateTime First = 0, Last = 0;
    Caption.clear();
    Settings().Snapshot()->GetPeriodRange(Kind, Caption, First, Last, 0);
    GetUsageTotals(Totals, First, Last, Status, User, Adapter);
}

void TKovalixDB::GetTodayUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                               const std::string& User, const std::string& Adapter) {
    GetPeriodUsage(0, Totals, Caption, Status, User, Adapter);
}

void TKovalixDB::GetWeekUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                              const std::string& User, const std::string& Adapter) {
    GetPeriodUsage(2, Totals, Caption, Status, User, Adapter);
}

void TKovalixDB::GetMonthUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                               const std::string& User, const std::string& Adapter) {
    GetPeriodUsage(3, Totals, Caption, Status, User, Adapter);
}

void TKovalixDB::GetYearUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                              const std::string& User, const std::string& Adapter) {
    GetPeriodUsage(4, Totals, Caption, Status, User, Adapter);
}

void TKovalixDB::GetRecentUsage(TUsageTotals& Totals, THourStatus Status, const std::string& User,
                                const std::string& Adapter) {
    GetLastHoursUsage(Totals, Settings().Snapshot()->SlidingWindowHours, Status, User, Adapter);
}

void TKovalixDB::GetLastHoursUsage(TUsageTotals& Totals, double Hours, THourStatus Status, const std::string& User,
                                   const std::string& Adapter) {
    Totals = TUsageTotals();
    // Compares fixed-format texts of whole seconds: exact at hour boundaries, where a floating
    // product of julian days is not, and the DAY bounds let SQLite read only those days by the index.
    const TDateTime Present = Now();
    const TDateTime From = Present - Hours / 24.0;
    std::vector<std::string> Lines = TotalsHead;
    Lines.emplace_back("WHERE DAY BETWEEN :FROM_DAY AND :NOW_DAY");
    Lines.emplace_back("AND datetime(DAY, '+' || HOUR || ' hours') BETWEEN :FROM AND :NOW");
    AddFilters(Lines, Status, User, Adapter);

    const auto Lock = Guard();
    Prepare(JoinLines(Lines));
    TStatementScope Scope(*this);
    BindDateByName("FROM_DAY", From);
    BindDateByName("NOW_DAY", Present);
    BindDateTimeByName("FROM", From);
    BindDateTimeByName("NOW", Present);
    BindFilters(*this, User, Adapter);
    ReadTotals(*this, Totals);
}

std::vector<TProcessUsageItem> TKovalixDB::GetProcessUsage(TDateTime FirstDay, TDateTime LastDay,
                                                           THourStatus Status, const std::string& User,
                                                           const std::string& Adapter) {
    std::vector<std::string> Lines = {
        "WITH",
        "LATEST_PROCESS AS (SELECT FILE_DESC, MAX(ID) AS MAX_ID",
        "FROM PROCESS GROUP BY FILE_DESC),",
        "USAGE_SUMMARY AS (SELECT PU.FILE_DESC,",
        "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,",
        "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,",
        "COALESCE(SUM(DATA_IN + DATA_OUT), 0) AS DATA_BOTH,",
        "COALESCE(MIN(DAY), 0) AS DAY_LO,",
        "COALESCE(MAX(DAY), 0) AS DAY_HI",
        "FROM PROCESS_USAGE_WITH_STATUS AS PU",
        "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI",
    };
    AddFilters(Lines, Status, User, Adapter);
    Lines.insert(Lines.end(), {
                                  "GROUP BY FILE_DESC",
                                  "HAVING DATA_BOTH > 0)",
                                  "SELECT P.FILE_NAME, US.FILE_DESC, P.EXCLUDED,",
                                  "US.DATA_IN, US.DATA_OUT, US.DATA_BOTH, US.DAY_LO, US.DAY_HI",
                                  "FROM USAGE_SUMMARY AS US JOIN LATEST_PROCESS AS LP",
                                  "ON LP.FILE_DESC = US.FILE_DESC",
                                  "JOIN PROCESS AS P ON P.ID = LP.MAX_ID",
                                  "ORDER BY US.DATA_BOTH DESC",
                              });

    std::vector<TProcessUsageItem> Result;
    const auto Lock = Guard();
    Prepare(JoinLines(Lines));
    TStatementScope Scope(*this);
    BindDateByName("DAY_LO", FirstDay);
    BindDateByName("DAY_HI", LastDay);
    BindFilters(*this, User, Adapter);
    while (Step()) {
        TProcessUsageItem Item;
        Item.FileName = GetTextByName("FILE_NAME");
        Item.FileDesc = GetTextByName("FILE_DESC");
        Item.DataIn = static_cast<uint64_t>(GetInt64ByName("DATA_IN"));
        Item.DataOut = static_cast<uint64_t>(GetInt64ByName("DATA_OUT"));
        Item.Excluded = GetIntByName("EXCLUDED") != 0;
        Result.push_back(std::move(Item));
    }
    Finalize();
    return Result;
}

}  // namespace kovalix
