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
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string_view>
#include <tuple>
#include <unordered_map>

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

// Where every sum of amounts stops: SQLite's largest integer, so a sum read back is never negative.
constexpr sqlite3_int64 LargestSum = std::numeric_limits<sqlite3_int64>::max();

// Sum += Amount, both within 0..LargestSum, stopping at LargestSum.
template <typename T>
void AddSaturated(T& Sum, T Amount) {
    Sum = Sum > static_cast<T>(LargestSum) - Amount ? static_cast<T>(LargestSum) : Sum + Amount;
}

// Adds a stored amount: only a positive integer counts.
void AddAmount(sqlite3_int64& Sum, sqlite3_value* Value) {
    if (sqlite3_value_type(Value) != SQLITE_INTEGER) return;
    const sqlite3_int64 Amount = sqlite3_value_int64(Value);
    if (Amount > 0) AddSaturated(Sum, Amount);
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

// The hour grid as a filter: one byte per hour of the week (week day 0 = Sunday, as strftime('%w')),
// 1 where the hour counts. Bound once per statement as a BLOB.
constexpr int HourMaskBytes = 7 * 24;

// Days since 1899-12-30 of a valid day text, then its week day, 0 = Sunday.
int WeekDayOf(const unsigned char* Day) {
    const auto Number = [Day](int From, int Count) {
        int Value = 0;
        for (int Index = From; Index < From + Count; ++Index) Value = Value * 10 + (Day[Index] - '0');
        return Value;
    };
    return DayOfWeek(EncodeDate(Number(0, 4), Number(5, 2), Number(8, 2))) - 1;
}

// The last day text checked and its verdict: rows come mostly in day order, so the check (and the
// week day for the hour mask) runs about once per day rather than once per row. Zeroed: nothing checked.
struct TDayCheck {
    char Checked[DayBytes];
    bool CheckedAny, CheckedValid;
    const unsigned char* DayHourMask;  // the mask's 24 bytes of the checked day's week day
};

// The arguments (DAY, DATA_IN, DATA_OUT[, HOUR, HOUR_MASK]) of the usage aggregates: a row counts
// only when its day is a real day and its hour of the week is marked in the mask (NULL: all are).
// The mask replaces a join with the hour grid or a date test per row. Returns the row's day text when
// it counts, else nullptr; NewDay := the day differs from the one checked before. A malformed hour
// mask sets the error.
const unsigned char* CountedDay(sqlite3_context* Context, TDayCheck& Check, int Count, sqlite3_value** Args,
                                bool& NewDay) {
    NewDay = false;
    const bool Masked = Count == 5;
    if (sqlite3_value_type(Args[0]) != SQLITE_TEXT) return nullptr;
    const unsigned char* Day = sqlite3_value_text(Args[0]);
    if (!Day || sqlite3_value_bytes(Args[0]) != DayBytes) return nullptr;
    if (!Check.CheckedAny || std::memcmp(Day, Check.Checked, DayBytes) != 0) {
        NewDay = true;
        std::memcpy(Check.Checked, Day, DayBytes);
        Check.CheckedAny = true;
        Check.CheckedValid = IsDayText(Day, DayBytes);
        Check.DayHourMask = nullptr;
        if (Check.CheckedValid && Masked && sqlite3_value_type(Args[4]) != SQLITE_NULL) {
            if (sqlite3_value_type(Args[4]) != SQLITE_BLOB || sqlite3_value_bytes(Args[4]) != HourMaskBytes) {
                Check.CheckedValid = false;
                sqlite3_result_error(Context, "usage aggregate: the hour mask must be a 168-byte blob", -1);
                return nullptr;
            }
            const auto* Mask = static_cast<const unsigned char*>(sqlite3_value_blob(Args[4]));
            Check.DayHourMask = Mask + WeekDayOf(Day) * 24;
        }
    }
    if (!Check.CheckedValid) return nullptr;
    if (Check.DayHourMask) {
        if (sqlite3_value_type(Args[3]) != SQLITE_INTEGER) return nullptr;
        const sqlite3_int64 Hour = sqlite3_value_int64(Args[3]);
        if (Hour < 0 || Hour > 23 || !Check.DayHourMask[Hour]) return nullptr;
    }
    return Day;
}

// Zeroed by SQLite when made.
struct TUsageTotalsState {
    sqlite3_int64 In, Out;
    char First[DayBytes], Last[DayBytes];
    bool Found;
    TDayCheck Check;
    bool CheckedCounted;  // a row of the checked day has counted: it is within First..Last
};

// usagetotals(DAY, DATA_IN, DATA_OUT[, HOUR, HOUR_MASK]): the sums of the counted rows and their
// first and last day.
void UsageTotalsStep(sqlite3_context* Context, int Count, sqlite3_value** Args) {
    auto* State = static_cast<TUsageTotalsState*>(sqlite3_aggregate_context(Context, sizeof(TUsageTotalsState)));
    if (!State) {
        sqlite3_result_error_nomem(Context);
        return;
    }
    bool NewDay = false;
    const unsigned char* Day = CountedDay(Context, State->Check, Count, Args, NewDay);
    if (NewDay) State->CheckedCounted = false;
    if (!Day) return;
    if (!State->CheckedCounted) {
        State->CheckedCounted = true;
        if (!State->Found || std::memcmp(Day, State->First, DayBytes) < 0) std::memcpy(State->First, Day, DayBytes);
        if (!State->Found || std::memcmp(Day, State->Last, DayBytes) > 0) std::memcpy(State->Last, Day, DayBytes);
        State->Found = true;
    }
    AddAmount(State->In, Args[1]);
    AddAmount(State->Out, Args[2]);
}

// One day's sums in usagedays' result.
struct TDaySums {
    char Day[DayBytes];
    sqlite3_int64 In, Out;
};

struct TUsageDaysState {
    TDayCheck Check{};
    std::vector<TDaySums> Days;
    bool Sorted = true;
    bool CheckedLast = false;  // Days.back() is the checked day: its rows add up with no comparison
};

// hourmask(WEEK_DAY, HOUR_DAY, STATUS, WANTED) over the hour grid: the hours of the week whose STATUS
// (its bytes, NULL as "") is WANTED, or for a NULL WANTED is not "I", as HourMaskBytes bytes, 1 where
// the hour counts (cells outside the week left out); NULL when every hour counts. One step instead of
// a result row per cell.
struct THourMaskState {
    unsigned char Mask[HourMaskBytes];
    int Counted;
};

void HourMaskStep(sqlite3_context* Context, int, sqlite3_value** Args) {
    auto* State = static_cast<THourMaskState*>(sqlite3_aggregate_context(Context, sizeof(THourMaskState)));
    if (!State) return sqlite3_result_error_nomem(Context);
    const int WeekDay = sqlite3_value_int(Args[0]), Hour = sqlite3_value_int(Args[1]);
    if (WeekDay < 0 || WeekDay >= 7 || Hour < 0 || Hour >= 24 || State->Mask[WeekDay * 24 + Hour]) return;
    const auto* Status = static_cast<const char*>(sqlite3_value_blob(Args[2]));
    const std::string_view Text(Status ? Status : "", Status ? static_cast<size_t>(sqlite3_value_bytes(Args[2])) : 0);
    const auto* Wanted = reinterpret_cast<const char*>(sqlite3_value_text(Args[3]));
    if (Wanted ? Text != Wanted : Text == "I") return;
    State->Mask[WeekDay * 24 + Hour] = 1;
    ++State->Counted;
}

void HourMaskFinal(sqlite3_context* Context) {
    const auto* State = static_cast<THourMaskState*>(sqlite3_aggregate_context(Context, 0));
    if (!State) return sqlite3_result_zeroblob(Context, HourMaskBytes);  // no cell: no hour counts
    if (State->Counted == HourMaskBytes) return sqlite3_result_null(Context);
    sqlite3_result_blob(Context, State->Mask, HourMaskBytes, SQLITE_TRANSIENT);
}

// usagedays(DAY, DATA_IN, DATA_OUT[, HOUR, HOUR_MASK]): the sums of the counted rows per day as a
// BLOB of TDaySums in day order. One aggregate over rows in any order, with no GROUP BY step per row
// and no result row per day. Rows come in runs of day order (one per source): a day is appended when
// it changes, and the days of later runs are merged at the end.
void UsageDaysStep(sqlite3_context* Context, int Count, sqlite3_value** Args) {
    // The context holds a pointer to the state, which the final call frees: SQLite always makes that
    // call once a step ran, also when the statement is reset or fails.
    auto** State = static_cast<TUsageDaysState**>(sqlite3_aggregate_context(Context, sizeof(TUsageDaysState*)));
    if (!State) {
        sqlite3_result_error_nomem(Context);
        return;
    }
    try {
        if (!*State) *State = new TUsageDaysState();
        TUsageDaysState& S = **State;
        bool NewDay = false;
        const unsigned char* Day = CountedDay(Context, S.Check, Count, Args, NewDay);
        if (NewDay) S.CheckedLast = false;
        if (!Day) return;
        if (!S.CheckedLast && (S.Days.empty() || std::memcmp(S.Days.back().Day, Day, DayBytes) != 0)) {
            if (!S.Days.empty() && std::memcmp(Day, S.Days.back().Day, DayBytes) < 0) S.Sorted = false;
            S.Days.push_back({});
            std::memcpy(S.Days.back().Day, Day, DayBytes);
        }
        S.CheckedLast = true;
        AddAmount(S.Days.back().In, Args[1]);
        AddAmount(S.Days.back().Out, Args[2]);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(Context);
    }
}

void UsageDaysFinal(sqlite3_context* Context) {
    auto** State = static_cast<TUsageDaysState**>(sqlite3_aggregate_context(Context, 0));
    const std::unique_ptr<TUsageDaysState> Owned(State ? *State : nullptr);
    if (!Owned || Owned->Days.empty()) return sqlite3_result_null(Context);
    std::vector<TDaySums>& Days = Owned->Days;
    if (!Owned->Sorted) {
        std::stable_sort(Days.begin(), Days.end(),
                         [](const TDaySums& A, const TDaySums& B) { return std::memcmp(A.Day, B.Day, DayBytes) < 0; });
        size_t Kept = 0;
        for (size_t Index = 1; Index < Days.size(); ++Index) {
            if (std::memcmp(Days[Kept].Day, Days[Index].Day, DayBytes) == 0) {
                AddSaturated(Days[Kept].In, Days[Index].In);
                AddSaturated(Days[Kept].Out, Days[Index].Out);
            } else {
                Days[++Kept] = Days[Index];
            }
        }
        Days.resize(Kept + 1);
    }
    sqlite3_result_blob(Context, Days.data(), static_cast<int>(Days.size() * sizeof(TDaySums)), SQLITE_TRANSIENT);
}

// "<in> <out>", then " <first day> <last day>" when some row counted.
void UsageTotalsFinal(sqlite3_context* Context) {
    const auto* State = static_cast<TUsageTotalsState*>(sqlite3_aggregate_context(Context, 0));
    std::string Text = State ? std::to_string(State->In) + " " + std::to_string(State->Out) : "0 0";
    if (State && State->Found)
        Text.append(" ").append(State->First, DayBytes).append(" ").append(State->Last, DayBytes);
    sqlite3_result_text(Context, Text.data(), static_cast<int>(Text.size()), SQLITE_TRANSIENT);
}

// usagerowcounts(DAY, HOUR, HOUR_MASK): 1 when the row's day is a real day and its hour of the week
// is marked in the mask (NULL: all are), as usagetotals tests them, for statements that join more
// rows to each counted USAGE row.
void UsageRowCountsFunction(sqlite3_context* Context, int, sqlite3_value** Args) {
    bool Counts = IsDay(Args[0]);
    if (Counts && sqlite3_value_type(Args[2]) != SQLITE_NULL) {
        if (sqlite3_value_type(Args[2]) != SQLITE_BLOB || sqlite3_value_bytes(Args[2]) != HourMaskBytes) {
            sqlite3_result_error(Context, "usagerowcounts: the hour mask must be a 168-byte blob", -1);
            return;
        }
        const sqlite3_int64 Hour = sqlite3_value_type(Args[1]) == SQLITE_INTEGER ? sqlite3_value_int64(Args[1]) : -1;
        const auto* Mask = static_cast<const unsigned char*>(sqlite3_value_blob(Args[2]));
        Counts = Hour >= 0 && Hour <= 23 && Mask[WeekDayOf(sqlite3_value_text(Args[0])) * 24 + Hour] != 0;
    }
    sqlite3_result_int(Context, Counts ? 1 : 0);
}

// processtotals(PROCESS_ID, DATA_IN, DATA_OUT): the sums per process as a BLOB of int64 triples (id,
// in, out), in no order. One aggregate over the joined rows instead of GROUP BY, which would sort
// every PROCESS_USAGE row of the span.
struct TProcessSums {
    sqlite3_int64 In = 0, Out = 0;
};
using TProcessSumMap = std::unordered_map<sqlite3_int64, TProcessSums>;

void ProcessTotalsStep(sqlite3_context* Context, int, sqlite3_value** Args) {
    // The context holds a pointer to the map, which the final call frees: SQLite always makes that call
    // once a step ran, also when the statement is reset or fails.
    auto** Sums = static_cast<TProcessSumMap**>(sqlite3_aggregate_context(Context, sizeof(TProcessSumMap*)));
    if (!Sums) {
        sqlite3_result_error_nomem(Context);
        return;
    }
    if (sqlite3_value_type(Args[0]) != SQLITE_INTEGER) return;
    try {
        if (!*Sums) *Sums = new TProcessSumMap();
        TProcessSums& Sum = (**Sums)[sqlite3_value_int64(Args[0])];
        AddAmount(Sum.In, Args[1]);
        AddAmount(Sum.Out, Args[2]);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(Context);
    }
}

void ProcessTotalsFinal(sqlite3_context* Context) {
    auto** Sums = static_cast<TProcessSumMap**>(sqlite3_aggregate_context(Context, 0));
    const std::unique_ptr<TProcessSumMap> Owned(Sums ? *Sums : nullptr);
    std::vector<sqlite3_int64> Values;
    if (Owned) {
        Values.reserve(Owned->size() * 3);
        for (const auto& [Id, Sum] : *Owned) Values.insert(Values.end(), {Id, Sum.In, Sum.Out});
    }
    sqlite3_result_blob(Context, Values.data(), static_cast<int>(Values.size() * sizeof(sqlite3_int64)),
                        SQLITE_TRANSIENT);
}

const std::vector<std::string> TotalsHead = {
    "SELECT usagetotals(DAY, DATA_IN, DATA_OUT)",
    "FROM USAGE_WITH_STATUS",
};

// usagetotals' text into Totals' amounts and first and last day.
void ParseTotals(const std::string& Text, TUsageTotals& Totals) {
    const char* const End = Text.data() + Text.size();
    const char* Next = std::from_chars(Text.data(), End, Totals.DataIn).ptr;
    Next = std::from_chars(std::min(Next + 1, End), End, Totals.DataOut).ptr;
    if (End - Next == 2 * (1 + DayBytes)) {  // " <first day> <last day>"
        Totals.FirstTime = TSQLiteDB::SQLToDateTime(std::string(Next + 1, DayBytes));
        Totals.LastTime = TSQLiteDB::SQLToDateTime(std::string(Next + 2 + DayBytes, DayBytes));
    }
}

// Reads the one row of a totals query (usagetotals' text) into Totals and finalizes.
void ReadTotals(TSQLiteDB& DB, TUsageTotals& Totals) {
    if (DB.Step()) ParseTotals(DB.GetText(0), Totals);
    DB.Finalize();
}

// How a totals query reads USAGE itself rather than USAGE_WITH_STATUS, whose joins with the hour grid,
// the adapter and the user cost several times the scan over years of rows.
//
// Every read goes through IDX_USAGE_SOURCE_DAY (ADAPTER_ID, DAY, USER_ID, HOUR, DATA_IN, DATA_OUT),
// which holds all the columns read: the source term is always an equality or an IN list on its first
// column and the day range bounds its second, so each counted source's span is one range of entries,
// an inactive source's rows are never read, and no table row is read for the amounts. Trap: the user
// term must stay unusable by any index (the unary "+"), or the planner takes the unique index
// (ADAPTER_ID, USER_ID, DAY, HOUR), whose entries lack the amounts; the user is tested on the entry.
// When every source counts and the span holds every stored day, the whole index is read in its own
// order with no term at all; it is named (INDEXED BY) as the planner would scan the table, which has
// as many columns and costs more per row.
// The hour grid is folded into the aggregate as a mask, so an hour filter costs no per-row date
// function or sub-query.
struct TUsageScan {
    std::vector<std::string> Conditions;  // the WHERE clause's lines
    std::string HourMask;                 // HourMaskBytes bytes; empty when every hour counts
    std::string From = "FROM USAGE";

    // The statement of usagetotals or usagedays over USAGE alone, with the arguments the mask needs.
    std::string Select(const std::string& Aggregate) const {
        std::vector<std::string> Lines = {
            "SELECT " + Aggregate +
                (HourMask.empty() ? "(DAY, DATA_IN, DATA_OUT)" : "(DAY, DATA_IN, DATA_OUT, HOUR, :HOUR_MASK)"),
            From};
        Lines.insert(Lines.end(), Conditions.begin(), Conditions.end());
        return JoinStatementLines(Lines);
    }
    void Bind(TSQLiteDB& DB, TDateTime FirstDay, TDateTime LastDay, const std::string& User,
              const std::string& Adapter) const {
        for (const auto& [Name, Day] : {std::pair{"DAY_LO", FirstDay}, std::pair{"DAY_HI", LastDay}})
            if (const int Index = DB.ParamIndex(Name); Index > 0) DB.BindDate(Index, Day);
        if (const int Index = DB.ParamIndex("HOUR_MASK"); Index > 0)
            HourMask.empty() ? DB.BindNullByName("HOUR_MASK") : DB.BindTextAsBlob(Index, HourMask);
        BindUsageFilters(DB, User, Adapter);
    }
};

// Lock held. The hour grid as the aggregates' mask for a status filter: HourMaskBytes bytes, 1 where
// the hour of the week counts; empty when every hour does.
std::string ReadHourMask(TSQLiteDB& DB, THourStatus Status) {
    DB.Prepare("SELECT hourmask(WEEK_DAY, HOUR_DAY, STATUS, :WANTED) FROM HOUR");
    TStatementScope Scope(DB);
    if (Status == hsOnPeakHour || Status == hsOffPeakHour)
        DB.BindTextByName("WANTED", Status == hsOnPeakHour ? "P" : "N");
    const std::string HourMask = DB.Step() ? DB.GetText(0) : std::string();
    DB.Finalize();
    return HourMask;
}

// Lock held. The least ("ASC") or the greatest ("DESC") DAY, through the day index; empty unless a
// real day text (a row of another type sorts before or after every text, so it could lie on either
// side of a span).
std::string StoredDay(TSQLiteDB& DB, const char* Order) {
    DB.Prepare(std::string("SELECT DAY, typeof(DAY) FROM USAGE ORDER BY DAY ") + Order + " LIMIT 1");
    TStatementScope Scope(DB);
    std::string Day = DB.Step() && DB.GetText(1) == "text" ? DB.GetText(0) : std::string();
    DB.Finalize();
    return IsDayText(reinterpret_cast<const unsigned char*>(Day.data()), static_cast<int>(Day.size())) ? Day
                                                                                                       : std::string();
}

// Lock held. The caller's aggregate takes the rows in any order (one day-ordered run per source).
// ApplicationsOnly: only the applications source's rows (KIND 3) count.
TUsageScan PlanUsageScan(TSQLiteDB& DB, TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                         const std::string& User, const std::string& Adapter, bool ApplicationsOnly = false) {
    TUsageScan Scan;
    Scan.HourMask = ReadHourMask(DB, Status);
    const std::string LastStored = StoredDay(DB, "DESC");
    // No row after the span: the range of a source ends at its last entry, found by comparing
    // ADAPTER_ID alone rather than the day text per entry.
    // No row lies after the span: only its first day bounds the range.
    const bool Unbounded = !LastStored.empty() && LastStored <= TSQLiteDB::DateToSQL(LastDay, false);
    bool EverySourceCounts = Adapter.empty();
    if (EverySourceCounts) {
        DB.Prepare(std::string("SELECT COUNT(*) FROM ADAPTER WHERE NOT (ACTIVE = 1") +
                   (ApplicationsOnly ? " AND KIND = 3)" : ")"));
        TStatementScope Scope(DB);
        EverySourceCounts = DB.Step() && DB.GetInt64(0) == 0;
        DB.Finalize();
    }
    if (EverySourceCounts && Unbounded) {
        const std::string FirstStored = StoredDay(DB, "ASC");
        // Every row is within the span and every source counts: the whole index in its own order, with
        // no term to test per entry (an IN list of every source costs a key comparison per entry).
        if (!FirstStored.empty() && FirstStored >= TSQLiteDB::DateToSQL(FirstDay, false)) {
            Scan.From = "FROM USAGE INDEXED BY IDX_USAGE_SOURCE_DAY";
            Scan.Conditions.emplace_back("WHERE 1");
        }
    }
    if (Scan.Conditions.empty()) {
        // A source filter already asks for an active source (of the applications).
        const std::string Sources =
            std::string("(SELECT ID FROM ADAPTER WHERE ACTIVE = 1") + (ApplicationsOnly ? " AND KIND = 3" : "");
        Scan.Conditions.push_back(Adapter.empty() ? "WHERE ADAPTER_ID IN " + Sources + ")"
                                                  : "WHERE ADAPTER_ID = " + Sources + " AND NAME = :ADAPTER_NAME)");
        Scan.Conditions.emplace_back(Unbounded ? "AND DAY >= :DAY_LO" : "AND DAY BETWEEN :DAY_LO AND :DAY_HI");
    }
    if (!User.empty()) Scan.Conditions.emplace_back("AND +USER_ID = (SELECT ID FROM USER WHERE NAME = :USER_NAME)");
    return Scan;
}

// Lock held. Totals over USAGE alone (the covering index).
void ScanTotals(TSQLiteDB& DB, TUsageTotals& Totals, TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                const std::string& User, const std::string& Adapter) {
    const TUsageScan Scan = PlanUsageScan(DB, FirstDay, LastDay, Status, User, Adapter);
    DB.Prepare(Scan.Select("usagetotals"));
    TStatementScope Scope(DB);
    Scan.Bind(DB, FirstDay, LastDay, User, Adapter);
    ReadTotals(DB, Totals);
}

std::string MonthText(int Year, int Month) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%04d-%02d", Year, Month);
    return Text;
}

