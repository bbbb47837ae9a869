/*
 * Tests the usage database: how a file is created, migrated and opened; the fallback to an
 * in-memory database when a file is missing, read-only, busy, damaged or newer; the month totals
 * tables that triggers keep in step with USAGE; restore, adapter renames, sealing of router
 * secrets and graph window storage. Helpers build files at an older schema version
 * (MakeOldDatabase), open files without any schema work (TRawDB), fill and damage files
 * (MakeFilledFile, DamagePage), and compare the stored month totals with totals recomputed from
 * USAGE. Most direct SQL runs while holding the lock that Guard returns. The UsageDB singleton
 * functions share global state (file name, notice callback, busy time-out), so the tests that use
 * them put that state back before they end.
 */
#include "core/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/net/adapters.h"
#include "core/net/router_config.h"
#include "core/os_util.h"
#include "platform/crypto.h"
#include "test_util.h"
#include "tests/core/sql_query_util.h"

namespace kovalix {
namespace {

using test::QueryCell;
using test::QueryRows;

// Every schema object's SQL text, in name order: two databases with equal texts have equal schemas.
std::vector<std::string> SchemaOf(TKovalixDB& DB) {
    // IFNULL matters because concatenating NULL yields NULL in SQLite: an automatic index has no
    // SQL text and would otherwise give a NULL row instead of its type and name.
    return QueryRows(DB, "SELECT type || ' ' || name || ': ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
}

// Alice's usage on the LAN adapter: Rows are the USAGE values "(ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN,
// DATA_OUT), ..." of adapter 1 and user 1.
void AddAliceOnLan(TKovalixDB& DB, const std::string& Rows) {
    // IDs are given explicitly (adapter 1, user 1) so the caller's Rows can name them; all three
    // inserts run in one Exec while the lock is held.
    const auto Lock = DB.Guard();
    DB.Exec("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, '{L}', 0, 'LAN', 1);"
            "INSERT INTO USER (ID, NAME) VALUES (1, 'alice');"
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES " +
            Rows);
}

// A database of an older version, made by our own migrations stopped early, with a row in each
// table that exists at that version.
void MakeOldDatabase(const std::string& FileName, int Version) {
    // Building the database through this local subclass and calling MigrateTo directly leaves the
    // file at Version rather than at UsageSchemaVersion; the failing migration test depends on
    // this, since it expects user_version to read 6.
    struct TPartial : public TKovalixDB {
        explicit TPartial(const std::string& F) : TKovalixDB(F) {}
    };
    TPartial DB(FileName);
    DB.MigrateTo(Version);
    const auto Lock = DB.Guard();
    // Only columns that every version has are written: the AUTOREPORT row has no CONTENT, and the
    // migration test later expects the upgrade to fill it with 3.
    DB.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{A}', 3, 'Apps', 1);"
            "INSERT INTO USER (NAME) VALUES ('alice');"
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2025-03-02', 10, "
            "100, 200);"
            "INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN) "
            "VALUES ('{R}', 0, 1, 2, 'x@example.org', '2025-03-01');"
            "INSERT INTO CONFIG VALUES ('MeanSamples', 5)");
    // PROCESS and PROCESS_USAGE are written only from version 3 on; the process row (60 in, 70
    // out) belongs to usage row 1 and process 1.
    if (Version >= 3)
        DB.Exec("INSERT INTO PROCESS (FILE_NAME, FILE_DESC) VALUES ('C:\\app.exe', 'App');"
                "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (1, 1, 60, 70)");
}

// The month totals' row of MakeOldDatabase's usage row.
const char* const MonthRowOfAlice = "SELECT MONTH || ' ' || HOUR || ' ' || DATA_IN || ' ' || DATA_OUT || ' ' || "
                                    "FIRST_DAY || ' ' || LAST_DAY FROM USAGE_MONTH";

TEST(UsageDBTest, ANewFileGetsTheWholeSchemaAndTheHourGrid) {
    test::TTempDir Dir;
    auto DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
    const auto Lock = DB->Guard();
    EXPECT_EQ(DB->GetUserVersion(), UsageSchemaVersion);
    // One grid row for each week day and hour: 7 × 24 = 168.
    EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM HOUR"), "168");
    // The grid's status changes between hours 8 and 9 on week day 0; the last cell of the week
    // carries the later status.
    EXPECT_EQ(QueryCell(*DB, "SELECT STATUS FROM HOUR WHERE WEEK_DAY = 0 AND HOUR_DAY = 8"), "N");
    EXPECT_EQ(QueryCell(*DB, "SELECT STATUS FROM HOUR WHERE WEEK_DAY = 0 AND HOUR_DAY = 9"), "P");
    EXPECT_EQ(QueryCell(*DB, "SELECT STATUS FROM HOUR WHERE WEEK_DAY = 6 AND HOUR_DAY = 23"), "P");
    EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "17");
    // No trigger is stored in the file; the month triggers are TEMP ones on the connection, as a
    // later test counts in sqlite_temp_master.
    EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "0");
    // The ordered subquery makes group_concat's order fixed, so the expected text can be compared
    // exactly.
    EXPECT_EQ(
        QueryCell(*DB,
                  "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name)"),
        "PROCESS_USAGE_WITH_STATUS,USAGE_WITH_STATUS");
    EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM pragma_table_info('ADAPTER') WHERE name IN ('GRAPH_PINNED', "
                             "'GRAPH_FONT', 'GRAPH_DOCK', 'GRAPH_LOCKED')"),
              "4");
    EXPECT_EQ(QueryCell(*DB, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(QueryCell(*DB, "PRAGMA synchronous"), "2");  // FULL
    EXPECT_EQ(QueryCell(*DB, "PRAGMA secure_delete"), "1");
    EXPECT_EQ(QueryCell(*DB, "PRAGMA recursive_triggers"), "1");
    // Empty bound text is stored as NULL on this connection; the GATEWAY update in a later test
    // shows the effect.
    EXPECT_TRUE(DB->EmptyTextAsNull);
}

// Brings a file from every older version to the current one and requires the same schema text as a
// fresh file, with the seeded rows still readable through the views and month totals.
TEST(UsageDBTest, EveryOlderVersionMigratesToTheSameSchemaKeepingItsRows) {
    test::TTempDir Dir;
    auto Fresh = TKovalixDB::OpenOrThrow(Dir.Path("fresh.db3"));
    // The reference schema comes from a file created fresh, so a migration step that leaves even
    // one object different fails here.
    const std::vector<std::string> Expected = SchemaOf(*Fresh);
    // Versions 1 to UsageSchemaVersion − 1: every version a file can be found at.
    for (int Version = 1; Version < UsageSchemaVersion; ++Version) {
        // SCOPED_TRACE adds the version to each failure message from this loop iteration.
        SCOPED_TRACE("from version " + std::to_string(Version));
        const std::string File = Dir.Path("v" + std::to_string(Version) + ".db3");
        MakeOldDatabase(File, Version);
        auto DB = TKovalixDB::OpenOrThrow(File);
        EXPECT_EQ(SchemaOf(*DB), Expected);
        const auto Lock = DB->Guard();
        EXPECT_EQ(DB->GetUserVersion(), UsageSchemaVersion);
        // 100 in + 200 out = 300, read through USAGE_WITH_STATUS, which shows the row because its
        // adapter is active.
        EXPECT_EQ(QueryCell(*DB, "SELECT DATA_IN + DATA_OUT FROM USAGE_WITH_STATUS WHERE USER_NAME = 'alice'"), "300");
        // The upgrade builds the month totals from the single usage row, so its first and last day
        // are the same day.
        EXPECT_EQ(QueryCell(*DB, MonthRowOfAlice), "2025-03 10 100 200 2025-03-02 2025-03-02");
        EXPECT_EQ(QueryCell(*DB, "SELECT CONTENT FROM AUTOREPORT"), "3");
        EXPECT_EQ(QueryCell(*DB, "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'MeanSamples'"), "5");
        if (Version >= 3) {
            // Process rows exist only from version 3; the migrated EXCLUDED column reads 0, so the
            // process view still shows the 60 bytes in.
            EXPECT_EQ(QueryCell(*DB, "SELECT EXCLUDED FROM PROCESS"), "0");
            EXPECT_EQ(QueryCell(*DB, "SELECT DATA_IN FROM PROCESS_USAGE_WITH_STATUS WHERE EXCLUDED = 0"), "60");
        }
    }
}

// A connection whose InitSchema does nothing: the tests use it to read and write a file exactly as
// it stands, with no schema creation, migration or triggers of the program.
class TRawDB : public TSQLiteDBEx {
public:
    explicit TRawDB(const std::string& FileName) : TSQLiteDBEx(FileName) {}

protected:
    void InitSchema() override {}
};

// Each call opens its own connection, so it reads what is committed in the file rather than what
// the object under test holds.
std::string RawQuery(const std::string& File, const std::string& SQL) {
    TRawDB DB(File);
    return QueryCell(DB, SQL);
}

// A migration step that fails must roll back everything the open did: the version, the columns
// other steps add and the data are all left as they were.
TEST(UsageDBTest, AFailingMigrationLeavesTheFileAtItsOldVersionUnchanged) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("v6.db3");
    MakeOldDatabase(File, 6);
    {
        // The step from 8 to 9 will fail: its column already exists.
        TRawDB DB(File);
        const auto Lock = DB.Guard();
        // CONTENT already existing makes the ALTER that would add it fail, so the chain of
        // migration steps is interrupted partway.
        DB.Exec("ALTER TABLE AUTOREPORT ADD COLUMN CONTENT");
    }
    // OpenOrThrow passes the failure on rather than falling back to memory.
    EXPECT_THROW(TKovalixDB::OpenOrThrow(File), ESQLiteException);
    EXPECT_EQ(RawQuery(File, "PRAGMA user_version"), "6");
    // Neither EXCLUDED nor GRAPH_LOCKED was kept from the interrupted upgrade, and the usage row
    // is still there.
    EXPECT_EQ(RawQuery(File, "SELECT COUNT(*) FROM pragma_table_info('PROCESS') WHERE name = 'EXCLUDED'"), "0");
    EXPECT_EQ(RawQuery(File, "SELECT COUNT(*) FROM pragma_table_info('ADAPTER') WHERE name = 'GRAPH_LOCKED'"), "0");
    EXPECT_EQ(RawQuery(File, "SELECT COUNT(*) FROM USAGE"), "1");
}

