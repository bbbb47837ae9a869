#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/datetime.h"
#include "base/exception.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kovalix {

// Code() is SQLite's primary result code (5 busy, 6 locked, 10 I/O, 13 full, 11 corrupt, 26 not a database, ...)
// and ExtendedCode() its extended one; both are 0 when the error did not come from SQLite.
class ESQLiteException : public Exception {
public:
    explicit ESQLiteException(std::string Message, int ExtendedCode = 0)
        : Exception(std::move(Message)), FExtendedCode(ExtendedCode) {}
    int Code() const noexcept { return FExtendedCode & 0xFF; }
    // The file is held by another connection or program (busy or locked): a later try may succeed.
    bool Busy() const noexcept { return Code() == 5 || Code() == 6; }
    // A write failed for lack of space or on the device (full, I/O): SQLite rolled back what it had
    // begun and the file is as the last commit left it, so a later try may succeed once space is freed.
    bool WriteFailed() const noexcept { return Code() == 13 || Code() == 10; }
    // The file is damaged (corrupt) or is no database at all.
    bool Damaged() const noexcept { return Code() == 11 || Code() == 26; }
    int ExtendedCode() const noexcept { return FExtendedCode; }

private:
    int FExtendedCode;
};

// English text of a primary SQLite result code.
std::string SQLiteErrorText(int Code);

// One SQLite connection with at most one prepared statement at a time. Every failure becomes an
// ESQLiteException "<code text>: <SQLite's message>". Dates are stored as fixed-format text whatever
// the locale: "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss", "hh:nn:ss". Registers the collations USER and
// USERNOCASE (the user's locale) and the functions uupper/ulower (full Unicode case) on every
// connection it opens.
//
// Statement cycle: Prepare, then (bind, Step or ExecPrepared, Reset)*, then Finalize. Keep a
// TStatementScope beside the Prepare so that an exception path finalizes too.
class TSQLiteDB {
public:
    // Opens (creating when missing) the file; ":memory:" for an in-memory database. The schema is
    // set up by the subclass's factory, not here (a base constructor cannot call the subclass).
    // ExtraOpenFlags adds SQLite open flags (the usage database accepts "file:" URIs).
    explicit TSQLiteDB(const std::string& FileName, int ExtraOpenFlags = 0);
    TSQLiteDB(const TSQLiteDB&) = delete;
    TSQLiteDB& operator=(const TSQLiteDB&) = delete;
    // Never throws: a statement left prepared is finalized, then the connection closed.
    virtual ~TSQLiteDB();

    const std::string& FileName() const { return FFileName; }
    sqlite3* Handle() const { return FHandle; }
    bool InTransaction() const { return FInTransaction; }
    // When set, an empty text binds NULL.
    bool EmptyTextAsNull = false;

    void Exec(const std::string& SQL);
    void BeginTransaction();
    // BEGIN IMMEDIATE: the write lock is taken at once, so a file another connection is writing fails
    // here, before anything was done. TTransaction is the usual way in.
    void BeginImmediateTransaction();
    void Commit();
    void Rollback();
    // Then(true) once the outermost TTransaction open now has committed, Then(false) when it ends
    // without: work that must follow only stored writes (taking flushed counts off their counters)
    // waits for the whole transaction, not for a nested one's savepoint. Outside a TTransaction (or
    // after its Commit) Then(true) runs at once. Then must not throw.
    void AfterTransaction(std::function<void(bool Committed)> Then);
    int Changes();
    // How long a statement waits while another connection holds the file before it fails with code 5
    // (WaitWhileBusy). 0: it fails at once.
    void SetBusyTimeout(int Milliseconds);
    int GetUserVersion();
    void SetUserVersion(int Version);

    // Whole-result query; cells are row-major, the column names first (index 1 is the first data
    // cell of a one-column result). A cell outside the table reads as empty text.
    void GetTable(const std::string& SQL);
    std::string GetTableCell(int Index) const;
    int TableRows() const { return FTableRows; }
    int TableColumns() const { return FTableColumns; }
    void FreeTable();

