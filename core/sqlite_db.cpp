/*
 * Wraps one SQLite connection for the program's storage: opening it with locale collations and
 * Unicode case functions, running SQL, one current prepared statement plus a cache of kept ones,
 * whole-result tables, transactions with nested savepoints, busy waiting, date text conversion,
 * and backup and restore. Every public operation calls CheckAccess first, and every error of the
 * connection passes through RaiseError, which runs the ErrorRaised hook before throwing.
 * BeforeWrite and ErrorRaised may swap in another connection; SwapConnection bumps FGeneration,
 * and transactions and PrepareStatement compare the generation they recorded to notice that their
 * connection went. TSQLiteDBEx adds a re-entrant lock that CheckAccess demands, and it shortens
 * busy waits on the user-interface thread.
 */
#include "core/sqlite_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/main_queue.h"

namespace kovalix {

// The Busy, WriteFailed and Damaged tests in the header compare with literal numbers; this
// assertion ties those numbers to SQLite's constants, so a mismatch fails the build.
static_assert(SQLITE_BUSY == 5 && SQLITE_LOCKED == 6 && SQLITE_IOERR == 10 && SQLITE_CORRUPT == 11 &&
                  SQLITE_FULL == 13 && SQLITE_NOTADB == 26,
              "ESQLiteException names these codes");

namespace {

// Indexed directly by the primary result code, so the order must follow the codes 0 to 23;
// SQLiteErrorText handles every code past the end.
const char* const ErrorTexts[] = {
    "Successful result",
    "SQL error or missing database",
    "An internal logic error in SQLite",
    "Access permission denied",
    "Callback routine requested an abort",
    "The database file is locked",
    "A table in the database is locked",
    "A malloc() failed",
    "Attempt to write a readonly database",
    "Operation terminated by sqlite_interrupt()",
    "Disk I/O error occurred",
    "The database disk image is malformed",
    "(Internal Only) Table or record not found",
    "Insertion failed because database is full",
    "Unable to open the database file",
    "Database lock protocol error",
    "(Internal Only) Database table is empty",
    "The database schema changed",
    "Too much data for one row of a table",
    "Abort due to constraint violation",
    "Data type mismatch",
    "Library used incorrectly",
    "Used OS features not supported on host",
    "Authorization denied",
};

// Zero-pads a clock field: 7 gives "07", while 0 to 99 always give two digits.
std::string Two(int Value) {
    char Buffer[8];
    std::snprintf(Buffer, sizeof Buffer, "%02d", Value);
    return Buffer;
}

// Reads Count digits at Pos; false on a non-digit.
bool Digits(const std::string& Text, std::size_t Pos, std::size_t Count, int& Value) {
    Value = 0;
    // Text[I] is read without a bounds check: the callers test the text's length first, so Pos +
    // Count never passes its end. Accumulates in base 10: "09" gives 0, then 0 * 10 + 9 = 9.
    for (std::size_t I = Pos; I < Pos + Count; ++I) {
        if (!std::isdigit(static_cast<unsigned char>(Text[I]))) return false;
        Value = Value * 10 + (Text[I] - '0');
    }
    return true;
}

// Throws the base Exception, not ESQLiteException, so a bad date text carries no SQLite code; for
// example "\"ab:cd:ef\" is not a valid time".
[[noreturn]] void ConvertError(const std::string& Text, const char* What) {
    throw Exception("\"" + Text + "\" is not a valid " + What);
}

// The texts SQLite passes are not NUL-terminated, so views are built from the lengths. The
// user-data pointer serves only as a flag: USERNOCASE registers a non-null tag, which turns on
// case-insensitive comparison.
int Collate(void* IgnoreCase, int LengthA, const void* A, int LengthB, const void* B) {
    return CompareUserLocale(std::string_view(static_cast<const char*>(A), static_cast<std::size_t>(LengthA)),
                             std::string_view(static_cast<const char*>(B), static_cast<std::size_t>(LengthB)),
                             IgnoreCase != nullptr);
}

// SQL NULL in gives NULL out. Otherwise the text is read with its byte count, and SQLITE_TRANSIENT
// makes SQLite copy Out before the string is destroyed on return.
void CaseFunction(sqlite3_context* Context, int, sqlite3_value** Args, bool Upper) {
    if (sqlite3_value_type(Args[0]) == SQLITE_NULL) {
        sqlite3_result_null(Context);
        return;
    }
    const auto* Text = reinterpret_cast<const char*>(sqlite3_value_text(Args[0]));
    const std::string_view In(Text ? Text : "", static_cast<std::size_t>(sqlite3_value_bytes(Args[0])));
    const std::string Out = Upper ? UnicodeUpper(In) : UnicodeLower(In);
    sqlite3_result_text(Context, Out.data(), static_cast<int>(Out.size()), SQLITE_TRANSIENT);
}

// Closes a connection that may still carry statements; never throws.
void CloseQuietly(sqlite3* Connection) {
    // A null handle is skipped, so callers can pass the result of a failed open.
    if (Connection) sqlite3_close_v2(Connection);
}

// "<code text>: <SQLite's message>", carrying the extended code when the connection knows it.
ESQLiteException MakeError(int ResultCode, const char* Message, sqlite3* Connection) {
    // The connection's extended code can belong to an earlier call. It is kept only when its low
    // byte matches ResultCode: for ResultCode 5, an extended 261 (261 & 0xFF = 5) is kept, but 266
    // (low byte 10) is replaced by 5.
    int Extended = Connection ? sqlite3_extended_errcode(Connection) : ResultCode;
    if ((Extended & 0xFF) != (ResultCode & 0xFF)) Extended = ResultCode;
    // The text always comes from the primary code; a null Message yields the text alone.
    const std::string Text = SQLiteErrorText(ResultCode & 0xFF);
    return ESQLiteException(Message ? Text + ": " + Message : Text, Extended);
}

}  // namespace

// Codes 0 to 23 come from the table, 100 and 101 have their own texts, and anything else, such as
// 30, gives "Unknown DB error (30)".
std::string SQLiteErrorText(int Code) {
    if (Code >= 0 && Code < static_cast<int>(sizeof ErrorTexts / sizeof ErrorTexts[0])) return ErrorTexts[Code];
    if (Code == SQLITE_ROW) return "sqlite_step() has another row ready";
    if (Code == SQLITE_DONE) return "sqlite_step() has finished executing";
    return "Unknown DB error (" + std::to_string(Code) + ")";
}

// The file is always opened read-write and created when missing; ExtraOpenFlags can only add to
// these flags.
TSQLiteDB::TSQLiteDB(const std::string& FileName, int ExtraOpenFlags) : FFileName(FileName) {
    const int Result = sqlite3_open_v2(FileName.c_str(), &FHandle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | ExtraOpenFlags, nullptr);
    if (Result != SQLITE_OK) {
        // The message is chosen while the handle is still open, since sqlite3_errmsg's text
        // belongs to it; a null handle means the open could not even allocate one.
        const ESQLiteException Error = MakeError(Result, FHandle ? sqlite3_errmsg(FHandle) : "out of memory", FHandle);
        CloseQuietly(FHandle);  // a failed open still returns a handle that must be closed
        FHandle = nullptr;
        throw Error;
    }
    // Registered only after a successful open, so a throwing constructor leaves nothing
    // registered.
    RegisterCollations(FHandle);
    RegisterFunctions(FHandle);
}

// Statements and the result table are released before the connection closes, so nothing left
// behind keeps it alive.
TSQLiteDB::~TSQLiteDB() {
    ClearStatement();
    DropKept();
    DropTable();
    CloseQuietly(FHandle);
}

// Idempotent and noexcept. A current kept statement is taken out of FKept while in use, so
// finalizing it here frees it for good, and the cache is left with no stale pointer.
void TSQLiteDB::ClearStatement() noexcept {
    if (FStatement) sqlite3_finalize(FStatement);
    FStatement = nullptr;
    FStatementKey.clear();
    FColumnNames.clear();
}

// After this, every PrepareKept compiles its statement anew.
void TSQLiteDB::DropKept() noexcept {
    for (const auto& [SQL, Statement] : FKept) sqlite3_finalize(Statement);
    FKept.clear();
}

// Counts are zeroed together with the pointer, so GetTableCell reads every index as empty.
void TSQLiteDB::DropTable() noexcept {
    if (FResultTable) sqlite3_free_table(FResultTable);
    FResultTable = nullptr;
    FTableRows = FTableColumns = 0;
}

// Each object first drops everything tied to its current connection and increments FGeneration, so
// a TTransaction or PrepareStatement that recorded the old generation can tell that its connection
// was replaced; only then are the handles exchanged.
void TSQLiteDB::SwapConnection(TSQLiteDB& Other) noexcept {
    for (TSQLiteDB* DB : {this, &Other}) {
        DB->ClearStatement();
        DB->DropKept();
        DB->DropTable();
        DB->FInTransaction = false;
        ++DB->FGeneration;
    }
    std::swap(FHandle, Other.FHandle);
    std::swap(FFileName, Other.FFileName);
    // The timeout travels with the handle; the busy handler is then registered again with each
    // object as its user data, so BusyHandler's Self names the current holder.
    std::swap(FBusyTimeoutMs, Other.FBusyTimeoutMs);
    // Each busy handler answers to the object that now holds its connection.
    for (TSQLiteDB* DB : {this, &Other})
        if (DB->FHandle) sqlite3_busy_handler(DB->FHandle, DB->FBusyTimeoutMs > 0 ? &BusyHandler : nullptr, DB);
    // The open transactions went with their connections: what waited for their commit hears that they
    // did not commit, and the next transaction on the new connection is one of its own.
    for (TSQLiteDB* DB : {this, &Other}) {
        // With FInScope cleared, the next TTransaction is outermost again. The callbacks are moved
        // to a local first, so a callback that calls AfterTransaction runs at once instead of
        // growing the vector being walked.
        DB->FInScope = false;
        std::vector<std::function<void(bool)>> Waiting;
        Waiting.swap(DB->FAfterTransaction);
        for (const auto& Then : Waiting) {
            try {
                Then(false);
            } catch (...) {
                // Nothing may leave a connection swap.
            }
        }
    }
}

// ROW and DONE pass, so the results of step calls can go through Check as well.
void TSQLiteDB::Check(int ResultCode) {
    if (ResultCode == SQLITE_OK || ResultCode == SQLITE_ROW || ResultCode == SQLITE_DONE) return;
    RaiseError(ResultCode, sqlite3_errmsg(FHandle));
}

void TSQLiteDB::RaiseError(int ResultCode, const char* Message) {
    // The message is copied before the hook runs: it may close the connection that owns the text.
    ESQLiteException Error = MakeError(ResultCode, Message, FHandle);
    // Error is passed by non-const reference, so the hook can mark it before it is thrown.
    ErrorRaised(Error);
    throw Error;
}

// Static and given no connection: the extended code equals ResultCode and no ErrorRaised hook
// runs.
void TSQLiteDB::ThrowError(int ResultCode, const char* Message) { throw MakeError(ResultCode, Message, nullptr); }

// Only the first row of the check is kept in Verdict. A failed prepare returns before any
// statement exists, so there is nothing to finalize.
int TSQLiteDB::QuickCheck(sqlite3* Connection, std::string& Verdict) {
    Verdict.clear();
    sqlite3_stmt* Stmt = nullptr;
    const int Prepared = sqlite3_prepare_v2(Connection, "PRAGMA quick_check", -1, &Stmt, nullptr);
    if (Prepared != SQLITE_OK) return Prepared;
    if (sqlite3_step(Stmt) == SQLITE_ROW) {
        const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, 0));
        Verdict = Text ? Text : "";
    }
    return sqlite3_finalize(Stmt);  // the failed step's code, if any
}

