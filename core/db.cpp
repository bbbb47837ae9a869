#include "core/db.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "base/thread.h"
#include "base/utf.h"
#include "core/net/adapters.h"
#include "core/net/router_config.h"
#include "core/os_util.h"
#include "platform/crypto.h"

namespace kovalix {

namespace {

const char* const UsageWithStatusView =
    "CREATE VIEW IF NOT EXISTS USAGE_WITH_STATUS AS SELECT A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, "
    "U.HOUR, U.DATA_IN, U.DATA_OUT, H.STATUS FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND "
    "U.HOUR = H.HOUR_DAY JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID WHERE A.ACTIVE = 1";

std::string ProcessUsageView(bool WithExcluded) {
    return std::string("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_DESC, "
                       "A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, PU.DATA_IN, PU.DATA_OUT, "
                       "H.STATUS") +
           (WithExcluded ? ", P.EXCLUDED" : "") +
           " FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY JOIN ADAPTER A "
           "ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID JOIN PROCESS_USAGE PU ON PU.USAGE_ID = U.ID "
           "JOIN PROCESS P ON P.ID = PU.PROCESS_ID WHERE A.ACTIVE = 1 AND A.KIND = 3";
}

// The month totals' SQL. Every statement that runs inside a trigger uses built-in functions only: the
// triggers run on whatever connection writes USAGE, which need not have the summary functions.
//
// A row counts as the summaries count it: its DAY a real "yyyy-mm-dd" day of year 1 or later (date()
// with a modifier rolls "02-30" over, so a day that is not real differs from its own date), and of its
// amounts only a positive integer. Trap: USAGE.DAY has numeric affinity, which would make '0001' the
// number 1 in a comparison with the column itself, below every text: the day is compared as text.
std::string CountedDaySQL(const std::string& Day) {
    return "(typeof(" + Day + ") = 'text' AND date(" + Day + ", '+0 days') IS " + Day + " AND CAST(" + Day +
           " AS TEXT) >= '0001')";
}

std::string AmountSQL(const std::string& Value) {
    return "(CASE WHEN typeof(" + Value + ") = 'integer' AND " + Value + " > 0 THEN " + Value + " ELSE 0 END)";
}

// The two month totals tables: USAGE_MONTH by hour of the day, USAGE_WEEK_MONTH by week day (0 =
// Sunday, as the hour grid's WEEK_DAY) and hour, for the hours of a grid that differ between week days.
// The latter, seven times the rows, is keyed by hour before month, so those few hours are ranges of it.
struct TMonthTable {
    const char* Name;
    bool WeekDay;
};
constexpr TMonthTable HourMonths{"USAGE_MONTH", false}, WeekHourMonths{"USAGE_WEEK_MONTH", true};

std::string WeekDaySQL(const std::string& Day) { return "CAST(strftime('%w', " + Day + ") AS INTEGER)"; }

std::string MonthKeySQL(const TMonthTable& Table, const std::string& Row) {
    return "ADAPTER_ID = " + Row + ".ADAPTER_ID AND MONTH = substr(" + Row + ".DAY, 1, 7) AND USER_ID = " + Row +
           ".USER_ID" + (Table.WeekDay ? " AND WEEK_DAY = " + WeekDaySQL(Row + ".DAY") : "") + " AND HOUR = " + Row +
           ".HOUR";
}

std::string MonthColumns(const TMonthTable& Table) {
    return std::string("ADAPTER_ID, MONTH, USER_ID, ") + (Table.WeekDay ? "WEEK_DAY, " : "") + "HOUR";
}

// Adds a USAGE row (new or old) to its month's hour.
std::string AddToMonthSQL(const TMonthTable& Table, const std::string& Row) {
    return std::string("INSERT INTO ") + Table.Name + " (" + MonthColumns(Table) +
           ", DATA_IN, DATA_OUT, FIRST_DAY, LAST_DAY) SELECT " + Row + ".ADAPTER_ID, substr(" + Row + ".DAY, 1, 7), " +
           Row + ".USER_ID, " + (Table.WeekDay ? WeekDaySQL(Row + ".DAY") + ", " : "") + Row + ".HOUR, " +
           AmountSQL(Row + ".DATA_IN") + ", " + AmountSQL(Row + ".DATA_OUT") + ", " + Row + ".DAY, " + Row +
           ".DAY WHERE " + CountedDaySQL(Row + ".DAY") + " ON CONFLICT (" + MonthColumns(Table) +
           ") DO UPDATE SET DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT, FIRST_DAY "
           "= min(FIRST_DAY, excluded.FIRST_DAY), LAST_DAY = max(LAST_DAY, excluded.LAST_DAY);";
}

// Takes a USAGE row that is gone (or changed) out of its month's hour. When it held the first or the
// last day, the next one is looked up through the unique index, from that day on (no counted row of
// the hour lies beyond it); none left: the month's hour goes.
std::string RemoveFromMonthSQL(const TMonthTable& Table, const std::string& Row) {
    const std::string SameWeekDay =
        Table.WeekDay ? " AND " + WeekDaySQL("U.DAY") + " = " + WeekDaySQL(Row + ".DAY") : std::string();
    const auto Nearest = [&](const char* Range, const char* Order) {
        return "(SELECT U.DAY FROM USAGE AS U WHERE U.ADAPTER_ID = " + Row + ".ADAPTER_ID AND U.USER_ID = " + Row +
               ".USER_ID AND U.DAY BETWEEN " + Range + " AND U.HOUR = " + Row + ".HOUR AND " + CountedDaySQL("U.DAY") +
               SameWeekDay + " ORDER BY U.DAY " + Order + " LIMIT 1)";
    };
    const std::string Month = "substr(" + Row + ".DAY, 1, 7)";
    return std::string("UPDATE ") + Table.Name + " SET DATA_IN = DATA_IN - " + AmountSQL(Row + ".DATA_IN") +
           ", DATA_OUT = DATA_OUT - " + AmountSQL(Row + ".DATA_OUT") + ", FIRST_DAY = CASE WHEN FIRST_DAY < " + Row +
           ".DAY THEN FIRST_DAY ELSE " + Nearest((Row + ".DAY AND " + Month + " || '-31'").c_str(), "ASC") +
           " END, LAST_DAY = CASE WHEN LAST_DAY > " + Row + ".DAY THEN LAST_DAY ELSE " +
           Nearest((Month + " || '-01' AND " + Row + ".DAY").c_str(), "DESC") + " END WHERE " +
           MonthKeySQL(Table, Row) + " AND " + CountedDaySQL(Row + ".DAY") + "; DELETE FROM " + Table.Name + " WHERE " +
           MonthKeySQL(Table, Row) + " AND (FIRST_DAY IS NULL OR LAST_DAY IS NULL);";
}

// Fills an empty month totals table from USAGE: one statement over the rows there are; bytesum stops
// at 2^63-1 where SUM would fail.
std::string FillMonthTotalsSQL(const TMonthTable& Table) {
    const std::string Groups = Table.WeekDay ? "1, 2, 3, 4, 5" : "1, 2, 3, 4";
    return std::string("INSERT INTO ") + Table.Name + " (" + MonthColumns(Table) +
           ", DATA_IN, DATA_OUT, FIRST_DAY, LAST_DAY) SELECT ADAPTER_ID, substr(DAY, 1, 7), USER_ID, " +
           (Table.WeekDay ? WeekDaySQL("DAY") + ", " : "") +
           "HOUR, bytesum(DATA_IN), bytesum(DATA_OUT), MIN(DAY), MAX(DAY) FROM USAGE WHERE " + CountedDaySQL("DAY") +
           " GROUP BY " + Groups;
}

// The four triggers that keep a month totals table right inside the transaction of whatever writes
// USAGE, cascading deletes of a user or a source included, as one text of statements. Temp: the
// triggers of the one connection that runs it (CREATE TEMP TRIGGER ... ON main.USAGE), which every
// writing connection of ours makes before its first write; else the stored triggers that the schema
// steps of versions 10 to 13 made and the next step drops. Trap: INSERT OR REPLACE deletes the row it
// replaces without the delete trigger unless recursive_triggers is on (every connection of ours turns
// it on).
std::string MonthTriggersSQL(const TMonthTable& Table, bool Temp) {
    const std::string Name = Table.Name;
    const std::string Create = Temp ? "CREATE TEMP TRIGGER IF NOT EXISTS " : "CREATE TRIGGER ";
    const std::string Usage = Temp ? " ON main.USAGE" : " ON USAGE";
    // The minute flush changes only the amounts of a row: one update of its month's hour.
    const std::string SameKey = "new.ADAPTER_ID IS old.ADAPTER_ID AND new.USER_ID IS old.USER_ID AND new.DAY IS "
                                "old.DAY AND new.HOUR IS old.HOUR";
    return Create + Name + "_INSERT AFTER INSERT" + Usage + " BEGIN " + AddToMonthSQL(Table, "new") + " END; " +
           Create + Name + "_DELETE AFTER DELETE" + Usage + " BEGIN " + RemoveFromMonthSQL(Table, "old") + " END; " +
           Create + Name + "_AMOUNTS AFTER UPDATE OF DATA_IN, DATA_OUT" + Usage + " WHEN " + SameKey + " AND " +
           CountedDaySQL("new.DAY") + " BEGIN UPDATE " + Name + " SET DATA_IN = DATA_IN + (" +
           AmountSQL("new.DATA_IN") + " - " + AmountSQL("old.DATA_IN") + "), DATA_OUT = DATA_OUT + (" +
           AmountSQL("new.DATA_OUT") + " - " + AmountSQL("old.DATA_OUT") + ") WHERE " + MonthKeySQL(Table, "new") +
           "; END; " + Create + Name + "_MOVE AFTER UPDATE OF ADAPTER_ID, USER_ID, DAY, HOUR" + Usage + " WHEN NOT (" +
           SameKey + ") BEGIN " + RemoveFromMonthSQL(Table, "old") + " " + AddToMonthSQL(Table, "new") + " END;";
}

// A month totals table holds, per source, month, user and hour of the day (and week day), the sums of
// USAGE's counted rows and their first and last day: the month list and long totals read tens of rows
// a month instead of hundreds. The schema steps that made the tables also stored their triggers.
void CreateMonthTotals(TSQLiteDB& DB, const TMonthTable& Table) {
    const std::string Name = Table.Name;
    DB.Exec("CREATE TABLE " + Name + " (ADAPTER_ID INTEGER NOT NULL, MONTH TEXT NOT NULL, USER_ID INTEGER NOT NULL, " +
            (Table.WeekDay ? "WEEK_DAY INTEGER NOT NULL, " : "") +
            "HOUR INTEGER NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, FIRST_DAY TEXT, LAST_DAY "
            "TEXT, PRIMARY KEY (" +
            (Table.WeekDay ? "ADAPTER_ID, HOUR, MONTH, USER_ID, WEEK_DAY" : MonthColumns(Table)) + ")) WITHOUT ROWID");
    DB.Exec(MonthTriggersSQL(Table, false));
    DB.Exec(FillMonthTotalsSQL(Table));
}

std::string& ConfiguredFileName() {
    static std::string Name;
    return Name;
}

TKovalixDB::TNotice& ConfiguredNotice() {
    static TKovalixDB::TNotice Notice;
    return Notice;
}

std::unique_ptr<TKovalixDB>& Instance() {
    static std::unique_ptr<TKovalixDB> DB;
    return DB;
}

std::atomic<int>& BusyTimeout() {
    static std::atomic<int> Milliseconds{10000};
    return Milliseconds;
}

// Sets a flag for the scope; its value before comes back at the end.
class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : FFlag(Flag), FBefore(Flag) { FFlag = true; }
    ~TFlagScope() { FFlag = FBefore; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
    const bool FBefore;
};

// Makes the object; the factory below runs the schema set-up once the object is complete.
class TOpenedDB : public TKovalixDB {
public:
    explicit TOpenedDB(const std::string& FileName) : TKovalixDB(FileName) {}
    void Setup() { InitSchema(); }
};

constexpr const char* InMemory = ":memory:";

std::string NewerVersionText(int Version) {
    return "The file was written by a newer version of Kovalix (database version " + std::to_string(Version) + ")";
}

std::string CannotOpenText(const std::string& FileName, const std::string& Why) {
    return "The usage database " + FileName + " cannot be opened, so usage will not be saved: " + Why;
}

std::string DamagedText(const std::string& FileName, const std::string& Why) {
    return "The usage database " + FileName + " is damaged, so usage will not be saved: " + Why;
}

// The first problem of quick_check's first row, or "ok". That row begins with a line of its own,
// "*** in database main ***", which names the database and says nothing of the damage.
std::string FirstProblem(const std::string& Verdict) {
    std::size_t Start = 0;
    if (Verdict.rfind("*** ", 0) == 0 && Verdict.find('\n') != std::string::npos) Start = Verdict.find('\n') + 1;
    return Verdict.substr(Start, Verdict.find('\n', Start) - Start);
}

ESQLiteException DamageError(const std::string& Verdict) {
    return ESQLiteException(SQLiteErrorText(SQLITE_CORRUPT) + ": " + FirstProblem(Verdict), SQLITE_CORRUPT);
}

// The file's change counter (header bytes 24-27), which every write transaction of any program moves
// on by one at its commit, and whether the file is in a rollback-journal mode (header bytes 18 and 19:
// in WAL mode the counter stays). Read from the file itself: inside a transaction it is the last
// committed one. False for a database without a file (memory) or a failed read.
// The schema version that brought the stamp.
constexpr int MonthTotalsStampVersion = 13;

bool ReadChangeCounter(sqlite3* Connection, uint32_t& Counter) {
    sqlite3_file* File = nullptr;
    if (sqlite3_file_control(Connection, "main", SQLITE_FCNTL_FILE_POINTER, &File) != SQLITE_OK || !File ||
        !File->pMethods)
        return false;
    unsigned char Header[28] = {};
    if (File->pMethods->xRead(File, Header, sizeof Header, 0) != SQLITE_OK) return false;
    if (Header[18] != 1 || Header[19] != 1) return false;
    Counter = (uint32_t{Header[24]} << 24) | (uint32_t{Header[25]} << 16) | (uint32_t{Header[26]} << 8) | Header[27];
    return true;
}

}  // namespace

// Checks the whole file on its own read-only connection while the program goes on with its own. A
// check that cannot run (the file busy past the time-out, gone, the thread stopped) finds nothing:
// statements that meet damage still report it. A sound file's month totals are then compared with
// USAGE, on the same connection and after the verdict, so writers need not wait for that; until the
// comparison has answered the summaries read USAGE itself.
class TFileCheckThread : public TThread {
public:
    TFileCheckThread(TKovalixDB& Owner, std::string FileName) : FOwner(Owner), FFileName(std::move(FileName)) {}
    ~TFileCheckThread() override { Shutdown(); }

