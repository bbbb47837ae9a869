/*
 * Tests the locked SQLite wrapper through a subclass with no schema of its own: lock counting
 * across threads, kept statements, locale-free date text, typed binding and reading by name, error
 * text with codes, GetTable cells, collations and Unicode case functions, backup, and flat and
 * nested transactions. Every statement runs under DB.Guard(), because a statement outside the lock
 * is refused. Statements follow Prepare, bind, ExecPrepared or Step, then Finalize, and GetTable
 * results are read with GetTableCell before FreeTable. ErrorOf and MessageOf turn a thrown
 * exception into text, so each case compares one string.
 */
#include "core/sqlite_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace kovalix {
namespace {

// Defaults to an in-memory database, so each test starts empty; the file-name form opens or
// creates a file in a temporary folder.
class TPlainDB : public TSQLiteDBEx {
public:
    explicit TPlainDB(const std::string& FileName = ":memory:") : TSQLiteDBEx(FileName) {}

protected:
    // Left empty so each test creates only the tables it needs through Exec.
    void InitSchema() override {}
};

// Returns what() of any std::exception, or "(no exception)" when the action finishes. It is used
// where the text carries no codes, such as the imbalance report.
std::string MessageOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const std::exception& E) {
        return E.what();
    }
    return "(no exception)";
}

// "<message> [<code>/<extended code>]" of the ESQLiteException the action raises.
std::string ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const ESQLiteException& E) {
        // Only ESQLiteException is caught here; any other exception leaves ErrorOf and fails the
        // test. For example, a duplicate UNIQUE value gives "...: UNIQUE constraint failed: T.X
        // [19/2067]", while the locking refusal carries 0/0 because it comes from the wrapper and
        // not from SQLite.
        return std::string(E.what()) + " [" + std::to_string(E.Code()) + "/" + std::to_string(E.ExtendedCode()) + "]";
    }
    return "(no exception)";
}

TEST(SQLiteDBTest, StatementsOutsideTheLockAreRefusedAndAnUnbalancedUnlockIsReportedOnce) {
    TPlainDB DB;
    // Even the first statement on a new connection needs the lock.
    EXPECT_EQ(ErrorOf([&] { DB.Exec("CREATE TABLE T (X)"); }), "Database access requires locking [0/0]");
    DB.Lock();
    DB.Lock();  // re-entrant
    DB.Exec("CREATE TABLE T (X)");
    DB.Unlock();
    DB.Unlock();
    EXPECT_EQ(DB.LockDepth(), 0);
    // The depth stays at 0 rather than going negative; the surplus is only remembered.
    DB.Unlock();  // one too many
    EXPECT_EQ(DB.LockDepth(), 0);
    EXPECT_EQ(MessageOf([&] { DB.Exec("SELECT 1"); }), "Database locking is not balanced");
    // The imbalance is reported by one statement only, and the next one gets the plain refusal
    // again.
    EXPECT_EQ(MessageOf([&] { DB.Exec("SELECT 1"); }), "Database access requires locking");
    {
        // Guard locks at once and unlocks when the returned object leaves this block.
        const auto Lock = DB.Guard();  // locking works on after the imbalance
        DB.Exec("INSERT INTO T VALUES (1)");
    }
    EXPECT_EQ(DB.LockDepth(), 0);

    SCOPED_TRACE("an Unlock of a thread that holds nothing leaves the holder's lock alone");
    DB.Lock();
    // This thread holds nothing, so its Unlock leaves the depth of 1 alone (checked next). It
    // still marks an imbalance, which the statement at the end of the test reports.
    std::thread([&] { DB.Unlock(); }).join();
    EXPECT_EQ(DB.LockDepth(), 1);
    DB.Exec("INSERT INTO T VALUES (2)");
    DB.Unlock();
    EXPECT_EQ(DB.LockDepth(), 0);
    EXPECT_EQ(MessageOf([&] { DB.Exec("SELECT 1"); }), "Database locking is not balanced");
}

