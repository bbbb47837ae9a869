#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

// Every target compiles the one pinned amalgamation; a wrong or missing source shows here first.
TEST(SQLiteBuildTest, ThePinnedAmalgamationIsLinkedAndWorks) {
    EXPECT_EQ(std::string(sqlite3_libversion()).rfind("3.50.", 0), 0u) << sqlite3_libversion();
    EXPECT_TRUE(sqlite3_threadsafe());
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    sqlite3_stmt* Stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(Db, "SELECT 6 * 7", -1, &Stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(Stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(Stmt, 0), 42);
    sqlite3_finalize(Stmt);
    sqlite3_close(Db);
}

}  // namespace