    void Prepare(const std::string& SQL);
    // Prepare for a statement that runs again and again (the minute flush's): Finalize keeps it,
    // reset and its bindings cleared, and the next PrepareKept of the same text takes it up again
    // without compiling it (nor the triggers it fires). Kept statements belong to the connection:
    // SwapConnection, RestoreFrom and the destructor finalize them.
    void PrepareKept(const std::string& SQL);
    // True only for a row; an error ends the loop and surfaces in the Reset or Finalize that follows.
    bool Step();
    void Reset();
    // Runs a data-changing statement once and leaves it ready for new bindings.
    void ExecPrepared();
    void Finalize();
    bool Prepared() const { return FStatement != nullptr; }
    const std::vector<std::string>& ColumnNames() const { return FColumnNames; }

    int ParamIndex(const std::string& Name);
    void BindInt(int Index, int32_t Value);
    void BindInt64(int Index, int64_t Value);
    void BindBool(int Index, bool Value);
    void BindDouble(int Index, double Value);
    void BindText(int Index, const std::string& Value);
    void BindDate(int Index, TDateTime Value);
    void BindTime(int Index, TDateTime Value);
    void BindDateTime(int Index, TDateTime Value);
    void BindNull(int Index);
    // By name: the SQL writes ":NAME", callers pass NAME.
    void BindIntByName(const std::string& Name, int32_t Value) { BindInt(ParamIndex(Name), Value); }
    void BindInt64ByName(const std::string& Name, int64_t Value) { BindInt64(ParamIndex(Name), Value); }
    void BindBoolByName(const std::string& Name, bool Value) { BindBool(ParamIndex(Name), Value); }
    void BindDoubleByName(const std::string& Name, double Value) { BindDouble(ParamIndex(Name), Value); }
    void BindTextByName(const std::string& Name, const std::string& Value) { BindText(ParamIndex(Name), Value); }
    void BindDateByName(const std::string& Name, TDateTime Value) { BindDate(ParamIndex(Name), Value); }
    void BindTimeByName(const std::string& Name, TDateTime Value) { BindTime(ParamIndex(Name), Value); }
    void BindDateTimeByName(const std::string& Name, TDateTime Value) { BindDateTime(ParamIndex(Name), Value); }
    void BindNullByName(const std::string& Name) { BindNull(ParamIndex(Name)); }
    // Binds the UTF-8 bytes as a BLOB: SQLite never converts a BLOB, so a numeric-looking text in a
    // column of numeric affinity comes back exactly as written. An empty text follows EmptyTextAsNull.
    void BindTextAsBlob(int Index, const std::string& Value);

    int32_t GetInt(int Column);
    int64_t GetInt64(int Column);
    bool GetBool(int Column) { return GetInt(Column) != 0; }
    double GetDouble(int Column);
    std::string GetText(int Column);  // also the bytes of a BLOB
    bool IsNull(int Column);
    TDateTime GetDateTime(int Column);
    TDateTime GetDate(int Column);
    TDateTime GetTime(int Column);
    // By name, ignoring letter case; an unknown name reads as NULL.
    int ColumnIndex(const std::string& Name) const;
    int32_t GetIntByName(const std::string& Name) { return GetInt(ColumnIndex(Name)); }
    int64_t GetInt64ByName(const std::string& Name) { return GetInt64(ColumnIndex(Name)); }
    bool GetBoolByName(const std::string& Name) { return GetBool(ColumnIndex(Name)); }
    double GetDoubleByName(const std::string& Name) { return GetDouble(ColumnIndex(Name)); }
    std::string GetTextByName(const std::string& Name) { return GetText(ColumnIndex(Name)); }
    bool IsNullByName(const std::string& Name) { return IsNull(ColumnIndex(Name)); }
    TDateTime GetDateTimeByName(const std::string& Name) { return GetDateTime(ColumnIndex(Name)); }
    TDateTime GetDateByName(const std::string& Name) { return GetDate(ColumnIndex(Name)); }
    TDateTime GetTimeByName(const std::string& Name) { return GetTime(ColumnIndex(Name)); }