// Two files that cannot be written (a path in folders that do not exist, and a read-only URI) and
// one damaged file each give an in-memory database and exactly one notice; a good file gives no
// notice.
TEST(UsageDBTest, AFileThatCannotBeOpenedForWritingFallsBackToMemoryWithOneNotice) {
    test::TTempDir Dir;
    const std::string Good = Dir.Path("Kovalix.db3");
    // Creates a valid file and closes it at once, so the read-only case has a real database to
    // open.
    TKovalixDB::OpenOrThrow(Good).reset();
    const std::string Cases[] = {Dir.Path("no/such/folder/Kovalix.db3"), test::ReadOnlyUri(Good)};
    for (const std::string& File : Cases) {
        SCOPED_TRACE(File);
        std::vector<std::string> Notices;
        // Open, unlike OpenOrThrow, does not throw on a file it cannot use: it reports through the
        // callback and goes on in memory.
        auto DB = TKovalixDB::Open(File, [&](const std::string& Text) { Notices.push_back(Text); });
        ASSERT_EQ(Notices.size(), 1u);
        EXPECT_NE(Notices[0].find("usage will not be saved"), std::string::npos) << Notices[0];
        EXPECT_EQ(DB->FileName(), ":memory:");
        const auto Lock = DB->Guard();
        // The memory database gets the full current schema, so the insert below works.
        EXPECT_EQ(DB->GetUserVersion(), UsageSchemaVersion);
        DB->Exec("INSERT INTO USER (NAME) VALUES ('bob')");  // the program keeps working
    }
    std::vector<std::string> Notices;
    TKovalixDB::Open(Good, [&](const std::string& Text) { Notices.push_back(Text); });
    EXPECT_TRUE(Notices.empty());

    // A damaged or foreign file is left exactly as it was: nothing stored in it is lost.
    const std::string Damaged = Dir.Path("damaged.db3");
    // Starts like a SQLite header and then carries 5000 filler bytes, so the file is neither empty
    // nor a valid database.
    const std::string Bytes = "SQLite format 3" + std::string(5000, '\x5A');
    test::WriteFile(Damaged, Bytes);
    auto DB = TKovalixDB::Open(Damaged, [&](const std::string& Text) { Notices.push_back(Text); });
    EXPECT_EQ(Notices.size(), 1u);
    EXPECT_EQ(DB->FileName(), ":memory:");
    // Closing the connection first means the comparison reads the file with nothing open on it.
    DB.reset();
    EXPECT_EQ(test::ReadFile(Damaged), Bytes);
}

