#include "core/db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/os_util.h"
#include "test_util.h"

namespace kovalix {
namespace {

// Every schema object's SQL text, in name order: two databases with equal texts have equal schemas.
std::vector<std::string> SchemaOf(TKovalixDB& DB) {
    const auto Lock = DB.Guard();
    std::vector<std::string> Result;
    DB.Prepare("SELECT type || ' ' || name || ': ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
    while (DB.Step()) Result.push_back(DB.GetText(0));
    DB.Finalize();
    return Result;
}

std::string Query(TKovalixDB& DB, const std::string& SQL) {
    const auto Lock = DB.Guard();
    DB.GetTable(SQL);
    const std::string Cell = DB.GetTableCell(1);
    DB.FreeTable();
    return Cell;
}

// A database of an older version, made by our own migrations stopped early, with a row in each
// table that exists at that version.
void MakeOldDatabase(const std::string& FileName, int Version) {
    struct TPartial : public TKovalixDB {
        explicit TPartial(const std::string& F) : TKovalixDB(F) {}
    };
    TPartial DB(FileName);
    DB.MigrateTo(Version);
    const auto Lock = DB.Guard();
    DB.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{A}', 3, 'Apps', 1);"
            "INSERT INTO USER (NAME) VALUES ('alice');"
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2025-03-02', 10, 100, 200);"
            "INSERT INTO AUTOREPORT VALUES ('{R}', 0, 1, 2, 'x@example.org', '2025-03-01');"
            "INSERT INTO CONFIG VALUES ('MeanSamples', 5)");
    if (Version >= 3)
        DB.Exec("INSERT INTO PROCESS (FILE_NAME, FILE_DESC) VALUES ('C:\\app.exe', 'App');"
                "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (1, 1, 60, 70)");
}

TEST(UsageDBTest, ANewFileGetsTheWholeSchemaAndTheHourGrid) {
    test::TTempDir Dir;
    auto DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
    const auto Lock = DB->Guard();
    EXPECT_EQ(DB->GetUserVersion(), 9);
    EXPECT_EQ(Query(*DB, "SELECT COUNT(*) FROM HOUR"), "168");
    EXPECT_EQ(Query(*DB, "SELECT STATUS FROM HOUR WHERE WEEK_DAY = 0 AND HOUR_DAY = 8"), "N");
    EXPECT_EQ(Query(*DB, "SELECT STATUS FROM HOUR WHERE WEEK_DAY = 0 AND HOUR_DAY = 9"), "P");
    EXPECT_EQ(Query(*DB, "SELECT STATUS FROM HOUR WHERE WEEK_DAY = 6 AND HOUR_DAY = 23"), "P");
    EXPECT_EQ(Query(*DB, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "14");
    EXPECT_EQ(Query(*DB, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name)"),
              "PROCESS_USAGE_WITH_STATUS,USAGE_WITH_STATUS");
    EXPECT_EQ(Query(*DB, "SELECT COUNT(*) FROM pragma_table_info('ADAPTER') WHERE name IN ('GRAPH_PINNED', "
                         "'GRAPH_FONT', 'GRAPH_DOCK', 'GRAPH_LOCKED')"),
              "4");
    EXPECT_EQ(Query(*DB, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(Query(*DB, "PRAGMA synchronous"), "2");  // FULL
    EXPECT_EQ(Query(*DB, "PRAGMA secure_delete"), "1");
    EXPECT_TRUE(DB->EmptyTextAsNull);
}

TEST(UsageDBTest, EveryOlderVersionMigratesToTheSameSchemaKeepingItsRows) {
    test::TTempDir Dir;
    auto Fresh = TKovalixDB::OpenOrThrow(Dir.Path("fresh.db3"));
    const std::vector<std::string> Expected = SchemaOf(*Fresh);
    for (int Version = 1; Version <= 8; ++Version) {
        SCOPED_TRACE("from version " + std::to_string(Version));
        const std::string File = Dir.Path("v" + std::to_string(Version) + ".db3");
        MakeOldDatabase(File, Version);
        auto DB = TKovalixDB::OpenOrThrow(File);
        EXPECT_EQ(SchemaOf(*DB), Expected);
        const auto Lock = DB->Guard();
        EXPECT_EQ(DB->GetUserVersion(), 9);
        EXPECT_EQ(Query(*DB, "SELECT DATA_IN + DATA_OUT FROM USAGE_WITH_STATUS WHERE USER_NAME = 'alice'"), "300");
        EXPECT_EQ(Query(*DB, "SELECT CONTENT FROM AUTOREPORT"), "3");
        EXPECT_EQ(Query(*DB, "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'MeanSamples'"), "5");
        if (Version >= 3) {
            EXPECT_EQ(Query(*DB, "SELECT EXCLUDED FROM PROCESS"), "0");
            EXPECT_EQ(Query(*DB, "SELECT DATA_IN FROM PROCESS_USAGE_WITH_STATUS WHERE EXCLUDED = 0"), "60");
        }
    }
}

class TRawDB : public TSQLiteDBEx {
public:
    explicit TRawDB(const std::string& FileName) : TSQLiteDBEx(FileName) {}

protected:
    void InitSchema() override {}
};

std::string RawQuery(const std::string& File, const std::string& SQL) {
    TRawDB DB(File);
    const auto Lock = DB.Guard();
    DB.GetTable(SQL);
    const std::string Cell = DB.GetTableCell(1);
    DB.FreeTable();
    return Cell;
}

TEST(UsageDBTest, AFailingMigrationLeavesTheFileAtItsOldVersionUnchanged) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("v6.db3");
    MakeOldDatabase(File, 6);
    {
        // The last step (8 to 9) will fail: its column already exists.
        TRawDB DB(File);
        const auto Lock = DB.Guard();
        DB.Exec("ALTER TABLE AUTOREPORT ADD COLUMN CONTENT");
    }
    EXPECT_THROW(TKovalixDB::OpenOrThrow(File), ESQLiteException);
    EXPECT_EQ(RawQuery(File, "PRAGMA user_version"), "6");
    EXPECT_EQ(RawQuery(File, "SELECT COUNT(*) FROM pragma_table_info('PROCESS') WHERE name = 'EXCLUDED'"), "0");
    EXPECT_EQ(RawQuery(File, "SELECT COUNT(*) FROM pragma_table_info('ADAPTER') WHERE name = 'GRAPH_LOCKED'"), "0");
    EXPECT_EQ(RawQuery(File, "SELECT COUNT(*) FROM USAGE"), "1");
}

TEST(UsageDBTest, AFileThatCannotBeOpenedForWritingFallsBackToMemoryWithOneNotice) {
    test::TTempDir Dir;
    const std::string Good = Dir.Path("Kovalix.db3");
    TKovalixDB::OpenOrThrow(Good).reset();
    const std::string Cases[] = {Dir.Path("no/such/folder/Kovalix.db3"), test::ReadOnlyUri(Good)};
    for (const std::string& File : Cases) {
        SCOPED_TRACE(File);
        std::vector<std::string> Notices;
        auto DB = TKovalixDB::Open(File, [&](const std::string& Text) { Notices.push_back(Text); });
        ASSERT_EQ(Notices.size(), 1u);
        EXPECT_NE(Notices[0].find("usage will not be saved"), std::string::npos) << Notices[0];
        EXPECT_EQ(DB->FileName(), ":memory:");
        const auto Lock = DB->Guard();
        EXPECT_EQ(DB->GetUserVersion(), 9);
        DB->Exec("INSERT INTO USER (NAME) VALUES ('bob')");  // the program keeps working
    }
    std::vector<std::string> Notices;
    TKovalixDB::Open(Good, [&](const std::string& Text) { Notices.push_back(Text); });
    EXPECT_TRUE(Notices.empty());

    // A damaged or foreign file is left exactly as it was: nothing stored in it is lost.
    const std::string Damaged = Dir.Path("damaged.db3");
    const std::string Bytes = "SQLite format 3" + std::string(5000, '\x5A');
    test::WriteFile(Damaged, Bytes);
    auto DB = TKovalixDB::Open(Damaged, [&](const std::string& Text) { Notices.push_back(Text); });
    EXPECT_EQ(Notices.size(), 1u);
    EXPECT_EQ(DB->FileName(), ":memory:");
    DB.reset();
    EXPECT_EQ(test::ReadFile(Damaged), Bytes);
}

TEST(UsageDBTest, UniqueHoursEmptyTextsAndCascadesHold) {
    auto DB = TKovalixDB::OpenOrThrow(":memory:");
    const auto Lock = DB->Guard();
    DB->Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{L}', 0, 'LAN', 0);"
             "INSERT INTO USER (NAME) VALUES ('alice');"
             "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2025-03-02', 10, 1, 2)");
    EXPECT_THROW(DB->Exec("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                          "VALUES (1, 1, '2025-03-02', 10, 1, 2)"),
                 ESQLiteException);
    EXPECT_EQ(Query(*DB, "SELECT COUNT(*) FROM USAGE_WITH_STATUS"), "0");  // inactive adapter
    DB->Prepare("UPDATE GATEWAY SET NAME = :NAME");
    DB->BindTextByName("NAME", "");
    DB->ExecPrepared();
    DB->Finalize();
    DB->Exec("INSERT INTO GATEWAY (HWADDR, LAST_SEEN) VALUES ('001122334455', '2025-03-02')");
    DB->Prepare("UPDATE GATEWAY SET NAME = :NAME");
    DB->BindTextByName("NAME", "");
    DB->ExecPrepared();
    DB->Finalize();
    EXPECT_EQ(Query(*DB, "SELECT NAME IS NULL FROM GATEWAY"), "1");
    DB->Exec("DELETE FROM ADAPTER");
    EXPECT_EQ(Query(*DB, "SELECT COUNT(*) FROM USAGE"), "0");
}

TEST(UsageDBTest, RestoreAcceptsOnlyAKovalixDatabaseAndNeverDamagesTheLiveOne) {
    test::TTempDir Dir;
    auto Live = TKovalixDB::OpenOrThrow(Dir.Path("live.db3"));
    {
        const auto Lock = Live->Guard();
        Live->Exec("INSERT INTO USER (NAME) VALUES ('live')");
    }
    MakeOldDatabase(Dir.Path("v7.db3"), 7);
    {
        auto V10 = TKovalixDB::OpenOrThrow(Dir.Path("v10.db3"));
        const auto Lock = V10->Guard();
        V10->SetUserVersion(10);
    }
    const std::string Whole = test::ReadFile(Dir.Path("v7.db3"));
    test::WriteFile(Dir.Path("truncated.db3"), Whole.substr(0, Whole.size() / 2));
    test::WriteFile(Dir.Path("text.db3"), "This is not a database.\r\n");
    {
        TRawDB Foreign(Dir.Path("foreign.db3"));
        const auto Lock = Foreign.Guard();
        Foreign.Exec("CREATE TABLE NOTES (X)");
    }

    for (const char* Bad : {"text.db3", "truncated.db3", "v10.db3", "foreign.db3", "missing.db3"}) {
        SCOPED_TRACE(Bad);
        const auto Lock = Live->Guard();
        EXPECT_THROW(Live->RestoreFrom(Dir.Path(Bad)), ESQLiteException);
        EXPECT_EQ(Query(*Live, "SELECT NAME FROM USER"), "live");
        EXPECT_EQ(Live->GetUserVersion(), 9);
    }

    const auto Lock = Live->Guard();
    Live->RestoreFrom(Dir.Path("v7.db3"));
    EXPECT_EQ(Live->GetUserVersion(), 9);
    EXPECT_EQ(Query(*Live, "SELECT NAME FROM USER"), "alice");
    EXPECT_EQ(Query(*Live, "SELECT CONTENT FROM AUTOREPORT"), "3");
}

}  // namespace
}  // namespace kovalix

namespace kovalix {
namespace {

#ifdef _WIN32
void PointCommonDataFolderAt(const std::string&) {}  // the test prefix's own ProgramData
#else
void PointCommonDataFolderAt(const std::string& Folder) { setenv("XDG_DATA_DIRS", Folder.c_str(), 1); }
#endif

TEST(UsageDBTest, TheProgramsDatabaseLivesInTheSharedDataFolder) {
    test::TTempDir Dir;
    PointCommonDataFolderAt(Dir.Path("share"));
    SetUsageDBFileName("");
    FreeUsageDB();
    std::vector<std::string> Notices;
    SetUsageDBNotice([&](const std::string& Text) { Notices.push_back(Text); });
    TKovalixDB& DB = UsageDB();
    const std::string Expected = std::string("Quellnor") + PathDelim + "Kovalix" + PathDelim + "Kovalix.db3";
    EXPECT_EQ(DB.FileName().substr(DB.FileName().size() - Expected.size()), Expected);
    EXPECT_TRUE(Notices.empty());
    EXPECT_EQ(&UsageDB(), &DB);
    FreeUsageDB();
    SetUsageDBNotice(nullptr);
}

}  // namespace
}  // namespace kovalix