    // Copies the whole database into FileName (created or overwritten), optionally vacuumed. The
    // caller holds the lock. Throws when the copy cannot be made; the target is always closed.
    void BackupTo(const std::string& FileName, bool Vacuum);
    // Replaces this database's content with the file's. The file is opened read-only and checked
    // (integrity, and ValidateRestoreSource) before anything changes; the copy goes through SQLite's
    // backup into this connection, so a failure leaves the live database as it was. Then InitSchema.
    void RestoreFrom(const std::string& FileName);

    static std::string DateToSQL(TDateTime Value, bool WithTime);
    static std::string TimeToSQL(TDateTime Value, bool WithMilliseconds);
    // Text of another length reads as 0; a bad digit or impossible date raises Exception.
    static TDateTime SQLToDateTime(const std::string& Text);
    static TDateTime SQLToTime(const std::string& Text);

protected:
    // Called first by every operation that touches the connection or the statement.
    virtual void CheckAccess() {}
    // Called before anything is written (the caller's lock held): as a transaction begins, and outside
    // one before Exec runs and before a prepared statement that writes is first run, since each of those
    // writes on its own. It may replace the connection (SwapConnection); a statement prepared then is
    // prepared again on the new one. GetTable is for reading and calls it not.
    virtual void BeforeWrite() {}
    // Called with every error of this connection just before it is raised (the caller's lock held).
    // It may replace the connection (SwapConnection) and mark the error, but never throws; the error
    // is raised after it.
    virtual void ErrorRaised(ESQLiteException&) noexcept {}
    // Creates or migrates the subclass's schema; runs from the subclass's factory and after a restore.
    virtual void InitSchema() = 0;
    // While another connection holds the file: how long the calling thread's statement may wait in all
    // (the busy time-out by default), and whether it must stop waiting at once. Called on the thread
    // that runs the statement; must not throw.
    virtual int BusyWaitMs() const noexcept { return FBusyTimeoutMs; }
    virtual bool StopWaiting() const noexcept { return false; }
    // Throws when the opened restore source is not acceptable; the base accepts any database.
    virtual void ValidateRestoreSource(sqlite3* Source);

    void Check(int ResultCode);
    // An error of this connection: through ErrorRaised. ThrowError is for another connection's.
    [[noreturn]] void RaiseError(int ResultCode, const char* Message);
    [[noreturn]] static void ThrowError(int ResultCode, const char* Message);
    // PRAGMA quick_check on any connection: SQLITE_OK with its first row in Verdict ("ok" for a sound
    // file), else the code of the failure (11 or 26 for a file too damaged to check at all).
    static int QuickCheck(sqlite3* Connection, std::string& Verdict);

    // Exchanges the two objects' connections and file names. Statements and result tables of both are
    // dropped and InTransaction cleared: whatever a caller had prepared or begun belongs to the
    // connection that went, and work waiting for its commit (AfterTransaction) hears that it did not.
    // The caller holds both objects' locks.
    void SwapConnection(TSQLiteDB& Other) noexcept;

private:
    friend class TTransaction;

    // SQLite's busy handler: true after a pause (SQLite's own schedule, in short slices so that
    // StopWaiting is heard soon), false to give up. Attempt counts from 0 for each wait.
    static int BusyHandler(void* Self, int Attempt) noexcept;
    bool WaitWhileBusy(int Attempt) noexcept;
    static void RegisterCollations(sqlite3* Connection);
    static void RegisterFunctions(sqlite3* Connection);
    void ClearStatement() noexcept;
    void PrepareStatement(const std::string& SQL, bool Keep);
    void DropKept() noexcept;
    void DropTable() noexcept;
    void Begin(const char* SQL);
    // The transaction begun on connection Generation ends without COMMIT: ROLLBACK, unless SQLite has
    // ended it already (a full disk, an I/O error) or the connection has been replaced since.
    void AbandonTransaction(uint64_t Generation) noexcept;