// Checks schema rules in a memory database: one usage row per adapter, user, day and hour; views
// hiding inactive adapters; empty text stored as NULL; deletes that cascade.
TEST(UsageDBTest, UniqueHoursEmptyTextsAndCascadesHold) {
    auto DB = TKovalixDB::OpenOrThrow(":memory:");
    const auto Lock = DB->Guard();
    DB->Exec(
        "INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{L}', 0, 'LAN', 0);"
        "INSERT INTO USER (NAME) VALUES ('alice');"
        "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2025-03-02', 10, 1, 2)");
    // The same adapter, user, day and hour a second time breaks the unique key and throws.
    EXPECT_THROW(DB->Exec("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                          "VALUES (1, 1, '2025-03-02', 10, 1, 2)"),
                 ESQLiteException);
    // The only adapter was inserted with ACTIVE = 0, so the view shows none of its rows.
    EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM USAGE_WITH_STATUS"), "0");  // inactive adapter
    // GATEWAY is still empty here, so this first update changes no row; it must still prepare,
    // bind and run without error.
    DB->Prepare("UPDATE GATEWAY SET NAME = :NAME");
    DB->BindTextByName("NAME", "");
    DB->ExecPrepared();
    DB->Finalize();
    DB->Exec("INSERT INTO GATEWAY (HWADDR, LAST_SEEN) VALUES ('001122334455', '2025-03-02')");
    // With a row present the bound empty text is written, and the check below reads it back as
    // NULL.
    DB->Prepare("UPDATE GATEWAY SET NAME = :NAME");
    DB->BindTextByName("NAME", "");
    DB->ExecPrepared();
    DB->Finalize();
    EXPECT_EQ(QueryCell(*DB, "SELECT NAME IS NULL FROM GATEWAY"), "1");
    // With foreign keys on, deleting the adapter removes its usage rows too.
    DB->Exec("DELETE FROM ADAPTER");
    EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM USAGE"), "0");
}

// USAGE_MONTH stays what the summaries count of USAGE grouped by source, month, user and hour, and
// USAGE_WEEK_MONTH grouped by source, month, user, week day and hour (their
// own day test and amount rule: usagerowcounts and bytesum) after every kind of write the program and
// other writers of the file make, each inside its own statement's transaction.
// The month totals tables' rows, or the rows USAGE's counted rows give for them, as text in key order.
struct TMonthRows {
    // ByHour holds the USAGE_MONTH rows and ByWeekDay the USAGE_WEEK_MONTH rows, each row's values
    // joined by spaces.
    std::vector<std::string> ByHour, ByWeekDay;
    // The defaulted comparison compares both vectors, which lets EXPECT_EQ compare whole sets of
    // totals.
    bool operator==(const TMonthRows&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print both lists when
// a comparison fails.
void PrintTo(const TMonthRows& Rows, std::ostream* Out) {
    *Out << testing::PrintToString(Rows.ByHour) << " / " << testing::PrintToString(Rows.ByWeekDay);
}

// Reads both totals tables in key order so that they line up row for row with MonthTotalsOfUsage.
TMonthRows StoredMonthTotals(TKovalixDB& DB) {
    return {
        QueryRows(DB, "SELECT ADAPTER_ID || ' ' || MONTH || ' ' || USER_ID || ' ' || HOUR || ' ' || DATA_IN || ' ' "
                      "|| DATA_OUT || ' ' || FIRST_DAY || ' ' || LAST_DAY FROM USAGE_MONTH ORDER BY ADAPTER_ID, "
                      "MONTH, USER_ID, HOUR"),
        QueryRows(DB, "SELECT ADAPTER_ID || ' ' || MONTH || ' ' || USER_ID || ' ' || WEEK_DAY || ' ' || HOUR || ' ' "
                      "|| DATA_IN || ' ' || DATA_OUT || ' ' || FIRST_DAY || ' ' || LAST_DAY FROM USAGE_WEEK_MONTH "
                      "ORDER BY ADAPTER_ID, MONTH, USER_ID, WEEK_DAY, HOUR")};
}

// Recomputes the totals from USAGE with the same keys: substr(DAY, 1, 7) gives the month,
// strftime('%w') the week day from 0 to 6, usagerowcounts chooses the rows that count and bytesum
// adds the amounts. For example, two March rows of adapter 1, user 1 and hour 9 with 100 and 200
// bytes in give one row with 300 bytes in, its first and last day being the smaller and the larger
// DAY.
TMonthRows MonthTotalsOfUsage(TKovalixDB& DB) {
    return {
        QueryRows(DB, "SELECT ADAPTER_ID || ' ' || substr(DAY, 1, 7) || ' ' || USER_ID || ' ' || HOUR || ' ' || "
                      "bytesum(DATA_IN) || ' ' || bytesum(DATA_OUT) || ' ' || MIN(DAY) || ' ' || MAX(DAY) FROM "
                      "USAGE WHERE usagerowcounts(DAY, HOUR, NULL) GROUP BY ADAPTER_ID, substr(DAY, 1, 7), USER_ID, "
                      "HOUR ORDER BY ADAPTER_ID, substr(DAY, 1, 7), USER_ID, HOUR"),
        QueryRows(DB, "SELECT ADAPTER_ID || ' ' || substr(DAY, 1, 7) || ' ' || USER_ID || ' ' || strftime('%w', "
                      "DAY) || ' ' || HOUR || ' ' || bytesum(DATA_IN) || ' ' || bytesum(DATA_OUT) || ' ' || "
                      "MIN(DAY) || ' ' || MAX(DAY) FROM USAGE WHERE usagerowcounts(DAY, HOUR, NULL) GROUP BY "
                      "ADAPTER_ID, substr(DAY, 1, 7), USER_ID, strftime('%w', DAY), HOUR ORDER BY ADAPTER_ID, "
                      "substr(DAY, 1, 7), USER_ID, strftime('%w', DAY), HOUR")};
}

// After each kind of write, the totals tables must equal the totals recomputed from USAGE; the
// steps run in order, each building on the rows the previous steps left.
TEST(UsageDBTest, MonthTotalsFollowEveryWriteToUsage) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("Kovalix.db3");
    auto DB = TKovalixDB::OpenOrThrow(File);
    // Takes the lock for each statement, the way a single write of the program would.
    const auto Exec = [&](const std::string& SQL) {
        const auto Lock = DB->Guard();
        DB->Exec(SQL);
    };
    // Fixed IDs let the raw inserts below name adapters 1 to 3 and users 1 and 2.
    Exec("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, '{L}', 0, 'LAN', 1), (2, '{W}', 0, 'WAN', 1), "
         "(3, '{A}', 3, 'Apps', 1); INSERT INTO USER (ID, NAME) VALUES (1, 'alice'), (2, 'bob')");
    // A day is 1.0 in the encoded date, so Hour / 24.0 is the start of the hour, and 0.01 of a day
    // (about 14 minutes) places the moment inside that hour. Hour 9 gives 0.375 + 0.01 = 0.385.
    const auto Moment = [](int Month, int Day, int Hour) { return EncodeDate(2025, Month, Day) + Hour / 24.0 + 0.01; };
    // Sets each usage row that has process rows to the sum of its processes that are not excluded;
    // IFNULL gives 0 when every one of them is excluded, and rows without process rows are left
    // alone by the EXISTS test.
    const char* const Recompute =
        "UPDATE USAGE SET DATA_IN = (SELECT IFNULL(SUM(DATA_IN), 0) FROM PROCESS_USAGE JOIN PROCESS ON "
        "PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID = USAGE.ID AND EXCLUDED = 0), DATA_OUT = (SELECT "
        "IFNULL(SUM(DATA_OUT), 0) FROM PROCESS_USAGE JOIN PROCESS ON PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE "
        "USAGE_ID = USAGE.ID AND EXCLUDED = 0) WHERE EXISTS (SELECT * FROM PROCESS_USAGE WHERE USAGE_ID = USAGE.ID)";
    // Each step has a name for the trace and a write to make; the check after every step is the
    // same.
    const struct {
        const char* What;
        std::function<void()> Write;
    } Steps[] = {
        {"rows over two months, hours, users and sources",
         [&] {
             // Covers a month boundary, two users, two adapters, a second hour on one day and a
             // row of zero amounts.
             Exec("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                  "(1, 1, '2025-03-30', 9, 100, 10), (1, 1, '2025-03-31', 9, 200, 20), (1, 1, '2025-04-01', 9, 400, "
                  "40), (1, 2, '2025-03-31', 9, 800, 80), (2, 1, '2025-03-31', 22, 1600, 160), "
                  "(1, 1, '2025-03-05', 9, 3, 3), (1, 1, '2025-03-05', 10, 0, 0)");
         }},
        {"rows that do not count, or count as 0",
         [&] {
             // Invalid or odd days (a day the month does not have, year zero, a one-digit day, an
             // integer instead of text) and amounts that are negative, text or fractional:
             // whatever usagerowcounts and bytesum make of each, the stored totals must agree with
             // them.
             Exec("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                  "(1, 1, '2025-02-30', 9, 5, 5), (1, 1, '0000-03-01', 9, 5, 5), (1, 1, '2025-03-1', 9, 5, 5), "
                  "(1, 1, 20250315, 9, 5, 5), (1, 1, '2025-03-15', 9, -7, 'abc'), (1, 1, '2025-03-16', 9, 1.5, 2)");
         }},
        {"the minute flush adds to an hour and makes the next",
         [&] {
             // The user must exist before AddUsage can write under the name.
             DB->EnsureUser("alice");
             // Adds to existing hour rows on two adapters at once; the call below creates a new
             // hour row in another month.
             DB->AddUsage("alice", Moment(3, 31, 9), {{"{L}", 5, 6}, {"{W}", 7, 8}});
             DB->AddUsage("alice", Moment(4, 1, 10), {{"{L}", 9, 10}});
         }},
        {"an applications hour, then one program excluded",
         [&] {
             // Two programs in one applications hour; the second call adds the browser's bytes to
             // the same hour again.
             TProcessUsageRow Browser, Tool;
             Browser.Path = "C:\\b.exe";
             Tool.Path = "C:\\t.exe";
             Browser.ConnectionCount = Tool.ConnectionCount = 1;
             Browser.BytesIn = 1000;
             Browser.BytesOut = 100;
             Tool.BytesIn = 30;
             Tool.BytesOut = 3;
             DB->AddProcessUsage("{A}", "alice", Moment(4, 2, 8), {Browser, Tool});
             DB->AddProcessUsage("{A}", "alice", Moment(4, 2, 8), {Browser});
             // Excluding a program changes no usage row by itself; Recompute then rewrites the
             // affected rows, and the triggers must follow that update.
             Exec("UPDATE PROCESS SET EXCLUDED = 1 WHERE FILE_NAME = 'C:\\b.exe'");
             Exec(Recompute);
         }},
        {"a legacy import replaces a row",
         [&] {
             // REPLACE deletes the conflicting row before it inserts. SQLite runs delete triggers
             // for that implicit delete only when recursive triggers are on, which is why the open
             // turns them on; otherwise the replaced amounts would stay in the totals.
             Exec("INSERT OR REPLACE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                  "(1, 1, '2025-03-31', 9, 7, 7), (1, 2, '2025-04-20', 9, 11, 11)");
         }},
        {"rows moved to another day, hour, user; into and out of the counted days",
         [&] {
             // Moves change the key on both sides: the old month and hour must lose the row and
             // the new ones gain it.
             Exec("UPDATE USAGE SET DAY = '2025-04-02', HOUR = 3 WHERE DAY = '2025-03-30'");
             Exec("UPDATE USAGE SET DAY = '2025-03-04' WHERE DAY = '2025-03-31' AND ADAPTER_ID = 2");
             Exec("UPDATE USAGE SET DAY = '2025-03-06', USER_ID = 2 WHERE DAY = '2025-03-05' AND HOUR = 9");
             // A row moves from a day that does not count to one that does; the next update moves
             // one the other way, to a day its month does not have.
             Exec("UPDATE USAGE SET DAY = '2025-03-20' WHERE DAY = '2025-02-30'");
             Exec("UPDATE USAGE SET DAY = '2025-04-31' WHERE DAY = '2025-04-01' AND HOUR = 9");
         }},
        {"a source's ID changed (a cascading update)", [&] { Exec("UPDATE ADAPTER SET ID = 9 WHERE ID = 2"); }},
        // Its own TEMP triggers; this connection then makes the totals again before its next write.
        {"another connection of ours writes",
         [&] {
             // A second object opened on the same file; its writes go through its own connection's
             // triggers.
             auto Other = TKovalixDB::OpenOrThrow(File);
             const auto Lock = Other->Guard();
             // Three statements in one Exec: an insert into a new month, an update that spans
             // several hours, and a delete.
             Other->Exec("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                         "(1, 2, '2025-05-01', 0, 13, 13); UPDATE USAGE SET DATA_IN = DATA_IN + 1 WHERE HOUR = 9; "
                         "DELETE FROM USAGE WHERE DAY = '2025-03-16'");
         }},
        {"the first and the last day of a month's hour deleted",
         [&] {
             // Removing the rows that are the first or last day of their month and hour means
             // FIRST_DAY and LAST_DAY must be found again from the rows left, not just kept.
             Exec("DELETE FROM USAGE WHERE DAY = '2025-03-15' AND HOUR = 9");
             Exec("DELETE FROM USAGE WHERE DAY = '2025-04-20' AND HOUR = 9");
         }},
        {"one user reset", [&] { DB->DeleteUsage("bob"); }},
        {"every user reset", [&] { DB->DeleteUsage(""); }},
    };
    // Before each comparison, the expected totals are computed again from whatever USAGE now
    // holds.
    for (const auto& S : Steps) {
        SCOPED_TRACE(S.What);
        S.Write();
        const TMonthRows Expected = MonthTotalsOfUsage(*DB);
        EXPECT_EQ(StoredMonthTotals(*DB), Expected);
        // Except after the full reset, at least four hour rows must remain, so the comparison is
        // not met by two empty lists.
        if (std::string(S.What) != "every user reset") {
            EXPECT_GT(Expected.ByHour.size(), 3u);
        }
    }
}

// Another program's write (here an INSERT OR REPLACE) passes none of our triggers, so the month totals
// stay as they were. Every open (and a restore) compares them with USAGE and makes them again; a
// summary asked before that has answered reads USAGE. Totals that agree, rows that count as nothing
// among them, are left as they are.
TEST(UsageDBTest, MonthTotalsLeftWrongByAnotherProgramAreMadeAgainAtTheOpen) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("spoiled.db3");
    // The object from OpenOrThrow is a temporary and closes at the end of the statement. The rows
    // include a negative and a text amount, a fractional amount and a day that does not exist.
    AddAliceOnLan(
        *TKovalixDB::OpenOrThrow(File),
        "(1, 1, '2025-03-30', 9, 100, 10), (1, 1, '2025-03-31', 9, 200, 20), (1, 1, '2025-04-01', 9, 400, 40),"
        "(1, 1, '2025-03-30', 10, -5, 'abc'), (1, 1, '2025-04-02', 9, 1.5, 0), (1, 1, '2025-02-30', 9, 9, 9)");
    // Kept to show that an open which finds the totals correct leaves every byte of the file as it
    // was.
    const std::string Sound = test::ReadFile(File);
    {
        // Open starts the file check; waiting for it ensures the comparison has finished before
        // the object closes.
        auto DB = TKovalixDB::Open(File);
        DB->WaitForFileCheck();
    }
    EXPECT_TRUE(test::ReadFile(File) == Sound) << "totals that agree were made again";
    {
        TRawDB Other(File);  // SQLite's defaults: recursive triggers off
        const auto Lock = Other.Guard();
        // A connection without the program's triggers replaces the 200-byte row with 7 bytes, so
        // USAGE_MONTH keeps 100 + 200 = 300 for March.
        Other.Exec("INSERT OR REPLACE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                   "(1, 1, '2025-03-31', 9, 7, 7)");
        ASSERT_EQ(QueryCell(Other, "SELECT DATA_IN FROM USAGE_MONTH WHERE MONTH = '2025-03'"), "300")
            << "left as they were";
    }
    // Every way of opening starts from this same spoiled copy.
    const std::string Spoiled = test::ReadFile(File);

    // Three ways of getting a connection to the spoiled data: the program's open, OpenOrThrow, and
    // restoring the file into another live database.
    const struct {
        const char* Name;
        std::function<std::unique_ptr<TKovalixDB>()> Open;
    } Ways[] = {
        {"the program's open, compared by the file check", [&] { return TKovalixDB::Open(File); }},
        {"an open that checks at once", [&] { return TKovalixDB::OpenOrThrow(File); }},
        {"a restore",
         [&] {
             // The live file receives the spoiled content; the returned object is then checked the
             // same way as the two opens.
             auto Live = TKovalixDB::OpenOrThrow(Dir.Path("live.db3"));
             const auto Lock = Live->Guard();
             Live->RestoreFrom(File);
             return Live;
         }},
    };
    for (const auto& Way : Ways) {
        SCOPED_TRACE(Way.Name);
        // The previous way repaired the file, so the spoiled bytes are written back first.
        test::WriteFile(File, Spoiled);
        auto DB = Way.Open();
        const auto MonthsIn = [&] {
            std::vector<uint64_t> In;
            for (const TUsageTotals& Month :
                 DB->GetMonthlyUsage(EncodeDate(2025, 3, 1), EncodeDate(2025, 4, 30), hsIgnoreHour))
                In.push_back(Month.DataIn);
            return In;
        };
        // Before the check has finished, the summary must already read USAGE: March is 100 + 7 =
        // 107 and April 400; the other rows add nothing in this range.
        EXPECT_EQ(MonthsIn(), (std::vector<uint64_t>{107, 400})) << "at once";
        DB->WaitForFileCheck();
        EXPECT_EQ(StoredMonthTotals(*DB), MonthTotalsOfUsage(*DB));
        EXPECT_EQ(MonthsIn(), (std::vector<uint64_t>{107, 400}));
        TUsageTotals Totals;
        DB->GetUsageTotals(Totals, EncodeDate(2025, 3, 1), EncodeDate(2025, 4, 30), hsIgnoreHour);
        // 107 + 400 = 507 in; out is 10 + 7 + 40 = 57.
        EXPECT_EQ(Totals.DataIn, 507u);
        EXPECT_EQ(Totals.DataOut, 57u);
        if (std::string(Way.Name) != "a restore") {
            // Made once: one commit moves the file's change counter (header bytes 24 to 27) by one.
            const auto Counter = [](const std::string& Bytes) { return static_cast<unsigned char>(Bytes[27]); };
            EXPECT_EQ(Counter(test::ReadFile(File)), Counter(Spoiled) + 1);
        }
    }
}

// A reader that opens the file anew (a lister) takes the month totals only while the program's stamp
// holds: written by its minute flush, made stale by any other program's write; a file of the previous
// schema has none until the program's first flush.
TEST(UsageDBTest, AFreshReaderTrustsTheMonthTotalsOnlyWhileTheProgramsStampHolds) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("stamped.db3");
    // Checks three states: a migrated file without a stamp, a stamp from the program's flush, and
    // the stamp made stale by another program's write.
    MakeOldDatabase(File, 12);  // alice's 100/200 on 2025-03-02 in {A}, version 12
    struct TReader : public TKovalixDB {
        // A read-only URI connection, like a lister that opens the file anew.
        explicit TReader(const std::string& F) : TKovalixDB("file:" + F + "?mode=ro") {}
    };
    // Whether a fresh read-only connection trusts the month totals, and the March in-bytes it lists.
    const auto Read = [&] {
        TReader Reader(File);
        const auto Lock = Reader.Guard();
        Reader.Exec("BEGIN");
        const bool Trusted = Reader.TrustStampedMonthTotals();
        const std::vector<TUsageTotals> Months =
            Reader.GetMonthlyUsage(EncodeDate(2025, 3, 1), EncodeDate(2025, 3, 31), hsIgnoreHour, "", "{A}");
        Reader.Exec("COMMIT");
        return std::to_string(Trusted) + " " + (Months.empty() ? "-" : std::to_string(Months[0].DataIn));
    };
    // Each flush opens the file (the open compares the totals and makes them again if needed),
    // adds In bytes to hour 11, and stamps in the same transaction, so the stamp and the write
    // commit together.
    const auto Flush = [&](uint64_t In) {
        auto DB = TKovalixDB::OpenOrThrow(File);
        const auto Lock = DB->Guard();
        TTransaction Transaction(*DB);
        DB->EnsureUser("alice");
        DB->AddUsage("alice", EncodeDate(2025, 3, 2) + EncodeTime(11, 0, 0, 0), {{"{A}", In, 0}});
        DB->StampMonthTotals();
        Transaction.Commit();
    };
    // No stamp yet, so the reader sums USAGE itself and still finds the 100 bytes.
    EXPECT_EQ(Read(), "0 100") << "the previous schema's file, migrated, vouches for nothing";
    Flush(5);
    // The first flush creates the hour-11 row with 5 bytes: 100 + 5 = 105, now trusted.
    EXPECT_EQ(Read(), "1 105");
    {
        TRawDB Other(File);  // without the program's triggers: USAGE_MONTH goes wrong
        const auto Lock = Other.Guard();
        // Replaces hour 11's 5 bytes with 7 without touching USAGE_MONTH, which still holds 105.
        Other.Exec("INSERT OR REPLACE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                   "(1, 1, '2025-03-02', 11, 7, 0)");
        ASSERT_EQ(QueryCell(Other, "SELECT SUM(DATA_IN) FROM USAGE_MONTH WHERE MONTH = '2025-03'"), "105");
    }
    // The stamp no longer holds, so the reader sums the rows: 100 + 7 = 107.
    EXPECT_EQ(Read(), "0 107") << "summed from the hours after another program's write";
    Flush(1);  // the open compares, finds them wrong and makes them again; the flush stamps
    // The open remakes the totals and the flush adds 1 to hour 11: 100 + 8 = 108, trusted again.
    EXPECT_EQ(Read(), "1 108");
}

// Another program's writes (plain SQLite, none of our triggers) leave the month totals as they were
// and the stamp stale: the program's connection, which trusted the totals, and a fresh reader both sum
// the rows then. The program's next write makes the totals again and stamps them; a fresh reader
// trusts them again. A reader's connection parses no trigger: the file holds none.
TEST(UsageDBTest, AnotherProgramsWritesNeverShowThroughTheMonthTotals) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("shared.db3");
    auto DB = TKovalixDB::OpenOrThrow(File);
    // March holds 100 + 200 = 300 bytes in and April 400.
    AddAliceOnLan(
        *DB, "(1, 1, '2025-03-02', 10, 100, 1), (1, 1, '2025-03-20', 10, 200, 2), (1, 1, '2025-04-05', 8, 400, 4)");
    // Adds In bytes to a new hour on the April day and stamps the totals in the same transaction.
    const auto Flush = [&](uint64_t In) {
        const auto Lock = DB->Guard();
        TTransaction Transaction(*DB);
        DB->AddUsage("alice", EncodeDate(2025, 4, 5) + EncodeTime(9, 30, 0, 0), {{"{L}", In, 0}});
        DB->StampMonthTotals();
        Transaction.Commit();
    };
    // Lists the bytes in of each month for adapter {L}, each followed by a space, for example "300
    // 401 ".
    const auto Months = [](TKovalixDB& On) {
        std::string Text;
        for (const TUsageTotals& Month :
             On.GetMonthlyUsage(EncodeDate(2025, 3, 1), EncodeDate(2025, 4, 30), hsIgnoreHour, "", "{L}"))
            Text += std::to_string(Month.DataIn) + " ";
        return Text;
    };
    struct TReader : public TKovalixDB {
        explicit TReader(const std::string& F) : TKovalixDB("file:" + F + "?mode=ro") {}
    };
    // A lister's view: whether it trusts the month totals, its months, and the triggers it met.
    const auto Read = [&] {
        TReader Reader(File);
        const auto Lock = Reader.Guard();
        Reader.Exec("BEGIN");
        const bool Trusted = Reader.TrustStampedMonthTotals();
        const std::string Listed = Months(Reader);
        Reader.Exec("COMMIT");
        EXPECT_EQ(QueryCell(Reader, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "0");
        EXPECT_EQ(QueryCell(Reader, "SELECT COUNT(*) FROM sqlite_temp_master"), "0");
        return std::to_string(Trusted) + " " + Listed;
    };
    // A plain SQLite connection with none of the program's setup; READWRITE without CREATE fails
    // if the file is missing. An ASSERT here returns only from this lambda.
    const auto Foreign = [&](const char* SQL) {
        sqlite3* Other = nullptr;
        ASSERT_EQ(sqlite3_open_v2(File.c_str(), &Other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(Other, SQL, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(Other);
        sqlite3_close(Other);
    };

    // The first flush adds 1 to April: 400 + 1 = 401.
    Flush(1);
    EXPECT_EQ(Read(), "1 300 401 ");
    {
        const auto Lock = DB->Guard();
        // The program's connection holds its month triggers as TEMP triggers; eight of them.
        EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger'"), "8");
    }
    // Each write's expected listing follows from the last: 300 + 1000 = 1300; April's two rows
    // plus 20000 each give 40401; moving the 100-byte row gives 1200 and 40501; deleting the
    // 1000-byte row leaves 200.
    const struct {
        const char* What;
        const char* SQL;
        const char* Listed;
    } Writes[] = {
        {"a row inserted",
         "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
         "(1, 1, '2025-03-10', 5, 1000, 0)",
         "1300 401 "},
        {"amounts changed", "UPDATE USAGE SET DATA_IN = DATA_IN + 20000 WHERE DAY = '2025-04-05'", "1300 40401 "},
        {"a row moved to the other month", "UPDATE USAGE SET DAY = '2025-04-07' WHERE DAY = '2025-03-02'",
         "1200 40501 "},
        {"a row deleted", "DELETE FROM USAGE WHERE DAY = '2025-03-10'", "200 40501 "},
    };
    for (const auto& Write : Writes) {
        SCOPED_TRACE(Write.What);
        Foreign(Write.SQL);
        // The stamp is stale after each foreign write, so the reader does not trust the totals and
        // sums the rows.
        EXPECT_EQ(Read(), std::string("0 ") + Write.Listed);
        // The program's own connection must also see the foreign write, even though its totals
        // tables are wrong.
        EXPECT_EQ(Months(*DB), Write.Listed) << "the program's connection";
        EXPECT_NE(StoredMonthTotals(*DB), MonthTotalsOfUsage(*DB)) << "the totals were left as they were";
    }
    // Adds 5 to the April hour-9 row: 40501 + 5 = 40506. The write also makes the totals again and
    // stamps them.
    Flush(5);
    EXPECT_EQ(StoredMonthTotals(*DB), MonthTotalsOfUsage(*DB));
    EXPECT_EQ(Read(), "1 200 40506 ");
    EXPECT_EQ(Months(*DB), "200 40506 ");
}

TEST(UsageDBTest, RestoreAcceptsOnlyAKovalixDatabaseAndNeverDamagesTheLiveOne) {
    test::TTempDir Dir;
    auto Live = TKovalixDB::OpenOrThrow(Dir.Path("live.db3"));
    {
        const auto Lock = Live->Guard();
        Live->Exec("INSERT INTO USER (NAME) VALUES ('live')");
    }
    // A version-7 file that is later restored and upgraded.
    MakeOldDatabase(Dir.Path("v7.db3"), 7);
    {
        auto Newer = TKovalixDB::OpenOrThrow(Dir.Path("newer.db3"));
        const auto Lock = Newer->Guard();
        // A version number above the program's own, which a restore must refuse.
        Newer->SetUserVersion(UsageSchemaVersion + 1);
    }
    const std::string Whole = test::ReadFile(Dir.Path("v7.db3"));
    // Half of a valid file, a text file, a database without the program's tables, and a name that
    // is never created.
    test::WriteFile(Dir.Path("truncated.db3"), Whole.substr(0, Whole.size() / 2));
    test::WriteFile(Dir.Path("text.db3"), "This is not a database.\r\n");
    {
        TRawDB Foreign(Dir.Path("foreign.db3"));
        const auto Lock = Foreign.Guard();
        Foreign.Exec("CREATE TABLE NOTES (X)");
    }

    // Each bad source must throw and leave the live rows and version untouched.
    for (const char* Bad : {"text.db3", "truncated.db3", "newer.db3", "foreign.db3", "missing.db3"}) {
        SCOPED_TRACE(Bad);
        const auto Lock = Live->Guard();
        EXPECT_THROW(Live->RestoreFrom(Dir.Path(Bad)), ESQLiteException);
        EXPECT_EQ(QueryCell(*Live, "SELECT NAME FROM USER"), "live");
        EXPECT_EQ(Live->GetUserVersion(), UsageSchemaVersion);
    }

    const auto Lock = Live->Guard();
    // A restore of an older file brings it up to the current version, as an open would.
    Live->RestoreFrom(Dir.Path("v7.db3"));
    EXPECT_EQ(Live->GetUserVersion(), UsageSchemaVersion);
    EXPECT_EQ(QueryCell(*Live, "SELECT NAME FROM USER"), "alice");
    EXPECT_EQ(QueryCell(*Live, MonthRowOfAlice), "2025-03 10 100 200 2025-03-02 2025-03-02");  // made by the upgrade
    EXPECT_EQ(QueryCell(*Live, "SELECT CONTENT FROM AUTOREPORT"), "3");
    // The connection's month triggers, made by its write before, keep the restored totals in step.
    Live->Exec("UPDATE USAGE SET DATA_IN = DATA_IN + 5");
    EXPECT_EQ(QueryCell(*Live, MonthRowOfAlice), "2025-03 10 105 200 2025-03-02 2025-03-02");
}

// "<message> [<code>]" of the ESQLiteException the action raises.
std::string ErrorOf(const std::function<void()>& Action) {
    // Only ESQLiteException is turned into text; any other exception passes through, and no
    // exception gives "(no exception)".
    try {
        Action();
    } catch (const ESQLiteException& E) {
        return std::string(E.what()) + " [" + std::to_string(E.Code()) + "]";
    }
    return "(no exception)";
}

// A usage file with USAGE rows over several pages; returns the root page of USAGE.
int64_t MakeFilledFile(const std::string& File) {
    auto DB = TKovalixDB::OpenOrThrow(File);
    const auto Lock = DB->Guard();
    TTransaction Transaction(*DB);
    DB->Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{A}', 0, 'LAN', 1);"
             "INSERT INTO USER (NAME) VALUES ('alice');"
             "WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I < 2999) "
             "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
             "SELECT 1, 1, date('2020-01-01', '+' || (I / 24) || ' days'), I % 24, I, I FROM N");
    Transaction.Commit();
    // The root page number of the USAGE b-tree, which DamagePage overwrites.
    return std::stoll(QueryCell(*DB, "SELECT rootpage FROM sqlite_master WHERE name = 'USAGE'"));
}

// Overwrites one page of the file (default page size) with random bytes.
void DamagePage(const std::string& File, int64_t Page) {
    // The file is assumed to have SQLite's default page size of 4096 bytes.
    constexpr int PageSize = 4096;
    // A fixed seed gives the same damage on every run.
    std::mt19937 Random(20250302);
    std::string Bytes(PageSize, '\0');
    // Each random number is cut to its low byte.
    for (char& Byte : Bytes) Byte = static_cast<char>(Random());
    // Opening with in | out keeps the existing bytes; out alone would truncate the file.
    std::fstream Out(test::Utf8Path(File), std::ios::in | std::ios::out | std::ios::binary);
    // Pages are numbered from 1, so page 2 starts at offset 4096.
    Out.seekp((Page - 1) * PageSize);
    Out.write(Bytes.data(), PageSize);
}

// The problem PRAGMA quick_check names first in the file, as SQLite's own shell shows it: the line
// below the header ("*** in database main ***") of its first row.
std::string FirstProblemIn(const std::string& File) {
    // If the open, the prepare or the first step fails, Row stays empty and an empty string is
    // returned; finalize and close accept the null handles that case leaves.
    sqlite3* Connection = nullptr;
    sqlite3_stmt* Check = nullptr;
    std::string Row;
    if (sqlite3_open_v2(File.c_str(), &Connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(Connection, "PRAGMA quick_check", -1, &Check, nullptr) == SQLITE_OK &&
        sqlite3_step(Check) == SQLITE_ROW)
        Row = reinterpret_cast<const char*>(sqlite3_column_text(Check, 0));
    sqlite3_finalize(Check);
    sqlite3_close(Connection);
    // Drops everything up to and including the header's closing "***" and newline, then keeps the
    // first line left: "header ***\nfirst\nsecond" gives "first".
    const std::size_t Header = Row.find("***\n");
    const std::string Problems = Header == std::string::npos ? Row : Row.substr(Header + 4);
    return Problems.substr(0, Problems.find('\n'));
}

// A file the program must not write, newer or damaged, is left exactly as it was: the open refuses
// it (OpenOrThrow with the reason) or falls back to memory with one notice (Open). Damage is named by
// its first problem, not by the check's header line.
TEST(UsageDBTest, AFileThatMustNotBeWrittenIsLeftByteForByte) {
    // Each case: OpenOrThrow's message and code, then Open's fallback with writes made during the
    // check, and last the file's bytes compared with those taken before.
    test::TTempDir Dir;
    const struct {
        const char* Name;
        std::function<void(const std::string& File)> Spoil;
        const char* Error;  // the start of OpenOrThrow's message, and its code
        int Code;
        bool Damaged;  // the message goes on with the check's first problem
    } Cases[] = {
        {"written by a newer version",
         [](const std::string& File) {
             // A full file first, so the version is the only thing wrong with it.
             MakeFilledFile(File);
             // In WAL mode: setting the journal mode before reading the version would rewrite the header.
             TRawDB Newer(File);
             const auto Lock = Newer.Guard();
             Newer.Exec("PRAGMA journal_mode = WAL; PRAGMA user_version = 99");
         },
         "The file was written by a newer version of Kovalix (database version 99)", 0, false},
        {"a page damaged", [](const std::string& File) { DamagePage(File, MakeFilledFile(File)); },
         "The database disk image is malformed: ", 11, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::string File = Dir.Path(std::string(Case.Name) + ".db3");
        Case.Spoil(File);
        // The bytes before any open, for the final comparison.
        const std::string Bytes = test::ReadFile(File);

        const std::string Error = ErrorOf([&] { TKovalixDB::OpenOrThrow(File); });
        // rfind from position 0 returns 0 only when Error begins with the expected text.
        EXPECT_EQ(Error.rfind(Case.Error, 0), 0u) << Error;
        EXPECT_NE(Error.find(" [" + std::to_string(Case.Code) + "]"), std::string::npos) << Error;
        const std::string Problem = Case.Damaged ? FirstProblemIn(File) : std::string();
        if (Case.Damaged) {
            // A problem of more than ten characters shows that the check gave a real message
            // rather than an empty one.
            ASSERT_GT(Problem.size(), 10u);
            EXPECT_EQ(Problem.find("***"), std::string::npos) << Problem;
            EXPECT_EQ(Error, Case.Error + Problem + " [11]");
        }

        std::vector<std::string> Notices;
        // Open falls back to memory; the writes below must not reach the file whatever the check
        // decides.
        auto DB = TKovalixDB::Open(File, [&](const std::string& Text) { Notices.push_back(Text); });
        {
            // Writes right after the open, while the page check may still run, wait for its verdict: a
            // statement of its own (a graph window's place), and a transaction.
            const auto Lock = DB->Guard();
            DB->SetGraphPlace("{A}", {10, 20, 300, 200});
        }
        {
            const auto Lock = DB->Guard();
            TTransaction Write(*DB);
            DB->EnsureUser("bob");
            Write.Commit();
        }
        // After the check the connection must be in memory, and the bob written during the check
        // must be the only user there.
        DB->WaitForFileCheck();
        EXPECT_EQ(DB->FileName(), ":memory:");
        ASSERT_EQ(Notices.size(), 1u);
        EXPECT_NE(Notices[0].find("usage will not be saved"), std::string::npos) << Notices[0];
        // The notice carries the same reason as OpenOrThrow's message.
        EXPECT_NE(Notices[0].find(Case.Error + Problem), std::string::npos) << Notices[0];
        EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM USER"), "1");
        DB.reset();
        // The object is closed before the bytes are compared.
        EXPECT_TRUE(test::ReadFile(File) == Bytes) << "the file changed";
    }
}

// Damage that appears while the program runs: the statement that meets it fails, the connection
// moves to memory (rolling back the file's open transaction), the user hears of it once, and the
// file is never written again.
TEST(UsageDBTest, DamageMetInUseLeavesTheFileForMemoryAndIsToldOnce) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("Kovalix.db3");
    // The USAGE root page is damaged later, while the file is in use.
    const int64_t UsageRoot = MakeFilledFile(File);
    std::vector<std::string> Notices;
    auto DB = TKovalixDB::Open(File, [&](const std::string& Text) { Notices.push_back(Text); });
    // The check passes and the connection stays on the file.
    DB->WaitForFileCheck();
    ASSERT_EQ(DB->FileName(), File);

    DamagePage(File, UsageRoot);
    // Taken after the damage: from here on the file must not change.
    const std::string Bytes = test::ReadFile(File);
    {
        const auto Lock = DB->Guard();
        sqlite3_db_release_memory(DB->Handle());  // the next read of that page comes from the file
        TTransaction Flush(*DB);
        DB->EnsureUser("bob");
        try {
            // The write reaches the damaged page and throws; no write through this object may
            // reach the file after that.
            DB->AddUsage("bob", EncodeDate(2025, 3, 2), {{"{A}", 10, 20}});
            ADD_FAILURE() << "the damaged page was written";
        } catch (const ESQLiteException& E) {
            EXPECT_EQ(std::string(E.what()).substr(0, 36), "The database disk image is malformed");
            // The notice has already been shown, so the caller need not show the exception as
            // well.
            EXPECT_TRUE(E.AlreadyTold()) << "the notice told the user; nobody need show the error too";
        }
        // The failure leaves neither an open transaction nor a prepared statement behind.
        EXPECT_FALSE(DB->InTransaction());
        EXPECT_FALSE(DB->Prepared());
    }
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_NE(Notices[0].find(File + " is damaged, so usage will not be saved"), std::string::npos) << Notices[0];
    EXPECT_EQ(DB->FileName(), ":memory:");

    SCOPED_TRACE("the same object goes on in memory with the whole schema");
    {
        const auto Lock = DB->Guard();
        TTransaction Flush(*DB);
        // The memory database starts empty, so the adapter row must be saved again before usage
        // can be added to it.
        DB->SaveAdapterRows({{"{A}", "LAN", akLocal, true}}, EncodeDate(2025, 3, 2));
        DB->EnsureUser("bob");
        DB->AddUsage("bob", EncodeDate(2025, 3, 2), {{"{A}", 10, 20}});
        Flush.Commit();
    }
    TUsageTotals Totals;
    DB->GetUsageTotals(Totals, EncodeDate(2025, 3, 2), EncodeDate(2025, 3, 2), hsIgnoreHour);
    // 10 in + 20 out = 30.
    EXPECT_EQ(Totals.Total(), 30u);
    // The in-memory database has the full hour grid too.
    EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM HOUR"), "168");
    EXPECT_EQ(Notices.size(), 1u);
    DB.reset();
    EXPECT_TRUE(test::ReadFile(File) == Bytes) << "the file changed";
}

// Another connection holds the file past the busy time-out at start-up: the session runs on memory,
// silently, until the file is free; then the same object becomes the file's.
TEST(UsageDBTest, AFileBusyAtStartIsWaitedForAndTakenOnceFree) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("Kovalix.db3");
    TKovalixDB::OpenOrThrow(File).reset();
    // A short busy time-out keeps the waits quick; the test restores 10000 ms at the end.
    TKovalixDB::SetBusyTimeoutMs(50);
    SetUsageDBFileName(File);
    std::vector<std::string> Notices;
    SetUsageDBNotice([&](const std::string& Text) { Notices.push_back(Text); });
    // No database has been opened yet, so there is nothing to retry.
    EXPECT_FALSE(ReopenUsageDB());  // nothing opened yet, nothing waits

    for (const char* Hold : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"}) {  // reading, or the migration's write
        SCOPED_TRACE(Hold);
        // Each iteration starts without a singleton, so UsageDB() opens anew while the file is
        // held.
        FreeUsageDB();
        TRawDB Other(File);
        // Locked by hand because this Exec runs without a Guard object; Unlock below releases it.
        Other.Lock();
        Other.Exec(Hold);
        // With the file held past the time-out, the singleton runs in memory and waits, with no
        // notice.
        TKovalixDB& DB = UsageDB();
        EXPECT_TRUE(UsageDBWaiting());
        EXPECT_EQ(DB.FileName(), ":memory:");
        // Retrying while the file is still held throws the busy error (code 5) and leaves the
        // waiting on.
        EXPECT_EQ(ErrorOf([] { ReopenUsageDB(); }), "The database file is locked: database is locked [5]");
        EXPECT_TRUE(UsageDBWaiting());
        Other.Exec("ROLLBACK");
        Other.Unlock();

        // Once the file is free the retry succeeds; the object keeps its address, so references
        // already given out now reach the file.
        EXPECT_TRUE(ReopenUsageDB());
        EXPECT_FALSE(UsageDBWaiting());
        EXPECT_EQ(&UsageDB(), &DB);
        EXPECT_EQ(DB.FileName(), File);
        DB.WaitForFileCheck();
        {
            const auto Lock = DB.Guard();
            DB.EnsureUser(Hold);
        }
        // The user written through the reopened object is in the file.
        EXPECT_EQ(RawQuery(File, "SELECT COUNT(*) FROM USER"), "1");
        // Nothing waits any more, so a further retry does nothing.
        EXPECT_FALSE(ReopenUsageDB());
        // Clears the user table so the next iteration's count starts from zero.
        FreeUsageDB();
        TRawDB Clean(File);
        const auto Lock = Clean.Guard();
        Clean.Exec("DELETE FROM USER");
    }
    // Being busy alone never produces a notice.
    EXPECT_TRUE(Notices.empty());

    SCOPED_TRACE("a file that turns out unusable ends the waiting, with the notice");
    {
        TRawDB Other(File);
        const auto Lock = Other.Guard();
        Other.Exec("BEGIN EXCLUSIVE");
        // The singleton starts waiting; the holder then commits a newer version before releasing
        // the file.
        UsageDB();
        Other.Exec("PRAGMA user_version = 99; COMMIT");
    }
    // The retry finds a file the program must not write: the waiting ends and the single notice
    // names version 99.
    EXPECT_FALSE(ReopenUsageDB());
    EXPECT_FALSE(UsageDBWaiting());
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_NE(Notices[0].find("database version 99"), std::string::npos) << Notices[0];
    EXPECT_FALSE(ReopenUsageDB());

    // Puts back the global state other tests rely on.
    FreeUsageDB();
    SetUsageDBNotice(nullptr);
    SetUsageDBFileName("");
    TKovalixDB::SetBusyTimeoutMs(10000);
}

TEST(UsageDBTest, RenamesReachTheFileAndATakenNameIsRefusedLeavingEveryRow) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("Kovalix.db3");
    SetUsageDBFileName(File);
    FreeUsageDB();
    // The singleton opens the named file.
    TKovalixDB& DB = UsageDB();
    {
        const auto Lock = DB.Guard();
        DB.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{A}', 1, 'Router A', 1), "
                "('{B}', 1, 'Router B', 1);"
                "INSERT INTO USER (NAME) VALUES ('alice');"
                "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                "VALUES (1, 1, '2025-03-02', 10, 5, 6)");
    }
    const std::string Names = "SELECT group_concat(ID || ':' || NAME, ' ') FROM (SELECT * FROM ADAPTER ORDER BY ID)";
    TAdapterNameStore& Store = UsageDBNameStore();
    // The rename is written to the file at once, and the usage row stays with adapter ID 1.
    Store.RenameAdapter("{A}", "{C}");
    EXPECT_EQ(RawQuery(File, Names), "1:{C} 2:{B}");
    EXPECT_EQ(RawQuery(File, "SELECT DATA_IN FROM USAGE U JOIN ADAPTER A ON A.ID = U.ADAPTER_ID WHERE A.NAME = '{C}'"),
              "5");

    // A name already used by another adapter is refused with EAdapterNameTaken, and neither row
    // changes.
    EXPECT_THROW(Store.RenameAdapter("{C}", "{B}"), EAdapterNameTaken);
    EXPECT_EQ(RawQuery(File, Names), "1:{C} 2:{B}");
    {
        const auto Lock = DB.Guard();
        // A TEMP trigger on this connection makes every update of ADAPTER fail, to test a rename
        // that fails inside SQLite.
        DB.Exec("CREATE TEMP TRIGGER NO_RENAME BEFORE UPDATE ON main.ADAPTER BEGIN SELECT RAISE(ABORT, 'disk I/O "
                "error'); END");
    }
    // RAISE(ABORT) is reported as a constraint error, code 19, with the trigger's message.
    EXPECT_EQ(ErrorOf([&] { Store.RenameAdapter("{C}", "{D}"); }),
              "Abort due to constraint violation: disk I/O error [19]");
    EXPECT_EQ(RawQuery(File, Names), "1:{C} 2:{B}");
    // Puts the singleton and its file name back for other tests.
    FreeUsageDB();
    SetUsageDBFileName("");
}

// An older release sealed a router's passwords only once its source ran: a row switched off kept them in
// the clear. The first open seals every router row, active or not, and wipes the space the clear texts
// leave; the rows keep their IDs, state and usage, their secrets open to what they were, and a row
// already sealed, or without secrets, is left as it is.
TEST(UsageDBTest, TheOpenSealsEveryRoutersSecretsActiveOrNot) {
    test::TTempDir Dir;
    // The machine key file is moved into the temporary folder and restored at the end.
    const std::string SavedKey = MachineKeyFile();
    SetMachineKeyFile(Dir.Path("machine.key"));
    // A configuration turned to JSON by SaveToJSON; the test expects its text to be kept
    // unchanged.
    TSNMPConfig Sealed;
    Sealed.Comm.Version = 1;
    Sealed.Comm.Community = "sealed-comm-7734";
    const std::string SealedText = Sealed.SaveToJSON();
    // A row without secrets; its text must stay as it is.
    const std::string Upnp = R"({"udn":"uuid:1","name":"Box"})";
    // Distinct markers, so searching the file's bytes shows whether any clear secret survived.
    const char* const Clear[] = {"clear-auth-7731", "clear-priv-7732", "clear-comm-7733"};
    // A file of the previous version and one of the current version must both be sealed.
    for (const int Version : {12, UsageSchemaVersion}) {
        SCOPED_TRACE("a file of version " + std::to_string(Version));
        const std::string File = Dir.Path("v" + std::to_string(Version) + ".db3");
        MakeOldDatabase(File, Version);
        {
            TRawDB Old(File);
            const auto Lock = Old.Guard();
            // Row 2 is an inactive router with two clear passwords, row 3 an active one with a
            // clear community, row 4 already sealed, row 5 of kind 2 with no secrets; the usage
            // row shows that row 2 keeps its usage.
            Old.Exec(std::string("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES ") +
                     R"((2, '{"wanifname":"ppp0","target":"10.0.0.1","version":3,"username":"admin","authpass":")" +
                     Clear[0] + R"(","privpass":")" + Clear[1] +
                     R"(","authpriv":2,"authtype":1,"privtype":2}', 1, 'Router off', 0), )" +
                     R"((3, '{"wanifname":"eth0","target":"10.0.0.2","version":2,"community":")" + Clear[2] +
                     R"("}', 1, 'Router on', 1), (4, ')" + SealedText + "', 1, 'Sealed', 0), (5, '" + Upnp +
                     "', 2, 'Gateway', 0);"
                     "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (2, 1, "
                     "'2025-03-02', 11, 7, 8)");
        }
        // Open, then wait for the file check, so the sealing has finished before the object
        // closes.
        auto DB = TKovalixDB::Open(File);
        ASSERT_EQ(DB->FileName(), File);
        DB->WaitForFileCheck();
        DB.reset();

        const std::string Bytes = test::ReadFile(File);
        // None of the clear secrets is found anywhere in the file, freed space included.
        for (const char* Secret : Clear) EXPECT_EQ(Bytes.find(Secret), std::string::npos) << Secret;
        // No rollback journal is left behind after the open.
        EXPECT_FALSE(std::filesystem::exists(test::Utf8Path(File + "-journal")));
        TRawDB After(File);
        // IDs, kinds, descriptions and active flags are unchanged.
        EXPECT_EQ(QueryRows(After, "SELECT ID, KIND, DESC, ACTIVE FROM ADAPTER ORDER BY ID"),
                  (std::vector<std::string>{"1|3|Apps|1", "2|1|Router off|0", "3|1|Router on|1", "4|1|Sealed|0",
                                            "5|2|Gateway|0"}));
        EXPECT_EQ(QueryCell(After, "SELECT DATA_IN FROM USAGE WHERE ADAPTER_ID = 2"), "7");
        TSNMPConfig Off, On;
        // Loading the sealed JSON gives back the original passwords, user name and community.
        Off.LoadFromJSON(QueryCell(After, "SELECT NAME FROM ADAPTER WHERE ID = 2"));
        On.LoadFromJSON(QueryCell(After, "SELECT NAME FROM ADAPTER WHERE ID = 3"));
        EXPECT_EQ(Off.Comm.AuthPassword, Clear[0]);
        EXPECT_EQ(Off.Comm.PrivPassword, Clear[1]);
        EXPECT_EQ(Off.Comm.UserName, "admin");
        EXPECT_EQ(On.Comm.Community, Clear[2]);
        EXPECT_FALSE(Off.HoldsClearSecret());
        EXPECT_FALSE(On.HoldsClearSecret());
        // The already-sealed row and the row without secrets keep their exact text.
        EXPECT_EQ(QueryCell(After, "SELECT NAME FROM ADAPTER WHERE ID = 4"), SealedText);
        EXPECT_EQ(QueryCell(After, "SELECT NAME FROM ADAPTER WHERE ID = 5"), Upnp);

        // Opening the file again must leave the stored names exactly as the first open left them.
        const std::string Names = "SELECT group_concat(NAME, ' ') FROM (SELECT NAME FROM ADAPTER ORDER BY ID)";
        const std::string Stored = QueryCell(After, Names);
        TKovalixDB::OpenOrThrow(File).reset();
        EXPECT_EQ(QueryCell(After, Names), Stored) << "sealed once, not at every open";
    }
    // Restores the machine key file for the tests that follow.
    SetMachineKeyFile(SavedKey);
}