// A statement kept across Finalize runs again uncompiled, as if freshly prepared: no binding of its
// last run survives, a failed run leaves it usable, and a schema change under it is SQLite's to
// follow. The connection's end finalizes it (a leak otherwise, which the sanitizer reports).
TEST(SQLiteDBTest, AKeptStatementRunsAgainUncompiledAsIfFreshlyPrepared) {
    TPlainDB DB;
    const auto Lock = DB.Guard();
    // Lists every statement still open on the connection, so the test can tell whether Finalize
    // closed a statement or kept it.
    const auto Statements = [&] {
        std::vector<sqlite3_stmt*> Found;
        for (sqlite3_stmt* S = sqlite3_next_stmt(DB.Handle(), nullptr); S; S = sqlite3_next_stmt(DB.Handle(), S))
            Found.push_back(S);
        return Found;
    };
    DB.Exec("CREATE TABLE T (K INTEGER PRIMARY KEY, V)");
    const auto Insert = [&](int Key, const std::vector<int>& Value) {
        TStatementScope Scope(DB);
        DB.PrepareKept("INSERT INTO T (K, V) VALUES (:K, :V)");
        DB.BindIntByName("K", Key);
        // The V binder runs zero or one times. With an empty list, V stays unbound for this run
        // and is stored as NULL.
        for (int V : Value) DB.BindIntByName("V", V);
        DB.ExecPrepared();
        DB.Finalize();
    };
    Insert(1, {10});
    const std::vector<sqlite3_stmt*> Kept = Statements();
    // After one insert, exactly the kept INSERT is open on the connection.
    ASSERT_EQ(Kept.size(), 1u);
    Insert(2, {});  // V unbound: NULL, not the 10 of the run before
    // Key 1 exists, so ExecPrepared throws before Finalize. Only the 33-character prefix, the
    // code's text, is compared.
    EXPECT_EQ(ErrorOf([&] { Insert(1, {11}); }).substr(0, 33), "Abort due to constraint violation");
    Insert(3, {30});
    // The same statement pointer is reused across all runs, including the failed one.
    EXPECT_EQ(Statements(), Kept);
    // The INSERT names its columns, so it still runs after the new column, and W takes its default
    // of 7.
    DB.Exec("ALTER TABLE T ADD COLUMN W DEFAULT 7");
    Insert(4, {40});
    DB.Prepare("SELECT group_concat(K || ':' || ifnull(V, '-') || ':' || W, ' ') FROM T");
    ASSERT_TRUE(DB.Step());
    // The "-" of row 2 is the NULL from the run that bound no V.
    EXPECT_EQ(DB.GetText(0), "1:10:7 2:-:7 3:30:7 4:40:7");
    DB.Finalize();
    // A statement from Prepare, unlike PrepareKept, is closed by Finalize, which leaves only the
    // kept one.
    EXPECT_EQ(Statements().size(), 1u) << "a plain statement is finalized";
}

TEST(SQLiteDBTest, DatesAreFixedFormatTextWhateverTheLocale) {
    const double March3 = EncodeDate(2025, 3, 3);
    struct Case {
        double Value;
        bool WithTime;
        const char* Text;
    };
    const Case Writes[] = {
        {March3 + EncodeTime(13, 5, 9, 0), true, "2025-03-03 13:05:09"},
        {March3 + EncodeTime(13, 5, 9, 0), false, "2025-03-03"},
        {March3 + EncodeTime(23, 59, 59, 999), true, "2025-03-03 23:59:59"},      // ms dropped, not rounded up
        {March3 + (86400000.0 - 0.4) / 86400000.0, true, "2025-03-04 00:00:00"},  // 23:59:59.9996 is midnight
    };
    for (const Case& C : Writes) EXPECT_EQ(TSQLiteDB::DateToSQL(C.Value, C.WithTime), C.Text);
    EXPECT_EQ(TSQLiteDB::TimeToSQL(EncodeTime(7, 8, 9, 250), true), "07:08:09.250");
    EXPECT_EQ(TSQLiteDB::TimeToSQL(EncodeTime(7, 8, 9, 250), false), "07:08:09");

    EXPECT_EQ(TSQLiteDB::SQLToDateTime("2025-03-03"), March3);
    EXPECT_EQ(TSQLiteDB::SQLToDateTime("2025-03-03 13:05:09"), March3 + EncodeTime(13, 5, 9, 0));
    // A date without zero padding reads as 0 rather than throwing. Well-formed text with an
    // impossible value throws instead (see below).
    EXPECT_EQ(TSQLiteDB::SQLToDateTime("2025-3-3"), 0);
    // A year far from the others still survives the trip through text and back.
    EXPECT_EQ(TSQLiteDB::DateToSQL(TSQLiteDB::SQLToDateTime("1012-03-03 13:05:09"), true), "1012-03-03 13:05:09");
    EXPECT_EQ(TSQLiteDB::SQLToTime("07:08:09.250"), EncodeTime(7, 8, 9, 250));
    EXPECT_EQ(TSQLiteDB::SQLToTime("7:8:9"), 0);
    for (const char* Bad : {"2025-13-03", "2025-02-29", "20x5-03-03", "2025-03-03 24:00:00"})
        EXPECT_THROW(TSQLiteDB::SQLToDateTime(Bad), Exception) << Bad;
    EXPECT_THROW(TSQLiteDB::SQLToTime("07:60:00"), Exception);
}