void TSQLiteDB::RegisterCollations(sqlite3* Connection) {
    // Static, so the address stays valid as long as the connections do; Collate tests only whether
    // it is non-null and never reads its value.
    static int IgnoreCaseTag = 1;
    sqlite3_create_collation(Connection, "USER", SQLITE_UTF8, nullptr, &Collate);
    sqlite3_create_collation(Connection, "USERNOCASE", SQLITE_UTF8, &IgnoreCaseTag, &Collate);
}

void TSQLiteDB::RegisterFunctions(sqlite3* Connection) {
    // Captureless lambdas convert to the plain function pointers SQLite expects; each forwards
    // with its own Upper flag.
    const int Flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(
        Connection, "uupper", 1, Flags, nullptr,
        [](sqlite3_context* C, int N, sqlite3_value** A) { CaseFunction(C, N, A, true); }, nullptr, nullptr);
    sqlite3_create_function(
        Connection, "ulower", 1, Flags, nullptr,
        [](sqlite3_context* C, int N, sqlite3_value** A) { CaseFunction(C, N, A, false); }, nullptr, nullptr);
}

// BeforeWrite runs only in autocommit mode, where this Exec is a transaction of its own; inside an
// open transaction the BEGIN already ran it. Exec cannot tell reads from writes, so BeforeWrite
// also runs for reads.
void TSQLiteDB::Exec(const std::string& SQL) {
    CheckAccess();
    if (sqlite3_get_autocommit(FHandle) != 0) BeforeWrite();
    char* Message = nullptr;
    const int Result = sqlite3_exec(FHandle, SQL.c_str(), nullptr, nullptr, &Message);
    if (Result != SQLITE_OK) {
        // The text is copied before sqlite3_free, because RaiseError needs it afterwards.
        const std::string Text = Message ? Message : sqlite3_errmsg(FHandle);
        sqlite3_free(Message);
        RaiseError(Result, Text.c_str());
    }
}