// A graph window's place and state in its source's row: written and read back by name, a stored
// coordinate that is NULL or beyond 32 bits read as missing, an unknown name neither read nor written.
TEST(UsageDBTest, GraphWindowsKeepTheirPlaceAndStateInTheirSourcesRow) {
    test::TTempDir Dir;
    auto DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
    {
        const auto Lock = DB->Guard();
        // {B} is inserted first, so it has ID 1 and is listed first.
        DB->Exec(
            "INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{B}', 0, 'Wired', 1), ('{A}', 1, 'Router', 0)");
    }
    const std::vector<TAdapterRowValues> Rows = DB->GetAdapterRows();
    ASSERT_EQ(Rows.size(), 2u);
    // Name, description, kind and active flag joined: "{B}" + "Wired" + "0" + "1".
    EXPECT_EQ(Rows[0].Name + Rows[0].Description + std::to_string(Rows[0].Kind) + std::to_string(Rows[0].Active),
              "{B}Wired01");
    EXPECT_EQ(Rows[1].Name + Rows[1].Description + std::to_string(Rows[1].Kind) + std::to_string(Rows[1].Active),
              "{A}Router10");

    TStoredGraphPlace Place;
    // An existing row with nothing stored yet returns true with every coordinate Missing.
    ASSERT_TRUE(DB->GetGraphPlace("{A}", Place));  // a new row: nothing stored yet
    EXPECT_EQ(Place.Left, TStoredGraphPlace::Missing);
    // Negative coordinates are stored and read back as they are.
    DB->SetGraphPlace("{A}", {-20, 30, 640, 256});
    ASSERT_TRUE(DB->GetGraphPlace("{A}", Place));
    EXPECT_EQ(std::vector<int32_t>({Place.Left, Place.Top, Place.Width, Place.Height}),
              std::vector<int32_t>({-20, 30, 640, 256}));
    {
        const auto Lock = DB->Guard();
        // 4294967296 is 2^32, beyond a 32-bit int, and NULL has no value; both must read back as
        // Missing while the other two keep their values.
        DB->Exec("UPDATE ADAPTER SET GRAPH_TOP = 4294967296, GRAPH_WIDTH = NULL WHERE NAME = '{A}'");
    }
    ASSERT_TRUE(DB->GetGraphPlace("{A}", Place));
    EXPECT_EQ(std::vector<int32_t>({Place.Left, Place.Top, Place.Width, Place.Height}),
              std::vector<int32_t>({-20, TStoredGraphPlace::Missing, TStoredGraphPlace::Missing, 256}));

    // A font scale of 1.25, both flags set and dock 2, read back as written.
    DB->SetGraphState("{B}", {1.25, true, true, 2});
    TStoredGraphState State;
    ASSERT_TRUE(DB->GetGraphState("{B}", State));
    EXPECT_EQ(State.FontScale, 1.25);
    EXPECT_TRUE(State.Pinned && State.Locked);
    EXPECT_EQ(State.Dock, 2);

    TStoredGraphPlace Untouched{1, 2, 3, 4};
    // An unknown name returns false and leaves the caller's values untouched.
    EXPECT_FALSE(DB->GetGraphPlace("{C}", Untouched));
    EXPECT_EQ(Untouched.Left, 1);
    EXPECT_FALSE(DB->GetGraphState("{C}", State));
    // Writing state for an unknown name adds no row: the count stays 2.
    DB->SetGraphState("{C}", {2, true, false, 1});
    const auto Lock = DB->Guard();
    EXPECT_EQ(QueryCell(*DB, "SELECT COUNT(*) FROM ADAPTER"), "2");
}

}  // namespace
}  // namespace kovalix