TEST(SQLiteDBTest, BindersAndReadersRoundTripByNameIgnoringLetterCase) {
    TPlainDB DB;
    const auto Lock = DB.Guard();
    DB.Exec("CREATE TABLE T (I INTEGER, D DOUBLE, S TEXT, W DATETIME, TM TIME, V VARIANT)");
    // With this flag set, the empty text bound to S is stored as NULL.
    DB.EmptyTextAsNull = true;
    DB.Prepare("INSERT INTO T VALUES (:I, :D, :S, :W, :TM, :V)");
    DB.BindInt64ByName("I", 5000000000LL);
    DB.BindDoubleByName("D", 2.5);
    DB.BindTextByName("S", "");
    DB.BindDateTimeByName("W", EncodeDate(2025, 3, 3) + EncodeTime(13, 5, 9, 0));
    DB.BindTimeByName("TM", EncodeTime(7, 8, 9, 250));
    // The positional binder needs the index that ParamIndex looks up by name.
    DB.BindTextAsBlob(DB.ParamIndex("V"), "007");
    DB.ExecPrepared();
    DB.Finalize();

    DB.Prepare("SELECT * FROM T");
    ASSERT_TRUE(DB.Step());
    // The lower-case "i" finds column I, because column names match regardless of letter case.
    EXPECT_EQ(DB.GetInt64ByName("i"), 5000000000LL);
    EXPECT_EQ(DB.GetDoubleByName("d"), 2.5);
    EXPECT_TRUE(DB.IsNullByName("S"));  // empty text stored as NULL
    EXPECT_EQ(DB.GetDateByName("w"), EncodeDate(2025, 3, 3));
    // The 250 ms bound above does not come back: the time reads with 0 ms.
    EXPECT_EQ(DB.GetTimeByName("TM"), EncodeTime(7, 8, 9, 0));
    // V's declared type gives it numeric affinity, but a BLOB is never converted, so the leading
    // zeros stay.
    EXPECT_EQ(DB.GetTextByName("V"), "007");  // a BLOB keeps its bytes in a numeric column
    // An unknown column reads as NULL and 0 rather than throwing.
    EXPECT_TRUE(DB.IsNullByName("NoSuchColumn"));
    EXPECT_EQ(DB.GetIntByName("NoSuchColumn"), 0);
    EXPECT_FALSE(DB.Step());
    DB.Finalize();
}

TEST(SQLiteDBTest, ErrorsCarryTheCodeTextAndSQLitesMessage) {
    TPlainDB DB;
    const auto Lock = DB.Guard();
    DB.Exec("CREATE TABLE T (X UNIQUE)");
    DB.Prepare("INSERT INTO T VALUES (:X)");
    DB.BindIntByName("X", 1);
    DB.ExecPrepared();
    DB.BindIntByName("X", 1);
    EXPECT_EQ(ErrorOf([&] { DB.ExecPrepared(); }),
              "Abort due to constraint violation: UNIQUE constraint failed: T.X [19/2067]");
    DB.BindIntByName("X", 2);  // the statement is still usable
    DB.ExecPrepared();
    // An unknown parameter name throws.
    EXPECT_THROW(DB.BindIntByName("NOPE", 1), ESQLiteException);
    DB.Finalize();

    // A step that fails ends the read loop; Finalize reports it.
    DB.Prepare("SELECT abs(-9223372036854775807 - 1)");
    // abs of the smallest 64-bit integer overflows. Step reports this as no row, like the end of
    // the results, and the error only surfaces at Finalize.
    EXPECT_FALSE(DB.Step());
    EXPECT_EQ(ErrorOf([&] { DB.Finalize(); }), "SQL error or missing database: integer overflow [1/1]");

    // Code 26 has no text of its own here, so it gets the generic "Unknown DB error (26)".
    EXPECT_EQ(SQLiteErrorText(26), "Unknown DB error (26)");
    EXPECT_EQ(ErrorOf([&] { DB.Exec("SELEC 1"); }),
              "SQL error or missing database: near \"SELEC\": syntax error [1/1]");
}

