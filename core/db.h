#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/sqlite_db.h"

namespace kovalix {

class TAdapterNameStore;
class TFileCheckThread;
class TReportWriter;

constexpr int UsageSchemaVersion = 14;

// One source's ADAPTER row as the minute flush stores it.
struct TAdapterRowValues {
    std::string Name, Description;
    uint8_t Kind = 0;
    bool Active = false;
};

// A graph window's place in its source's ADAPTER row, in screen pixels; a value that is NULL or does not
// fit 32 bits reads as Missing.
struct TStoredGraphPlace {
    static constexpr int32_t Missing = 2147483647;
    int32_t Left = Missing, Top = Missing, Width = Missing, Height = Missing;
};

// A graph window's other stored state: its font scale, whether it opens with the program, whether it
// is locked, and where it is docked (GRAPH_DOCK as stored).
struct TStoredGraphState {
    double FontScale = 0;
    bool Pinned = false, Locked = false;
    int32_t Dock = 0;
};

// One day's or one hour's usage (the usage report's rows expanded into days and hours).
struct TUsageSlice {
    TDateTime Day = 0;
    int Hour = -1;  // -1: the whole day
    uint64_t DataIn = 0, DataOut = 0;
};

// One row of the peak-hour table HOUR as stored: WEEK_DAY 0 = Sunday ... 6 = Saturday, HOUR_DAY 0 to 23,
// STATUS "P" peak, "N" off-peak, "I" unmetered (other texts are read as they stand).
struct THourRow {
    int WeekDay = 0;
    int Hour = 0;
    std::string Status;
    bool operator==(const THourRow&) const = default;
};

// One day of the connectivity log: the best round-trip time, the mean of the hours' integer means (ms)
// and the outages' total (s). Values beyond 32 bits are held at the nearest 32-bit value.
struct TUptimeItem {
    TDateTime Day = 0;
    int32_t BestPing = 0;
    int32_t MeanPing = 0;
    int32_t Downtime = 0;
    bool operator==(const TUptimeItem&) const = default;
};

// One speed test as stored in SPEEDTEST: rates in bytes per second, the ping in milliseconds.
struct TSpeedTestItem {
    TDateTime Timestamp = 0;  // when the test ran (filled when read back from the table)
    int32_t Ping = 0;
    int64_t AvgIn = 0;
    int64_t AvgOut = 0;
    int64_t MaxIn = 0;
    int64_t MaxOut = 0;
    std::string IPAddress;
    std::string Location;  // the data centre's city or code
    std::string IspName;
};

// One hour's UPTIME row as stored.
struct TUptimeHour {
    int64_t Hour = 0;
    int64_t PingTotal = 0;
    int64_t PingCount = 0;
};

// One outage: its start as a time of day and its length in seconds (held to 32 bits).
struct TDowntimeItem {
    TDateTime Started = 0;
    int32_t Duration = 0;
};

// One application's traffic not yet written to the usage database, as the minute flush reads it.
struct TProcessUsageRow {
    uint32_t PID = 0;
    std::string Path;         // full path of the executable; empty when unknown
    std::string Description;  // the executable's description
    uint32_t ConnectionCount = 0;
    uint64_t BytesIn = 0, BytesOut = 0;  // pending bytes: sums over the process's connections
};

// One network source's bytes of the minute.
struct TUsageAmount {
    std::string AdapterName;
    uint64_t In = 0, Out = 0;
};

// One computer of the local network's usage in a span (LAN usage sharing stores them).
struct TPeerUsageItem {
    std::string Name;
    uint64_t DataIn = 0, DataOut = 0;
};

// One hour's totals as computers of the local network exchange them: every source and user summed.
struct TPeerUsageRecord {
    TDateTime Day = 0;  // whole day
    int32_t Hour = 0;
    int64_t DataIn = 0, DataOut = 0;
    friend bool operator==(const TPeerUsageRecord&, const TPeerUsageRecord&) = default;
};

// What is kept of the computers of the local network. The Computers tab shows at most this year, and a
// week or month that began before the first of January lies within the same 366 days: today and the
// 365 before it.
inline constexpr int PeerKeptDays = 366;
inline constexpr std::size_t MaxPeers = 256;

// One known network's row of GATEWAY: the gateway's address as stored (12 hexadecimal digits).
struct TGatewayRow {
    std::string HWAddr;
    bool Enabled = false;
    TDateTime LastSeen = 0;
    std::string Name;
};

// Statements built as lines, each followed by CR LF.
std::string JoinStatementLines(const std::vector<std::string>& Lines);
// The filter lines of a query over USAGE_WITH_STATUS or PROCESS_USAGE_WITH_STATUS: the hour status
// ("AND STATUS = 'P'", "= 'N'", or "<> 'I'" for every counted hour), then the user and the source as the
// bound parameters :USER_NAME and :ADAPTER_NAME when given; BindUsageFilters binds those two.
void AddUsageFilterLines(std::vector<std::string>& Lines, THourStatus Status, const std::string& User,
                         const std::string& Adapter);
void BindUsageFilters(TSQLiteDB& DB, const std::string& User, const std::string& Adapter);

// A stored number held at the nearest end of the narrower type instead of wrapped (NaN reads as 0).
int32_t HeldInt32(int64_t Value);
int64_t HeldInt64(double Value);
// A DATE or TIME column's value; a text that is no date or time reads as 0 (a database error still raises).
TDateTime DateOrZero(TSQLiteDB& DB, int Column);
TDateTime TimeOrZero(TSQLiteDB& DB, int Column);

// The one connection to the usage database: settings, sources, hourly usage per adapter and user,
// the hour grid, known networks, scheduled reports, speed tests, per-application usage, uptime and
// peers. Shared by every thread; every use lies between Lock and Unlock.
//
// Nothing is ever written into a file that must not be written: a file of a newer version, a damaged
// file, one that can only be read. A damaged file found later (SQLite reports 11 or 26 for any
// statement, or the check after the open) is left at once: the object's connection becomes an empty
// in-memory database with the schema, so every reference to the object stays valid, and the notice
// hears of it once. The notice runs on the thread that met the damage, possibly with the lock held:
// it must not wait for a thread that uses the database.
class TKovalixDB : public TSQLiteDBEx {
public:
    using TNotice = std::function<void(const std::string& Message)>;

