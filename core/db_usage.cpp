// The writes of the minute flush and the renaming of sources. The adapter list passes plain values;
// one prepared statement per kind of row, finalised before the next. The flush's statements are kept
// compiled from minute to minute (PrepareKept): compiling them, with the month totals' triggers that
// each write fires, cost more than running them.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/db.h"
#include "core/net/adapters.h"

namespace kovalix {

namespace {

// The ADAPTER row's DESC. The column is NOT NULL and empty texts are stored as NULL, so a source
// without any text would make every minute's flush fail: it falls back to its name.
const std::string& StoredDescription(const TAdapterRowValues& Row) {
    return Row.Description.empty() ? Row.Name : Row.Description;
}

// A program is stored once it has a path and a connection.
bool Storable(const TProcessUsageRow& Row) { return !Row.Path.empty() && Row.ConnectionCount > 0; }

// The largest amount a row holds: SQLite's largest integer. An amount beyond it (a usage reset may start
// from up to 2^64-1 bytes) stops there; cast as it is it would be stored negative, and count as 0.
constexpr uint64_t LargestAmount = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

int64_t StoredAmount(uint64_t Bytes) { return static_cast<int64_t>(std::min(Bytes, LargestAmount)); }

// "COLUMN = COLUMN + excluded.COLUMN" of an upsert, stopping at the largest amount where SQLite would
// turn the sum into a real (which counts as 0). A row whose amount is no integer takes the new one.
std::string AddAmountSQL(const std::string& Column) {
    return Column + " = CASE WHEN typeof(" + Column + ") = 'integer' AND " + Column + " > " +
           std::to_string(LargestAmount) + " - excluded." + Column + " THEN " + std::to_string(LargestAmount) +
           " ELSE " + Column + " + excluded." + Column + " END";
}

class TUsageDBNameStore : public TAdapterNameStore {
public:
    void RenameAdapter(const std::string& OldName, const std::string& NewName) override {
        UsageDB().RenameAdapter(OldName, NewName);
    }
};

// bytesum, the summaries' rule: positive integers only, stopping at the largest amount where SUM
// would fail the statement (a usage reset's starting amount may be that large).
std::string SumApplicationsSQL(const std::string& Rows) {
    return "UPDATE USAGE SET DATA_IN = (SELECT bytesum(DATA_IN) FROM PROCESS_USAGE JOIN PROCESS ON "
           "PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID = USAGE.ID AND EXCLUDED = 0), DATA_OUT = (SELECT "
           "bytesum(DATA_OUT) FROM PROCESS_USAGE JOIN PROCESS ON PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID "
           "= USAGE.ID AND EXCLUDED = 0) WHERE " +
           Rows;
}

}  // namespace

void TKovalixDB::SaveAdapterRows(const std::vector<TAdapterRowValues>& Rows, TDateTime Seen, bool ChangedOnly) {
    const auto Lock = Guard();
    std::vector<const TAdapterRowValues*> New;  // rows the UPDATE did not find; allocates only then
    {
        TStatementScope Scope(*this);
        // SQLite rewrites a row's page even when an UPDATE gives it the values it holds: the filter
        // keeps an unchanged row's page out of the commit.
        if (ChangedOnly)
            PrepareKept("UPDATE ADAPTER SET DESC = :DESC, ACTIVE = :ACTIVE WHERE NAME = :NAME AND (DESC IS NOT :DESC "
                        "OR ACTIVE IS NOT :ACTIVE)");
        else
            PrepareKept("UPDATE ADAPTER SET DESC = :DESC, ACTIVE = :ACTIVE, LAST_SEEN = :LAST_SEEN WHERE NAME = :NAME");
        for (const TAdapterRowValues& Row : Rows) {
            BindTextByName("NAME", Row.Name);
            BindTextByName("DESC", StoredDescription(Row));
            BindBoolByName("ACTIVE", Row.Active);
            if (!ChangedOnly) BindDateTimeByName("LAST_SEEN", Seen);
            ExecPrepared();
            if (Changes() == 0) New.push_back(&Row);
        }
        Finalize();
    }
    // A source is stored once it is monitored; an adapter merely seen is not.
    if (std::none_of(New.begin(), New.end(), [](const TAdapterRowValues* Row) { return Row->Active; })) return;
    TStatementScope Scope(*this);
    // Without the LAST_SEEN update, no change also means a row that is stored and unchanged.
    if (ChangedOnly)
        PrepareKept("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) SELECT :NAME, :DESC, :KIND, :ACTIVE, "
                    ":LAST_SEEN WHERE NOT EXISTS (SELECT 1 FROM ADAPTER WHERE NAME = :NAME)");
    else
        PrepareKept("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) "
                    "VALUES (:NAME, :DESC, :KIND, :ACTIVE, :LAST_SEEN)");
    for (const TAdapterRowValues* Row : New) {
        if (!Row->Active) continue;
        BindTextByName("NAME", Row->Name);
        BindTextByName("DESC", StoredDescription(*Row));
        BindIntByName("KIND", Row->Kind);
        BindBoolByName("ACTIVE", true);
        BindDateTimeByName("LAST_SEEN", Seen);
        ExecPrepared();
    }
    Finalize();
}

void TKovalixDB::EnsureUser(const std::string& User) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    PrepareKept("INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)");
    BindTextByName("NAME", User);
    ExecPrepared();
    Finalize();
}