    // Waits for the check's verdict (not for the thread, which may then wait for the lock): empty
    // when the file is sound or could not be checked, else what is wrong with it.
    const std::string& Verdict() {
        FChecked.WaitFor(INFINITE_WAIT);
        return FDamage;
    }

protected:
    void Execute() override {
        sqlite3* Connection = nullptr;
        std::string Damage;
        bool Compared = false, Agree = false;
        const bool Opened = sqlite3_open_v2(FFileName.c_str(), &Connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                            nullptr) == SQLITE_OK;
        if (Opened) {
            sqlite3_busy_timeout(Connection, TKovalixDB::BusyTimeoutMs());
            // Stopping interrupts the check (SQLITE_INTERRUPT), which then finds nothing.
            const auto Stopped = [](void* Self) { return static_cast<TFileCheckThread*>(Self)->Terminated() ? 1 : 0; };
            sqlite3_progress_handler(Connection, 10000, Stopped, this);
            try {
                Damage = CheckPages(Connection);
            } catch (...) {
                // Out of memory: no verdict; statements that meet damage still report it.
            }
        }
        FDamage = Damage;
        FChecked.SetEvent();
        if (Opened && Damage.empty() && !Terminated()) {
            try {
                Compared = CompareMonths(Connection, Agree);
            } catch (...) {
                // Out of memory: not compared; the summaries go on reading USAGE.
            }
        }
        sqlite3_close_v2(Connection);
        if (Terminated() || (Damage.empty() && !Compared)) {
            FOwner.FComparing = false;
            return;
        }
        FOwner.Lock();
        if (!Damage.empty())
            FOwner.LeaveFile(Damage);
        else if (!Terminated())  // the owner may be going: no rebuild then
            FOwner.MonthTotalsCompared(FFileName, Agree);
        FOwner.FComparing = false;
        FOwner.Unlock();
    }
    void TerminatedSet() override { FChecked.SetEvent(); }

private:
    static std::string CheckPages(sqlite3* Connection) {
        std::string Verdict;
        const int Result = TKovalixDB::QuickCheck(Connection, Verdict);
        if (Result == SQLITE_OK && Verdict != "ok") return DamageError(Verdict).Message();
        if ((Result & 0xFF) == SQLITE_CORRUPT || (Result & 0xFF) == SQLITE_NOTADB)
            return SQLiteErrorText(Result & 0xFF) + ": " + sqlite3_errmsg(Connection);
        return std::string();
    }