    // Opens the file and brings its schema to the current version, then checks every page of it on a
    // worker thread (PRAGMA quick_check costs about 0.3 s on five years of data) and compares the month
    // totals with USAGE there, rebuilding them when they differ (about half the page check's time;
    // until then the summaries read USAGE). When the open fails, the file is newer than this program
    // or can only be read, the half-opened connection is closed and an empty in-memory database with
    // the same schema takes its place; OnNotice then hears once that usage will not be saved, and why.
    // A file that stays busy (another connection holds it past the busy time-out), or that cannot be
    // written (a full disk, an I/O error), gives the in-memory database too, without a notice, waiting
    // for its file (ReopenFile).
    static std::unique_ptr<TKovalixDB> Open(const std::string& FileName, const TNotice& OnNotice = nullptr);
    // Opens without the fallback (tests, and tools that must not silently lose data); throws on failure.
    // The page check runs here, before the schema is touched: a damaged file raises code 11. The month
    // totals are compared (and rebuilt) here too.
    static std::unique_ptr<TKovalixDB> OpenOrThrow(const std::string& FileName);
    // Stops the file check first.
    ~TKovalixDB() override;

    // The busy time-out of every connection opened from now on: 10,000 ms; tests shorten it.
    static void SetBusyTimeoutMs(int Milliseconds);
    static int BusyTimeoutMs();