TEST(SQLiteDBTest, GetTableIsBoundsChecked) {
    TPlainDB DB;
    const auto Lock = DB.Guard();
    DB.Exec("CREATE TABLE T (A, B)");
    DB.GetTable("SELECT * FROM T");
    // With no rows the result holds no cells, not even the header, so every index gives "".
    EXPECT_EQ(DB.GetTableCell(0), "");  // no rows: not even the header
    EXPECT_EQ(DB.GetTableCell(1), "");
    DB.FreeTable();
    DB.Exec("INSERT INTO T VALUES (1, NULL)");
    DB.GetTable("SELECT * FROM T");
    EXPECT_EQ(DB.GetTableCell(0), "A");
    // Cells run header first (A and B at 0 and 1), then row values: index 2 is X's 1, and index 3
    // is the NULL, which reads as "".
    EXPECT_EQ(DB.GetTableCell(2), "1");
    EXPECT_EQ(DB.GetTableCell(3), "");
    EXPECT_EQ(DB.GetTableCell(4), "");
    // Indexes before the start or past the end give "" rather than failing.
    EXPECT_EQ(DB.GetTableCell(-1), "");
    DB.FreeTable();
    // A new database's user_version is 0.
    EXPECT_EQ(DB.GetUserVersion(), 0);
}

TEST(SQLiteDBTest, CollationsFollowTheLocaleAndCaseFunctionsCoverUnicode) {
    TPlainDB DB;
    const auto Lock = DB.Guard();
    DB.Exec("CREATE TABLE T (S TEXT); INSERT INTO T VALUES ('b'), ('A'), ('B'), ('a'), ('ä')");
    std::vector<std::string> Sorted;
    // 'ä' is left out of the ordering, so the expected order does not depend on where the locale
    // places it.
    DB.Prepare("SELECT S FROM T WHERE S <> 'ä' ORDER BY S COLLATE USER");
    while (DB.Step()) Sorted.push_back(DB.GetText(0));
    DB.Finalize();
    // USER puts each lower-case letter before its upper-case form, and it is not case-blind, as
    // the second cell below shows.
    EXPECT_EQ(Sorted, (std::vector<std::string>{"a", "A", "b", "B"}));

    // Five header cells come first, so the five values are cells 5 to 9.
    DB.GetTable("SELECT 'abc' = 'ABC' COLLATE USERNOCASE, 'abc' = 'ABC' COLLATE USER, uupper('grüße é'), "
                "ulower('ÄÖÜ'), uupper(NULL) IS NULL");
    EXPECT_EQ(DB.GetTableCell(5), "1");
    EXPECT_EQ(DB.GetTableCell(6), "0");
    // ß has no single upper-case letter here and is kept as is.
    EXPECT_EQ(DB.GetTableCell(7), "GRÜßE É");
    EXPECT_EQ(DB.GetTableCell(8), "äöü");
    EXPECT_EQ(DB.GetTableCell(9), "1");
    DB.FreeTable();
}

TEST(SQLiteDBTest, BackupMakesAClosedCompactedCopyOrReportsWhyNot) {
    test::TTempDir Dir;
    TPlainDB DB;
    {
        const auto Lock = DB.Guard();
        DB.Exec("CREATE TABLE T (X); INSERT INTO T VALUES (42); PRAGMA user_version = 7");
        DB.BackupTo(Dir.Path("copy.db3"), true);
        // A target in a folder that does not exist raises ESQLiteException.
        EXPECT_THROW(DB.BackupTo(Dir.Path("missing/folder/copy.db3"), false), ESQLiteException);
    }
    // The copy is opened after the source's lock was released and brings the user_version of 7
    // with it.
    TPlainDB Copy(Dir.Path("copy.db3"));
    const auto Lock = Copy.Guard();
    EXPECT_EQ(Copy.GetUserVersion(), 7);
    Copy.GetTable("SELECT X FROM T");
    EXPECT_EQ(Copy.GetTableCell(1), "42");
    Copy.FreeTable();
}

TEST(SQLiteDBTest, ADatabaseFileThatIsNotADatabaseIsReportedWithItsCode) {
    test::TTempDir Dir;
    test::WriteFile(Dir.Path("text.db3"), std::string(4096, 'x'));
    TPlainDB DB(Dir.Path("text.db3"));
    const auto Lock = DB.Guard();
    // The file opens without error; the failure comes on the first read, with SQLite's code 26.
    EXPECT_EQ(ErrorOf([&] { DB.GetUserVersion(); }), "Unknown DB error (26): file is not a database [26/26]");
}

