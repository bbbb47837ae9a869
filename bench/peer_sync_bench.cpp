// LAN sharing's first contact with a peer holding five years: 10 sources and 3 users, every hour, so
// 1,314,000 USAGE rows that sum to 43,800 records. The answer as the server builds it (the records
// under the database lock, then the bytes) against bare SQLite stepping the same SELECT on its own
// connection to the same file; and the 43,800 records stored as a fetch stores them against bare
// SQLite running the same INSERT OR REPLACE statements in one transaction. Ours and bare SQLite take
// turns in one benchmark each. The peer's file is made once in the working folder and only read after
// that (bench/usage_fixture.h); the stores write files of this process's own.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/usage_fixture.h"
#include "core/db.h"
#include "core/services/peer_sync.h"

namespace kovalix::bench {
namespace {

constexpr int Days = 5 * 365;
const char* const SourceFile = "peer_first_contact.db3";
const char* const Select =
    "SELECT DAY, HOUR, SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT FROM USAGE WHERE DAY >= :DAY GROUP BY DAY, "
    "HOUR";
const char* const Insert =
    "INSERT OR REPLACE INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID FROM PEER WHERE "
    "NAME = :NAME), :DAY, :HOUR, :DATA_IN, :DATA_OUT)";

std::unique_ptr<TKovalixDB> OpenSource() {
    return OpenUsageFixture(SourceFile, [](const std::string& Part) {
        auto DB = TKovalixDB::OpenOrThrow(Part);
        const auto Lock = DB->Guard();
        TTransaction T(*DB);
        SeedHourlyUsage(*DB, Days, "S");
        T.Commit();
    });
}

struct TBareRecord {
    std::string Day;
    int Hour;
    int64_t In, Out;
};

// A connection with the settings the program's own has (foreign keys, secure delete, recursive
// triggers, full sync): the comparison is of our code, not of the file's settings.
sqlite3* OpenBare(const std::string& File, int Flags = SQLITE_OPEN_READWRITE) {
    sqlite3* Handle = nullptr;
    if (sqlite3_open_v2(File.c_str(), &Handle, Flags, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + File);
    sqlite3_busy_timeout(Handle, TKovalixDB::BusyTimeoutMs());
    sqlite3_exec(Handle,
                 "PRAGMA temp_store = 2; PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA secure_delete = "
                 "ON; PRAGMA recursive_triggers = ON",
                 nullptr, nullptr, nullptr);
    return Handle;
}

// The records under the database lock, the whole answer with its bytes, and bare SQLite's records.
void BM_PeerAnswer(benchmark::State& State) {
    const auto DB = OpenSource();
    sqlite3* Handle = OpenBare(SourceFile, SQLITE_OPEN_READONLY);
    std::size_t Records = 0, BareRecords = 0;
    RunInTurns(State, {{"ours",
                        [&] {
                            const std::vector<TPeerUsageRecord> Rows = DB->GetHourlyTotalsFrom(0);  // the lock's span
                            Records = Rows.size();
                            benchmark::DoNotOptimize(Rows.data());
                        }},
                       {"bare",
                        [&] {
                            sqlite3_stmt* Statement = nullptr;
                            sqlite3_prepare_v2(Handle, Select, -1, &Statement, nullptr);
                            sqlite3_bind_text(Statement, sqlite3_bind_parameter_index(Statement, ":DAY"), "1899-12-30",
                                              -1, SQLITE_STATIC);
                            std::vector<TBareRecord> Rows;
                            while (sqlite3_step(Statement) == SQLITE_ROW)
                                Rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(Statement, 0)),
                                                sqlite3_column_int(Statement, 1), sqlite3_column_int64(Statement, 2),
                                                sqlite3_column_int64(Statement, 3)});
                            sqlite3_finalize(Statement);
                            BareRecords = Rows.size();
                            benchmark::DoNotOptimize(Rows.data());
                        }},
                       {"with_bytes", [&] {
                            const std::vector<TPeerUsageRecord> Rows = DB->GetHourlyTotalsFrom(0);
                            const std::string Answer =
                                EncodePeerCount(static_cast<uint32_t>(Rows.size())) + EncodePeerRecords(Rows);
                            benchmark::DoNotOptimize(Answer.data());
                        }}});
    sqlite3_close(Handle);
    State.counters["records"] = static_cast<double>(Records);
    if (Records != BareRecords) State.SkipWithError("bare SQLite read another record count");
}

// A fresh file of this process's own with the schema, holding the peer's rows already: each run
// replaces all 43,800.
class TStoreFile {
public:
    explicit TStoreFile(const char* Side)
        : FName(std::string("peer_store_") + Side + "-" + std::to_string(getpid()) + ".db3") {
        std::filesystem::remove(FName);
        TKovalixDB::OpenOrThrow(FName);
    }
    ~TStoreFile() {
        std::error_code Ignored;
        std::filesystem::remove(FName, Ignored);
        std::filesystem::remove(FName + "-journal", Ignored);
    }
    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

void BM_PeerStore(benchmark::State& State) {
    const std::vector<TPeerUsageRecord> Records = OpenSource()->GetHourlyTotalsFrom(0);
    std::vector<std::string> DayTexts;
    for (const TPeerUsageRecord& R : Records) DayTexts.push_back(TSQLiteDB::DateToSQL(R.Day, false));
    const TStoreFile OursFile("ours"), BareFile("bare");
    auto DB = TKovalixDB::OpenOrThrow(OursFile.Name());
    sqlite3* Handle = OpenBare(BareFile.Name());
    // Oldest day 0: nothing pruned, the same rows as the bare run.
    RunInTurns(State, {{"ours", [&] { DB->StorePeerUsage("kvx-beta", Records, 0); }},
                       {"bare", [&] {
                            sqlite3_exec(Handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                            sqlite3_exec(Handle, "INSERT OR IGNORE INTO PEER (NAME) VALUES ('kvx-beta')", nullptr,
                                         nullptr, nullptr);
                            sqlite3_stmt* Statement = nullptr;
                            sqlite3_prepare_v2(Handle, Insert, -1, &Statement, nullptr);
                            const int Name = sqlite3_bind_parameter_index(Statement, ":NAME");
                            const int Day = sqlite3_bind_parameter_index(Statement, ":DAY");
                            const int Hour = sqlite3_bind_parameter_index(Statement, ":HOUR");
                            const int In = sqlite3_bind_parameter_index(Statement, ":DATA_IN");
                            const int Out = sqlite3_bind_parameter_index(Statement, ":DATA_OUT");
                            sqlite3_bind_text(Statement, Name, "kvx-beta", -1, SQLITE_STATIC);
                            for (std::size_t I = 0; I < Records.size(); ++I) {
                                sqlite3_bind_text(Statement, Day, DayTexts[I].c_str(), -1, SQLITE_STATIC);
                                sqlite3_bind_int(Statement, Hour, Records[I].Hour);
                                sqlite3_bind_int64(Statement, In, Records[I].DataIn);
                                sqlite3_bind_int64(Statement, Out, Records[I].DataOut);
                                sqlite3_step(Statement);
                                sqlite3_reset(Statement);
                            }
                            sqlite3_finalize(Statement);
                            sqlite3_exec(Handle, "COMMIT", nullptr, nullptr, nullptr);
                        }}});
    sqlite3_close(Handle);
    DB.reset();
    State.counters["records"] = static_cast<double>(Records.size());
}

BENCHMARK(BM_PeerAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerStore)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kovalix::bench