    // True when compared, in one read transaction: a write that commits between the statements would
    // otherwise look like a difference.
    static bool CompareMonths(sqlite3* Connection, bool& Agree) {
        if (sqlite3_exec(Connection, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        const int Result = TKovalixDB::CompareMonthTotals(Connection, Agree);
        sqlite3_exec(Connection, "ROLLBACK", nullptr, nullptr, nullptr);
        return Result == SQLITE_OK;
    }

    TKovalixDB& FOwner;
    const std::string FFileName;
    TEvent FChecked{true, false};
    std::string FDamage;  // written before FChecked is set, read after waiting for it
};

TKovalixDB::TKovalixDB(const std::string& FileName) : TSQLiteDBEx(FileName, SQLITE_OPEN_URI) {
    RegisterSummaryFunctions(Handle());
}

TKovalixDB::~TKovalixDB() { FFileCheck.reset(); }

void TKovalixDB::SetBusyTimeoutMs(int Milliseconds) { BusyTimeout() = Milliseconds; }

int TKovalixDB::BusyTimeoutMs() { return BusyTimeout().load(); }

std::string BooleanColumn(const std::string& Name) {
    return Name + " BOOLEAN NOT NULL CHECK (" + Name + " IN (0, 1)) DEFAULT 0";
}

std::unique_ptr<TKovalixDB> TKovalixDB::OpenFile(const std::string& FileName, bool CheckPages) {
    auto DB = std::make_unique<TOpenedDB>(FileName);
    if (sqlite3_db_readonly(DB->Handle(), "main") == 1)
        throw ESQLiteException(SQLiteErrorText(SQLITE_READONLY) + ": the file " + FileName + " can only be read",
                               SQLITE_READONLY);
    // A file of an older version is migrated at once: its pages are checked before that, here.
    if (!CheckPages && FileName != InMemory) {
        const auto Lock = DB->Guard();
        const int Version = DB->GetUserVersion();
        CheckPages = Version > 0 && Version < UsageSchemaVersion;
    }
    if (CheckPages) DB->CheckPages();
    DB->Setup();
    DB->FWatchDamage = true;
    DB->FMonthTotalsTrusted = FileName == InMemory;  // made empty, with USAGE
    return DB;
}

std::unique_ptr<TKovalixDB> TKovalixDB::OpenMemory(const TNotice& OnNotice) {
    auto DB = OpenFile(InMemory, false);
    DB->FNotice = OnNotice;
    return DB;
}

std::unique_ptr<TKovalixDB> TKovalixDB::OpenOrThrow(const std::string& FileName) {
    auto DB = OpenFile(FileName, FileName != InMemory);
    if (FileName != InMemory) DB->CheckMonthTotals();
    return DB;
}

std::unique_ptr<TKovalixDB> TKovalixDB::Open(const std::string& FileName, const TNotice& OnNotice) {
    std::string Why;
    bool Damaged = false;
    try {
        auto DB = OpenFile(FileName, false);
        DB->FNotice = OnNotice;
        DB->StartFileCheck();
        return DB;
    } catch (const ESQLiteException& E) {
        if (E.Busy() || E.WriteFailed()) {
            // Another connection holds the file longer than the busy time-out (a copy of the program
            // in another logon migrating it, a backup tool), or the disk is full: wait for it rather
            // than lose the session. A full disk is not a damaged file; the flushes retry it.
            auto DB = OpenMemory(OnNotice);
            DB->FWaitingFile = FileName;
            DB->FWaiting = true;
            return DB;
        }
        Why = E.what();
        // The open reads rows (the routers' secrets are sealed there): damage met then is told as the
        // file check would tell it.
        Damaged = E.Damaged();
    } catch (const std::exception& E) {
        Why = E.what();
    }
    // The failed object is gone (its connection closed) before the in-memory one is made.
    auto DB = OpenMemory(OnNotice);
    if (OnNotice) OnNotice(Damaged ? DamagedText(FileName, Why) : CannotOpenText(FileName, Why));
    return DB;
}

bool TKovalixDB::ReopenFile() {
    if (!FWaiting) return false;
    std::unique_ptr<TKovalixDB> File;
    std::string Why;
    try {
        File = OpenFile(FWaitingFile, false);
    } catch (const ESQLiteException& E) {
        if (E.Busy() || E.WriteFailed()) throw;
        Why = E.what();
    } catch (const std::exception& E) {
        Why = E.what();
    }
    if (!File) {
        FWaiting = false;
        if (FNotice) FNotice(CannotOpenText(FWaitingFile, Why));
        return false;
    }
    {
        const auto Lock = Guard();
        SwapConnection(*File);
        TakeConnectionState(*File);
        FWaiting = false;
        FMonthTotalsTrusted = false;  // until the file check has compared them (or the stamp holds)
    }
    File.reset();  // closes the in-memory connection
    StartFileCheck();
    return true;
}

void TKovalixDB::CheckPages() {
    const auto Lock = Guard();
    SetBusyTimeout(BusyTimeoutMs());
    std::string Verdict;
    const int Result = QuickCheck(Handle(), Verdict);
    if (Result != SQLITE_OK) RaiseError(Result, sqlite3_errmsg(Handle()));
    if (Verdict != "ok") throw DamageError(Verdict);
}

void TKovalixDB::StartFileCheck() noexcept {
    std::unique_ptr<TFileCheckThread> Old;
    {
        const auto Lock = Guard();
        Old = std::move(FFileCheck);
    }
    Old.reset();  // outside the lock: a check that found damage takes it
    const auto Lock = Guard();
    try {
        // Any commit of another connection after this moment may not be in what the check compares.
        FCheckDataVersion = DataVersion();
    } catch (...) {
        FCheckDataVersion = -1;  // the comparison then vouches for nothing the stamp could carry
    }
    try {
        FComparing = true;
        FFileCheck = std::make_unique<TFileCheckThread>(*this, FileName());
        FFileCheck->Start();
    } catch (...) {
        FFileCheck.reset();  // no thread: statements that meet damage still report it
        FComparing = false;
    }
}

void TKovalixDB::BeforeWrite() {
    // Nothing is written into the file before its check has spoken (a fraction of a second after the
    // open); a damaged file is left here, and the transaction begins in memory.
    if (FFileCheck && FileName() != InMemory) {
        const std::string& Verdict = FFileCheck->Verdict();
        if (!Verdict.empty()) LeaveFile(Verdict);
    }
    ReadyMonthTotalsForWrite();
}

void TKovalixDB::ReadyMonthTotalsForWrite() {
    if (!FSchemaCurrent || FReadyingForWrite || sqlite3_db_readonly(Handle(), "main") == 1) return;
    const TFlagScope Readying(FReadyingForWrite);
    // SQLite expires every prepared statement when the TEMP schema changes, so a statement prepared
    // before (the write that called this) is compiled again, with the triggers, when it runs.
    if (!FMonthTriggersMade) {
        Exec(MonthTriggersSQL(HourMonths, true) + " " + MonthTriggersSQL(WeekHourMonths, true));
        FMonthTriggersMade = true;
    }
    // While the file check is still to compare them, writes go through the triggers: the comparison
    // then judges totals that the triggers kept in step.
    if (FileName() == InMemory || FComparing || TrustStampedMonthTotals()) return;
    RebuildMonthTotals();
}

void TKovalixDB::TakeConnectionState(TKovalixDB& Other) noexcept {
    std::swap(FSchemaCurrent, Other.FSchemaCurrent);
    std::swap(FMonthTriggersMade, Other.FMonthTriggersMade);
}

void TKovalixDB::WaitForFileCheck() {
    if (FFileCheck) FFileCheck->WaitFor();
}

void TKovalixDB::ErrorRaised(ESQLiteException& Error) noexcept {
    // The notice says what the error says, and what follows from it: the error need not be shown too.
    if (Error.Damaged() && LeaveFile(Error.Message())) Error.SetAlreadyTold();
}

bool TKovalixDB::LeaveFile(const std::string& Why) noexcept {
    if (!FWatchDamage || FileName() == InMemory) return false;
    const std::string File = FileName();
    std::unique_ptr<TKovalixDB> Memory;
    try {
        Memory = OpenFile(InMemory, false);
    } catch (...) {
        try {
            Memory = std::make_unique<TOpenedDB>(InMemory);  // without the schema, but away from the file
        } catch (...) {}
    }
    if (Memory) {
        SwapConnection(*Memory);
        TakeConnectionState(*Memory);
    }
    FMonthTotalsTrusted = true;  // memory's, made with its USAGE
    Memory.reset();              // closes the file's connection; SQLite rolls back its open transaction, if any
    if (!FNotice) return false;
    try {
        FNotice(DamagedText(File, Why));
        return true;
    } catch (...) {
        // The notice is a courtesy; the caller's own error is the one that is raised.
        return false;
    }
}

void TKovalixDB::ResetHourStatusCache() {
    CachedHour = -1;
    CachedStatus = hsIgnoreHour;
}

void TKovalixDB::InitSchema() {
    MigrateTo(UsageSchemaVersion);
    // After a restore (the open's own set-up comes before FWatchDamage): another program may have
    // written the restored file's usage.
    if (FWatchDamage) CheckMonthTotals();
}

void TKovalixDB::CheckMonthTotals() {
    const auto Lock = Guard();
    bool Agree = false;
    const int Result = CompareMonthTotals(Handle(), Agree);
    if (Result != SQLITE_OK) RaiseError(Result, sqlite3_errmsg(Handle()));
    if (Agree) {
        FTrustedDataVersion = DataVersion();
        FMonthTotalsTrusted = true;
    } else {
        RebuildMonthTotals();
    }
}

void TKovalixDB::RebuildMonthTotals() {
    const auto Lock = Guard();
    FMonthTotalsTrusted = false;
    // Its transaction writes the month totals only: made again before it began, they would be made twice.
    const TFlagScope Readying(FReadyingForWrite);
    TTransaction Transaction(*this);
    for (const TMonthTable& Table : {HourMonths, WeekHourMonths}) {
        Exec(std::string("DELETE FROM ") + Table.Name);
        Exec(FillMonthTotalsSQL(Table));
    }
    Transaction.Commit();
    FTrustedDataVersion = DataVersion();
    FMonthTotalsTrusted = true;
}

int64_t TKovalixDB::QueryNumber(const char* SQL, int64_t Missing) {
    sqlite3_stmt* Statement = nullptr;
    int Result = sqlite3_prepare_v2(Handle(), SQL, -1, &Statement, nullptr);
    int64_t Value = Missing;
    if (Result == SQLITE_OK) {
        if (sqlite3_step(Statement) == SQLITE_ROW) Value = sqlite3_column_int64(Statement, 0);
        Result = sqlite3_finalize(Statement);  // the failed step's code, if any
    }
    if (Result != SQLITE_OK) RaiseError(Result, sqlite3_errmsg(Handle()));
    return Value;
}

int64_t TKovalixDB::DataVersion() { return QueryNumber("PRAGMA data_version", -1); }

void TKovalixDB::StampMonthTotals() {
    const auto Lock = Guard();
    uint32_t Counter = 0;
    if (!FMonthTotalsTrusted || !InTransaction() || FTrustedDataVersion < 0 || !ReadChangeCounter(Handle(), Counter) ||
        DataVersion() != FTrustedDataVersion)
        return;
    TStatementScope Scope(*this);
    PrepareKept("INSERT OR REPLACE INTO MONTH_TOTALS_STAMP (ID, CHANGE_COUNTER) VALUES (1, :COUNTER)");
    BindInt64ByName("COUNTER", static_cast<uint32_t>(Counter + 1));  // the commit's, modulo 2^32 as the file's
    ExecPrepared();
    Finalize();
}

bool TKovalixDB::TrustStampedMonthTotals() {
    const auto Lock = Guard();
    if (FileName() == InMemory) return FMonthTotalsTrusted;  // no other connection writes it
    const int64_t Version = DataVersion();
    if (FMonthTotalsTrusted && Version == FTrustedDataVersion) return true;
    // Another connection has committed since (or they were never trusted here): only a stamp that
    // names the last commit vouches for them.
    uint32_t Counter = 0;
    const bool Stamped =
        QueryNumber("PRAGMA user_version", 0) >= MonthTotalsStampVersion &&  // an older file: no stamp table
        ReadChangeCounter(Handle(), Counter) &&
        QueryNumber("SELECT CHANGE_COUNTER FROM MONTH_TOTALS_STAMP WHERE ID = 1", -1) == int64_t{Counter};
    FMonthTotalsTrusted = Stamped;
    if (Stamped) FTrustedDataVersion = Version;
    return Stamped;
}

void TKovalixDB::MonthTotalsCompared(const std::string& File, bool Agree) noexcept {
    if (FileName() != File) return;
    if (Agree) {
        // Trusted meanwhile (a rebuild, or the stamp): at a later moment than the comparison's.
        if (FMonthTotalsTrusted) return;
        FTrustedDataVersion = FCheckDataVersion;
        FMonthTotalsTrusted = true;
        return;
    }
    try {
        RebuildMonthTotals();
    } catch (...) {
        // Busy past the time-out, or damage (already told): the summaries go on reading USAGE.
    }
}

void TKovalixDB::CreateHourTable() {
    Exec("CREATE TABLE IF NOT EXISTS HOUR (WEEK_DAY INTEGER NOT NULL CHECK (WEEK_DAY BETWEEN 0 AND 6),HOUR_DAY "
         "INTEGER NOT NULL CHECK (HOUR_DAY BETWEEN 0 AND 23), STATUS CHAR(1) NOT NULL CHECK (STATUS IN ('P', 'N', "
         "'I')),PRIMARY KEY (WEEK_DAY, HOUR_DAY))");
    Prepare("INSERT OR IGNORE INTO HOUR (WEEK_DAY, HOUR_DAY, STATUS) VALUES (?, ?, ?)");
    TStatementScope Scope(*this);
    for (int Day = 0; Day <= 6; ++Day) {
        for (int Hour = 0; Hour <= 23; ++Hour) {
            BindInt(1, Day);
            BindInt(2, Hour);
            BindText(3, Hour >= 9 ? "P" : "N");
            ExecPrepared();
        }
    }
    Finalize();
}

void TKovalixDB::MigrateTo(int Target) {
    const TGuard Lock = Guard();
    FSchemaCurrent = false;  // no month triggers of ours beside the stored ones of an older version
    EmptyTextAsNull = true;
    SetBusyTimeout(BusyTimeoutMs());
    // Read before anything that may write: a newer program's file is left exactly as it is.
    const int Version = GetUserVersion();
    if (Version > UsageSchemaVersion) throw ESQLiteException(NewerVersionText(Version));
    Exec("PRAGMA temp_store = 2");
    Exec("PRAGMA foreign_keys = ON");
    // With the rollback journal, NORMAL may leave a damaged file after a power loss.
    Exec("PRAGMA synchronous = FULL");
    // Freed space is zeroed, so a secret replaced by its sealed form does not stay readable in the file.
    Exec("PRAGMA secure_delete = ON");
    Exec("PRAGMA journal_mode = DELETE");
    // INSERT OR REPLACE then fires the delete trigger of the row it replaces (see CreateMonthTotals).
    Exec("PRAGMA recursive_triggers = ON");
    TTransaction Transaction(*this);
    // Each step runs when the stored version equals its starting number, so a file of any older
    // version continues where it stopped.
    const auto Step = [&](int From, const std::function<void()>& Body) {
        if (From < Target && GetUserVersion() == From) {
            Body();
            SetUserVersion(From + 1);
        }
    };
    Step(0, [&] {
        Exec("CREATE TABLE IF NOT EXISTS CONFIG (PARAM_NAME TEXT NOT NULL PRIMARY KEY, PARAM_VALUE VARIANT)");
        Exec("CREATE TABLE IF NOT EXISTS ADAPTER (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL, KIND INTEGER NOT "
             "NULL, DESC TEXT NOT NULL, " +
             BooleanColumn("ACTIVE") + ", LAST_SEEN DATETIME, GRAPH_LEFT INTEGER, GRAPH_TOP INTEGER, " +
             "GRAPH_WIDTH INTEGER, GRAPH_HEIGHT INTEGER)");
        Exec("CREATE TABLE IF NOT EXISTS USER (ID INTEGER PRIMARY KEY NOT NULL, NAME TEXT NOT NULL)");
        Exec("CREATE TABLE IF NOT EXISTS USAGE(ID INTEGER PRIMARY KEY, ADAPTER_ID INTEGER NOT NULL, USER_ID "
             "INTEGER NOT NULL, DAY DATE NOT NULL, HOUR INTEGER DEFAULT 0 NOT NULL CHECK (HOUR BETWEEN 0 AND "
             "23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, FOREIGN KEY(ADAPTER_ID) REFERENCES "
             "ADAPTER(ID) ON UPDATE CASCADE ON DELETE CASCADE, FOREIGN KEY(USER_ID) REFERENCES USER(ID) ON "
             "UPDATE CASCADE ON DELETE CASCADE)");
        Exec("CREATE TABLE IF NOT EXISTS GATEWAY (HWADDR CHAR(12) PRIMARY KEY, " + BooleanColumn("ENABLED") +
             ", LAST_SEEN DATETIME NOT NULL, NAME TEXT)");
        Exec("CREATE TABLE IF NOT EXISTS AUTOREPORT (NAME GUID NOT NULL PRIMARY KEY, OUTPUT INTEGER NOT NULL, "
             "PERIOD INTEGER NOT NULL, FORMAT INTEGER NOT NULL, TARGET TEXT NOT NULL, LAST_RUN DATE NOT NULL)");
        CreateHourTable();
        Exec("CREATE UNIQUE INDEX IF NOT EXISTS IDX_ADAPTER_NAME ON ADAPTER(NAME)");
        Exec("CREATE UNIQUE INDEX IF NOT EXISTS IDX_USER_NAME ON USER(NAME)");
        Exec("CREATE INDEX IF NOT EXISTS IDX_USAGE_DAY ON USAGE(DAY)");
        Exec("CREATE INDEX IF NOT EXISTS IDX_USAGE_HOUR ON USAGE(HOUR)");
        Exec("CREATE UNIQUE INDEX IF NOT EXISTS IDX_USAGE_UNIQUE ON USAGE(ADAPTER_ID, USER_ID, DAY, HOUR)");
        Exec(UsageWithStatusView);
        Exec("CREATE TABLE SPEEDTEST (TIMESTAMP DATETIME PRIMARY KEY NOT NULL, PING INTEGER NOT NULL, AVG_IN "
             "INTEGER NOT NULL, AVG_OUT INTEGER NOT NULL, MAX_IN INTEGER NOT NULL, MAX_OUT INTEGER NOT NULL, "
             "IP_ADDRESS TEXT, LOCATION TEXT, ISP_NAME TEXT)");
    });
    Step(1, [&] { Exec("ALTER TABLE ADAPTER ADD COLUMN " + BooleanColumn("GRAPH_PINNED")); });
    Step(2, [&] {
        Exec("CREATE TABLE PROCESS (ID INTEGER PRIMARY KEY NOT NULL, FILE_NAME TEXT NOT NULL UNIQUE, FILE_DESC "
             "TEXT NOT NULL)");
        Exec("CREATE TABLE PROCESS_USAGE(ID INTEGER PRIMARY KEY, USAGE_ID INTEGER NOT NULL, PROCESS_ID INTEGER "
             "NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, FOREIGN KEY(PROCESS_ID) REFERENCES "
             "PROCESS(ID) ON UPDATE CASCADE ON DELETE CASCADE, FOREIGN KEY(USAGE_ID) REFERENCES USAGE(ID) ON "
             "UPDATE CASCADE ON DELETE CASCADE, UNIQUE(USAGE_ID, PROCESS_ID))");
        Exec(ProcessUsageView(false));
    });
    Step(3, [&] { Exec("ALTER TABLE ADAPTER ADD COLUMN GRAPH_FONT DOUBLE NOT NULL DEFAULT 1"); });
    Step(4, [&] {
        Exec("CREATE TABLE UPTIME (DAY DATE NOT NULL, HOUR INTEGER NOT NULL, BEST_PING INTEGER NOT NULL, "
             "PING_TOTAL INTEGER NOT NULL, PING_COUNT INTEGER NOT NULL, PRIMARY KEY (DAY, HOUR))");
        Exec("CREATE TABLE DOWNTIME (DAY DATE NOT NULL, STARTED TIME NOT NULL, DURATION INTEGER NOT NULL, "
             "PRIMARY KEY (DAY, STARTED))");
    });
    Step(5, [&] {
        Exec("CREATE TABLE PEER (ID INTEGER PRIMARY KEY NOT NULL, NAME TEXT NOT NULL)");
        Exec("CREATE TABLE PEER_USAGE (PEER_ID INTEGER NOT NULL, DAY DATE NOT NULL, HOUR INTEGER DEFAULT 0 NOT "
             "NULL CHECK (HOUR BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, FOREIGN "
             "KEY(PEER_ID) REFERENCES PEER(ID) ON UPDATE CASCADE ON DELETE CASCADE)");
        Exec("CREATE UNIQUE INDEX IF NOT EXISTS IDX_PEER_NAME_UNIQUE ON PEER(NAME)");
        Exec("CREATE UNIQUE INDEX IF NOT EXISTS IDX_PEER_USAGE_UNIQUE ON PEER_USAGE(PEER_ID, DAY, HOUR)");
        Exec("ALTER TABLE ADAPTER ADD COLUMN GRAPH_DOCK INTEGER NOT NULL DEFAULT 0");
    });
    Step(6, [&] {
        Exec("ALTER TABLE PROCESS ADD COLUMN " + BooleanColumn("EXCLUDED"));
        Exec("DROP VIEW PROCESS_USAGE_WITH_STATUS");
        Exec(ProcessUsageView(true));
    });
    Step(7, [&] { Exec("ALTER TABLE ADAPTER ADD COLUMN " + BooleanColumn("GRAPH_LOCKED")); });
    Step(8, [&] { Exec("ALTER TABLE AUTOREPORT ADD COLUMN CONTENT NOT NULL DEFAULT 3"); });
    // Every column the period totals read, a source's rows in day order: a span of one source is one
    // range of this index, and no table row is read for its amounts. The day index stays for the
    // statements that join the hour grid by day; the unique index stays for the minute's upsert.
    Step(9, [&] {
        Exec("CREATE INDEX IDX_USAGE_SOURCE_DAY ON USAGE(ADAPTER_ID, DAY, USER_ID, HOUR, DATA_IN, DATA_OUT)");
    });
    Step(10, [&] { CreateMonthTotals(*this, HourMonths); });
    Step(11, [&] { CreateMonthTotals(*this, WeekHourMonths); });
    // Empty until the program's first flush: an older file's month totals are not vouched for.
    Step(12, [&] {
        Exec("CREATE TABLE MONTH_TOTALS_STAMP (ID INTEGER PRIMARY KEY CHECK (ID = 1), CHANGE_COUNTER INTEGER NOT "
             "NULL)");
    });
    // The month totals' triggers leave the file: a connection that only reads (a lister) then parses
    // none at its open. Every writing connection of ours makes them as TEMP triggers before its first
    // write (ReadyMonthTotalsForWrite); a writer that is not ours leaves the month totals as they are,
    // and the stamp, which its commit makes stale, says so.
    Step(13, [&] {
        for (const TMonthTable& Table : {HourMonths, WeekHourMonths})
            for (const char* Kind : {"_INSERT", "_DELETE", "_AMOUNTS", "_MOVE"})
                Exec(std::string("DROP TRIGGER IF EXISTS ") + Table.Name + Kind);
    });
    if (Target == UsageSchemaVersion) SealSourceSecrets();
    Transaction.Commit();
    FSchemaCurrent = Target == UsageSchemaVersion;
}

void TKovalixDB::SealSourceSecrets() {
    // An older release sealed a router's secrets only when its source ran and stored its text again: a
    // source switched off kept them in the clear. secure_delete wipes the space the clear texts leave.
    std::vector<std::pair<int64_t, std::string>> Sealed;
    {
        TStatementScope Scope(*this);
        Prepare("SELECT ID, KIND, NAME FROM ADAPTER WHERE KIND = :KIND");
        BindIntByName("KIND", akSNMP);
        while (Step()) {
            const std::string Text = GetText(2);
            if (!HoldsClearSecret(static_cast<uint8_t>(GetInt(1)), Text)) continue;
            try {
                Sealed.emplace_back(GetInt64(0), SealedSourceConfig(static_cast<uint8_t>(GetInt(1)), Text));
            } catch (const ECryptoError&) {
                // No machine key: the row stays as it is, and its device seals it once it can.
            }
        }
        Finalize();
    }
    if (Sealed.empty()) return;
    TStatementScope Scope(*this);
    Prepare("UPDATE ADAPTER SET NAME = :NAME WHERE ID = :ID");
    for (const auto& [Id, Text] : Sealed) {
        BindTextByName("NAME", Text);
        BindInt64ByName("ID", Id);
        ExecPrepared();
    }
    Finalize();
}

void TKovalixDB::ValidateRestoreSource(sqlite3* Source) {
    // Only a usage database of this program (of this or an older version) may replace the live one.
    sqlite3_stmt* Stmt = nullptr;
    int Version = -1, Tables = 0;
    if (sqlite3_prepare_v2(Source, "PRAGMA user_version", -1, &Stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(Stmt) == SQLITE_ROW)
        Version = sqlite3_column_int(Stmt, 0);
    sqlite3_finalize(Stmt);
    Stmt = nullptr;
    if (sqlite3_prepare_v2(Source,
                           "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('CONFIG', 'USAGE')",
                           -1, &Stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(Stmt) == SQLITE_ROW)
        Tables = sqlite3_column_int(Stmt, 0);
    sqlite3_finalize(Stmt);
    if (Version > UsageSchemaVersion) throw ESQLiteException(NewerVersionText(Version));
    if (Version < 1 || Tables != 2) throw ESQLiteException("The file is not a Kovalix usage database");
}

std::string DefaultUsageDBFileName() {
    const std::string Folder = OSUtilInstance().GetDataFolder("Quellnor", "Kovalix");
    if (Folder.empty()) return std::string();
    std::error_code Ignored;  // a folder that cannot be made shows up as a file that cannot be opened
    std::filesystem::create_directories(Utf8Path(Folder), Ignored);
    return Folder + PathDelim + "Kovalix.db3";
}

TKovalixDB& UsageDB() {
    auto& DB = Instance();
    if (!DB) {
        std::string Name = ConfiguredFileName();
        if (Name.empty()) Name = DefaultUsageDBFileName();
        if (Name.empty()) {
            DB = TKovalixDB::OpenOrThrow(InMemory);
            if (ConfiguredNotice()) ConfiguredNotice()("The shared data folder is unknown, so usage will not be saved");
        } else {
            DB = TKovalixDB::Open(Name, ConfiguredNotice());
        }
    }
    return *DB;
}

void SetUsageDBFileName(const std::string& FileName) { ConfiguredFileName() = FileName; }

void SetUsageDBNotice(TKovalixDB::TNotice OnNotice) { ConfiguredNotice() = std::move(OnNotice); }

void FreeUsageDB() { Instance().reset(); }

bool UsageDBWaiting() {
    const auto& DB = Instance();
    return DB && DB->WaitingForFile();
}

bool UsageDBOnFile() {
    const auto& DB = Instance();
    if (!DB) return false;
    const auto Lock = DB->Guard();  // the file check may leave the file meanwhile
    return DB->FileName() != InMemory;
}

bool ReopenUsageDB() {
    const auto& DB = Instance();
    return DB && DB->ReopenFile();
}

}  // namespace kovalix