void TKovalixDB::AddUsage(const std::string& User, TDateTime Moment, const std::vector<TUsageAmount>& Amounts) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    PrepareKept("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID FROM ADAPTER "
                "WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE USER.NAME = :USER_NAME),:DAY, :HOUR, "
                ":DATA_IN, :DATA_OUT) ON CONFLICT(ADAPTER_ID, USER_ID, DAY, HOUR) DO UPDATE SET " +
                AddAmountSQL("DATA_IN") + ", " + AddAmountSQL("DATA_OUT"));
    // The minute's bytes go to the day and hour in which the flush runs.
    BindDateByName("DAY", Moment);
    BindIntByName("HOUR", DecodeTime(Moment).Hour);
    BindTextByName("USER_NAME", User);
    for (const TUsageAmount& Amount : Amounts) {
        if (Amount.In == 0 && Amount.Out == 0) continue;
        BindInt64ByName("DATA_IN", StoredAmount(Amount.In));
        BindInt64ByName("DATA_OUT", StoredAmount(Amount.Out));
        BindTextByName("ADAPTER_NAME", Amount.AdapterName);
        ExecPrepared();
    }
    Finalize();
}

void TKovalixDB::AddProcessUsage(const std::string& AppsName, const std::string& User, TDateTime Moment,
                                 const std::vector<TProcessUsageRow>& Rows) {
    const auto Lock = Guard();
    const int Hour = DecodeTime(Moment).Hour;
    // The applications source's USAGE row of this hour: made when missing, then looked up.
    const auto BindUsageKey = [&] {
        BindTextByName("ADAPTER_NAME", AppsName);
        BindTextByName("USER_NAME", User);
        BindDateByName("DAY", Moment);
        BindIntByName("HOUR", Hour);
    };
    int64_t UsageId = 0;
    {
        TStatementScope Scope(*this);
        PrepareKept(
            "INSERT OR IGNORE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID "
            "FROM ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE USER.NAME = :USER_NAME),"
            ":DAY, :HOUR, 0, 0)");
        BindUsageKey();
        ExecPrepared();
        Finalize();

        PrepareKept(
            "SELECT ID FROM USAGE WHERE ADAPTER_ID = (SELECT ID FROM ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME) "
            "AND USER_ID = (SELECT ID FROM USER WHERE USER.NAME = :USER_NAME) AND DAY = :DAY AND HOUR = :HOUR");
        BindUsageKey();
        const bool Found = Step() && !IsNull(0);
        if (Found) UsageId = GetInt64(0);
        Finalize();
        if (!Found) throw Exception("Failed to get USAGE.ID");
    }

    if (std::any_of(Rows.begin(), Rows.end(), Storable)) {
        TStatementScope Scope(*this);
        PrepareKept("INSERT OR IGNORE INTO PROCESS (FILE_NAME, FILE_DESC) VALUES (:FILE_NAME, :FILE_DESC)");
        for (const TProcessUsageRow& Row : Rows) {
            if (!Storable(Row)) continue;
            BindTextByName("FILE_NAME", Row.Path);
            // FILE_DESC is NOT NULL and an empty text binds NULL: an unnamed file is described by its path.
            BindTextByName("FILE_DESC", Row.Description.empty() ? Row.Path : Row.Description);
            ExecPrepared();
        }
        Finalize();

        PrepareKept(
            "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (:USAGE_ID, (SELECT ID "
            "FROM PROCESS WHERE FILE_NAME = :FILE_NAME), :DATA_IN, :DATA_OUT) ON CONFLICT(USAGE_ID, PROCESS_ID) DO "
            "UPDATE SET " +
            AddAmountSQL("DATA_IN") + ", " + AddAmountSQL("DATA_OUT"));
        BindInt64ByName("USAGE_ID", UsageId);
        for (const TProcessUsageRow& Row : Rows) {
            if (!Storable(Row)) continue;
            BindTextByName("FILE_NAME", Row.Path);
            BindInt64ByName("DATA_IN", StoredAmount(Row.BytesIn));
            BindInt64ByName("DATA_OUT", StoredAmount(Row.BytesOut));
            ExecPrepared();
        }
        Finalize();
    }
    // The applications source's hour is the sum of its applications that are not excluded.
    TStatementScope Scope(*this);
    PrepareKept(SumApplicationsSQL("ID = :USAGE_ID"));
    BindInt64ByName("USAGE_ID", UsageId);
    ExecPrepared();
    Finalize();
}

void TKovalixDB::SumApplications(const std::string& Rows) {
    const auto Lock = Guard();
    Exec(SumApplicationsSQL(Rows));
}

void TKovalixDB::RenameAdapter(const std::string& OldName, const std::string& NewName) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("UPDATE ADAPTER SET NAME = :NEW WHERE NAME = :OLD");
    BindTextByName("NEW", NewName);
    BindTextByName("OLD", OldName);
    try {
        ExecPrepared();
    } catch (const ESQLiteException& E) {
        // One statement: a failure leaves the row as it was. Only the NAME index is unique here.
        if (E.ExtendedCode() == SQLITE_CONSTRAINT_UNIQUE)
            throw EAdapterNameTaken("Another traffic source is already stored under the name \"" + NewName + "\"");
        throw;
    }
    Finalize();
}

void TKovalixDB::DeleteAdapter(const std::string& Name) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("DELETE FROM ADAPTER WHERE NAME = :NAME");
    BindTextByName("NAME", Name);
    ExecPrepared();
    Finalize();
}

TAdapterNameStore& UsageDBNameStore() {
    static TUsageDBNameStore Store;
    return Store;
}

}  // namespace kovalix