    // True while this in-memory database stands in for a file that was busy (or not writable) at the open.
    bool WaitingForFile() const { return FWaiting.load(); }
    // While waiting, runs the whole open sequence on the file again. On success this object's
    // connection becomes the file's (what was written to memory meanwhile is dropped) and the file
    // check starts: true. A file still busy or not writable raises its ESQLiteException (code 5, 6,
    // 10 or 13) and keeps waiting; any other failure ends the waiting for good, with the notice: false.
    // Not waiting: false.
    bool ReopenFile();
    // Returns once the check that Open started has finished (tests). Call it without the lock: a
    // check that found damage takes the lock to leave the file.
    void WaitForFileCheck();

    // The minute flush's rows, inside the caller's TTransaction (each takes the lock itself).
    // Updates DESC, ACTIVE and LAST_SEEN of every source's row; inserts the rows of the active sources
    // that have none (inactive new sources are not stored). ChangedOnly: only the rows whose DESC or
    // ACTIVE differ are updated, and LAST_SEEN only of the rows inserted.
    void SaveAdapterRows(const std::vector<TAdapterRowValues>& Rows, TDateTime Seen, bool ChangedOnly = false);
    void EnsureUser(const std::string& User);
    // Adds each amount to its source's USAGE row of Moment's day and hour; amounts of 0 and 0 write
    // nothing.
    void AddUsage(const std::string& User, TDateTime Moment, const std::vector<TUsageAmount>& Amounts);
    // The applications source's USAGE row of Moment's hour (made when missing), the PROCESS and
    // PROCESS_USAGE rows of the rows that can be stored (a path and a connection), then that USAGE row
    // := the sum of its applications that are not excluded.
    void AddProcessUsage(const std::string& AppsName, const std::string& User, TDateTime Moment,
                         const std::vector<TProcessUsageRow>& Rows);
    // Under the lock. NAME already taken by another row: EAdapterNameTaken; any other failure raises
    // ESQLiteException. Either way the row stays as it was.
    void RenameAdapter(const std::string& OldName, const std::string& NewName);
    // Every stored source, in the order they were first stored.
    std::vector<TAdapterRowValues> GetAdapterRows();
    // Under the lock: the source's row, and with it (the schema's cascades) its USAGE rows and their
    // applications' rows. No row of that name changes nothing; a failure raises ESQLiteException.
    void DeleteAdapter(const std::string& Name);
    // The graph window of the source named Name: its stored place and state. The reads answer false,
    // leaving the value as it was, when no source has the name; the writes then change nothing.
    bool GetGraphPlace(const std::string& Name, TStoredGraphPlace& Place);
    void SetGraphPlace(const std::string& Name, const TStoredGraphPlace& Place);
    // Every source's graph window forgets its place and size (its next opening takes the default).
    void ResetGraphPlaces();
    bool GetGraphState(const std::string& Name, TStoredGraphState& State);
    void SetGraphState(const std::string& Name, const TStoredGraphState& State);

    // The peak-hour table's rows as stored, in no particular order.
    std::vector<THourRow> GetHourRows();
    // Writes each row's STATUS where it differs from the stored one, in one transaction; the number of
    // rows changed. A failure rolls every row back and raises.
    int SaveHourRows(const std::vector<THourRow>& Rows);

