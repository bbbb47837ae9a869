/*
 * Tests the one-time import of a legacy SQLite usage file into the Kovalix database. Each test
 * writes the legacy file with plain sqlite3 calls, opens a fresh database holding three adapters
 * in a temporary folder, runs TLegacyData::Import and reads the results back as text rows. The
 * CONFIG mark 'LegacyImported' is what stops later imports; users alone do not set it. A failing
 * import must throw ESQLiteException and leave nothing behind.
 */
#include "core/legacy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "core/db.h"
#include "test_util.h"
#include "tests/core/sql_query_util.h"

namespace kovalix {
namespace {

// A legacy file as the legacy version kept it: one USAGE table without an adapter column.
void MakeLegacyFile(const std::string& FileName, const std::string& Rows,
                    const std::string& Table = "USAGE (USER_NAME TEXT, DAY INTEGER, HOUR INTEGER, DATA_IN "
                                               "INTEGER, DATA_OUT INTEGER)") {
    // Plain sqlite3 is used so the file holds only the given table and rows; opening an existing
    // file adds to it, which the first test uses to change the file between imports.
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open(FileName.c_str(), &Db), SQLITE_OK);
    const std::string SQL = "CREATE TABLE " + Table + ";" + Rows;
    char* Error = nullptr;
    const int Result = sqlite3_exec(Db, SQL.c_str(), nullptr, nullptr, &Error);
    const std::string Message = Error ? Error : "";
    sqlite3_free(Error);
    sqlite3_close(Db);
    // Checked only after the close, because a failing ASSERT returns from this function and would
    // otherwise leave the handle open.
    ASSERT_EQ(Result, SQLITE_OK) << Message;
}

// The usual fixture: two users, a row without a user, a 64-bit amount. Day numbers count days since
// 1899-12-30: 45658 is 2025-01-01, 45351 is 2024-02-29.
const std::string LegacyRows = "INSERT INTO USAGE VALUES ('alice', 45658, 9, 1000, 100);"
                               "INSERT INTO USAGE VALUES ('alice', 45351, 23, 5000000000, 7);"
                               "INSERT INTO USAGE VALUES ('bob', 45658, 9, 20, 2);"
                               "INSERT INTO USAGE VALUES (NULL, 45658, 10, 999, 999);";

class LegacyImportTest : public testing::Test {
protected:
    void SetUp() override {
        // Every test gets a new database, so {ETH} is the second adapter row and alice becomes the
        // first user, the IDs 2 and 1 that the first test writes by hand.
        DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
        // An inactive adapter comes first: the usage goes to the first active one.
        Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{OFF}', 0, 'Off', 0);"
             "INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{ETH}', 0, 'Ethernet', 1);"
             "INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{WLAN}', 0, 'Wireless', 1)");
    }
    void Exec(const std::string& SQL) {
        // The guard is held just for this call; the last test expects the lock depth back at zero
        // after Import.
        const auto Lock = DB->Guard();
        DB->Exec(SQL);
    }
    std::vector<std::string> Column(const std::string& SQL) { return test::QueryRows(*DB, SQL); }
    std::vector<std::string> UsageRows() {
        // Each row becomes one string; the inner joins drop rows whose adapter or user is missing,
        // and ORDER BY 1 sorts by the whole string, so '{ETH} alice 2024-02-29 …' comes before
        // '{ETH} alice 2025-01-01 …'.
        return Column(
            "SELECT A.NAME || ' ' || U.NAME || ' ' || G.DAY || ' ' || G.HOUR || ' ' || G.DATA_IN || ' ' || G.DATA_OUT "
            "FROM USAGE G JOIN ADAPTER A ON A.ID = G.ADAPTER_ID JOIN USER U ON U.ID = G.USER_ID ORDER BY 1");
    }
    std::vector<std::string> Users() { return Column("SELECT NAME FROM USER ORDER BY NAME"); }
    bool Marked() { return !Column("SELECT 1 FROM CONFIG WHERE PARAM_NAME = 'LegacyImported'").empty(); }
    bool Import() { return TLegacyData(*DB, LegacyFile).Import(); }

    test::TTempDir Dir;
    // Relies on Dir being declared first, since members are initialised in declaration order.
    std::string LegacyFile = Dir.Path("Kovalix.DB");
    // Declared after Dir, so it is destroyed first and the database is closed before the folder is
    // removed.
    std::unique_ptr<TKovalixDB> DB;
};

