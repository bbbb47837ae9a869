// The connectivity log's reads, its clearing and its exports: the rows the monitor writes
// (core/services/uptime.cpp) as the uptime window and the downtime view show them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/db.h"
#include "core/services/uptime.h"

namespace kovalix {

namespace {

// The log: per day the best ping, the mean of the hours' integer means and the outages' total. TOTAL
// rather than SUM: the sum of a hand-edited file's huge durations would overflow SUM and fail the
// whole statement; TOTAL reads 0 for a day without outages, as the log must.
constexpr const char* UptimeLogSQL =
    "SELECT DAY, MIN(BEST_PING) AS BEST_PING, AVG(PING_TOTAL / PING_COUNT) AS MEAN_PING, "
    "(SELECT TOTAL(DURATION) FROM DOWNTIME D WHERE D.DAY = U.DAY) AS DOWNTIME FROM UPTIME U GROUP BY DAY "
    "ORDER BY DAY DESC";

}  // namespace

int32_t HeldInt32(int64_t Value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t HeldInt64(double Value) {
    // 2^63 is the first double beyond int64; a cast of it (or of NaN) would be undefined.
    if (!(Value < 9223372036854775808.0)) return Value > 0 ? std::numeric_limits<int64_t>::max() : 0;
    if (Value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(Value);
}

// Only a hand-edited file has such a row; it still shows instead of ending the list.
TDateTime DateOrZero(TSQLiteDB& DB, int Column) {
    try {
        return DB.GetDate(Column);
    } catch (const ESQLiteException&) {
        throw;
    } catch (const Exception&) {
        return 0;
    }
}

TDateTime TimeOrZero(TSQLiteDB& DB, int Column) {
    try {
        return DB.GetTime(Column);
    } catch (const ESQLiteException&) {
        throw;
    } catch (const Exception&) {
        return 0;
    }
}

std::vector<TUptimeItem> TKovalixDB::GetUptimeLog() {
    std::vector<TUptimeItem> Days;
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare(UptimeLogSQL);
    while (Step()) {
        TUptimeItem& Item = Days.emplace_back();
        Item.Day = DateOrZero(*this, 0);
        Item.BestPing = HeldInt32(GetInt64(1));
        Item.MeanPing = HeldInt32(GetInt64(2));  // the average of integers, read as an integer
        Item.Downtime = HeldInt32(GetInt64(3));
    }
    Finalize();
    return Days;
}

std::vector<TUptimeHour> TKovalixDB::GetUptimeHours(TDateTime Day) {
    std::vector<TUptimeHour> Hours;
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT * FROM UPTIME WHERE DAY = :DAY ORDER BY HOUR");
    BindDateByName("DAY", Day);
    const int Hour = ColumnIndex("HOUR"), Total = ColumnIndex("PING_TOTAL"), Count = ColumnIndex("PING_COUNT");
    while (Step()) Hours.push_back({GetInt64(Hour), GetInt64(Total), GetInt64(Count)});
    Finalize();
    return Hours;
}

std::vector<TDowntimeItem> TKovalixDB::GetDowntimes(TDateTime Day) {
    std::vector<TDowntimeItem> Outages;
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT * FROM DOWNTIME WHERE DAY = :DAY ORDER BY STARTED");
    BindDateByName("DAY", Day);
    const int Started = ColumnIndex("STARTED"), Duration = ColumnIndex("DURATION");
    while (Step()) Outages.push_back({TimeOrZero(*this, Started), HeldInt32(GetInt64(Duration))});
    Finalize();
    return Outages;
}

void TKovalixDB::ClearUptimeLog() {
    const auto Lock = Guard();
    TTransaction Transaction(*this);
    Exec("DELETE FROM UPTIME");
    Exec("DELETE FROM DOWNTIME");
    Transaction.Commit();
}

void TKovalixDB::ExportUptimeRows(TReportWriter& Writer) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT * FROM UPTIME ORDER BY DAY, HOUR");
    TUptimeDataExport(*this).Export(Writer);
    Finalize();
}

void TKovalixDB::ExportDowntimeRows(TReportWriter& Writer) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT * FROM DOWNTIME ORDER BY DAY, STARTED");
    TDowntimeDataExport(*this).Export(Writer);
    Finalize();
}

}  // namespace kovalix
