#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/net/process_usage_source.h"
#include "core/sqlite_db.h"

namespace kovalix {

constexpr int UsageSchemaVersion = 9;

// One source's ADAPTER row as the minute flush stores it.
struct TAdapterRowValues {
    std::string Name, Description;
    uint8_t Kind = 0;
    bool Active = false;
};

// One network source's bytes of the minute.
struct TUsageAmount {
    std::string AdapterName;
    uint64_t In = 0, Out = 0;
};

// The one connection to the usage database: settings, sources, hourly usage per adapter and user,
// the hour grid, known networks, scheduled reports, speed tests, per-application usage, uptime and
// peers. Shared by every thread; every use lies between Lock and Unlock.
class TKovalixDB : public TSQLiteDBEx {
public:
    using TNotice = std::function<void(const std::string& Message)>;

    // Opens the file and brings its schema to the current version. When that fails, or the file
    // can only be read, the half-opened connection is closed and an empty in-memory database with the
    // same schema takes its place; OnNotice then hears once that usage will not be saved, and why.
    static std::unique_ptr<TKovalixDB> Open(const std::string& FileName, const TNotice& OnNotice = nullptr);
    // Opens without the fallback (tests, and tools that must not silently lose data); throws on failure.
    static std::unique_ptr<TKovalixDB> OpenOrThrow(const std::string& FileName);

    // The minute flush's rows, inside the caller's TTransaction (each takes the lock itself).
    // Updates DESC, ACTIVE and LAST_SEEN of every source's row; inserts the rows of the active sources
    // that have none (inactive new sources are not stored).
    void SaveAdapterRows(const std::vector<TAdapterRowValues>& Rows, TDateTime Seen);
    void EnsureUser(const std::string& User);
    // Adds each amount to its source's USAGE row of Moment's day and hour; amounts of 0 and 0 write
    // nothing.
    void AddUsage(const std::string& User, TDateTime Moment, const std::vector<TUsageAmount>& Amounts);
    // The applications source's USAGE row of Moment's hour (made when missing), the PROCESS and
    // PROCESS_USAGE rows of the rows that can be stored (a path and a connection), then that USAGE row
    // := the sum of its applications that are not excluded.
    void AddProcessUsage(const std::string& AppsName, const std::string& User, TDateTime Moment,
                         const std::vector<TProcessUsageRow>& Rows);

    // Cache of the current hour's status: the key is the day number * 24 + hour, -1 = nothing.
    int64_t CachedHour = -1;
    int CachedStatus = hsIgnoreHour;
    void ResetHourStatusCache();

    // Status of the current local hour of the week (program clock), cached per date and hour; a
    // failed read raises and caches nothing.
    THourStatus CurrentHourStatus();

    // Usage totals of active adapters between two days (both included). Status filter: on-peak,
    // off-peak, or every hour that is not ignored. Empty user or adapter: no filter.
    void GetUsageTotals(TUsageTotals& Totals, TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                        const std::string& User = {}, const std::string& Adapter = {});
    // From day 0 to today; Caption := the first day with data in the short date format.
    void GetAllTimeUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                         const std::string& User = {}, const std::string& Adapter = {});
    // Totals of the current day, week, month and year as the settings define them (week and month
    // start); Caption names the period.
    void GetTodayUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status, const std::string& User = {},
                       const std::string& Adapter = {});
    void GetWeekUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status, const std::string& User = {},
                      const std::string& Adapter = {});
    void GetMonthUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status, const std::string& User = {},
                       const std::string& Adapter = {});
    void GetYearUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status, const std::string& User = {},
                      const std::string& Adapter = {});
    // The last SlidingWindowHours hours (the setting).
    void GetRecentUsage(TUsageTotals& Totals, THourStatus Status, const std::string& User = {},
                        const std::string& Adapter = {});
    // Hour rows whose start lies within the last Hours hours before now, both ends included.
    void GetLastHoursUsage(TUsageTotals& Totals, double Hours, THourStatus Status, const std::string& User = {},
                           const std::string& Adapter = {});
    // Per-application totals grouped by description, largest first; rows without traffic left out.
    std::vector<TProcessUsageItem> GetProcessUsage(TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                                                   const std::string& User = {}, const std::string& Adapter = {});

    // Runs the migrations up to Target (tests build databases of older versions this way).
    void MigrateTo(int Target);

protected:
    // The file name is the program's own choice (the data folder), never user input, so "file:" URIs
    // are allowed; tests use them to open a file read-only.
    explicit TKovalixDB(const std::string& FileName);
    void InitSchema() override;
    void ValidateRestoreSource(sqlite3* Source) override;

private:
    // The functions the summary queries use; on every connection the object opens.
    static void RegisterSummaryFunctions(sqlite3* Connection);
    void CreateHourTable();
    void GetPeriodUsage(int Kind, TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                        const std::string& User, const std::string& Adapter);
};

// "Kovalix.db3" in the all-users data folder (Quellnor\Kovalix), the folders made when missing; empty
// when the system has no such folder.
std::string DefaultUsageDBFileName();
// The program's usage database, made on first use: the file set by SetUsageDBFileName, else the
// default file.
// First use happens on the UI thread during start-up, before any worker that uses it exists.
TKovalixDB& UsageDB();
// Where UsageDB() opens its file and whom it tells about the in-memory fallback. Set before first use.
void SetUsageDBFileName(const std::string& FileName);
void SetUsageDBNotice(TKovalixDB::TNotice OnNotice);
// Frees the database (program exit, tests).
void FreeUsageDB();

// "NAME BOOLEAN NOT NULL CHECK (NAME IN (0, 1)) DEFAULT 0"
std::string BooleanColumn(const std::string& Name);

}  // namespace kovalix
