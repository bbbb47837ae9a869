// The usage database at the size of five years of monitoring: 4 sources (3 adapters and the
// applications source), 2 users, every hour, and 50 applications in every hour of the applications
// source. The file is made once in the build folder and reused (KOVALIX_BENCH_DB_DAYS shortens it),
// only read after that (bench/usage_fixture.h): what writes works on a copy of its own.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "bench/bench.h"
#include "bench/usage_fixture.h"
#include "core/db.h"
#include "core/settings.h"

namespace kovalix::bench {
namespace {

constexpr int Applications = 50;

// The date stands at the data's last evening; the monotonic ticks run as the system's do. The clock stays
// installed for the benchmarks that run after the fixture is made, whose time-outs must still pass (an
// SNMP engine discovery whose first datagram was lost waited for ever on a tick that stood still).
class TFixedClock : public TClock {
public:
    TDateTime Moment = 0;
    TDateTime Now() const override { return Moment; }
    uint64_t TickCountMs() const override {
        const auto Since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Since).count());
    }
};

int DaysOfData() {
    const char* Days = std::getenv("KOVALIX_BENCH_DB_DAYS");
    return Days ? std::max(2, std::atoi(Days)) : 5 * 365 + 1;
}

const TDateTime FirstDay = EncodeDate(2021, 1, 1);