// Every way out of a transaction's scope: COMMIT keeps the rows; an error rolls back and is the one
// the caller sees, also when SQLite ended the transaction itself (a full file) or COMMIT was refused
// (a reader on the file), after which the file is free for other writers again.
TEST(SQLiteDBTest, ATransactionCommitsOnlyWhenToldAndOtherwiseRollsBackQuietly) {
    test::TTempDir Dir;
    // Both connections use one file. Other serves as the reader that keeps DB's COMMIT from going
    // through.
    TPlainDB DB(Dir.Path("t.db3")), Other(Dir.Path("t.db3"));
    {
        const auto Lock = DB.Guard();
        DB.Exec("CREATE TABLE T (X UNIQUE); INSERT INTO T VALUES (0)");
        // The busy timeout of 50 ms bounds how long the refused COMMIT keeps retrying before it
        // reports code 5.
        DB.SetBusyTimeout(50);
    }
    const struct {
        const char* Name;
        std::function<void()> Body;  // runs inside the transaction after a row was inserted
        bool Commit;
        const char* Error;
        int Rows;
    } Cases[] = {
        {"committed", [] {}, true, "(no exception)", 2},
        {"left without COMMIT", [] {}, false, "(no exception)", 1},
        {"a failing statement", [&] { DB.Exec("INSERT INTO T VALUES (0)"); }, true,
         "Abort due to constraint violation: UNIQUE constraint failed: T.X [19/2067]", 1},
        {"COMMIT refused: another connection reads",
         [&] {
             const auto Lock = Other.Guard();
             Other.Exec("BEGIN; SELECT * FROM T");
         },
         true, "The database file is locked: database is locked [5/5]", 1},
        {"SQLite ended it: the file is full",
         [&] { DB.Exec("PRAGMA max_page_count = 2; INSERT INTO T VALUES (zeroblob(100000))"); }, true,
         "Insertion failed because database is full: database or disk is full [13/13]", 1},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The whole scope runs inside ErrorOf, so the transaction's destructor has already run
        // when the error text is compared.
        const std::string Error = ErrorOf([&] {
            const auto Lock = DB.Guard();
            TTransaction Transaction(DB);
            EXPECT_TRUE(DB.InTransaction());
            DB.Exec("INSERT INTO T VALUES (1)");
            Case.Body();
            // Without Commit, leaving the scope rolls back and throws nothing.
            if (Case.Commit) Transaction.Commit();
        });
        EXPECT_EQ(Error, Case.Error);
        const auto Lock = DB.Guard();
        EXPECT_FALSE(DB.InTransaction());
        // The connection itself is back in autocommit, not just the wrapper's flag.
        EXPECT_NE(sqlite3_get_autocommit(DB.Handle()), 0);
        {
            const auto OtherLock = Other.Guard();
            // Ends the reader's transaction so that the next case starts with the file free.
            if (!sqlite3_get_autocommit(Other.Handle())) Other.Exec("ROLLBACK");
        }
        DB.GetTable("SELECT COUNT(*) FROM T");
        EXPECT_EQ(DB.GetTableCell(1), std::to_string(Case.Rows));
        DB.FreeTable();
        // Keeps only the seed row 0, which the failing-statement case collides with.
        DB.Exec("DELETE FROM T WHERE X <> 0");
    }
}