    // Runs Writes under the lock in one transaction: the saves it makes (each a transaction of its own)
    // are stored together when it returns, or, when anything raises, none of them and the error goes
    // on to the caller. Work a save leaves for after its commit waits for this one (AfterTransaction).
    void SaveTogether(const std::function<void()>& Writes);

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
    void GetAllTimeUsage(TUsageTotals& Totals, std::string& Caption, THourStatus Status, const std::string& User = {},
                         const std::string& Adapter = {});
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
    // One statement for what GetUsageTotals gives for each single day of the span: the days on which a
    // row counted, in day order, each with FirstTime = LastTime = RangeStart = RangeEnd = the day.
    std::vector<TUsageTotals> GetDailyUsage(TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                                            const std::string& User = {}, const std::string& Adapter = {});
    // One entry per calendar month from FirstDay's to LastDay's in which a row of FirstDay..LastDay
    // counted, in month order: RangeStart and RangeEnd the month's first and last day, the rest what
    // GetUsageTotals gives over the month's days within the span. Read from the month totals
    // (USAGE_MONTH, USAGE_WEEK_MONTH) where they hold exactly that.
    std::vector<TUsageTotals> GetMonthlyUsage(TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                                              const std::string& User = {}, const std::string& Adapter = {});
    // Every period of TSettings::GetPeriodRange's Kind (2 week, 3 month, 4 year) from the one holding
    // the first recorded day to the one holding the last (up to today), empty ones included; each
    // equals GetUsageTotals over the period's bounds. Empty when nothing is recorded.
    std::vector<TUsageTotals> GetPeriodUsageList(int Kind, THourStatus Status, const std::string& User = {},
                                                 const std::string& Adapter = {});
    // A usage table's row expanded: the usage of each day of FirstDay..LastDay, newest first, or of each
    // recorded hour of Day, latest first, under the same filters as the totals; with FileDesc, only the
    // applications of that description. Rows of either sum may be 0.
    std::vector<TUsageSlice> GetUsageByDay(TDateTime FirstDay, TDateTime LastDay, THourStatus Status,
                                           const std::string& User = {}, const std::string& Adapter = {},
                                           const std::string* FileDesc = nullptr);
    std::vector<TUsageSlice> GetUsageByHour(TDateTime Day, THourStatus Status, const std::string& User = {},
                                            const std::string& Adapter = {}, const std::string* FileDesc = nullptr);
    // Excludes (or includes again) the applications of one description: every PROCESS row with it is
    // marked, and every USAGE row with per-application rows becomes the sum of its applications that
    // are not excluded; one transaction.
    void SetApplicationExcluded(const std::string& FileDesc, bool Excluded);
    // Usage of the computers of the local network between two days, one row per peer.
    std::vector<TPeerUsageItem> GetPeerUsage(TDateTime FirstDay, TDateTime LastDay);
    // LAN usage sharing; each takes the lock itself. The latest day with usage here (0: none); the
    // latest day held of the named peer (0: none); this computer's totals per day and hour from
    // FirstDay on, oldest first.
    TDateTime GetLatestUsageDay();
    TDateTime GetLatestPeerDay(const std::string& Name);
    std::vector<TPeerUsageRecord> GetHourlyTotalsFrom(TDateTime FirstDay);
    // A peer's records stored under its name in one transaction (a record of a day and hour already
    // held replaces it), all or nothing; then its rows before OldestDay go. A name not held yet while
    // MaxPeers are: the peers holding nothing from OldestDay on make room; without any, false and
    // nothing stored.
    bool StorePeerUsage(const std::string& Name, const std::vector<TPeerUsageRecord>& Records, TDateTime OldestDay);
    // The recorded user names, sorted.
    std::vector<std::string> GetUserNames();
    // Deletes one user (empty: every user) and, through the cascading foreign keys, all their usage.
    void DeleteUsage(const std::string& User);

    // ---- The connectivity log (UPTIME, DOWNTIME) ----
    // One item per recorded day, newest first. A DAY that is no date reads as day 0; a row without
    // samples counts no mean. A statement that fails, also part-way, raises after the lock is released.
    std::vector<TUptimeItem> GetUptimeLog();
    // The day's hour rows in hour order, and its outages in start order (a STARTED that is no time
    // reads as midnight).
    std::vector<TUptimeHour> GetUptimeHours(TDateTime Day);
    std::vector<TDowntimeItem> GetDowntimes(TDateTime Day);
    // Empties both tables in one transaction: both or neither.
    void ClearUptimeLog();
    // Every stored ping row (by day and hour) or outage (by day and start) through the monitor's
    // export (TUptimeDataExport, TDowntimeDataExport); the caller begins and ends the writer's table.
    void ExportUptimeRows(TReportWriter& Writer);
    void ExportDowntimeRows(TReportWriter& Writer);

