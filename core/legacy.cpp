#include "core/legacy.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "core/db.h"
#include "core/os_util.h"

namespace kovalix {

namespace {

// The legacy file as it is: no schema is made or migrated.
class TImport : public TSQLiteDB {
public:
    using TSQLiteDB::TSQLiteDB;

protected:
    void InitSchema() override {}
};

struct TLegacyRow {
    std::string User;
    int64_t Day = 0;
    int32_t Hour = 0;
    int64_t In = 0, Out = 0;
};

bool Imported(TKovalixDB& DB) {
    TStatementScope Scope(DB);
    DB.Prepare("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = :NAME");
    DB.BindTextByName("NAME", TLegacyData::ImportedParam);
    const bool Found = DB.Step() && DB.GetInt(0) > 0;
    DB.Finalize();
    return Found;
}

bool HasActiveAdapter(TKovalixDB& DB) {
    TStatementScope Scope(DB);
    DB.Prepare("SELECT COUNT(*) FROM ADAPTER WHERE ACTIVE = 1");
    const bool Found = DB.Step() && DB.GetInt(0) > 0;
    DB.Finalize();
    return Found;
}

}  // namespace

std::string TLegacyData::DefaultFileName() {
    const std::string Folder = OSUtilInstance().GetDataFolder("Quellnor", "Kovalix");
    return Folder.empty() ? std::string() : Folder + PathDelim + "Kovalix.DB";
}

TLegacyData::TLegacyData(TKovalixDB& DB, std::string FileName)
    : FDB(DB), FFileName(FileName.empty() ? DefaultFileName() : std::move(FileName)) {}

bool TLegacyData::Import() {
    const auto Lock = FDB.Guard();
    if (Imported(FDB)) return false;
    std::error_code Ignored;
    // Opening a missing file would create an empty one in the user's data folder.
    if (FFileName.empty() || !std::filesystem::is_regular_file(Utf8Path(FFileName), Ignored)) return false;

    // Read whole before anything is written: each connection holds one statement at a time, and a
    // legacy file that cannot be read leaves the usage database untouched.
    TImport Legacy(FFileName, 0);
    std::vector<std::string> Users;
    {
        TStatementScope Scope(Legacy);
        Legacy.Prepare("SELECT DISTINCT USER_NAME FROM USAGE");
        while (Legacy.Step())
            if (std::string Name = Legacy.GetText(0); !Name.empty()) Users.push_back(std::move(Name));
        Legacy.Finalize();
    }
    std::vector<TLegacyRow> Rows;
    {
        TStatementScope Scope(Legacy);
        Legacy.Prepare("SELECT USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT FROM USAGE");
        while (Legacy.Step()) {
            TLegacyRow Row{Legacy.GetText(0), Legacy.GetInt64(1), Legacy.GetInt(2), Legacy.GetInt64(3),
                           Legacy.GetInt64(4)};
            // A row without a user cannot be stored (USER_ID is required); the others still can.
            if (!Row.User.empty()) Rows.push_back(std::move(Row));
        }
        Legacy.Finalize();
    }

    TTransaction Transaction(FDB);
    {
        TStatementScope Scope(FDB);
        FDB.Prepare("INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)");
        for (const std::string& Name : Users) {
            FDB.BindTextByName("NAME", Name);
            FDB.ExecPrepared();
        }
        FDB.Finalize();
    }
    // Without an active adapter the usage has nowhere to go (ADAPTER_ID is required): the users are
    // taken, the marker is not set, and a later first run with an adapter brings the usage over.
    if (HasActiveAdapter(FDB)) {
        {
            TStatementScope Scope(FDB);
            // A row the usage table already holds for that adapter, user, day and hour is replaced: a
            // repeated import gives the same rows.
            FDB.Prepare(
                "INSERT OR REPLACE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID "
                "FROM ADAPTER WHERE ACTIVE = 1 LIMIT 1), (SELECT ID FROM USER WHERE NAME = :USER_NAME), :DAY, :HOUR, "
                ":DATA_IN, :DATA_OUT)");
            for (const TLegacyRow& Row : Rows) {
                FDB.BindTextByName("USER_NAME", Row.User);
                FDB.BindDateByName("DAY", static_cast<TDateTime>(Row.Day));
                FDB.BindIntByName("HOUR", Row.Hour);
                FDB.BindInt64ByName("DATA_IN", Row.In);
                FDB.BindInt64ByName("DATA_OUT", Row.Out);
                FDB.ExecPrepared();
            }
            FDB.Finalize();
        }
        TStatementScope Scope(FDB);
        FDB.Prepare("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (:NAME, 1)");
        FDB.BindTextByName("NAME", ImportedParam);
        FDB.ExecPrepared();
        FDB.Finalize();
    }
    Transaction.Commit();
    return true;
}

}  // namespace kovalix