    std::string FFileName;
    sqlite3* FHandle = nullptr;
    sqlite3_stmt* FStatement = nullptr;
    std::string FStatementKey;  // the SQL of a kept FStatement; empty for one Finalize frees
    std::unordered_map<std::string, sqlite3_stmt*> FKept;
    std::vector<std::string> FColumnNames;
    char** FResultTable = nullptr;
    int FTableRows = 0, FTableColumns = 0;
    bool FInTransaction = false;
    bool FInScope = false;  // an outermost TTransaction is open and has not committed
    std::vector<std::function<void(bool)>> FAfterTransaction;
    uint64_t FGeneration = 0;  // counts SwapConnection
    int FBusyTimeoutMs = 0;    // belongs to the connection: SwapConnection exchanges it too
    std::chrono::steady_clock::time_point FBusySince;
};

// A write transaction: the constructor runs BEGIN IMMEDIATE through the object (its lock check applies,
// InTransaction is set), Commit commits, and leaving the scope without Commit rolls back quietly. A
// failing COMMIT (busy) leaves the transaction open, so the destructor rolls it back too. Take the
// database lock before and release it after the transaction's scope.
//
// Opened while another TTransaction of the object is open, it is a savepoint of that one: Commit
// releases it into the outer transaction, leaving without Commit undoes only its own writes, and
// nothing is stored until the outermost one commits. So several saves, each a transaction of its
// own, can be made as one.
class TTransaction {
public:
    explicit TTransaction(TSQLiteDB& DB);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    void Commit();

private:
    void RunAfter(bool Committed) noexcept;

    TSQLiteDB& FDB;
    uint64_t FGeneration = 0;
    bool FCommitted = false;
    bool FNested = false;
};

// Finalizes the statement when a scope is left by an exception (the success path calls Finalize,
// which reports a failed step).
class TStatementScope {
public:
    explicit TStatementScope(TSQLiteDB& DB) : FDB(DB) {}
    ~TStatementScope();
    TStatementScope(const TStatementScope&) = delete;
    TStatementScope& operator=(const TStatementScope&) = delete;

private:
    TSQLiteDB& FDB;
};

// A connection shared by every thread: every use lies between Lock and Unlock. The lock is
// re-entrant; the depth counts the holding thread's nesting (it proves that some lock is held).
// An Unlock by a thread that holds no lock changes nothing but is remembered: the next statement
// issued outside a lock raises "Database locking is not balanced", once; after that locking works
// as before.
//
// Nothing waits for the file on the user-interface thread (MainQueue's main thread): another program
// holding the file past a moment would freeze the whole program. There a statement waits at most
// UserInterfaceBusyMs and then fails with code 5. A worker waits the whole busy time-out, unless the
// user-interface thread waits for this object's lock meanwhile: then it gives up at once, so that it
// does not hold the lock while it waits for the file.
class TSQLiteDBEx : public TSQLiteDB {
public:
    using TSQLiteDB::TSQLiteDB;

    void Lock();
    void Unlock();
    int LockDepth() const { return FLockDepth.load(); }

    class TGuard {
    public:
        explicit TGuard(TSQLiteDBEx& DB) : FDB(&DB) { FDB->Lock(); }
        ~TGuard() {
            if (FDB) FDB->Unlock();
        }
        TGuard(TGuard&& Other) noexcept : FDB(Other.FDB) { Other.FDB = nullptr; }
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;
        TGuard& operator=(TGuard&&) = delete;

    private:
        TSQLiteDBEx* FDB;
    };
    [[nodiscard]] TGuard Guard() { return TGuard(*this); }

    // Long enough for another copy's minute write (a few milliseconds), short beside a second's tick.
    static constexpr int UserInterfaceBusyMs = 100;

protected:
    void CheckAccess() override;
    int BusyWaitMs() const noexcept override;
    bool StopWaiting() const noexcept override;

private:
    std::atomic<bool> FUserInterfaceWaits{false};  // the user-interface thread waits in Lock
    std::recursive_mutex FLock;
    std::atomic<int> FLockDepth{0};
    std::atomic<std::thread::id> FOwner{};
    std::atomic<bool> FUnbalanced{false};
};

// Platform comparison and case mapping behind the collations and uupper/ulower.
int CompareUserLocale(std::string_view A, std::string_view B, bool IgnoreCase);
std::string UnicodeUpper(std::string_view Text);
std::string UnicodeLower(std::string_view Text);

}  // namespace kovalix