    // ---- Speed tests (SPEEDTEST) ----
    // Stores one result at Timestamp (a row already there is replaced).
    void StoreSpeedTest(const TSpeedTestItem& Item);
    // Every stored result, oldest first. A TIMESTAMP that is no time reads as 0.
    std::vector<TSpeedTestItem> GetSpeedTests();
    void ClearSpeedTests();

    // ---- The known networks (GATEWAY) ----
    // Every row, the most recently seen first; a LAST_SEEN that is no date-time reads as 0.
    std::vector<TGatewayRow> GetGatewayRows();
    // Inserts or replaces each row, in one transaction; deletes none.
    void SaveGatewayRows(const std::vector<TGatewayRow>& Rows);

    // Runs the migrations up to Target (tests build databases of older versions this way).
    void MigrateTo(int Target);

    // The month totals (USAGE_MONTH, USAGE_WEEK_MONTH) against USAGE on any connection to a usage
    // database, a read-only one too (the file check's): Agree := they hold exactly what the counted
    // USAGE rows give. One pass over USAGE and one over each table; run it inside a read transaction
    // when others may write meanwhile. SQLite's result; Agree stays false unless it is SQLITE_OK.
    static int CompareMonthTotals(sqlite3* Connection, bool& Agree);

    // The stamp that lets a connection that never compared the month totals trust them. Lock held.
    // The month totals' triggers are not in the file: each writing connection of ours makes them as
    // TEMP triggers before its first write, so any other program's write leaves the totals as they are.
    // StampMonthTotals, inside the minute flush's write transaction: when this connection trusts the
    // month totals and no other connection has written since, records the file's change counter that
    // the commit will leave (any later commit without a stamp, by anyone, changes the counter and so
    // leaves the stamp stale). TrustStampedMonthTotals: true when the summaries may read the month
    // totals now: this connection trusted them and none other has committed since, or the stamp names
    // the file's change counter. Outside a transaction another connection may commit right after; the
    // summaries ask inside one.
    void StampMonthTotals();
    bool TrustStampedMonthTotals();

protected:
    // The file name is the program's own choice (the data folder), never user input, so "file:" URIs
    // are allowed; tests use them to open a file read-only.
    explicit TKovalixDB(const std::string& FileName);
    void InitSchema() override;
    void ValidateRestoreSource(sqlite3* Source) override;
    void ErrorRaised(ESQLiteException& Error) noexcept override;
    // Waits for the file check's verdict, then ReadyMonthTotalsForWrite.
    void BeforeWrite() override;

private:
    friend class TFileCheckThread;