void TSQLiteDB::BeginTransaction() { Begin("BEGIN"); }

void TSQLiteDB::BeginImmediateTransaction() { Begin("BEGIN IMMEDIATE"); }

// Exec runs BeforeWrite while autocommit is still on. FInTransaction is set only after BEGIN
// succeeds, so a failed BEGIN leaves it false.
void TSQLiteDB::Begin(const char* SQL) {
    CheckAccess();
    Exec(SQL);  // BeforeWrite runs there first
    FInTransaction = true;
}

// When SQLite has already rolled back by itself, autocommit is on again and ROLLBACK would fail,
// so it is skipped; FInTransaction is cleared either way.
void TSQLiteDB::AbandonTransaction(uint64_t Generation) noexcept {
    if (Generation != FGeneration) return;  // that connection is closed, and its transaction with it
    if (FHandle && sqlite3_get_autocommit(FHandle) == 0) {
        try {
            Rollback();
        } catch (...) {
            // The error that ended the transaction's scope is the one to report.
        }
    }
    FInTransaction = false;
}

// If COMMIT throws (busy, for example), FInTransaction stays true and the transaction stays open
// for a rollback.
void TSQLiteDB::Commit() {
    CheckAccess();
    Exec("COMMIT");
    FInTransaction = false;
}