// Which part of a span USAGE_MONTH gives: every calendar month of the span that holds all of its
// stored rows within the span (a whole month, or one cut where no stored row lies beyond the cut).
// At most the first and the last month, cut, are read from USAGE. The hours the filter counts on
// every week day come from the totals by hour (USAGE_MONTH); those it counts on some week days only,
// from the totals by week day and hour (USAGE_WEEK_MONTH). Not usable when no month of the span can be
// taken: then the whole span is read from USAGE.
struct TMonthPlan {
    bool Usable = false;
    std::string MonthLo, MonthHi;  // "yyyy-mm", both included
    // Read from USAGE_MONTH when true; HourLine the counted hours, empty when every hour counts.
    bool ByHour = true;
    std::string HourLine;
    // Read from USAGE_WEEK_MONTH when not empty: the hours' ranges of its key and the pairs counted.
    std::string WeekHourLine;
    // Cut months read from USAGE; Last < First: none.
    TDateTime HeadFirst = 0, HeadLast = -1, TailFirst = 0, TailLast = -1;
};

// Lock held.
TMonthPlan PlanMonthScan(TSQLiteDB& DB, TDateTime FirstDay, TDateTime LastDay, THourStatus Status) {
    TMonthPlan Plan;
    const TDateTime First = std::floor(FirstDay), Last = std::floor(LastDay);
    if (Last < First || First < 0) return Plan;
    const std::string Mask = ReadHourMask(DB, Status);
    if (!Mask.empty()) {
        std::string Daily, SomeDays, Pairs;
        for (int Hour = 0; Hour < 24; ++Hour) {
            bool Every = true, Any = false;
            for (int WeekDay = 0; WeekDay < 7; ++WeekDay) {
                Every &= Mask[WeekDay * 24 + Hour] != 0;
                Any |= Mask[WeekDay * 24 + Hour] != 0;
            }
            if (Every) {
                Daily += (Daily.empty() ? "" : ", ") + std::to_string(Hour);
            } else if (Any) {
                SomeDays += (SomeDays.empty() ? "" : ", ") + std::to_string(Hour);
                for (int WeekDay = 0; WeekDay < 7; ++WeekDay)
                    if (Mask[WeekDay * 24 + Hour])
                        Pairs += (Pairs.empty() ? "" : ", ") + std::to_string(WeekDay * 24 + Hour);
            }
        }
        Plan.ByHour = !Daily.empty();
        if (Plan.ByHour) Plan.HourLine = "AND HOUR IN (" + Daily + ")";
        if (!SomeDays.empty())
            Plan.WeekHourLine = "AND HOUR IN (" + SomeDays + ") AND WEEK_DAY * 24 + HOUR IN (" + Pairs + ")";
    }
    const TDateParts A = DecodeDate(First), B = DecodeDate(Last);
    const TDateTime HeadMonthEnd = EncodeDate(A.Year, A.Month, DaysInMonth(A.Year, A.Month));
    const TDateTime TailMonthStart = EncodeDate(B.Year, B.Month, 1);
    // An unknown least or greatest day (not a day text) may lie on either side: the cut month is read.
    const std::string FirstStored = StoredDay(DB, "ASC"), LastStored = StoredDay(DB, "DESC");
    const bool HeadCut = A.Day != 1 && (FirstStored.empty() || FirstStored < TSQLiteDB::DateToSQL(First, false));
    const bool TailCut = Last != EncodeDate(B.Year, B.Month, DaysInMonth(B.Year, B.Month)) &&
                         (LastStored.empty() || LastStored > TSQLiteDB::DateToSQL(Last, false));
    const int LoIndex = A.Year * 12 + A.Month - 1 + (HeadCut ? 1 : 0);
    const int HiIndex = B.Year * 12 + B.Month - 1 - (TailCut ? 1 : 0);
    if (LoIndex > HiIndex) return Plan;
    Plan.Usable = true;
    Plan.MonthLo = MonthText(LoIndex / 12, LoIndex % 12 + 1);
    Plan.MonthHi = MonthText(HiIndex / 12, HiIndex % 12 + 1);
    if (HeadCut) {
        Plan.HeadFirst = First;
        Plan.HeadLast = HeadMonthEnd;
    }
    if (TailCut) {
        Plan.TailFirst = TailMonthStart;
        Plan.TailLast = Last;
    }
    return Plan;
}