    // The open sequence without any fallback; the page check runs here when CheckPages is set.
    static std::unique_ptr<TKovalixDB> OpenFile(const std::string& FileName, bool CheckPages);
    // The in-memory database that stands in when the file cannot be used.
    static std::unique_ptr<TKovalixDB> OpenMemory(const TNotice& OnNotice);
    // The functions the summary queries use; on every connection the object opens.
    static void RegisterSummaryFunctions(sqlite3* Connection);
    // Lock not held. PRAGMA quick_check on this connection; a damaged file raises code 11.
    void CheckPages();
    // Compares the month totals on this connection and rebuilds them when they differ; raises what
    // SQLite reports. The summaries read them from then on.
    void CheckMonthTotals();
    // Both month totals tables made afresh from USAGE in one transaction; the summaries read them
    // once it committed.
    void RebuildMonthTotals();
    // Inside the migration's transaction: every router row whose configuration text holds a secret in
    // the clear, active or not, gets it sealed.
    void SealSourceSecrets();
    // Lock held; the file check's thread: the month totals of File agree with USAGE or not. A file
    // left or replaced since is not touched; a failed rebuild leaves the summaries reading USAGE.
    void MonthTotalsCompared(const std::string& File, bool Agree) noexcept;
    // Lock held, before a write outside a transaction (or a transaction's start), on a connection that
    // may write and whose schema is this program's: this connection's TEMP month triggers, made once;
    // then, unless the file check is still to compare them, month totals that may be wrong (another
    // connection committed since they were trusted and no stamp vouches for that) made again from
    // USAGE, so that the triggers start from right ones.
    void ReadyMonthTotalsForWrite();
    // The first column of the first row of a statement prepared beside the object's own (which a caller
    // may hold while BeforeWrite runs); Missing without a row. A failure raises.
    int64_t QueryNumber(const char* SQL, int64_t Missing);
    // After SwapConnection with Other: what this object knew of its connection goes with it.
    void TakeConnectionState(TKovalixDB& Other) noexcept;
    // Starts the page check on a worker thread with a read-only connection of its own.
    void StartFileCheck() noexcept;
    // Lock held. Moves the connection to memory for good and tells the notice why, once; nothing
    // when the connection is not a file's.
    // True when the notice told the user.
    bool LeaveFile(const std::string& Why) noexcept;
    void CreateHourTable();
    // The applications source's USAGE rows that the condition names := the sums of their applications
    // that are not excluded.
    void SumApplications(const std::string& Rows);
    void GetPeriodUsage(int Kind, TUsageTotals& Totals, std::string& Caption, THourStatus Status,
                        const std::string& User, const std::string& Adapter);

    TNotice FNotice;
    bool FWatchDamage = false;  // set once the open has finished: damage found later leaves the file
    std::atomic<bool> FWaiting{false};
    std::string FWaitingFile;
    std::unique_ptr<TFileCheckThread> FFileCheck;
    // The month totals were right at FTrustedDataVersion: compared with USAGE (or made with it) on this
    // connection, or vouched for by the stamp. Any other program's write to USAGE leaves them wrong.
    std::atomic<bool> FMonthTotalsTrusted{false};
    // PRAGMA data_version of this connection when its month totals became trusted (or when the file
    // check that compared them began): another connection's commit since changes it.
    int64_t FTrustedDataVersion = -1, FCheckDataVersion = -1;
    int64_t DataVersion();
    // The file check's comparison of the month totals is still to report (or to find it cannot).
    std::atomic<bool> FComparing{false};
    // Of the connection: MigrateTo brought its schema to this program's version; it has its TEMP
    // month triggers. FReadyingForWrite: ReadyMonthTotalsForWrite or RebuildMonthTotals runs (the writes
    // they make skip the former).
    bool FSchemaCurrent = false, FMonthTriggersMade = false, FReadyingForWrite = false;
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
// The program's database stands in for a file that was busy or not writable at start-up
// (TKovalixDB::WaitingForFile).
bool UsageDBWaiting();
// The program's database is its file, not an in-memory stand-in: not one for a file that could not be
// used (a newer version's, one that can only be read, a damaged one), nor for a busy one, nor for a
// missing data folder. False before the first use.
bool UsageDBOnFile();
// TKovalixDB::ReopenFile of the program's database: true once UsageDB() is the file's. False when
// nothing was waiting (or never will again); a file still busy or not writable raises (code 5, 10, 13),
// so a minute flush that calls it first fails and keeps its pending bytes. UI thread.
bool ReopenUsageDB();
// Renames ADAPTER rows in the program's database (TKovalixDB::RenameAdapter of UsageDB()); installed
// at start-up through TAdapterItem::SetNameStore.
TAdapterNameStore& UsageDBNameStore();

// "NAME BOOLEAN NOT NULL CHECK (NAME IN (0, 1)) DEFAULT 0"
std::string BooleanColumn(const std::string& Name);

}  // namespace kovalix