void TSQLiteDB::Rollback() {
    CheckAccess();
    Exec("ROLLBACK");
    FInTransaction = false;
}

// The number of rows changed by the most recent data-changing statement on this connection.
int TSQLiteDB::Changes() {
    CheckAccess();
    return sqlite3_changes(FHandle);
}

// A negative value counts as 0, and 0 removes the handler, so a busy file fails at once.
void TSQLiteDB::SetBusyTimeout(int Milliseconds) {
    FBusyTimeoutMs = std::max(Milliseconds, 0);
    Check(sqlite3_busy_handler(FHandle, FBusyTimeoutMs > 0 ? &BusyHandler : nullptr, this));
}

// A non-zero return tells SQLite to retry; zero makes the statement fail with code 5.
int TSQLiteDB::BusyHandler(void* Self, int Attempt) noexcept {
    return static_cast<TSQLiteDB*>(Self)->WaitWhileBusy(Attempt) ? 1 : 0;
}

// The time is measured from attempt 0, stored in FBusySince. With Limit 100 the pauses 1, 2, 5,
// 10, 15, 20 and 25 add up to 78; attempt 7 pauses min(25, 100 - 78) = 22, and attempt 8 finds 100
// >= 100 and gives up (time spent inside SQLite between calls is added on top).
bool TSQLiteDB::WaitWhileBusy(int Attempt) noexcept {
    using namespace std::chrono;
    const auto Start = steady_clock::now();
    if (Attempt == 0) FBusySince = Start;
    const auto Waited = duration_cast<milliseconds>(Start - FBusySince).count();
    const int Limit = BusyWaitMs();
    if (Waited >= Limit || StopWaiting()) return false;
    static constexpr int Pauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int Count = static_cast<int>(sizeof Pauses / sizeof Pauses[0]);
    // Past the table each pause is 100 ms. The remaining budget caps the pause, so the total does
    // not overshoot Limit.
    const auto Pause = std::min<long long>(Attempt < Count ? Pauses[Attempt] : 100, Limit - Waited);
    // Sleeps in slices of at most 5 ms and checks StopWaiting after each, so a request to stop is
    // heard within about 5 ms.
    for (auto Slept = 0ll; Slept < Pause;) {
        const auto Slice = std::min<long long>(Pause - Slept, 5);
        std::this_thread::sleep_for(milliseconds(Slice));
        Slept += Slice;
        if (StopWaiting()) return false;
    }
    return true;
}

int TSQLiteDB::GetUserVersion() {
    CheckAccess();
    GetTable("PRAGMA user_version");
    const std::string Cell = GetTableCell(1);
    FreeTable();
    return Cell.empty() ? 0 : std::stoi(Cell);
}

// Goes through Exec, so BeforeWrite runs when no transaction is open.
void TSQLiteDB::SetUserVersion(int Version) {
    CheckAccess();
    Exec("PRAGMA user_version = " + std::to_string(Version));
}

// Replaces any earlier table. On failure the pointer and counts are reset, so GetTableCell reads
// empty, and the message is copied before it is freed.
void TSQLiteDB::GetTable(const std::string& SQL) {
    CheckAccess();
    if (FResultTable) FreeTable();
    char* Message = nullptr;
    const int Result = sqlite3_get_table(FHandle, SQL.c_str(), &FResultTable, &FTableRows, &FTableColumns, &Message);
    if (Result != SQLITE_OK) {
        const std::string Text = Message ? Message : sqlite3_errmsg(FHandle);
        sqlite3_free(Message);
        FResultTable = nullptr;
        FTableRows = FTableColumns = 0;
        RaiseError(Result, Text.c_str());
    }
}

// With 2 rows and 3 columns there are 9 cells: 0 to 2 hold names, 3 to 5 the first row and 6 to 8
// the second. A SQL NULL cell is a null pointer and also reads as empty text.
std::string TSQLiteDB::GetTableCell(int Index) const {
    // With no rows SQLite leaves out the header too: nothing may be read then.
    const int Cells = FTableRows > 0 ? (FTableRows + 1) * FTableColumns : 0;
    if (!FResultTable || Index < 0 || Index >= Cells || !FResultTable[Index]) return std::string();
    return FResultTable[Index];
}

void TSQLiteDB::FreeTable() {
    CheckAccess();
    DropTable();
}

void TSQLiteDB::Prepare(const std::string& SQL) { PrepareStatement(SQL, false); }

void TSQLiteDB::PrepareKept(const std::string& SQL) { PrepareStatement(SQL, true); }