// A transaction opened inside another is a savepoint of it: its writes are stored only with the outer
// one's COMMIT, its own failure undoes only its rows, and work waiting for the commit hears the outer
// transaction's end.
TEST(SQLiteDBTest, ATransactionInsideAnotherIsStoredOnlyWithTheOuterOne) {
    test::TTempDir Dir;
    TPlainDB DB(Dir.Path("t.db3")), Other(Dir.Path("t.db3"));
    {
        const auto Lock = DB.Guard();
        DB.Exec("CREATE TABLE T (X UNIQUE); INSERT INTO T VALUES (0)");
        DB.SetBusyTimeout(50);
    }
    std::vector<std::string> Heard;
    // Outside a transaction the callback runs at once with true.
    DB.AfterTransaction([&](bool Committed) { Heard.push_back(Committed ? "at once" : "?"); });
    EXPECT_EQ(Heard, std::vector<std::string>{"at once"}) << "outside a transaction";
    const struct {
        const char* Name;
        int Inner;          // the row the inner transaction writes
        bool InnerCommits;  // else it is left without COMMIT
        bool OuterCommits;  // else it is left without COMMIT
        std::function<void()> BeforeOuterCommit;
        const char* Error;
        const char* Rows;   // what T holds afterwards
        const char* After;  // what the waiting work heard ("": none was left)
    } Cases[] = {
        {"both committed", 2, true, true, [] {}, "(no exception)", "0,1,2", "committed"},
        {"the inner one left", 2, false, true, [] {}, "(no exception)", "0,1", "committed"},
        {"the inner one fails", 0, true, true, [] {},
         "Abort due to constraint violation: UNIQUE constraint failed: T.X [19/2067]", "0", ""},
        {"the outer one left", 2, true, false, [] {}, "(no exception)", "0", "rolled back"},
        {"the outer COMMIT refused: another connection reads", 2, true, true,
         [&] {
             const auto Lock = Other.Guard();
             Other.Exec("BEGIN; SELECT * FROM T");
         },
         "The database file is locked: database is locked [5/5]", "0", "rolled back"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Heard.clear();
        const std::string Error = ErrorOf([&] {
            const auto Lock = DB.Guard();
            TTransaction Outer(DB);
            DB.Exec("INSERT INTO T VALUES (1)");
            {
                TTransaction Inner(DB);
                DB.Exec("INSERT INTO T VALUES (" + std::to_string(Case.Inner) + ")");
                if (Case.InnerCommits) Inner.Commit();
                DB.AfterTransaction([&](bool Committed) { Heard.push_back(Committed ? "committed" : "rolled back"); });
                // Even after the inner Commit, the callback waits for the outer transaction to
                // end.
                EXPECT_TRUE(Heard.empty()) << "waits for the outer transaction";
            }
            EXPECT_TRUE(DB.InTransaction());
            Case.BeforeOuterCommit();
            if (Case.OuterCommits) Outer.Commit();
        });
        EXPECT_EQ(Error, Case.Error);
        // An empty After means the callback must not have run at all.
        EXPECT_EQ(Heard, *Case.After ? std::vector<std::string>{Case.After} : std::vector<std::string>{});
        const auto Lock = DB.Guard();
        EXPECT_FALSE(DB.InTransaction());
        {
            const auto OtherLock = Other.Guard();
            if (!sqlite3_get_autocommit(Other.Handle())) Other.Exec("ROLLBACK");
        }
        DB.GetTable("SELECT group_concat(X, ',') FROM (SELECT X FROM T ORDER BY X)");
        EXPECT_EQ(DB.GetTableCell(1), Case.Rows);
        DB.FreeTable();
        DB.Exec("DELETE FROM T WHERE X <> 0");
    }
}

// The connection replaced inside a transaction (a damaged file left for memory) takes the transaction
// with it: what waited for its commit hears at once that it did not, and a transaction begun on the new
// connection is one of its own, whose commit says nothing about the lost one.
TEST(SQLiteDBTest, ReplacingTheConnectionEndsWhatWaitedForTheTransaction) {
    struct TSwappableDB : TPlainDB {
        using TPlainDB::TPlainDB;
        // SwapConnection is protected and is reached only through this subclass.
        void SwapWith(TSwappableDB& Other) { SwapConnection(Other); }
    };
    test::TTempDir Dir;
    TSwappableDB DB(Dir.Path("t.db3")), Memory;
    std::vector<std::string> Heard;
    {
        const auto Lock = DB.Guard();
        const auto MemoryLock = Memory.Guard();
        DB.Exec("CREATE TABLE T (X)");
        Memory.Exec("CREATE TABLE T (X)");
        TTransaction Outer(DB);
        {
            TTransaction Inner(DB);
            DB.Exec("INSERT INTO T VALUES (1)");
            Inner.Commit();
            DB.AfterTransaction([&](bool Committed) { Heard.push_back(Committed ? "committed" : "rolled back"); });
        }
        // The swap happens while Outer and the waiting callback are open, and the callback hears
        // false at once.
        DB.SwapWith(Memory);
        EXPECT_EQ(Heard, std::vector<std::string>{"rolled back"});
        TTransaction Again(DB);
        DB.Exec("INSERT INTO T VALUES (2)");
        Again.Commit();
        DB.GetTable("SELECT group_concat(X) FROM T");
        // Only 2 appears: this is Memory's table, and row 1 stayed with the old connection.
        EXPECT_EQ(DB.GetTableCell(1), "2");
        DB.FreeTable();
    }
    // Again's commit and Outer's end on the new connection add nothing to what was heard.
    EXPECT_EQ(Heard, std::vector<std::string>{"rolled back"});
}

}  // namespace
}  // namespace kovalix