void Fill(TKovalixDB& DB, int Days) {
    const auto Lock = DB.Guard();
    DB.BeginTransaction();
    DB.Exec("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, '{LAN}', 0, 'Ethernet', 1), "
            "(2, '{WLAN}', 0, 'Wi-Fi', 1), (3, '{VPN}', 0, 'VPN', 1), "
            "(4, '{FD3C622F-5474-4170-962E-5109B8816378}', 3, 'Applications', 1);"
            "INSERT INTO USER (ID, NAME) VALUES (1, 'alice'), (2, 'bob')");
    DB.Prepare("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (:ID, :FILE_NAME, :FILE_DESC)");
    for (int P = 1; P <= Applications; ++P) {
        DB.BindIntByName("ID", P);
        DB.BindTextByName("FILE_NAME", "C:\\Program Files\\App" + std::to_string(P) + "\\app.exe");
        DB.BindTextByName("FILE_DESC", "Application " + std::to_string(P));
        DB.ExecPrepared();
    }
    DB.Finalize();
    int64_t UsageId = 0;
    for (int Day = 0; Day < Days; ++Day) {
        for (int Hour = 0; Hour < 24; ++Hour) {
            DB.Prepare("INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                       "(:ID, :A, :U, :DAY, :HOUR, :IN, :OUT)");
            for (int Adapter = 1; Adapter <= 4; ++Adapter) {
                for (int User = 1; User <= 2; ++User) {
                    DB.BindInt64ByName("ID", ++UsageId);
                    DB.BindIntByName("A", Adapter);
                    DB.BindIntByName("U", User);
                    DB.BindDateByName("DAY", FirstDay + Day);
                    DB.BindIntByName("HOUR", Hour);
                    DB.BindInt64ByName("IN", 1000000 + Hour * 1000 + Adapter);
                    DB.BindInt64ByName("OUT", 100000 + Hour * 100 + User);
                    DB.ExecPrepared();
                }
            }
            DB.Finalize();
            const int64_t AppsRow = UsageId - 1;  // adapter 4, user 1
            DB.Prepare(
                "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (:U, :P, :IN, :OUT)");
            for (int P = 1; P <= Applications; ++P) {
                DB.BindInt64ByName("U", AppsRow);
                DB.BindIntByName("P", P);
                DB.BindInt64ByName("IN", 20000 + P);
                DB.BindInt64ByName("OUT", 2000 + P);
                DB.ExecPrepared();
            }
            DB.Finalize();
        }
    }
    DB.Commit();
}

struct TFixture {
    TFixedClock Clock;
    std::unique_ptr<TKovalixDB> DB;
    std::string File;
    int Days = 0;

    TFixture() {
        Days = DaysOfData();
        File = "usage-bench-" + std::to_string(Days) + "d.db3";
        DB = OpenUsageFixture(File, [this](const std::string& Part) { Fill(*TKovalixDB::OpenOrThrow(Part), Days); });
        Clock.Moment = LastDay() + EncodeTime(23, 30, 0, 0);
        SetClock(&Clock);
    }
    TDateTime LastDay() const { return FirstDay + Days - 1; }
};

TFixture& Fixture() {
    static TFixture F;
    return F;
}

// The file a user has after a while: the same five years, but the VPN and two sources used for some
// months are inactive now, the small hours of the weekend are ignored, and the report is filtered
// (see ReportFilters).
struct TRealisticFixture {
    std::unique_ptr<TKovalixDB> DB;
    std::string File;

    TRealisticFixture() {
        auto& Plain = Fixture();
        File = "usage-bench-real-" + std::to_string(Plain.Days) + "d.db3";
        DB = OpenUsageFixture(File, [&Plain](const std::string& Part) {
            std::filesystem::copy_file(Plain.File, Part, std::filesystem::copy_options::overwrite_existing);
            auto Made = TKovalixDB::OpenOrThrow(Part);
            const auto Lock = Made->Guard();
            Made->BeginTransaction();
            Made->Exec("UPDATE ADAPTER SET ACTIVE = 0 WHERE NAME = '{VPN}';"
                       "INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (5, '{HOTSPOT}', 0, 'Hotspot', 0), "
                       "(6, '{OLD''LAN}', 0, 'Old Ethernet', 0);"
                       "UPDATE HOUR SET STATUS = 'I' WHERE HOUR_DAY < 6 AND WEEK_DAY IN (0, 6)");
            Made->Prepare("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (:A, 1, :DAY, "
                          ":HOUR, 5000, 500)");
            for (const auto& [Adapter, From, Days] : {std::tuple{5, 200, 180}, std::tuple{6, 0, 90}}) {
                for (int Day = From; Day < std::min(From + Days, Plain.Days); ++Day) {
                    for (int Hour = 0; Hour < 24; ++Hour) {
                        Made->BindIntByName("A", Adapter);
                        Made->BindDateByName("DAY", FirstDay + Day);
                        Made->BindIntByName("HOUR", Hour);
                        Made->ExecPrepared();
                    }
                }
            }
            Made->Finalize();
            Made->Commit();
        });
    }
};

TRealisticFixture& RealisticFixture() {
    static TRealisticFixture F;
    return F;
}

// Benchmark argument: 0 the plain file, no filter; 1 the realistic file, no filter; 2 the realistic
// file filtered by a user and a source.
struct TReportCase {
    TKovalixDB* DB;
    std::string File, User, Adapter;
};

TReportCase ReportCase(int64_t Variant) {
    if (Variant == 0) return {Fixture().DB.get(), Fixture().File, "", ""};
    auto& R = RealisticFixture();
    return {R.DB.get(), R.File, Variant == 2 ? "alice" : "", Variant == 2 ? "{LAN}" : ""};
}

void LabelCase(benchmark::State& State, int Arg = 0, const std::string& Prefix = {}) {
    const int64_t Variant = State.range(Arg);
    State.SetLabel(Prefix + (Variant == 0 ? "plain" : Variant == 1 ? "realistic" : "realistic+user+source"));
}

// The statements as first written, run by bare SQLite on its own connection to the same file: the
// totals through the USAGE_WITH_STATUS view, names spliced in as quoted literals.
class TBareQueries {
public:
    explicit TBareQueries(const std::string& File) {
        if (sqlite3_open_v2(File.c_str(), &FHandle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + File);
        sqlite3_busy_timeout(FHandle, TKovalixDB::BusyTimeoutMs());
    }
    ~TBareQueries() { sqlite3_close(FHandle); }

    static std::string Quoted(const std::string& Name) {
        std::string Text = "'";
        for (const char C : Name) Text += C == '\'' ? std::string("''") : std::string(1, C);
        return Text + "'";
    }
    static std::string FilterLines(const std::string& User, const std::string& Adapter) {
        std::string Lines = "AND STATUS <> 'I'\r\n";
        if (!User.empty()) Lines += "AND USER_NAME = " + Quoted(User) + "\r\n";
        if (!Adapter.empty()) Lines += "AND ADAPTER_NAME = " + Quoted(Adapter) + "\r\n";
        return Lines;
    }

    TUsageTotals Totals(TDateTime First, TDateTime Last, const std::string& User, const std::string& Adapter) {
        const std::string SQL = "SELECT\r\nCOALESCE(SUM(DATA_IN), 0) AS DATA_IN,\r\nCOALESCE(SUM(DATA_OUT), 0) AS "
                                "DATA_OUT,\r\nCOALESCE(MIN(DAY), 0) AS DAY_LO,\r\nCOALESCE(MAX(DAY), 0) AS "
                                "DAY_HI\r\nFROM USAGE_WITH_STATUS\r\nWHERE DAY BETWEEN :DAY_LO AND :DAY_HI\r\n" +
                                FilterLines(User, Adapter);
        sqlite3_stmt* Stmt = Prepare(SQL);
        BindDay(Stmt, ":DAY_LO", First);
        BindDay(Stmt, ":DAY_HI", Last);
        TUsageTotals T;
        T.RangeStart = First;
        T.RangeEnd = Last;
        if (sqlite3_step(Stmt) == SQLITE_ROW) {
            T.DataIn = static_cast<uint64_t>(sqlite3_column_int64(Stmt, 0));
            T.DataOut = static_cast<uint64_t>(sqlite3_column_int64(Stmt, 1));
            const auto* Lo = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, 2));
            const auto* Hi = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, 3));
            if (Lo && std::strlen(Lo) == 10) T.FirstTime = TSQLiteDB::SQLToDateTime(Lo);
            if (Hi && std::strlen(Hi) == 10) T.LastTime = TSQLiteDB::SQLToDateTime(Hi);
        }
        sqlite3_finalize(Stmt);
        return T;
    }

    size_t Applications(TDateTime First, TDateTime Last, const std::string& User, const std::string& Adapter) {
        const std::string SQL =
            "WITH\r\nLATEST_PROCESS AS (SELECT FILE_DESC, MAX(ID) AS MAX_ID\r\nFROM PROCESS GROUP BY "
            "FILE_DESC),\r\nUSAGE_SUMMARY AS (SELECT PU.FILE_DESC,\r\nCOALESCE(SUM(DATA_IN), 0) AS DATA_IN,\r\n"
            "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\r\nCOALESCE(SUM(DATA_IN + DATA_OUT), 0) AS DATA_BOTH,\r\n"
            "COALESCE(MIN(DAY), 0) AS DAY_LO,\r\nCOALESCE(MAX(DAY), 0) AS DAY_HI\r\nFROM "
            "PROCESS_USAGE_WITH_STATUS AS PU\r\nWHERE DAY BETWEEN :DAY_LO AND :DAY_HI\r\n" +
            FilterLines(User, Adapter) +
            "GROUP BY FILE_DESC\r\nHAVING DATA_BOTH > 0)\r\nSELECT P.FILE_NAME, US.FILE_DESC, P.EXCLUDED,\r\n"
            "US.DATA_IN, US.DATA_OUT, US.DATA_BOTH, US.DAY_LO, US.DAY_HI\r\nFROM USAGE_SUMMARY AS US JOIN "
            "LATEST_PROCESS AS LP\r\nON LP.FILE_DESC = US.FILE_DESC\r\nJOIN PROCESS AS P ON P.ID = "
            "LP.MAX_ID\r\nORDER BY US.DATA_BOTH DESC\r\n";
        sqlite3_stmt* Stmt = Prepare(SQL);
        BindDay(Stmt, ":DAY_LO", First);
        BindDay(Stmt, ":DAY_HI", Last);
        size_t Rows = 0;
        while (sqlite3_step(Stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(Stmt, 0));
            benchmark::DoNotOptimize(sqlite3_column_int64(Stmt, 3));
            ++Rows;
        }
        sqlite3_finalize(Stmt);
        return Rows;
    }

