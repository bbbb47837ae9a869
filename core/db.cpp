#include "core/db.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "core/os_util.h"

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

// Makes the object; the factory below runs the schema set-up once the object is complete.
class TOpenedDB : public TKovalixDB {
public:
    explicit TOpenedDB(const std::string& FileName) : TKovalixDB(FileName) {}
    void Setup() { InitSchema(); }
};

}  // namespace

TKovalixDB::TKovalixDB(const std::string& FileName) : TSQLiteDBEx(FileName, SQLITE_OPEN_URI) {
    RegisterSummaryFunctions(Handle());
}

std::string BooleanColumn(const std::string& Name) {
    return Name + " BOOLEAN NOT NULL CHECK (" + Name + " IN (0, 1)) DEFAULT 0";
}

std::unique_ptr<TKovalixDB> TKovalixDB::OpenOrThrow(const std::string& FileName) {
    auto DB = std::make_unique<TOpenedDB>(FileName);
    if (sqlite3_db_readonly(DB->Handle(), "main") == 1)
        throw ESQLiteException(SQLiteErrorText(SQLITE_READONLY) + ": the file " + FileName + " can only be read");
    DB->Setup();
    return DB;
}

std::unique_ptr<TKovalixDB> TKovalixDB::Open(const std::string& FileName, const TNotice& OnNotice) {
    try {
        return OpenOrThrow(FileName);
    } catch (const std::exception& E) {
        // The failed object is gone (its connection closed) before the in-memory one is made.
        auto Fallback = OpenOrThrow(":memory:");
        if (OnNotice)
            OnNotice("The usage database " + FileName + " cannot be opened, so usage will not be saved: " + E.what());
        return Fallback;
    }
}

void TKovalixDB::ResetHourStatusCache() {
    CachedHour = -1;
    CachedStatus = hsIgnoreHour;
}

void TKovalixDB::InitSchema() { MigrateTo(UsageSchemaVersion); }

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
    EmptyTextAsNull = true;
    SetBusyTimeout(10000);
    Exec("PRAGMA temp_store = 2");
    Exec("PRAGMA foreign_keys = ON");
    // With the rollback journal, NORMAL may leave a damaged file after a power loss.
    Exec("PRAGMA synchronous = FULL");
    // Freed space is zeroed, so a secret replaced by its sealed form does not stay readable in the file.
    Exec("PRAGMA secure_delete = ON");
    Exec("PRAGMA journal_mode = DELETE");
    TTransaction Transaction(*this);
    // Each step runs when the stored version equals its starting number, so a file of any older
    // version continues where it stopped; a newer file is left as it is.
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
    Transaction.Commit();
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
    if (Version > UsageSchemaVersion)
        throw ESQLiteException("The file was written by a newer version of Kovalix (database version " +
                               std::to_string(Version) + ")");
    if (Version < 1 || Tables != 2) throw ESQLiteException("The file is not a Kovalix usage database");
}

std::string DefaultUsageDBFileName() {
    const std::string Folder = OSUtilInstance().GetDataFolder("Quellnor", "Kovalix");
    if (Folder.empty()) return std::string();
    std::error_code Ignored;  // a folder that cannot be made shows up as a file that cannot be opened
    std::filesystem::create_directories(std::filesystem::path(std::u8string(Folder.begin(), Folder.end())), Ignored);
    return Folder + PathDelim + "Kovalix.db3";
}

TKovalixDB& UsageDB() {
    auto& DB = Instance();
    if (!DB) {
        std::string Name = ConfiguredFileName();
        if (Name.empty()) Name = DefaultUsageDBFileName();
        if (Name.empty()) {
            DB = TKovalixDB::OpenOrThrow(":memory:");
            if (ConfiguredNotice())
                ConfiguredNotice()("The shared data folder is unknown, so usage will not be saved");
        } else {
            DB = TKovalixDB::Open(Name, ConfiguredNotice());
        }
    }
    return *DB;
}

void SetUsageDBFileName(const std::string& FileName) { ConfiguredFileName() = FileName; }

void SetUsageDBNotice(TKovalixDB::TNotice OnNotice) { ConfiguredNotice() = std::move(OnNotice); }

void FreeUsageDB() { Instance().reset(); }

}  // namespace kovalix