void TSQLiteDB::PrepareStatement(const std::string& SQL, bool Keep) {
    CheckAccess();
    ClearStatement();  // a caller that forgot to finalize must not leak the old statement
    // A kept statement leaves the cache while it is in use: an exception path finalizes it for good.
    if (const auto Found = Keep ? FKept.find(SQL) : FKept.end(); Found != FKept.end()) {
        FStatement = Found->second;
        FKept.erase(Found);
    }
    // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept for long.
    const unsigned Flags = Keep ? SQLITE_PREPARE_PERSISTENT : 0;
    if (!FStatement) Check(sqlite3_prepare_v3(FHandle, SQL.c_str(), -1, Flags, &FStatement, nullptr));
    // Outside a transaction a statement that writes is a transaction of its own.
    if (FStatement && !sqlite3_stmt_readonly(FStatement) && sqlite3_get_autocommit(FHandle) != 0) {
        // If BeforeWrite swapped connections, the swap's ClearStatement has finalized FStatement
        // and set it to null, so the text is compiled again on the new handle.
        const uint64_t Generation = FGeneration;
        BeforeWrite();
        // A new connection finalized the statement (SwapConnection): compiled again on it.
        if (Generation != FGeneration) Check(sqlite3_prepare_v3(FHandle, SQL.c_str(), -1, Flags, &FStatement, nullptr));
    }
    // The key is set only after a successful compile, so Finalize returns the statement to the
    // cache.
    if (Keep && FStatement) FStatementKey = SQL;
    // Column names are captured once per prepare, and ColumnIndex searches them.
    const int Count = sqlite3_column_count(FStatement);
    for (int I = 0; I < Count; ++I) {
        const char* Name = sqlite3_column_name(FStatement, I);
        FColumnNames.emplace_back(Name ? Name : "");
    }
}

bool TSQLiteDB::Step() {
    CheckAccess();
    return sqlite3_step(FStatement) == SQLITE_ROW;
}

void TSQLiteDB::Reset() {
    CheckAccess();
    Check(sqlite3_reset(FStatement));
}

// The message is copied before sqlite3_reset, which can replace the connection's error text.
void TSQLiteDB::ExecPrepared() {
    CheckAccess();
    const int Result = sqlite3_step(FStatement);
    if (Result != SQLITE_ROW && Result != SQLITE_DONE) {
        const std::string Message = sqlite3_errmsg(FHandle);
        sqlite3_reset(FStatement);  // ready for the next binding even after a failure
        RaiseError(Result, Message.c_str());
    }
    Check(sqlite3_reset(FStatement));
}

// A kept statement is reset, its bindings are cleared, and it goes back into FKept under its SQL;
// any other statement is finalized.
void TSQLiteDB::Finalize() {
    CheckAccess();
    int Result = SQLITE_OK;
    if (!FStatementKey.empty()) {
        // Reset reports the last step's error as finalize would; the statement stays usable.
        Result = sqlite3_reset(FStatement);
        sqlite3_clear_bindings(FStatement);
        FKept.emplace(std::move(FStatementKey), FStatement);
        FStatementKey.clear();
    } else {
        Result = sqlite3_finalize(FStatement);
    }
    // The statement and names are cleared before Check, so even a failing Finalize leaves nothing
    // prepared; the error comes after.
    FStatement = nullptr;
    FColumnNames.clear();
    Check(Result);
}

// On the success path Finalize has already run and Prepared() is false, so nothing is done twice.
TStatementScope::~TStatementScope() {
    if (FDB.Prepared()) {
        try {
            FDB.Finalize();
        } catch (...) {
            // The exception that is leaving the scope is the one to report.
        }
    }
}

// A savepoint only while an outermost TTransaction of this object is open and the object still
// counts a transaction; otherwise it is an outermost BEGIN IMMEDIATE.
TTransaction::TTransaction(TSQLiteDB& DB) : FDB(DB) {
    FNested = FDB.FInScope && FDB.FInTransaction;
    if (FNested) {
        // One name for every level: SQLite's ROLLBACK TO and RELEASE take the innermost of that name.
        FDB.Exec("SAVEPOINT nested");
    } else {
        FDB.BeginImmediateTransaction();
        // Set only after BEGIN succeeds; a constructor that throws runs no destructor.
        FDB.FInScope = true;
    }
    FGeneration = FDB.FGeneration;  // the connection may have changed on the way in
}

// An outermost transaction rolls back if its connection still holds it, then tells the waiting
// callbacks false.
TTransaction::~TTransaction() {
    if (FCommitted) return;
    if (!FNested) {
        FDB.AbandonTransaction(FGeneration);
        RunAfter(false);
        return;
    }
    // Only this level's writes go; the outer transaction stays open for its owner to end.
    if (FGeneration != FDB.FGeneration || !FDB.FHandle || sqlite3_get_autocommit(FDB.FHandle) != 0) return;
    try {
        FDB.Exec("ROLLBACK TO nested");
        FDB.Exec("RELEASE nested");
    } catch (...) {
        // The error that ended the scope is the one to report.
    }
}

void TTransaction::Commit() {
    if (FNested) {
        FDB.Exec("RELEASE nested");
        FCommitted = true;
        return;
    }
    FDB.Commit();
    FCommitted = true;
    RunAfter(true);
}

// FInScope is cleared before the callbacks run, so any AfterTransaction call they make runs at
// once; the local swap leaves FAfterTransaction empty for the next transaction.
void TTransaction::RunAfter(bool Committed) noexcept {
    FDB.FInScope = false;
    std::vector<std::function<void(bool)>> Waiting;
    Waiting.swap(FDB.FAfterTransaction);
    for (const auto& Then : Waiting) Then(Committed);
}