// One month's sums and its first and last counted day (0: none).
struct TMonthSums {
    uint64_t In = 0, Out = 0;
    TDateTime First = 0, Last = 0;

    void Add(uint64_t DataIn, uint64_t DataOut, TDateTime FirstDay, TDateTime LastDay) {
        AddSaturated(In, DataIn);
        AddSaturated(Out, DataOut);
        if (First == 0 || FirstDay < First) First = FirstDay;
        if (LastDay > Last) Last = LastDay;
    }
};
// Keyed by the month's first day.
using TMonthMap = std::map<TDateTime, TMonthSums>;

TDateTime MonthStartOf(TDateTime Day) {
    const TDateParts Parts = DecodeDate(Day);
    return EncodeDate(Parts.Year, Parts.Month, 1);
}

// Lock held. The rows of the month totals that the plan's months and the filters count, added to
// Months: one result row per source and month (from USAGE_MONTH in its key's order, as a source's
// months are one range of it). A month's sum that went past 2^63-1 was stored as a real; CAST stops
// it at 2^63-1.
void ReadMonthTable(TSQLiteDB& DB, const TMonthPlan& Plan, const std::string& User, const std::string& Adapter,
                    TMonthMap& Months) {
    const auto Read = [&](const char* Table, const std::string& HourLine) {
        std::vector<std::string> Lines = {
            "SELECT MIN(FIRST_DAY), MAX(LAST_DAY), bytesum(CAST(DATA_IN AS INTEGER)), "
            "bytesum(CAST(DATA_OUT AS INTEGER))",
            std::string("FROM ") + Table,
            Adapter.empty() ? "WHERE ADAPTER_ID IN (SELECT ID FROM ADAPTER WHERE ACTIVE = 1)"
                            : "WHERE ADAPTER_ID = (SELECT ID FROM ADAPTER WHERE ACTIVE = 1 AND NAME = :ADAPTER_NAME)",
            "AND MONTH BETWEEN :MONTH_LO AND :MONTH_HI",
        };
        if (!User.empty()) Lines.emplace_back("AND USER_ID = (SELECT ID FROM USER WHERE NAME = :USER_NAME)");
        if (!HourLine.empty()) Lines.push_back(HourLine);
        Lines.emplace_back("GROUP BY ADAPTER_ID, MONTH");
        DB.Prepare(JoinStatementLines(Lines));
        TStatementScope Scope(DB);
        DB.BindTextByName("MONTH_LO", Plan.MonthLo);
        DB.BindTextByName("MONTH_HI", Plan.MonthHi);
        BindUsageFilters(DB, User, Adapter);
        while (DB.Step()) {
            const TDateTime First = TSQLiteDB::SQLToDateTime(DB.GetText(0));
            Months[MonthStartOf(First)].Add(static_cast<uint64_t>(DB.GetInt64(2)),
                                            static_cast<uint64_t>(DB.GetInt64(3)), First,
                                            TSQLiteDB::SQLToDateTime(DB.GetText(1)));
        }
        DB.Finalize();
    };
    if (Plan.ByHour) Read("USAGE_MONTH", Plan.HourLine);
    if (!Plan.WeekHourLine.empty()) Read("USAGE_WEEK_MONTH", Plan.WeekHourLine);
}