namespace kovalix {
namespace {

#ifdef _WIN32
// On Windows the test environment's own shared data folder is used.
void PointCommonDataFolderAt(const std::string&) {}  // the test prefix's own ProgramData
#else
// XDG_DATA_DIRS names the shared data folders on other systems; the last argument overwrites any
// value already set.
void PointCommonDataFolderAt(const std::string& Folder) { setenv("XDG_DATA_DIRS", Folder.c_str(), 1); }
#endif

TEST(UsageDBTest, TheProgramsDatabaseLivesInTheSharedDataFolder) {
    test::TTempDir Dir;
    PointCommonDataFolderAt(Dir.Path("share"));
    // An empty file name makes the singleton use its default place.
    SetUsageDBFileName("");
    FreeUsageDB();
    std::vector<std::string> Notices;
    SetUsageDBNotice([&](const std::string& Text) { Notices.push_back(Text); });
    TKovalixDB& DB = UsageDB();
    const std::string Expected = std::string("Quellnor") + PathDelim + "Kovalix" + PathDelim + "Kovalix.db3";
    // The chosen path ends in two folders and the file name, joined by PathDelim.
    EXPECT_EQ(DB.FileName().substr(DB.FileName().size() - Expected.size()), Expected);
    // The default file opened without a notice.
    EXPECT_TRUE(Notices.empty());
    // A second call returns the same object.
    EXPECT_EQ(&UsageDB(), &DB);
    // Frees the singleton and clears the notice callback for other tests.
    FreeUsageDB();
    SetUsageDBNotice(nullptr);
}

}  // namespace
}  // namespace kovalix