TEST_F(LegacyImportTest, UsageIsBookedToTheFirstActiveAdapterOnceAndReplacesTheSameHour) {
    MakeLegacyFile(LegacyFile, LegacyRows);
    // Recorded before the import for the same adapter, user, day and hour: the legacy row replaces it.
    Exec("INSERT INTO USER (NAME) VALUES ('alice');"
         "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (2, 1, '2025-01-01', 9, 1, 1)");

    // True on the first run; the user-less 999 row is dropped and the 64-bit 5000000000 arrives
    // intact.
    EXPECT_TRUE(Import());
    const std::vector<std::string> Expected{"{ETH} alice 2024-02-29 23 5000000000 7",
                                            "{ETH} alice 2025-01-01 9 1000 100", "{ETH} bob 2025-01-01 9 20 2"};
    EXPECT_EQ(UsageRows(), Expected);
    EXPECT_EQ(Users(), (std::vector<std::string>{"alice", "bob"})) << "no user is made for the row without one";
    EXPECT_TRUE(Marked());

    // A second time nothing is read, even when the legacy file has changed meanwhile.
    MakeLegacyFile(LegacyFile, "INSERT INTO USAGE VALUES ('carol', 45658, 1, 1, 1);", "EXTRA (X)");
    Exec("UPDATE USAGE SET DATA_IN = 1 WHERE HOUR = 23");
    EXPECT_FALSE(Import());
    EXPECT_EQ(Users(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(UsageRows().front(), "{ETH} alice 2024-02-29 23 1 7");
    EXPECT_TRUE(std::filesystem::exists(Utf8Path(LegacyFile))) << "the legacy file is left where it is";
}

TEST_F(LegacyImportTest, WithoutAnActiveAdapterOnlyTheUsersComeAndALaterImportBringsTheUsage) {
    MakeLegacyFile(LegacyFile, LegacyRows);
    Exec("UPDATE ADAPTER SET ACTIVE = 0");

    // True because users were read, yet without the mark, so the next import reads the file again.
    EXPECT_TRUE(Import());
    EXPECT_EQ(Users(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_TRUE(UsageRows().empty());
    EXPECT_FALSE(Marked());

    Exec("UPDATE ADAPTER SET ACTIVE = 1 WHERE NAME = '{WLAN}'");
    EXPECT_TRUE(Import());
    EXPECT_EQ(UsageRows().size(), 3u);
    EXPECT_EQ(UsageRows().back(), "{WLAN} bob 2025-01-01 9 20 2");
    EXPECT_TRUE(Marked());
}

TEST_F(LegacyImportTest, NoLegacyFileChangesNothingAndCreatesNoFile) {
    EXPECT_FALSE(Import());
    // Import must not create the file it looks for, as sqlite3_open does by default for a missing
    // file.
    EXPECT_FALSE(std::filesystem::exists(Utf8Path(LegacyFile)));
    EXPECT_TRUE(Users().empty());
    EXPECT_FALSE(Marked());
}

TEST_F(LegacyImportTest, AnUnreadableLegacyFileRaisesAndImportsNothing) {
    struct TCase {
        const char* Why;
        std::string Table, Rows;
    };
    const TCase Cases[] = {
        {"no USAGE table", "OTHER (X)", "INSERT INTO OTHER VALUES (1);"},
        // The first rows are fine; the bad hour fails the write, and the users go back with it.
        {"an hour out of range", "USAGE (USER_NAME TEXT, DAY INTEGER, HOUR INTEGER, DATA_IN INTEGER, DATA_OUT INTEGER)",
         LegacyRows + "INSERT INTO USAGE VALUES ('zoe', 45658, 24, 1, 1);"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Why);
        // Each case starts from a new file; the database is shared across cases, so each check
        // also shows the earlier case left nothing behind.
        std::filesystem::remove(Utf8Path(LegacyFile));
        MakeLegacyFile(LegacyFile, Case.Rows, Case.Table);
        EXPECT_THROW(Import(), ESQLiteException);
        EXPECT_TRUE(Users().empty());
        EXPECT_TRUE(UsageRows().empty());
        EXPECT_FALSE(Marked());
        // Even when the import throws, its guard and transaction are undone.
        EXPECT_EQ(DB->LockDepth(), 0);
        EXPECT_FALSE(DB->InTransaction());
    }
}

}  // namespace
}  // namespace kovalix