// Inside an open scope the callback is queued for RunAfter or SwapConnection; otherwise it reports
// true at once.
void TSQLiteDB::AfterTransaction(std::function<void(bool Committed)> Then) {
    if (FInScope)
        FAfterTransaction.push_back(std::move(Then));
    else
        Then(true);
}

// The ":" is added here, so callers pass the bare name. An unknown name gives index 0, which the
// bind call rejects, and Check raises that.
int TSQLiteDB::ParamIndex(const std::string& Name) {
    return sqlite3_bind_parameter_index(FStatement, (":" + Name).c_str());
}

void TSQLiteDB::BindInt(int Index, int32_t Value) {
    CheckAccess();
    Check(sqlite3_bind_int(FStatement, Index, Value));
}

void TSQLiteDB::BindInt64(int Index, int64_t Value) {
    CheckAccess();
    Check(sqlite3_bind_int64(FStatement, Index, Value));
}

void TSQLiteDB::BindBool(int Index, bool Value) { BindInt(Index, Value ? 1 : 0); }

void TSQLiteDB::BindDouble(int Index, double Value) {
    CheckAccess();
    Check(sqlite3_bind_double(FStatement, Index, Value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so Value need not outlive the call.
void TSQLiteDB::BindText(int Index, const std::string& Value) {
    CheckAccess();
    if (Value.empty() && EmptyTextAsNull) {
        Check(sqlite3_bind_null(FStatement, Index));
        return;
    }
    Check(sqlite3_bind_text(FStatement, Index, Value.data(), static_cast<int>(Value.size()), SQLITE_TRANSIENT));
}

// Same binding rule as BindText, but the bytes go in as a BLOB.
void TSQLiteDB::BindTextAsBlob(int Index, const std::string& Value) {
    CheckAccess();
    if (Value.empty() && EmptyTextAsNull) {
        Check(sqlite3_bind_null(FStatement, Index));
        return;
    }
    Check(sqlite3_bind_blob(FStatement, Index, Value.data(), static_cast<int>(Value.size()), SQLITE_TRANSIENT));
}

// Binds through BindText, in the fixed text format. BindTime drops the milliseconds, and BindDate
// drops the time of day after rounding.
void TSQLiteDB::BindDate(int Index, TDateTime Value) { BindText(Index, DateToSQL(Value, false)); }

void TSQLiteDB::BindTime(int Index, TDateTime Value) { BindText(Index, TimeToSQL(Value, false)); }

void TSQLiteDB::BindDateTime(int Index, TDateTime Value) { BindText(Index, DateToSQL(Value, true)); }

void TSQLiteDB::BindNull(int Index) {
    CheckAccess();
    Check(sqlite3_bind_null(FStatement, Index));
}

int32_t TSQLiteDB::GetInt(int Column) {
    CheckAccess();
    return sqlite3_column_int(FStatement, Column);
}

int64_t TSQLiteDB::GetInt64(int Column) {
    CheckAccess();
    return sqlite3_column_int64(FStatement, Column);
}

double TSQLiteDB::GetDouble(int Column) {
    CheckAccess();
    return sqlite3_column_double(FStatement, Column);
}

// Reads the blob pointer so that BLOB bytes come back unchanged, with the length taken after the
// pointer; zero bytes inside are kept. NULL yields a null pointer and so empty text.
std::string TSQLiteDB::GetText(int Column) {
    CheckAccess();
    const auto* Text = static_cast<const char*>(sqlite3_column_blob(FStatement, Column));
    const int Bytes = sqlite3_column_bytes(FStatement, Column);
    return Text ? std::string(Text, static_cast<std::size_t>(Bytes)) : std::string();
}

bool TSQLiteDB::IsNull(int Column) {
    CheckAccess();
    return sqlite3_column_type(FStatement, Column) == SQLITE_NULL;
}

// A NULL column reads as 0 without parsing.
TDateTime TSQLiteDB::GetDateTime(int Column) { return IsNull(Column) ? 0 : SQLToDateTime(GetText(Column)); }

// std::trunc drops the fraction toward zero: 1.75 gives 1 and -1.25 gives -1, matching the
// negative encoding SQLToDateTime builds.
TDateTime TSQLiteDB::GetDate(int Column) { return IsNull(Column) ? 0 : std::trunc(SQLToDateTime(GetText(Column))); }

TDateTime TSQLiteDB::GetTime(int Column) {
    if (IsNull(Column)) return 0;
    const TDateTime Value = SQLToTime(GetText(Column));
    // Subtracting the whole part leaves only the fraction of a day.
    return Value - std::trunc(Value);
}

// ASCII case-folding compare; names of another length are skipped cheaply. With duplicate names
// the first match wins, and no match gives -1.
int TSQLiteDB::ColumnIndex(const std::string& Name) const {
    for (std::size_t I = 0; I < FColumnNames.size(); ++I) {
        const std::string& C = FColumnNames[I];
        if (C.size() != Name.size()) continue;
        bool Same = true;
        for (std::size_t J = 0; J < C.size() && Same; ++J)
            Same = std::tolower(static_cast<unsigned char>(C[J])) == std::tolower(static_cast<unsigned char>(Name[J]));
        if (Same) return static_cast<int>(I);
    }
    return -1;
}

std::string TSQLiteDB::DateToSQL(TDateTime Value, bool WithTime) {
    // Round to whole milliseconds once, then drop them: 23:59:59.9996 is the next day's 00:00:00.
    const TDateTime Rounded = static_cast<double>(std::llround(Value * MSecsPerDay)) / MSecsPerDay;
    const TDateParts D = DecodeDate(Rounded);
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%04d-%02d-%02d", D.Year, D.Month, D.Day);
    std::string Text = Buffer;
    // The already rounded value is passed on, so the date part and the time part agree.
    if (WithTime) Text += " " + TimeToSQL(Rounded, false);
    return Text;
}

// Rounds to whole milliseconds, then prints only what is asked for: 12:00:00.600 without
// milliseconds prints "12:00:00", not "12:00:01".
std::string TSQLiteDB::TimeToSQL(TDateTime Value, bool WithMilliseconds) {
    const TDateTime Rounded = static_cast<double>(std::llround(Value * MSecsPerDay)) / MSecsPerDay;
    const TTimeParts T = DecodeTime(Rounded);
    std::string Text = Two(T.Hour) + ":" + Two(T.Minute) + ":" + Two(T.Second);
    if (WithMilliseconds) {
        char Buffer[8];
        std::snprintf(Buffer, sizeof Buffer, ".%03d", T.MilliSecond);
        Text += Buffer;
    }
    return Text;
}

TDateTime TSQLiteDB::SQLToDateTime(const std::string& Text) {
    // Accepts only "yyyy-mm-dd" (10) or "yyyy-mm-dd hh:nn:ss" (19); any other length returns 0
    // silently. The digits are read at 0, 5, 8, 11, 14 and 17, and the separator characters are
    // not checked.
    if (Text.size() != 19 && Text.size() != 10) return 0;
    int Year, Month, Day;
    TDateTime Date;
    if (!Digits(Text, 0, 4, Year) || !Digits(Text, 5, 2, Month) || !Digits(Text, 8, 2, Day) ||
        !TryEncodeDate(Year, Month, Day, Date))
        ConvertError(Text, "date");
    if (Text.size() == 10) return Date;
    int Hour, Minute, Second;
    TDateTime Time;
    if (!Digits(Text, 11, 2, Hour) || !Digits(Text, 14, 2, Minute) || !Digits(Text, 17, 2, Second) ||
        !TryEncodeTime(Hour, Minute, Second, 0, Time))
        ConvertError(Text, "date and time");
    // Before the origin the day is negative and the time of day its fraction's magnitude.
    return Date < 0 ? Date - Time : Date + Time;
}

TDateTime TSQLiteDB::SQLToTime(const std::string& Text) {
    // Accepts "hh:nn:ss" (8) or "hh:nn:ss.zzz" (12); "12:34:56.789" gives Hour 12, Minute 34,
    // Second 56 and Ms 789. The separators are not checked.
    if (Text.size() != 8 && Text.size() != 12) return 0;
    int Hour, Minute, Second, Ms = 0;
    TDateTime Time;
    if (!Digits(Text, 0, 2, Hour) || !Digits(Text, 3, 2, Minute) || !Digits(Text, 6, 2, Second) ||
        (Text.size() == 12 && !Digits(Text, 9, 3, Ms)) || !TryEncodeTime(Hour, Minute, Second, Ms, Time))
        ConvertError(Text, "time");
    return Time;
}

void TSQLiteDB::BackupTo(const std::string& FileName, bool Vacuum) {
    sqlite3* Target = nullptr;
    // No ExtraOpenFlags here, so FileName is opened as a plain file name.
    const int Opened = sqlite3_open_v2(FileName.c_str(), &Target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (Opened != SQLITE_OK) {
        const std::string Message = Target ? sqlite3_errmsg(Target) : "out of memory";
        CloseQuietly(Target);
        ThrowError(Opened, Message.c_str());
    }
    // Errors here are the copy's, reported on the target connection: ThrowError, not RaiseError.
    try {
        // The collations are registered on the target as well, since the copied schema can refer
        // to USER or USERNOCASE when VACUUM rebuilds it.
        RegisterCollations(Target);
        sqlite3_backup* Backup = sqlite3_backup_init(Target, "main", FHandle, "main");
        if (!Backup) ThrowError(sqlite3_errcode(Target), sqlite3_errmsg(Target));
        // -1 copies all pages in one step. Finish is always called before the step's result is
        // checked, so the backup object is freed on failure too.
        const int Stepped = sqlite3_backup_step(Backup, -1);
        const int Finished = sqlite3_backup_finish(Backup);
        if (Stepped != SQLITE_DONE) ThrowError(Stepped, sqlite3_errmsg(Target));
        if (Finished != SQLITE_OK) ThrowError(Finished, sqlite3_errmsg(Target));
        if (Vacuum) {
            char* Message = nullptr;
            const int Result = sqlite3_exec(Target, "VACUUM", nullptr, nullptr, &Message);
            if (Result != SQLITE_OK) {
                const std::string Text = Message ? Message : sqlite3_errmsg(Target);
                sqlite3_free(Message);
                ThrowError(Result, Text.c_str());
            }
        }
    } catch (...) {
        CloseQuietly(Target);
        throw;
    }
    // sqlite3_close, not close_v2: by now nothing may remain open on the target, and a failed
    // close is raised without SQLite's message.
    const int Closed = sqlite3_close(Target);
    if (Closed != SQLITE_OK) ThrowError(Closed, nullptr);
}

// The base accepts any source that passed the check.
void TSQLiteDB::ValidateRestoreSource(sqlite3*) {}

void TSQLiteDB::RestoreFrom(const std::string& FileName) {
    sqlite3* Source = nullptr;
    const int Opened = sqlite3_open_v2(FileName.c_str(), &Source, SQLITE_OPEN_READONLY, nullptr);
    if (Opened != SQLITE_OK) {
        const std::string Message = Source ? sqlite3_errmsg(Source) : "out of memory";
        CloseQuietly(Source);
        ThrowError(Opened, Message.c_str());
    }
    // A damaged or foreign source says nothing about the live database: its errors take ThrowError.
    try {
        // Reading the check's result also proves the file is a database at all (code 26 otherwise).
        std::string Verdict;
        const int Result = QuickCheck(Source, Verdict);
        if (Result != SQLITE_OK) ThrowError(Result, sqlite3_errmsg(Source));
        // A verdict other than "ok" becomes a corrupt error (11) whose message is the check's
        // first row.
        if (Verdict != "ok") ThrowError(SQLITE_CORRUPT, Verdict.c_str());
        ValidateRestoreSource(Source);

        // Statements compiled against the old content are released before the backup overwrites
        // it; kept ones are compiled again on their next PrepareKept.
        ClearStatement();
        DropKept();
        sqlite3_backup* Backup = sqlite3_backup_init(FHandle, "main", Source, "main");
        if (!Backup) ThrowError(sqlite3_errcode(FHandle), sqlite3_errmsg(FHandle));
        const int Stepped = sqlite3_backup_step(Backup, -1);
        const int Finished = sqlite3_backup_finish(Backup);
        if (Stepped != SQLITE_DONE) ThrowError(Stepped, sqlite3_errmsg(FHandle));
        if (Finished != SQLITE_OK) ThrowError(Finished, sqlite3_errmsg(FHandle));
    } catch (...) {
        CloseQuietly(Source);
        throw;
    }
    // The source is closed before InitSchema, so an error from the schema step leaves no source
    // open.
    CloseQuietly(Source);
    InitSchema();
}

// Only on contention does the thread check whether it is the main one; FUserInterfaceWaits stays
// set while that thread blocks, and workers read it in StopWaiting.
void TSQLiteDBEx::Lock() {
    if (!FLock.try_lock()) {
        // A worker that holds the lock while it waits for the file hears of this and gives up.
        const bool UserInterface = MainQueue().IsMainThread();
        if (UserInterface) FUserInterfaceWaits = true;
        FLock.lock();
        if (UserInterface) FUserInterfaceWaits = false;
    }
    // The depth counts only after the lock is held, and the owner is recorded on the first level.
    if (++FLockDepth == 1) FOwner = std::this_thread::get_id();
}

// On the main thread the wait is capped: a timeout of 5000 gives 100 there and 5000 in a worker.
int TSQLiteDBEx::BusyWaitMs() const noexcept {
    const int Timeout = TSQLiteDB::BusyWaitMs();
    return MainQueue().IsMainThread() ? std::min(Timeout, UserInterfaceBusyMs) : Timeout;
}

// Only workers give up; the main thread ignores its own flag.
bool TSQLiteDBEx::StopWaiting() const noexcept { return FUserInterfaceWaits.load() && !MainQueue().IsMainThread(); }

void TSQLiteDBEx::Unlock() {
    // Only the holder may leave the mutex (anything else is undefined), so an Unlock of a thread that
    // holds no lock is only recorded; the depth and the lock stay as they are.
    if (FLockDepth.load() == 0 || FOwner.load() != std::this_thread::get_id()) {
        FUnbalanced = true;
        return;
    }
    // The owner is cleared at the last level while the mutex is still held, before it is released.
    if (--FLockDepth == 0) FOwner = std::thread::id();
    FLock.unlock();
}

// Checks only that some thread holds the lock. exchange reports the unbalanced flag once and
// clears it, so later calls get the plain locking error.
void TSQLiteDBEx::CheckAccess() {
    if (FLockDepth.load() > 0) return;
    if (FUnbalanced.exchange(false)) throw ESQLiteException("Database locking is not balanced");
    throw ESQLiteException("Database access requires locking");
}

}  // namespace kovalix