private:
    sqlite3_stmt* Prepare(const std::string& SQL) {
        sqlite3_stmt* Stmt = nullptr;
        if (sqlite3_prepare_v2(FHandle, SQL.c_str(), -1, &Stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(FHandle));
        return Stmt;
    }
    static void BindDay(sqlite3_stmt* Stmt, const char* Name, TDateTime Day) {
        const std::string Text = TSQLiteDB::DateToSQL(Day, false);
        sqlite3_bind_text(Stmt, sqlite3_bind_parameter_index(Stmt, Name), Text.c_str(), -1, SQLITE_TRANSIENT);
    }

    sqlite3* FHandle = nullptr;
};

// Totals of the last N days (a month, a year).
void BM_SpanTotals(benchmark::State& State) {
    auto& F = Fixture();
    const TDateTime Last = F.LastDay(), First = Last - static_cast<double>(State.range(0) - 1);
    for (auto _ : State) {
        TUsageTotals T;
        F.DB->GetUsageTotals(T, First, Last, hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}
BENCHMARK(BM_SpanTotals)->Arg(31)->Arg(365)->Unit(benchmark::kMillisecond);

void BM_AllTimeTotals(benchmark::State& State) {
    auto& F = Fixture();
    for (auto _ : State) {
        TUsageTotals T;
        std::string Caption;
        F.DB->GetAllTimeUsage(T, Caption, hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}
BENCHMARK(BM_AllTimeTotals)->Unit(benchmark::kMillisecond);

void BM_Last24Hours(benchmark::State& State) {
    auto& F = Fixture();
    for (auto _ : State) {
        TUsageTotals T;
        F.DB->GetLastHoursUsage(T, 24, hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}
BENCHMARK(BM_Last24Hours)->Unit(benchmark::kMillisecond);

void BM_ApplicationsMonth(benchmark::State& State) {
    auto& F = Fixture();
    const TDateTime Last = F.LastDay(), First = Last - 30;
    for (auto _ : State) benchmark::DoNotOptimize(F.DB->GetProcessUsage(First, Last, hsIgnoreHour).size());
}
BENCHMARK(BM_ApplicationsMonth)->Unit(benchmark::kMillisecond);

// The usage report's Per Day tab: every recorded day's totals, in one statement; in turns with the same
// tab as first written: the all-time totals, then the totals of every day from the first to the last
// recorded one, each its own statement through the view. On the realistic file a day takes tens of
// milliseconds there, so every 30th day is run and the time scaled to all of them.
void BM_ReportPerDay(benchmark::State& State) {
    const TReportCase C = ReportCase(State.range(0));
    TBareQueries Bare(C.File);
    const int Step = State.range(0) == 0 ? 1 : 30;
    size_t Rows = 0, Days = 0;
    RunInTurns(
        State,
        {{"ours", [&] { Rows = C.DB->GetDailyUsage(0, Fixture().LastDay(), hsIgnoreHour, C.User, C.Adapter).size(); }},
         {"bare", nullptr, [&] {
              const auto Start = std::chrono::steady_clock::now();
              const TUsageTotals All = Bare.Totals(0, Fixture().LastDay(), C.User, C.Adapter);
              const auto Between = std::chrono::steady_clock::now();
              Days = 0;
              int Run = 0;
              for (TDateTime Day = All.FirstTime; All.FirstTime != 0 && Day <= All.LastTime; Day += 1, ++Days)
                  if (Days % Step == 0) {
                      benchmark::DoNotOptimize(Bare.Totals(Day, Day, C.User, C.Adapter).DataIn);
                      ++Run;
                  }
              const std::chrono::duration<double, std::micro> Head = Between - Start,
                                                              Loop = std::chrono::steady_clock::now() - Between;
              return Head.count() + Loop.count() * static_cast<double>(Days) / std::max(Run, 1);
          }}});
    State.counters["rows"] = static_cast<double>(Rows);
    State.counters["bare_statements"] = static_cast<double>(Days + 1);
    LabelCase(State);
    if (Step > 1)
        State.SetLabel(std::string("realistic") + (State.range(0) == 2 ? "+user+source" : "") +
                       ", bare: 1 day in 30 run, scaled");
}
BENCHMARK(BM_ReportPerDay)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

// Per Week, Month, Year (kind 2, 3, 4) from one per-day statement. The Per Month tab takes turns with
// itself as first written: the all-time totals, then one totals statement per month.
void BM_ReportPeriods(benchmark::State& State) {
    const TReportCase C = ReportCase(State.range(1));
    const int Kind = static_cast<int>(State.range(0));
    TBareQueries Bare(C.File);
    const auto Values = Settings().Snapshot();
    std::vector<TContender> Contenders = {
        {"ours",
         [&] { benchmark::DoNotOptimize(C.DB->GetPeriodUsageList(Kind, hsIgnoreHour, C.User, C.Adapter).size()); }}};
    if (Kind == 3)
        Contenders.push_back({"bare", [&] {
                                  const TUsageTotals All = Bare.Totals(0, Fixture().LastDay(), C.User, C.Adapter);
                                  if (All.FirstTime == 0) return;
                                  for (TDateTime Date = All.FirstTime;;) {
                                      std::string Caption;
                                      TDateTime First = 0, Last = 0;
                                      Values->GetPeriodRange(Kind, Caption, First, Last, Date);
                                      if (First > All.LastTime) break;
                                      benchmark::DoNotOptimize(Bare.Totals(First, Last, C.User, C.Adapter).DataIn);
                                      Date = std::floor(Last) + 1;
                                  }
                              }});
    RunInTurns(State, Contenders);
    LabelCase(State, 1);
}
BENCHMARK(BM_ReportPeriods)->ArgsProduct({{3}, {0, 1, 2}})->Args({2, 0})->Args({4, 0})->Unit(benchmark::kMillisecond);

// Totals of the last month and of all time under every filter (the General tab, the quota), in turns
// with the statement as first written.
void BM_FilteredTotals(benchmark::State& State) {
    const TReportCase C = ReportCase(State.range(1));
    TBareQueries Bare(C.File);
    const TDateTime Last = Fixture().LastDay(), First = State.range(0) ? 0 : Last - 30;
    RunInTurns(State,
               {{"ours",
                 [&] {
                     TUsageTotals T;
                     C.DB->GetUsageTotals(T, First, Last, hsIgnoreHour, C.User, C.Adapter);
                     benchmark::DoNotOptimize(T.DataIn);
                 }},
                {"bare", [&] { benchmark::DoNotOptimize(Bare.Totals(First, Last, C.User, C.Adapter).DataIn); }}});
    LabelCase(State, 1, State.range(0) ? "all time, " : "a month, ");
}
BENCHMARK(BM_FilteredTotals)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// The Applications tab over a month and a year (args: days, file variant), in turns with the statement
// as first written.
void BM_ReportApplications(benchmark::State& State) {
    const TReportCase C = ReportCase(State.range(1));
    TBareQueries Bare(C.File);
    const TDateTime Last = Fixture().LastDay(), First = Last - static_cast<double>(State.range(0) - 1);
    RunInTurns(
        State,
        {{"ours", [&] { benchmark::DoNotOptimize(C.DB->GetProcessUsage(First, Last, hsIgnoreHour, C.User).size()); }},
         {"bare", [&] { benchmark::DoNotOptimize(Bare.Applications(First, Last, C.User, "")); }}});
    LabelCase(State, 1);
}
BENCHMARK(BM_ReportApplications)->ArgsProduct({{31, 365}, {0, 2}})->Unit(benchmark::kMillisecond);

// The upgrade steps that make the month totals (USAGE_MONTH and USAGE_WEEK_MONTH, their triggers, one
// filling statement each, and the step that drops the triggers again) on a copy of the benchmark file taken back to the
// version before them. KOVALIX_BENCH_DB_DAYS=3653 gives ten years.
void BM_MonthTotalsUpgrade(benchmark::State& State) {
    struct TUpgraded : public TKovalixDB {
        explicit TUpgraded(const std::string& File) : TKovalixDB(File) {}
    };
    auto& F = Fixture();
    const std::string File = "usage-bench-upgrade-" + std::to_string(getpid()) + ".db3";
    for (auto _ : State) {
        std::filesystem::copy_file(F.File, File, std::filesystem::copy_options::overwrite_existing);
        {
            TUpgraded Old(File);
            const auto Lock = Old.Guard();
            for (const std::string Table : {"USAGE_MONTH", "USAGE_WEEK_MONTH"}) Old.Exec("DROP TABLE " + Table);
            Old.Exec("DROP TABLE MONTH_TOTALS_STAMP");
            Old.Exec("VACUUM");
            Old.SetUserVersion(10);  // the version before the month totals
        }
        TUpgraded DB(File);
        const auto Start = std::chrono::steady_clock::now();
        DB.MigrateTo(UsageSchemaVersion);
        State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    }
    std::filesystem::remove(File);
    std::filesystem::remove(File + "-journal");
}
BENCHMARK(BM_MonthTotalsUpgrade)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The page check that follows every open of the file (every page read and checked once). At over
// 200 ms here it runs on a worker thread after the open rather than inside it.
void BM_QuickCheck(benchmark::State& State) {
    auto& F = Fixture();
    for (auto _ : State) {
        const auto Lock = F.DB->Guard();
        F.DB->GetTable("PRAGMA quick_check");
        if (F.DB->GetTableCell(1) != "ok") State.SkipWithError("the benchmark file is damaged");
        F.DB->FreeTable();
    }
}
BENCHMARK(BM_QuickCheck)->Unit(benchmark::kMillisecond);

// The program's open of the file on the user-interface thread (schema and version checks), until Open
// returns; the page check and the month totals' comparison then run on a worker, which the object
// stops as it goes (not timed). On the fixture, whose schema is current and whose month totals agree,
// the open writes nothing.
void BM_Open(benchmark::State& State) {
    const std::string File = Fixture().File;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        auto DB = TKovalixDB::Open(File);
        State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    }
}
BENCHMARK(BM_Open)->UseManualTime()->Unit(benchmark::kMillisecond);

// The month totals compared with USAGE as the worker does after the page check of every open: one
// read transaction on a read-only connection of its own, which waits for a lock as the worker's does.
void BM_MonthTotalsCompare(benchmark::State& State) {
    sqlite3* Connection = nullptr;
    if (sqlite3_open_v2(Fixture().File.c_str(), &Connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        State.SkipWithError("the benchmark file cannot be opened");
    sqlite3_busy_timeout(Connection, TKovalixDB::BusyTimeoutMs());
    for (auto _ : State) {
        bool Agree = false;
        sqlite3_exec(Connection, "BEGIN", nullptr, nullptr, nullptr);
        const int Result = TKovalixDB::CompareMonthTotals(Connection, Agree);
        sqlite3_exec(Connection, "ROLLBACK", nullptr, nullptr, nullptr);
        if (Result != SQLITE_OK || !Agree) State.SkipWithError("the month totals differ from USAGE");
    }
    sqlite3_close(Connection);
}
BENCHMARK(BM_MonthTotalsCompare)->Unit(benchmark::kMillisecond);

// A copy of the fixture that only this process writes, opened as the program opens its file; made on
// first use, removed at exit.
class TWritableCopy {
public:
    TWritableCopy() : FFile("usage-bench-flush-" + std::to_string(getpid()) + ".db3") {
        std::filesystem::copy_file(Fixture().File, FFile, std::filesystem::copy_options::overwrite_existing);
        FDB = TKovalixDB::OpenOrThrow(FFile);
    }
    ~TWritableCopy() {
        FDB.reset();
        std::error_code Ignored;
        std::filesystem::remove(FFile, Ignored);
        std::filesystem::remove(FFile + "-journal", Ignored);
    }
    TKovalixDB& DB() { return *FDB; }

private:
    std::string FFile;
    std::unique_ptr<TKovalixDB> FDB;
};

TKovalixDB& WritableCopy() {
    static TWritableCopy Copy;
    return Copy.DB();
}

// The once-a-minute write: adapter rows, the network sources' usage, the applications' usage and the
// applications row's recomputed sum, in one transaction committed to the file (a copy of the fixture).
void BM_MinuteFlush(benchmark::State& State) {
    auto& F = Fixture();
    TKovalixDB& DB = WritableCopy();
    const TDateTime Day = F.LastDay();
    for (auto _ : State) {
        const auto Lock = DB.Guard();
        DB.BeginTransaction();
        DB.Prepare("UPDATE ADAPTER SET DESC = :DESC, ACTIVE = :ACTIVE, LAST_SEEN = :LAST_SEEN WHERE NAME = :NAME");
        for (const char* Name : {"{LAN}", "{WLAN}", "{VPN}", "{FD3C622F-5474-4170-962E-5109B8816378}"}) {
            DB.BindTextByName("DESC", "Adapter");
            DB.BindBoolByName("ACTIVE", true);
            DB.BindDateTimeByName("LAST_SEEN", F.Clock.Moment);
            DB.BindTextByName("NAME", Name);
            DB.ExecPrepared();
        }
        DB.Finalize();
        DB.Prepare("INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)");
        DB.BindTextByName("NAME", "alice");
        DB.ExecPrepared();
        DB.Finalize();
        DB.Prepare("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID FROM "
                   "ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE USER.NAME = :USER_NAME),"
                   ":DAY, :HOUR, :DATA_IN, :DATA_OUT) ON CONFLICT(ADAPTER_ID, USER_ID, DAY, HOUR) DO UPDATE SET "
                   "DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT");
        for (const char* Name : {"{LAN}", "{WLAN}", "{VPN}"}) {
            DB.BindTextByName("ADAPTER_NAME", Name);
            DB.BindTextByName("USER_NAME", "alice");
            DB.BindDateByName("DAY", Day);
            DB.BindIntByName("HOUR", 23);
            DB.BindInt64ByName("DATA_IN", 123456);
            DB.BindInt64ByName("DATA_OUT", 7890);
            DB.ExecPrepared();
        }
        DB.Finalize();
        DB.Prepare("SELECT ID FROM USAGE WHERE ADAPTER_ID = 4 AND USER_ID = 1 AND DAY = :DAY AND HOUR = 23");
        DB.BindDateByName("DAY", Day);
        const int64_t UsageId = DB.Step() ? DB.GetInt64(0) : 0;
        DB.Finalize();
        DB.Prepare("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (:USAGE_ID, (SELECT "
                   "ID FROM PROCESS WHERE FILE_NAME = :FILE_NAME), :DATA_IN, :DATA_OUT) ON CONFLICT(USAGE_ID, "
                   "PROCESS_ID) DO UPDATE SET DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = DATA_OUT + "
                   "excluded.DATA_OUT");
        for (int P = 1; P <= Applications; ++P) {
            DB.BindInt64ByName("USAGE_ID", UsageId);
            DB.BindTextByName("FILE_NAME", "C:\\Program Files\\App" + std::to_string(P) + "\\app.exe");
            DB.BindInt64ByName("DATA_IN", 1000);
            DB.BindInt64ByName("DATA_OUT", 100);
            DB.ExecPrepared();
        }
        DB.Finalize();
        DB.Exec("UPDATE USAGE SET DATA_IN = (SELECT IFNULL(SUM(DATA_IN), 0) FROM PROCESS_USAGE JOIN PROCESS ON "
                "PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID = USAGE.ID AND EXCLUDED = 0), DATA_OUT = "
                "(SELECT IFNULL(SUM(DATA_OUT), 0) FROM PROCESS_USAGE JOIN PROCESS ON PROCESS_USAGE.PROCESS_ID = "
                "PROCESS.ID WHERE USAGE_ID = USAGE.ID AND EXCLUDED = 0) WHERE ID = " +
                std::to_string(UsageId));
        DB.Commit();
    }
}
BENCHMARK(BM_MinuteFlush)->Unit(benchmark::kMillisecond);

// The summaries as fixed runs, for callgrind's instruction counts (bench/callgrind).
__attribute__((noinline)) void RunSpanTotals(int64_t Days, int64_t Times) {
    auto& F = Fixture();
    for (int64_t I = 0; I < Times; ++I) {
        TUsageTotals T;
        F.DB->GetUsageTotals(T, Days > 0 ? F.LastDay() - static_cast<double>(Days - 1) : 0, F.LastDay(), hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}

__attribute__((noinline)) void RunLastHours(int64_t Hours, int64_t Times) {
    auto& F = Fixture();
    for (int64_t I = 0; I < Times; ++I) {
        TUsageTotals T;
        F.DB->GetLastHoursUsage(T, static_cast<double>(Hours), hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}

__attribute__((noinline)) void RunApplications(int64_t Days, int64_t Times) {
    auto& F = Fixture();
    for (int64_t I = 0; I < Times; ++I)
        benchmark::DoNotOptimize(
            F.DB->GetProcessUsage(F.LastDay() - static_cast<double>(Days - 1), F.LastDay(), hsIgnoreHour).size());
}

// Arg: the file variant of ReportCase.
__attribute__((noinline)) void RunReportPerDay(int64_t Variant, int64_t Times) {
    const TReportCase C = ReportCase(Variant);
    for (int64_t I = 0; I < Times; ++I)
        benchmark::DoNotOptimize(C.DB->GetDailyUsage(0, Fixture().LastDay(), hsIgnoreHour, C.User, C.Adapter).size());
}

// One source's list as the usage report (and bench/vnstat_compare.py's "the list alone") asks for it,
// on the file opened and checked before: arg 0 the 30 days up to the last day, 1 the 12 calendar months.
__attribute__((noinline)) void RunSourceList(int64_t List, int64_t Times) {
    auto& F = Fixture();
    const TDateTime Last = F.LastDay();
    const TDateParts End = DecodeDate(Last);
    const TDateTime MonthsFrom = EncodeDate(End.Month == 12 ? End.Year : End.Year - 1, End.Month % 12 + 1, 1);
    for (int64_t I = 0; I < Times; ++I) {
        if (List == 0)
            benchmark::DoNotOptimize(F.DB->GetDailyUsage(Last - 29, Last, hsIgnoreHour, "", "{LAN}").size());
        else
            benchmark::DoNotOptimize(F.DB->GetMonthlyUsage(MonthsFrom, Last, hsIgnoreHour, "", "{LAN}").size());
    }
}

// The file is opened (and checked) before the measured function runs.
const bool Registered = [] {
    RegisterFixedRun("span_totals", [](int64_t Days, int64_t Times) {  // Days 0: all time
        Fixture();
        RunSpanTotals(Days, Times);
    });
    RegisterFixedRun("last_hours", [](int64_t Hours, int64_t Times) {
        Fixture();
        RunLastHours(Hours, Times);
    });
    RegisterFixedRun("report_per_day", [](int64_t Variant, int64_t Times) {
        ReportCase(Variant);
        RunReportPerDay(Variant, Times);
    });
    RegisterFixedRun("source_list", [](int64_t List, int64_t Times) {
        Fixture();
        RunSourceList(List, Times);
    });
    RegisterFixedRun("applications", [](int64_t Days, int64_t Times) {
        Fixture();
        RunApplications(Days, Times);
    });
    return true;
}();

}  // namespace
}  // namespace kovalix::bench
