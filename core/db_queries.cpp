// The summary queries of the usage database. Every name is a bound parameter; the current time comes
// from the program clock, never from SQLite's 'now', so tests can move it.
//
// A damaged or hand-edited row never stops a summary. Only rows whose DAY is a real yyyy-mm-dd day
// count, so no other text reaches the date parser; an amount that is negative, text, real or NULL
// counts as 0, and a sum stops at 2^63-1 instead of failing. The totals take one pass of one
// aggregate, usagetotals(DAY, DATA_IN, DATA_OUT), which also finds the first and last day: a
// separate day check and four aggregates per row cost a third more over years of rows.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/clock.h"
#include "core/db.h"
#include "core/settings.h"

namespace kovalix {

namespace {

constexpr int DayBytes = 10;

// "yyyy-mm-dd" of a day the date parser accepts (TryEncodeDate's range).
bool IsDayText(const unsigned char* Text, int Bytes) {
    if (!Text || Bytes != DayBytes || Text[4] != '-' || Text[7] != '-') return false;
    const auto Digit = [Text](int Index) { return static_cast<unsigned>(Text[Index]) - '0'; };
    for (const int Index : {0, 1, 2, 3, 5, 6, 8, 9})
        if (Digit(Index) > 9) return false;
    const int Year = static_cast<int>(Digit(0) * 1000 + Digit(1) * 100 + Digit(2) * 10 + Digit(3));
    const int Month = static_cast<int>(Digit(5) * 10 + Digit(6));
    const int Day = static_cast<int>(Digit(8) * 10 + Digit(9));
    return Year >= 1 && Month >= 1 && Month <= 12 && Day >= 1 && Day <= DaysInMonth(Year, Month);
}

bool IsDay(sqlite3_value* Value) {
    if (sqlite3_value_type(Value) != SQLITE_TEXT) return false;
    const unsigned char* Text = sqlite3_value_text(Value);
    return IsDayText(Text, sqlite3_value_bytes(Value));
}

// Adds a stored amount: only a positive integer counts, and the sum stops at the largest value.
void AddAmount(sqlite3_int64& Sum, sqlite3_value* Value) {
    if (sqlite3_value_type(Value) != SQLITE_INTEGER) return;
    const sqlite3_int64 Amount = sqlite3_value_int64(Value);
    constexpr sqlite3_int64 Largest = std::numeric_limits<sqlite3_int64>::max();
    if (Amount > 0) Sum = Sum > Largest - Amount ? Largest : Sum + Amount;
}

void IsDayFunction(sqlite3_context* Context, int, sqlite3_value** Args) {
    sqlite3_result_int(Context, IsDay(Args[0]) ? 1 : 0);
}

void ByteSumStep(sqlite3_context* Context, int, sqlite3_value** Args) {
    auto* Sum = static_cast<sqlite3_int64*>(sqlite3_aggregate_context(Context, sizeof(sqlite3_int64)));
    if (!Sum) {
        sqlite3_result_error_nomem(Context);
        return;
    }
    AddAmount(*Sum, Args[0]);
}

void ByteSumFinal(sqlite3_context* Context) {
    const auto* Sum = static_cast<sqlite3_int64*>(sqlite3_aggregate_context(Context, 0));
    sqlite3_result_int64(Context, Sum ? *Sum : 0);
}

// Zeroed by SQLite when made.
struct TUsageTotalsState {
    sqlite3_int64 In, Out;
    char First[DayBytes], Last[DayBytes];
    bool Found;
    // The last day text checked and its verdict: rows come mostly in day order, so the check runs
    // about once per day rather than once per row.
    char Checked[DayBytes];
    bool CheckedAny, CheckedValid;
};

void UsageTotalsStep(sqlite3_context* Context, int, sqlite3_value** Args) {
    if (sqlite3_value_type(Args[0]) != SQLITE_TEXT) return;
    const unsigned char* Day = sqlite3_value_text(Args[0]);
    if (!Day || sqlite3_value_bytes(Args[0]) != DayBytes) return;
    auto* State = static_cast<TUsageTotalsState*>(sqlite3_aggregate_context(Context, sizeof(TUsageTotalsState)));
    if (!State) {
        sqlite3_result_error_nomem(Context);
        return;
    }
    if (!State->CheckedAny || std::memcmp(Day, State->Checked, DayBytes) != 0) {
        std::memcpy(State->Checked, Day, DayBytes);
        State->CheckedAny = true;
        State->CheckedValid = IsDayText(Day, DayBytes);
        if (State->CheckedValid) {
            if (!State->Found || std::memcmp(Day, State->First, DayBytes) < 0) std::memcpy(State->First, Day, DayBytes);
            if (!State->Found || std::memcmp(Day, State->Last, DayBytes) > 0) std::memcpy(State->Last, Day, DayBytes);
            State->Found = true;
        }
    }
    if (!State->CheckedValid) return;
    AddAmount(State->In, Args[1]);
    AddAmount(State->Out, Args[2]);
}

// "<in> <out>", then " <first day> <last day>" when some row counted.
void UsageTotalsFinal(sqlite3_context* Context) {
    const auto* State = static_cast<TUsageTotalsState*>(sqlite3_aggregate_context(Context, 0));
    std::string Text = State ? std::to_string(State->In) + " " + std::to_string(State->Out) : "0 0";
    if (State && State->Found)
        Text.append(" ").append(State->First, DayBytes).append(" ").append(State->Last, DayBytes);
    sqlite3_result_text(Context, Text.data(), static_cast<int>(Text.size()), SQLITE_TRANSIENT);
}

const std::vector<std::string> TotalsHead = {
    "SELECT usagetotals(DAY, DATA_IN, DATA_OUT)",
    "FROM USAGE_WITH_STATUS",
};

// Reads the one row of a totals query (usagetotals' text) into Totals and finalizes.
void ReadTotals(TSQLiteDB& DB, TUsageTotals& Totals) {
    if (DB.Step()) {
        const std::string Text = DB.GetText(0);
        const char* const End = Text.data() + Text.size();
        const char* Next = std::from_chars(Text.data(), End, Totals.DataIn).ptr;
        Next = std::from_chars(std::min(Next + 1, End), End, Totals.DataOut).ptr;
        if (End - Next == 2 * (1 + DayBytes)) {  // " <first day> <last day>"
            Totals.FirstTime = TSQLiteDB::SQLToDateTime(std::string(Next + 1, DayBytes));
            Totals.LastTime = TSQLiteDB::SQLToDateTime(std::string(Next + 2 + DayBytes, DayBytes));
        }
    }
    DB.Finalize();
}

}  // namespace

std::string JoinStatementLines(const std::vector<std::string>& Lines) {
    std::string SQL;
    for (const std::string& Line : Lines) SQL += Line + "\r\n";
    return SQL;
}

void AddUsageFilterLines(std::vector<std::string>& Lines, THourStatus Status, const std::string& User,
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

void BindUsageFilters(TSQLiteDB& DB, const std::string& User, const std::string& Adapter) {
    if (!User.empty()) DB.BindTextByName("USER_NAME", User);
    if (!Adapter.empty()) DB.BindTextByName("ADAPTER_NAME", Adapter);
}

void TKovalixDB::RegisterSummaryFunctions(sqlite3* Connection) {
    const int Flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function(Connection, "isday", 1, Flags, nullptr, &IsDayFunction, nullptr, nullptr);
    sqlite3_create_function(Connection, "bytesum", 1, Flags, nullptr, nullptr, &ByteSumStep, &ByteSumFinal);
    sqlite3_create_function(Connection, "usagetotals", 3, Flags, nullptr, nullptr, &UsageTotalsStep,
                            &UsageTotalsFinal);
}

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

    std::vector<std::string> Lines = TotalsHead;
    Lines.back() = "FROM USAGE";
    // When every row of a span of more than a year counts, reading the table in its own order beats a
    // look-up per row through the index ("+" keeps SQLite off it).
    Lines.emplace_back(Conditions.empty() && LastDay - FirstDay > 366 ? "WHERE +DAY BETWEEN :DAY_LO AND :DAY_HI"
                                                                      : "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI");
    Lines.insert(Lines.end(), Conditions.begin(), Conditions.end());
    Prepare(JoinStatementLines(Lines));
    TStatementScope Scope(*this);
    BindDateByName("DAY_LO", FirstDay);
    BindDateByName("DAY_HI", LastDay);
    BindUsageFilters(*this, User, Adapter);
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
    AddUsageFilterLines(Lines, Status, User, Adapter);

    const auto Lock = Guard();
    Prepare(JoinStatementLines(Lines));
    TStatementScope Scope(*this);
    BindDateByName("FROM_DAY", From);
    BindDateByName("NOW_DAY", Present);
    BindDateTimeByName("FROM", From);
    BindDateTimeByName("NOW", Present);
    BindUsageFilters(*this, User, Adapter);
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
        "bytesum(DATA_IN) AS DATA_IN,",
        "bytesum(DATA_OUT) AS DATA_OUT,",
        // Two saturated sums may overflow their addition, which SQLite then gives as a real: fine
        // for ordering and the test against 0, and never read as a number.
        "bytesum(DATA_IN) + bytesum(DATA_OUT) AS DATA_BOTH,",
        "COALESCE(MIN(DAY), 0) AS DAY_LO,",
        "COALESCE(MAX(DAY), 0) AS DAY_HI",
        "FROM PROCESS_USAGE_WITH_STATUS AS PU",
        "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI",
        "AND isday(DAY)",
    };
    AddUsageFilterLines(Lines, Status, User, Adapter);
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
    Prepare(JoinStatementLines(Lines));
    TStatementScope Scope(*this);
    BindDateByName("DAY_LO", FirstDay);
    BindDateByName("DAY_HI", LastDay);
    BindUsageFilters(*this, User, Adapter);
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