// ---- The month totals compared with USAGE --------------------------------------------------------

// Year x 12 + month - 1 of a valid day text.
int MonthIndexOf(const unsigned char* Day) {
    return ((Day[0] - '0') * 1000 + (Day[1] - '0') * 100 + (Day[2] - '0') * 10 + (Day[3] - '0')) * 12 +
           (Day[5] - '0') * 10 + (Day[6] - '0') - 1;
}

// What a month totals row must hold: the sums of its counted USAGE rows, and the days of the month of
// the first and the last of them (0: no row counted).
struct TMonthCell {
    sqlite3_int64 In = 0, Out = 0;
    uint8_t First = 0, Last = 0;
    bool Found = false;  // met in the table

    void Add(sqlite3_stmt* Row, uint8_t Day) {
        if (First == 0 || Day < First) First = Day;
        Last = std::max(Last, Day);
        AddAmount(In, sqlite3_column_value(Row, 4));
        AddAmount(Out, sqlite3_column_value(Row, 5));
    }
    void Merge(const TMonthCell& Other) {
        if (Other.First == 0) return;
        AddSaturated(In, Other.In);
        AddSaturated(Out, Other.Out);
        if (First == 0 || Other.First < First) First = Other.First;
        Last = std::max(Last, Other.Last);
    }
};

// A source's, user's and month's rows, the key of both tables but for the week day and the hour.
struct TMonthGroupKey {
    sqlite3_int64 Adapter, User;
    int Month;  // MonthIndexOf
    bool operator==(const TMonthGroupKey&) const = default;
};

struct TMonthGroupKeyHash {
    size_t operator()(const TMonthGroupKey& Key) const noexcept {
        uint64_t Hash = static_cast<uint64_t>(Key.Adapter) * 0x9E3779B97F4A7C15ull;
        Hash = (Hash ^ static_cast<uint64_t>(Key.User)) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>((Hash ^ static_cast<uint64_t>(Key.Month)) * 0x165667B19E3779F9ull);
    }
};

// The cells of one group: by week day (0 = Sunday) and hour, then by hour alone once merged. Rows of a
// day fall into one group's block, so the pass looks a group up rather than each cell.
struct TMonthGroup {
    TMonthCell ByWeekDay[7][24];
    TMonthCell ByHour[24];
};

// Every group's cells; rows whose HOUR lies outside 0..23 (only a file whose CHECK was bypassed holds
// them) go to cells of their own, keyed by hour and week day (-1 in the totals by hour).
struct TMonthCells {
    std::unordered_map<TMonthGroupKey, std::unique_ptr<TMonthGroup>, TMonthGroupKeyHash> Groups;
    std::map<std::tuple<int, sqlite3_int64, sqlite3_int64, sqlite3_int64, int>, TMonthCell>
        Odd;  // month, adapter, user, hour, week day
    size_t WeekDayCells = 0, HourCells = 0;
};

// Runs a statement on Connection, handing each row to Take until it answers false; SQLite's result.
template <class TTake>
int EachRow(sqlite3* Connection, const char* SQL, TTake&& Take) {
    sqlite3_stmt* Statement = nullptr;
    const int Prepared = sqlite3_prepare_v2(Connection, SQL, -1, &Statement, nullptr);
    if (Prepared != SQLITE_OK) return Prepared;
    while (sqlite3_step(Statement) == SQLITE_ROW && Take(Statement)) {}
    return sqlite3_finalize(Statement);  // the failed step's code, if any
}

// The USAGE rows' cells, as the summaries count the rows: one pass; the day check, month and week day
// once per day (rows come in runs of a day).
int CountUsage(sqlite3* Connection, TMonthCells& Cells) {
    unsigned char Checked[DayBytes] = {};
    bool CheckedAny = false, CheckedValid = false;
    int Month = 0, WeekDay = 0;
    uint8_t DayOfMonth = 0;
    TMonthGroupKey LastKey{0, 0, -1};
    TMonthGroup* Last = nullptr;
    const int Result = EachRow(
        Connection, "SELECT ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT FROM USAGE", [&](sqlite3_stmt* Row) {
            if (sqlite3_column_type(Row, 2) != SQLITE_TEXT) return true;
            const unsigned char* Day = sqlite3_column_text(Row, 2);
            if (!Day || sqlite3_column_bytes(Row, 2) != DayBytes) return true;
            if (!CheckedAny || std::memcmp(Day, Checked, DayBytes) != 0) {
                CheckedAny = true;
                std::memcpy(Checked, Day, DayBytes);
                CheckedValid = IsDayText(Day, DayBytes);
                if (CheckedValid) {
                    Month = MonthIndexOf(Day);
                    WeekDay = WeekDayOf(Day);
                    DayOfMonth = static_cast<uint8_t>((Day[8] - '0') * 10 + (Day[9] - '0'));
                }
            }
            if (!CheckedValid) return true;
            const TMonthGroupKey Key{sqlite3_column_int64(Row, 0), sqlite3_column_int64(Row, 1), Month};
            const sqlite3_int64 Hour = sqlite3_column_int64(Row, 3);
            if (Hour < 0 || Hour > 23 || sqlite3_column_type(Row, 3) != SQLITE_INTEGER) {
                Cells.Odd[{Month, Key.Adapter, Key.User, Hour, WeekDay}].Add(Row, DayOfMonth);
                Cells.Odd[{Month, Key.Adapter, Key.User, Hour, -1}].Add(Row, DayOfMonth);
                return true;
            }
            if (!Last || !(Key == LastKey)) {
                std::unique_ptr<TMonthGroup>& Group = Cells.Groups[Key];
                if (!Group) Group = std::make_unique<TMonthGroup>();
                Last = Group.get();
                LastKey = Key;
            }
            Last->ByWeekDay[WeekDay][Hour].Add(Row, DayOfMonth);
            return true;
        });
    if (Result != SQLITE_OK) return Result;
    for (auto& [Key, Group] : Cells.Groups)
        for (int Hour = 0; Hour < 24; ++Hour) {
            for (const auto& Day : Group->ByWeekDay) {
                Group->ByHour[Hour].Merge(Day[Hour]);
                Cells.WeekDayCells += Day[Hour].First != 0;
            }
            Cells.HourCells += Group->ByHour[Hour].First != 0;
        }
    for (const auto& [Key, Cell] : Cells.Odd) ++(std::get<4>(Key) < 0 ? Cells.HourCells : Cells.WeekDayCells);
    return SQLITE_OK;
}

// True when the table row holds what its cell must, the first time its key is met: its MONTH the
// "yyyy-mm" of counted days, its amounts integers equal to the sums, its days those of the rows.
bool TableRowAgrees(sqlite3_stmt* Row, TMonthCells& Cells, bool WeekDayTable) {
    const int HourColumn = WeekDayTable ? 4 : 3;
    const auto* Month = sqlite3_column_text(Row, 1);
    if (!Month || sqlite3_column_bytes(Row, 1) != 7) return false;
    unsigned char Day[DayBytes];
    std::memcpy(Day, Month, 7);
    std::memcpy(Day + 7, "-01", 3);
    if (!IsDayText(Day, DayBytes)) return false;
    const TMonthGroupKey Key{sqlite3_column_int64(Row, 0), sqlite3_column_int64(Row, 2), MonthIndexOf(Day)};
    const sqlite3_int64 Hour = sqlite3_column_int64(Row, HourColumn);
    const int WeekDay = WeekDayTable ? sqlite3_column_int(Row, 3) : -1;
    if (WeekDayTable && (WeekDay < 0 || WeekDay > 6)) return false;
    TMonthCell* Cell = nullptr;
    if (Hour < 0 || Hour > 23 || sqlite3_column_type(Row, HourColumn) != SQLITE_INTEGER) {
        const auto At = Cells.Odd.find({Key.Month, Key.Adapter, Key.User, Hour, WeekDay});
        if (At != Cells.Odd.end()) Cell = &At->second;
    } else if (const auto At = Cells.Groups.find(Key); At != Cells.Groups.end()) {
        Cell = WeekDayTable ? &At->second->ByWeekDay[WeekDay][Hour] : &At->second->ByHour[Hour];
    }
    if (!Cell || Cell->First == 0 || Cell->Found) return false;
    Cell->Found = true;
    const auto SameDay = [Row, &Day](int Column, uint8_t DayOfMonth) {
        const auto* Text = sqlite3_column_text(Row, Column);
        return Text && sqlite3_column_bytes(Row, Column) == DayBytes && std::memcmp(Text, Day, 8) == 0 &&
               Text[8] == '0' + DayOfMonth / 10 && Text[9] == '0' + DayOfMonth % 10;
    };
    const int Amounts = HourColumn + 1;
    return sqlite3_column_type(Row, Amounts) == SQLITE_INTEGER && sqlite3_column_int64(Row, Amounts) == Cell->In &&
           sqlite3_column_type(Row, Amounts + 1) == SQLITE_INTEGER &&
           sqlite3_column_int64(Row, Amounts + 1) == Cell->Out && SameDay(Amounts + 2, Cell->First) &&
           SameDay(Amounts + 3, Cell->Last);
}

// Reads the one row of a usagedays query (its blob) into one entry per day and finalizes.
void ReadDays(TSQLiteDB& DB, std::vector<TUsageTotals>& Days) {
    const std::string Blob = DB.Step() ? DB.GetText(0) : std::string();
    DB.Finalize();
    Days.reserve(Blob.size() / sizeof(TDaySums));
    for (size_t Offset = 0; Offset + sizeof(TDaySums) <= Blob.size(); Offset += sizeof(TDaySums)) {
        TDaySums Sums;
        std::memcpy(&Sums, Blob.data() + Offset, sizeof(TDaySums));
        TUsageTotals Day;
        Day.DataIn = static_cast<uint64_t>(Sums.In);
        Day.DataOut = static_cast<uint64_t>(Sums.Out);
        Day.FirstTime = Day.LastTime = Day.RangeStart = Day.RangeEnd =
            TSQLiteDB::SQLToDateTime(std::string(Sums.Day, DayBytes));
        Days.push_back(Day);
    }
}

// A read transaction around a summary that reads the month totals and USAGE in several statements,
// unless the caller's own transaction is open: another program's commit between them would mix two
// states, and would leave month totals that were just found trustworthy wrong. Lock held throughout.
class TReadSnapshot {
public:
    explicit TReadSnapshot(TSQLiteDB& DB) : FDB(DB), FConnection(DB.Handle()) {
        FBegun = sqlite3_get_autocommit(FConnection) != 0 &&
                 sqlite3_exec(FConnection, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~TReadSnapshot() {
        // The connection may have been left meanwhile (damage): its transaction went with it.
        if (!FBegun || FDB.Handle() != FConnection || sqlite3_get_autocommit(FConnection) != 0) return;
        if (sqlite3_exec(FConnection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(FConnection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TReadSnapshot(const TReadSnapshot&) = delete;
    TReadSnapshot& operator=(const TReadSnapshot&) = delete;

private:
    TSQLiteDB& FDB;
    sqlite3* FConnection;
    bool FBegun = false;
};

// Month sums into totals: FirstTime and LastTime the first and last counted day.
void AddMonthTotals(TUsageTotals& Totals, const TMonthSums& Sums) {
    if (Sums.First == 0) return;
    AddSaturated(Totals.DataIn, Sums.In);
    AddSaturated(Totals.DataOut, Sums.Out);
    if (Totals.FirstTime == 0 || Sums.First < Totals.FirstTime) Totals.FirstTime = Sums.First;
    Totals.LastTime = std::max(Totals.LastTime, Sums.Last);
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
    sqlite3_create_function(Connection, "bytesum", 1, Flags, nullptr, nullptr, &ByteSumStep, &ByteSumFinal);
    sqlite3_create_function(Connection, "usagerowcounts", 3, Flags, nullptr, &UsageRowCountsFunction, nullptr, nullptr);
    sqlite3_create_function(Connection, "hourmask", 4, Flags, nullptr, nullptr, &HourMaskStep, &HourMaskFinal);
    sqlite3_create_function(Connection, "processtotals", 3, Flags, nullptr, nullptr, &ProcessTotalsStep,
                            &ProcessTotalsFinal);
    for (const int Arguments : {3, 5}) {
        sqlite3_create_function(Connection, "usagetotals", Arguments, Flags, nullptr, nullptr, &UsageTotalsStep,
                                &UsageTotalsFinal);
        sqlite3_create_function(Connection, "usagedays", Arguments, Flags, nullptr, nullptr, &UsageDaysStep,
                                &UsageDaysFinal);
    }
}

int TKovalixDB::CompareMonthTotals(sqlite3* Connection, bool& Agree) {
    Agree = false;
    TMonthCells Cells;
    int Result = CountUsage(Connection, Cells);
    if (Result != SQLITE_OK) return Result;
    for (const bool WeekDayTable : {false, true}) {
        size_t Rows = 0;
        bool Same = true;
        Result = EachRow(Connection,
                         WeekDayTable ? "SELECT ADAPTER_ID, MONTH, USER_ID, WEEK_DAY, HOUR, DATA_IN, DATA_OUT, "
                                        "FIRST_DAY, LAST_DAY FROM USAGE_WEEK_MONTH"
                                      : "SELECT ADAPTER_ID, MONTH, USER_ID, HOUR, DATA_IN, DATA_OUT, FIRST_DAY, "
                                        "LAST_DAY FROM USAGE_MONTH",
                         [&](sqlite3_stmt* Row) {
                             Same = TableRowAgrees(Row, Cells, WeekDayTable);
                             ++Rows;
                             return Same;
                         });
        if (Result != SQLITE_OK) return Result;
        if (!Same || Rows != (WeekDayTable ? Cells.WeekDayCells : Cells.HourCells)) return SQLITE_OK;
    }
    Agree = true;
    return SQLITE_OK;
}

std::vector<THourRow> TKovalixDB::GetHourRows() {
    std::vector<THourRow> Rows;
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT WEEK_DAY, HOUR_DAY, STATUS FROM HOUR");
    while (Step()) Rows.push_back({GetInt(0), GetInt(1), GetText(2)});
    Finalize();
    return Rows;
}

int TKovalixDB::SaveHourRows(const std::vector<THourRow>& Rows) {
    int Written = 0;
    const auto Lock = Guard();
    TTransaction Transaction(*this);
    {
        TStatementScope Scope(*this);
        // The status compared too, so an unchanged hour is not written at all.
        PrepareKept("UPDATE HOUR SET STATUS = :STATUS WHERE WEEK_DAY = :WEEK_DAY AND HOUR_DAY = :HOUR_DAY "
                    "AND STATUS <> :STATUS");
        for (const THourRow& Row : Rows) {
            BindTextByName("STATUS", Row.Status);
            BindIntByName("WEEK_DAY", Row.WeekDay);
            BindIntByName("HOUR_DAY", Row.Hour);
            ExecPrepared();
            Written += Changes();
        }
        Finalize();
    }
    Transaction.Commit();
    return Written;
}

void TKovalixDB::SaveTogether(const std::function<void()>& Writes) {
    const auto Lock = Guard();
    TTransaction Transaction(*this);
    Writes();
    Transaction.Commit();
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
    const auto Lock = Guard();
    const TReadSnapshot Snapshot(*this);
    TMonthPlan Plan = PlanMonthScan(*this, FirstDay, LastDay, Status);
    if (Plan.Usable && !TrustStampedMonthTotals()) Plan = TMonthPlan();
    if (!Plan.Usable) {
        ScanTotals(*this, Totals, FirstDay, LastDay, Status, User, Adapter);
    } else {
        TMonthMap Months;
        ReadMonthTable(*this, Plan, User, Adapter, Months);
        for (const auto& [Key, Sums] : Months) AddMonthTotals(Totals, Sums);
        for (const auto& [First, Last] : {std::pair{Plan.HeadFirst, Plan.HeadLast}, {Plan.TailFirst, Plan.TailLast}}) {
            if (Last < First) continue;
            TUsageTotals Cut;
            ScanTotals(*this, Cut, First, Last, Status, User, Adapter);
            AddSaturated(Totals.DataIn, Cut.DataIn);
            AddSaturated(Totals.DataOut, Cut.DataOut);
            if (Cut.FirstTime != 0 && (Totals.FirstTime == 0 || Cut.FirstTime < Totals.FirstTime))
                Totals.FirstTime = Cut.FirstTime;
            Totals.LastTime = std::max(Totals.LastTime, Cut.LastTime);
        }
    }
    Totals.RangeStart = FirstDay;
    Totals.RangeEnd = LastDay;
}

std::vector<TUsageTotals> TKovalixDB::GetMonthlyUsage(TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                                                      const std::string& User, const std::string& Adapter) {
    const auto Lock = Guard();
    const TReadSnapshot Snapshot(*this);
    TMonthMap Months;
    TMonthPlan Plan = PlanMonthScan(*this, FirstDay, LastDay, Status);
    if (Plan.Usable && !TrustStampedMonthTotals()) Plan = TMonthPlan();
    const auto AddDays = [&](TDateTime First, TDateTime Last) {
        if (Last < First) return;
        for (const TUsageTotals& Day : GetDailyUsage(First, Last, Status, User, Adapter))
            Months[MonthStartOf(Day.FirstTime)].Add(Day.DataIn, Day.DataOut, Day.FirstTime, Day.FirstTime);
    };
    if (Plan.Usable) {
        ReadMonthTable(*this, Plan, User, Adapter, Months);
        AddDays(Plan.HeadFirst, Plan.HeadLast);
        AddDays(Plan.TailFirst, Plan.TailLast);
    } else {
        AddDays(std::floor(FirstDay), std::floor(LastDay));
    }
    std::vector<TUsageTotals> Result;
    Result.reserve(Months.size());
    for (const auto& [Start, Sums] : Months) {
        if (Sums.First == 0) continue;
        TUsageTotals Month;
        AddMonthTotals(Month, Sums);
        const TDateParts Parts = DecodeDate(Start);
        Month.RangeStart = Start;
        Month.RangeEnd = EncodeDate(Parts.Year, Parts.Month, DaysInMonth(Parts.Year, Parts.Month));
        Result.push_back(Month);
    }
    return Result;
}

std::vector<TUsageTotals> TKovalixDB::GetDailyUsage(TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                                                    const std::string& User, const std::string& Adapter) {
    std::vector<TUsageTotals> Days;
    const auto Lock = Guard();
    // usagedays takes the rows in any order: the index gives one day-ordered run per counted source.
    const TUsageScan Scan = PlanUsageScan(*this, FirstDay, LastDay, Status, User, Adapter);
    Prepare(Scan.Select("usagedays"));
    TStatementScope Scope(*this);
    Scan.Bind(*this, FirstDay, LastDay, User, Adapter);
    ReadDays(*this, Days);
    return Days;
}

std::vector<TUsageTotals> TKovalixDB::GetPeriodUsageList(int Kind, THourStatus Status, const std::string& User,
                                                         const std::string& Adapter) {
    std::vector<TUsageTotals> Periods;
    const auto Values = Settings().Snapshot();
    // Calendar months come from the month totals; any other period is summed from the days.
    const bool CalendarMonths = Kind == 3 && std::clamp(Values->MonthStartsOn, 1, 31) == 1;
    // Rows of days, or of months (each within one period): FirstTime and LastTime their counted days.
    const std::vector<TUsageTotals> Rows = CalendarMonths ? GetMonthlyUsage(0, std::floor(Now()), Status, User, Adapter)
                                                          : GetDailyUsage(0, std::floor(Now()), Status, User, Adapter);
    if (Rows.empty()) return Periods;
    auto Row = Rows.begin();
    for (TDateTime Date = Rows.front().FirstTime;;) {
        TUsageTotals Period;
        std::string Caption;
        Values->GetPeriodRange(Kind, Caption, Period.RangeStart, Period.RangeEnd, Date);
        if (Period.RangeStart > Rows.back().FirstTime) break;
        for (; Row != Rows.end() && Row->FirstTime <= Period.RangeEnd; ++Row) {
            if (Row->FirstTime < Period.RangeStart) continue;
            if (Period.FirstTime == 0) Period.FirstTime = Row->FirstTime;
            Period.LastTime = Row->LastTime;
            AddSaturated(Period.DataIn, Row->DataIn);
            AddSaturated(Period.DataOut, Row->DataOut);
        }
        Periods.push_back(Period);
        const TDateTime Next = std::floor(Period.RangeEnd) + 1;
        if (Next <= Date) break;  // a kind whose period does not follow the date (yesterday)
        Date = Next;
    }
    return Periods;
}

std::vector<TPeerUsageItem> TKovalixDB::GetPeerUsage(TDateTime FirstDay, TDateTime LastDay) {
    std::vector<TPeerUsageItem> Peers;
    const auto Lock = Guard();
    Prepare("SELECT (SELECT NAME FROM PEER WHERE ID = PEER_ID) AS NAME, bytesum(DATA_IN) AS DATA_IN, "
            "bytesum(DATA_OUT) AS DATA_OUT FROM PEER_USAGE WHERE DAY BETWEEN :DATE_LO AND :DATE_HI GROUP BY PEER_ID");
    TStatementScope Scope(*this);
    BindDateByName("DATE_LO", FirstDay);
    BindDateByName("DATE_HI", LastDay);
    while (Step()) {
        TPeerUsageItem Peer;
        Peer.Name = GetText(0);
        Peer.DataIn = static_cast<uint64_t>(GetInt64(1));
        Peer.DataOut = static_cast<uint64_t>(GetInt64(2));
        Peers.push_back(std::move(Peer));
    }
    Finalize();
    return Peers;
}

namespace {

// A stored amount as the summaries count it: only a positive integer, else 0.
std::string CountedAmountSQL(const std::string& Column) {
    return "CASE WHEN typeof(" + Column + ") = 'integer' AND " + Column + " > 0 THEN " + Column + " ELSE 0 END";
}

// The applications of one description: their rows joined to the applications source's USAGE rows.
const char* const ApplicationRows = "CROSS JOIN PROCESS_USAGE AS PU ON PU.USAGE_ID = USAGE.ID";
const char* const OfDescription = "AND PU.PROCESS_ID IN (SELECT ID FROM PROCESS WHERE FILE_DESC = :FILE_DESC)";

}  // namespace

// Both expansions count rows as the totals above them do: the day's sums come from usagedays over the
// same scan; the hours are the counted rows themselves, a real day of the grid's hours, their amounts
// as the aggregates take them. A damaged row adds nothing and never stops the expansion.
std::vector<TUsageSlice> TKovalixDB::GetUsageByDay(TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                                                   const std::string& User, const std::string& Adapter,
                                                   const std::string* FileDesc) {
    std::vector<TUsageTotals> Days;
    if (!FileDesc) {
        Days = GetDailyUsage(FirstDay, LastDay, Status, User, Adapter);
    } else {
        const auto Lock = Guard();
        const TUsageScan Scan = PlanUsageScan(*this, FirstDay, LastDay, Status, User, Adapter, true);
        std::vector<std::string> Lines = {std::string("SELECT usagedays(DAY, PU.DATA_IN, PU.DATA_OUT") +
                                              (Scan.HourMask.empty() ? ")" : ", HOUR, :HOUR_MASK)"),
                                          Scan.From, ApplicationRows};
        Lines.insert(Lines.end(), Scan.Conditions.begin(), Scan.Conditions.end());
        Lines.emplace_back(OfDescription);
        Prepare(JoinStatementLines(Lines));
        TStatementScope Scope(*this);
        Scan.Bind(*this, FirstDay, LastDay, User, Adapter);
        BindTextByName("FILE_DESC", *FileDesc);
        ReadDays(*this, Days);
    }
    std::vector<TUsageSlice> Slices;
    Slices.reserve(Days.size());
    for (auto Day = Days.rbegin(); Day != Days.rend(); ++Day)
        Slices.push_back({Day->FirstTime, -1, Day->DataIn, Day->DataOut});
    return Slices;
}

std::vector<TUsageSlice> TKovalixDB::GetUsageByHour(TDateTime Day, THourStatus Status, const std::string& User,
                                                    const std::string& Adapter, const std::string* FileDesc) {
    const std::string Table = FileDesc ? "PU." : "";
    std::vector<std::string> Lines = {
        "SELECT HOUR, " + CountedAmountSQL(Table + "DATA_IN") + ", " + CountedAmountSQL(Table + "DATA_OUT"),
        "FROM USAGE"};
    if (FileDesc) Lines.emplace_back(ApplicationRows);
    const std::string Sources =
        std::string("(SELECT ID FROM ADAPTER WHERE ACTIVE = 1") + (FileDesc ? " AND KIND = 3" : "");
    Lines.push_back(Adapter.empty() ? "WHERE ADAPTER_ID IN " + Sources + ")"
                                    : "WHERE ADAPTER_ID = " + Sources + " AND NAME = :ADAPTER_NAME)");
    Lines.emplace_back("AND DAY = :DAY AND HOUR BETWEEN 0 AND 23 AND usagerowcounts(DAY, HOUR, :HOUR_MASK)");
    if (!User.empty()) Lines.emplace_back("AND +USER_ID = (SELECT ID FROM USER WHERE NAME = :USER_NAME)");
    if (FileDesc) Lines.emplace_back(OfDescription);
    Lines.emplace_back("ORDER BY HOUR DESC");

    std::vector<TUsageSlice> Slices;
    const auto Lock = Guard();
    const std::string HourMask = ReadHourMask(*this, Status);
    Prepare(JoinStatementLines(Lines));
    TStatementScope Scope(*this);
    BindDateByName("DAY", Day);
    HourMask.empty() ? BindNullByName("HOUR_MASK") : BindTextAsBlob(ParamIndex("HOUR_MASK"), HourMask);
    BindUsageFilters(*this, User, Adapter);
    if (FileDesc) BindTextByName("FILE_DESC", *FileDesc);
    while (Step())
        Slices.push_back({Day, GetInt(0), static_cast<uint64_t>(GetInt64(1)), static_cast<uint64_t>(GetInt64(2))});
    Finalize();
    return Slices;
}

void TKovalixDB::SetApplicationExcluded(const std::string& FileDesc, bool Excluded) {
    // A usage row stands for every executable with the description, so all of them are marked.
    const auto Lock = Guard();
    TTransaction Transaction(*this);
    Prepare("UPDATE PROCESS SET EXCLUDED = :EXCLUDED WHERE FILE_DESC = :FILE_DESC");
    {
        TStatementScope Scope(*this);
        BindBoolByName("EXCLUDED", Excluded);
        BindTextByName("FILE_DESC", FileDesc);
        ExecPrepared();
        Finalize();
    }
    SumApplications("EXISTS (SELECT * FROM PROCESS_USAGE WHERE USAGE_ID = USAGE.ID)");
    Transaction.Commit();
}

std::vector<std::string> TKovalixDB::GetUserNames() {
    std::vector<std::string> Names;
    const auto Lock = Guard();
    Prepare("SELECT NAME FROM USER ORDER BY NAME");
    TStatementScope Scope(*this);
    while (Step()) Names.push_back(GetText(0));
    Finalize();
    return Names;
}

void TKovalixDB::DeleteUsage(const std::string& User) {
    const auto Lock = Guard();
    // The usage rows go with their user through the cascading foreign keys, which SQLite enforces
    // only when the connection turned them on (every open does).
    GetTable("PRAGMA foreign_keys");
    const bool Enforced = GetTableCell(1) == "1";
    FreeTable();
    if (!Enforced) throw ESQLiteException("foreign keys are off: deleting users would leave their usage behind");
    if (User.empty()) {
        Exec("DELETE FROM USER");
        return;
    }
    Prepare("DELETE FROM USER WHERE NAME = :NAME");
    TStatementScope Scope(*this);
    BindTextByName("NAME", User);
    ExecPrepared();
    Finalize();
}

void TKovalixDB::GetAllTimeUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                                 const std::string& User, const std::string& Adapter) {
    GetUsageTotals(Totals, 0, std::floor(Now()), Status, User, Adapter);
    // Without a recorded day there is no first day to name.
    Caption = Totals.FirstTime > 0 ? FormatDateTime("ddddd", Totals.FirstTime) : std::string();
}

void TKovalixDB::GetPeriodUsage(int Kind, TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                                const std::string& User, const std::string& Adapter) {
    // A snapshot, not the fields: report threads ask for periods too.
    TDateTime First = 0, Last = 0;
    Caption.clear();
    Settings().Snapshot()->GetPeriodRange(Kind, Caption, First, Last, 0);
    GetUsageTotals(Totals, First, Last, Status, User, Adapter);
}

void TKovalixDB::GetTodayUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status, const std::string& User,
                               const std::string& Adapter) {
    GetPeriodUsage(0, Totals, Caption, Status, User, Adapter);
}

void TKovalixDB::GetWeekUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status, const std::string& User,
                              const std::string& Adapter) {
    GetPeriodUsage(2, Totals, Caption, Status, User, Adapter);
}

void TKovalixDB::GetMonthUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status, const std::string& User,
                               const std::string& Adapter) {
    GetPeriodUsage(3, Totals, Caption, Status, User, Adapter);
}

void TKovalixDB::GetYearUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status, const std::string& User,
                              const std::string& Adapter) {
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

std::vector<TProcessUsageItem> TKovalixDB::GetProcessUsage(TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                                                           const std::string& User, const std::string& Adapter) {
    const auto Lock = Guard();
    // The applications source's USAGE rows of the span, read as the totals read them (the covering
    // index, the hour mask), each joined with its PROCESS_USAGE rows through their (USAGE_ID, PROCESS_ID) index;
    // CROSS JOIN keeps USAGE outside. The view's join with the hour grid and a strftime per row costs
    // several times that over a year.
    const TUsageScan Scan = PlanUsageScan(*this, FirstDay, LastDay, Status, User, Adapter, true);
    std::vector<std::string> Lines = {
        "SELECT processtotals(PU.PROCESS_ID, PU.DATA_IN, PU.DATA_OUT)",
        Scan.From,
        "CROSS JOIN PROCESS_USAGE AS PU ON PU.USAGE_ID = USAGE.ID",
    };
    Lines.insert(Lines.end(), Scan.Conditions.begin(), Scan.Conditions.end());
    Lines.emplace_back("AND usagerowcounts(DAY, HOUR, :HOUR_MASK)");
    Prepare(JoinStatementLines(Lines));
    std::unordered_map<int64_t, TProcessSums> ByProcess;
    {
        TStatementScope Scope(*this);
        Scan.Bind(*this, FirstDay, LastDay, User, Adapter);
        if (Step()) {
            const std::string Blob = GetText(0);
            constexpr size_t Triple = 3 * sizeof(sqlite3_int64);
            for (size_t Offset = 0; Offset + Triple <= Blob.size(); Offset += Triple) {
                sqlite3_int64 Values[3];
                std::memcpy(Values, Blob.data() + Offset, Triple);
                ByProcess[Values[0]] = {Values[1], Values[2]};
            }
        }
        Finalize();
    }

    // One row per description: the sums of its executables, the path and exclusion of its newest
    // executable (the largest ID), whether or not that one has usage in the span.
    struct TGroup {
        int64_t NewestId = 0;
        TProcessUsageItem Item;
        bool Newest = false;
    };
    std::unordered_map<std::string, TGroup> Groups;
    Prepare("SELECT ID, FILE_NAME, FILE_DESC, EXCLUDED FROM PROCESS");
    {
        TStatementScope Scope(*this);
        while (Step()) {
            const int64_t Id = GetInt64(0);
            TGroup& Group = Groups[GetText(2)];
            if (!Group.Newest || Id > Group.NewestId) {
                Group.Newest = true;
                Group.NewestId = Id;
                Group.Item.FileName = GetText(1);
                Group.Item.Excluded = GetInt(3) != 0;
            }
            if (const auto Found = ByProcess.find(Id); Found != ByProcess.end()) {
                AddSaturated(Group.Item.DataIn, static_cast<uint64_t>(Found->second.In));
                AddSaturated(Group.Item.DataOut, static_cast<uint64_t>(Found->second.Out));
            }
        }
        Finalize();
    }
    std::vector<TProcessUsageItem> Result;
    for (auto& [Desc, Group] : Groups) {
        if (Group.Item.DataIn == 0 && Group.Item.DataOut == 0) continue;
        Group.Item.FileDesc = Desc;
        Result.push_back(std::move(Group.Item));
    }
    // Each sum is at most 2^63-1, so both fit in 64 bits. Ties in description order.
    std::sort(Result.begin(), Result.end(), [](const TProcessUsageItem& A, const TProcessUsageItem& B) {
        const uint64_t BothA = A.DataIn + A.DataOut, BothB = B.DataIn + B.DataOut;
        return BothA != BothB ? BothA > BothB : A.FileDesc < B.FileDesc;
    });
    return Result;
}

}  // namespace kovalix
